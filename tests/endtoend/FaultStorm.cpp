/*
 * Runs the client library against local link servers that fail in chosen ways, and notes each
 * attempt whose outcome is not the expected one. RunFaultStorm draws a fault, picks the port that
 * produces it and sets up a fresh client. It then judges the attempt by the codes its callback
 * collected and by the connections the server and the client report. Library state that belongs to
 * another thread is read, or waited for, by running a task on that thread. StartStormSystem has to
 * succeed first, and it resets the simulation to which the run then adds its DVR.
 */
#include "FaultStorm.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <random>

#include "HostDoubles.h"
#include "LinkTestServer.h"
#include "Signal.h"
#include "client/CClientEnd.h"
#include "client/CSessionHolder.h"
#include "transport/CVideoSession.h"
#include "dvr/DvrSim.h"
#include "frame/CAsyncThread.h"
#include "client/CZemrixFacade.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"
#include "client/ZemrixSystem.h"
#include "camera/CDvrErrorWindow.h"
#include "HCNetSDK.h"
#include "platform/MessageWindow.h"

namespace {

// The order carries meaning: values up to kResetBeforeReply keep the link from being made, the
// later ones strike after it is up. kFaults is the count, 5, which the name table and qwAttempts
// have to match.
enum Fault { kRefused, kRejected, kResetBeforeReply, kGarbage, kResetAfterReply, kFaults };

constexpr const char* kDvr = "10.0.7.1";
constexpr uint32_t kSelfHigh = 0x77;


// Port 0 lets the system pick a free port. The acceptor closes on return, so nothing listens there
// and a connection to it is refused.
uint16_t ClosedPort() {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

// The endpoint's video connections for its own identifier, read on its thread.
int VideoConnections(CZemrix* client, uint32_t selfLow) {
  CClientEnd* endpoint = static_cast<CZemrixFacade*>(client)->Endpoint();
  // -1 differs from a real count of 0: there was no holder, or the task could not be run.
  int count = -1;
  if (!RunOn(endpoint->TaskThread(), [&] {
        count = endpoint->Holder() ? endpoint->Holder()->VideoSession()->LinkCount(selfLow, kSelfHigh) : -1;
      }))
    return -1;
  return count;
}

// Waits until the endpoint has `count` video connections, within a bound.
bool AwaitConnections(CZemrix* client, uint32_t selfLow, int count) {
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < bound) {
    // Only the exact count ends the wait. A -1 matches no count asked for here, so a holder that
    // is not there yet is simply polled again.
    if (VideoConnections(client, selfLow) == count) return true;
    std::this_thread::yield();
  }
  return false;
}

// A lost link is made again after tens of milliseconds, not half a second.
void MakeLinksAgainQuickly(CZemrix* client) {
  LinkTimings quick;
  quick.dwRelinkFirstMs = 20;
  quick.dwTickMs = 5;
  static_cast<CZemrixFacade*>(client)->Endpoint()->SetLinkTimings(quick);
}

std::string Garbage(std::mt19937& random) {
  // The length is 1 to 65536, never 0. The same generator draws the faults, so each garbage
  // attempt also shifts the later picks.
  std::string bytes(1 + random() % 65536, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

}  // namespace

const char* StormFaultName(int fault) {
  static const char* const kNames[] = {"refused", "rejected", "reset before the reply", "garbage after the reply",
                                       "reset after the reply"};
  return fault >= 0 && fault < kFaults ? kNames[fault] : "?";
}

bool StartStormSystem() {
  if (!InitZemrixSystem()) return false;
  dvrsim::Reset();
  // Reset forgot the window: the SDK's messages go to it again.
  NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(CDvrErrorWindow::Instance().Handle()));
  dvrsim::SetMessagePoster([](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    zemrix::PostWindowMessage(window, message, wParam, lParam);
  });
  return true;
}

StormFigures RunFaultStorm(int attempts, uint32_t seed) {
  dvrsim::DvrSetup dvr;
  dvr.sAddress = kDvr;
  dvr.byChanNum = 1;
  dvr.byStartChan = 1;
  dvrsim::AddDvr(dvr);
  LinkTestServer::Options reject, reset;
  reject.reply = LinkTestServer::Reply::kReject;
  reset.reply = LinkTestServer::Reply::kReset;
  LinkTestServer rejecting(reject), resetting(reset), echoing;
  // Taken while the three servers hold their ports, so it cannot be one of theirs.
  const uint16_t closed = ClosedPort();
  std::mt19937 random(seed);
  StormFigures figures;
  for (int i = 0; i < attempts; ++i) {
    const int fault = static_cast<int>(random() % kFaults);
    ++figures.qwAttempts[fault];
    // Starts at 1 and differs for each attempt, so LinkCount for this identifier sees no other
    // attempt's link. Attempt 0 registers as 00000077-00000001.
    const uint32_t selfLow = static_cast<uint32_t>(i + 1);
    char self[24];
    std::snprintf(self, sizeof self, "%08x-%08x", kSelfHigh, selfLow);
    const uint16_t port = fault == kRefused            ? closed
                          : fault == kRejected         ? rejecting.Port()
                          : fault == kResetBeforeReply ? resetting.Port()
                                                       : echoing.Port();
    RecordingCallback codes;
    std::string wrong;
    const size_t connection = echoing.ConnectionCount();  // attempts run one after another
    // Null for a refused connection, which reaches no server and so leaves nothing to count.
    LinkTestServer* tried = fault == kRejected ? &rejecting : fault == kResetBeforeReply ? &resetting : nullptr;
    const size_t triedBefore = tried ? tried->ConnectionCount() : 0;
    CZemrix* client = CreateZemrix(&codes);
    const bool opened = client && client->OpenCamera("hkdvr", kDvr, 8000, "admin", "12345", 1) == 0;
    if (opened) MakeLinksAgainQuickly(client);
    if (!opened || client->Register("42@storm", self, "127.0.0.1", port) != 0 || client->CreateLink(1, self, 1) != 0) {
      wrong = "the link could not be asked for";
    } else if (fault <= kResetBeforeReply) {
      // Three tries, then one report; the error thread has delivered it.
      if (!codes.signal.Wait([&] { return !codes.codes.empty(); })) wrong = "no report";
      // Empty tasks used as barriers: the endpoint's thread first, since it may still hand over a
      // report, then the error thread. A second report would then show in the comparison of the
      // whole code list.
      RunOn(static_cast<CZemrixFacade*>(client)->Endpoint()->TaskThread(), [] {});
      RunOn(ErrorThread(), [] {});
      if (wrong.empty() && codes.Codes() != std::vector<int>{ERR_LINK_RETRIES}) wrong = "reported another code";
      if (wrong.empty() && tried && tried->ConnectionCount() != triedBefore + 3) wrong = "not tried three times";
    } else {
      if (!AwaitConnections(client, selfLow, 1)) {
        wrong = "the link was not made";
      } else {
        // The one open connection of this attempt's: one it gave up on
        // under load has ended.
        std::vector<size_t> open;
        // The predicate stores its last list in open, so once Wait succeeds open[0] is the
        // connection to break.
        if (!echoing.Wait([&] { return (open = echoing.OpenConnections(connection)).size() == 1; })) {
          wrong = "no one open connection";
        } else {
          // Send and Reset only post to the server's thread, and the reset discards unsent bytes,
          // so the client may see any share of the garbage.
          if (fault == kGarbage) echoing.Send(open[0], Garbage(random));
          echoing.Reset(open[0]);
        }
        // Lost once it was up: one report, and it is made again.
        if (wrong.empty() && !codes.signal.Wait([&] { return !codes.codes.empty(); })) wrong = "no report";
        // Looks only past the broken connection: if that was index 4, the new one must be at 5 or
        // later.
        if (wrong.empty() && !echoing.Wait([&] { return !echoing.OpenConnections(open[0] + 1).empty(); }))
          wrong = "not made again";
        if (wrong.empty() && !AwaitConnections(client, selfLow, 1)) wrong = "not up again";
        RunOn(ErrorThread(), [] {});
        if (wrong.empty() && codes.Codes() != std::vector<int>{ERR_LINK_LOST}) wrong = "reported another code";
      }
    }
    // Also runs for a failed attempt, and before codes, which the client was given, goes out of
    // scope.
    if (client) ReleaseZemrix(client);
    if (!wrong.empty())
      figures.wrong.push_back("attempt " + std::to_string(i) + " (" + StormFaultName(fault) + "): " + wrong);
  }
  return figures;
}
