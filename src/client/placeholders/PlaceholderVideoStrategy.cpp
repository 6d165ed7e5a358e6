// Built only while the tree has no CMSStrategy.cpp: a strategy that takes no
// connection, so video links are closed as soon as they are established.
#include "transport/CMSStrategy.h"

CMSStrategy::CMSStrategy(const LinkKey*, IStrategyApp*) {}
CMSStrategy::~CMSStrategy() = default;
void CMSStrategy::OnRecv(const char*, int) {}
bool CMSStrategy::Init() { return true; }
void CMSStrategy::Stop() {}
void CMSStrategy::PushPacket(CPacket*) {}
void CMSStrategy::GetStat(int32_t* capacity, int32_t* bufferedBytes) {
  *capacity = 0;
  *bufferedBytes = 0;
}
bool CMSStrategy::AddLink(const LinkKey*, Larkspan::INetPeer*) { return false; }
void CMSStrategy::RemoveLink() {}
uint16_t CMSStrategy::GetLinkCount() { return 0; }
void CMSStrategy::OnTimer() {}
void CMSStrategy::OnTransSent(CSingleTrans*) {}
void CMSStrategy::RemoveTrans(CSingleTrans*) {}
