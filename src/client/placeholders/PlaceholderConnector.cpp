// Built only while the tree has no CHTTPConnector.cpp: a connector that
// never starts, so every link attempt fails with ERR_LINK_START.
#include "client/CHTTPConnector.h"

CHTTPConnector::CHTTPConnector() = default;
CHTTPConnector::~CHTTPConnector() = default;
bool CHTTPConnector::Init(IConnectorSink*, const LinkRecord*, const HostAddress*, const HostAddress*) { return false; }
bool CHTTPConnector::Start() { return false; }
void CHTTPConnector::Close() {}
Larkspan::INetPeer* CHTTPConnector::TakePeer() { return nullptr; }
void CHTTPConnector::GetLinkRecord(LinkRecord* out) { *out = LinkRecord{}; }
void CHTTPConnector::OnRecv(const char*, int) {}
void CHTTPConnector::OnSent(int) {}
void CHTTPConnector::OnClose(int) {}
void CHTTPConnector::OnConnect(bool) {}
