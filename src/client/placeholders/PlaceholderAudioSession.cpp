// Built only while the tree has no CAudioSession.cpp: a session that takes
// no connection, so audio links are closed as soon as they are established.
#include "transport/CAudioSession.h"

CAudioSession::CAudioSession(ISessionOwner*) {}
CAudioSession::~CAudioSession() = default;
bool CAudioSession::Start(int mode, uint16_t*) { return mode == 1; }
void CAudioSession::StopAll() {}
void CAudioSession::ReserveSlot(uint32_t, uint32_t) {}
void CAudioSession::AcceptLink(const LinkKey*, Larkspan::INetPeer*, bool* taken) { *taken = false; }
void CAudioSession::ReleaseLink(const LinkKey*, bool* released) { *released = false; }
void CAudioSession::SendPacket(CPacket*) {}
void CAudioSession::OnPacket(CPacket*) {}
void CAudioSession::OnLinkClosed(const LinkKey*) {}
