/*
 * Exercises the CZemrix host interface on the real shared threads: reference counts, error
 * delivery, the codes returned before opening, after a failed open and after Close, and the
 * statistics call. Errors are posted through the facade's IErrorSink side and reach the callback
 * on the one error thread. Tests that depend on what is queued first block that thread with a
 * gate, then open it and send a marker through to know that the deliveries have run.
 * InitZemrixSystem must have succeeded before any of this.
 */
#include "frame/Zemrix.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include <thread>
#include <vector>

#include "Signal.h"
#include "client/CZemrixFacade.h"
#include "client/ZemrixSystem.h"
#include "platform/SystemInfo.h"
#include "platform/ThreadName.h"

namespace {

// What the library's own objects report through: the facade behind the host's pointer.
IErrorSink* Errors(CZemrix* client) { return static_cast<CZemrixFacade*>(client); }

// The host's side: records every error with the thread it came on.
class RecordingCallback : public IErrorCallback {
 public:
  // Runs on the error thread. The three lists grow inside one Update, so a waiting test never sees
  // a code without its client and thread name. The return value decides whether more errors are
  // wanted.
  int OnError(CZemrix* client, int code) override {
    std::string thread = zemrix::CurrentThreadName();
    m_signal.Update([&] {
      m_codes.push_back(code);
      m_clients.push_back(client);
      m_threads.push_back(thread);
    });
    return m_keep;
  }
  Signal m_signal;
  std::vector<int> m_codes;
  std::vector<CZemrix*> m_clients;
  std::vector<std::string> m_threads;
  // Nonzero keeps the subscription; 0 ends it with the first error delivered.
  int m_keep = 1;
};

// Holds the error thread until the gate opens, so errors can be queued
// behind it.
class ErrorThreadBlocker final : public CRefCount {
 public:
  void DeleteThis() override { delete this; }
  // The parameter is there only because Post calls methods of this form.
  void Block(uintptr_t) { m_gate.WaitOpen(); }
  Gate m_gate;
};

// Puts a marker through the error thread and waits until it has run, so
// everything queued before it has been delivered.
void DrainErrorThread() {
  RefPtr<ErrorThreadBlocker> marker = MakeRef<ErrorThreadBlocker>();
  marker->m_gate.Open();
  // The task writes to these two locals through pointers, which is why the helper waits for it
  // before it returns.
  Signal done;
  bool ran = false;
  struct Done final : CRefCount {
    Signal* signal;
    bool* ran;
    void DeleteThis() override { delete this; }
    // Sets the flag inside Update, so the waiting thread is woken and sees the change.
    void Mark(uintptr_t) { signal->Update([this] { *ran = true; }); }
  };
  RefPtr<Done> task = MakeRef<Done>();
  task->signal = &done;
  task->ran = &ran;
  // An ASSERT that fails here leaves only this helper; the calling test goes on.
  ASSERT_TRUE(ErrorThread()->Post(task.Get(), &Done::Mark, 0));
  ASSERT_TRUE(done.Wait([&] { return ran; }));
}

class CZemrixTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, as they all need the error thread and the pool.
  static void SetUpTestSuite() { ASSERT_TRUE(InitZemrixSystem()); }
};

TEST_F(CZemrixTest, InitFillsTheEndpointPoolWithTwoThreadsPerProcessorOnce) {
  EXPECT_EQ(2u * zemrix::ProcessorCount(), EndpointPool().Size());
  EXPECT_TRUE(InitZemrixSystem());
  // A second initialisation succeeds without adding threads: with 8 processors the pool stays at
  // 16.
  EXPECT_EQ(2u * zemrix::ProcessorCount(), EndpointPool().Size());
  EXPECT_NE(nullptr, ErrorThread());
}

TEST_F(CZemrixTest, ErrorsReachTheHostInPostingOrderOnTheErrorThread) {
  RecordingCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  ASSERT_NE(nullptr, client);
  for (int code : {-1, -2, -1024}) EXPECT_TRUE(Errors(client)->PostError(code));
  // Delivery is asynchronous, so the lists are read only after all three errors have come in.
  ASSERT_TRUE(callback.m_signal.Wait([&] { return callback.m_codes.size() == 3; }));
  EXPECT_EQ((std::vector<int>{-1, -2, -1024}), callback.m_codes);
  EXPECT_EQ(client, callback.m_clients[0]);
  EXPECT_EQ("translib thread", callback.m_threads[0]);
  ReleaseZemrix(client);
}

TEST_F(CZemrixTest, OnErrorReturningZeroUnsubscribesEvenWithErrorsQueued) {
  RecordingCallback callback;
  callback.m_keep = 0;
  CZemrix* client = CreateZemrix(&callback);
  RefPtr<ErrorThreadBlocker> blocker = MakeRef<ErrorThreadBlocker>();
  // Keeps the error thread busy until -3, -4 and -5 are all queued. Without it -3 could be
  // delivered and end the subscription before the others were posted, and the queued case would go
  // untested.
  ASSERT_TRUE(ErrorThread()->Post(blocker.Get(), &ErrorThreadBlocker::Block, 0));
  Errors(client)->PostError(-3);
  Errors(client)->PostError(-4);
  Errors(client)->PostError(-5);
  blocker->m_gate.Open();
  // That -4 and -5 did not arrive can only be judged once their deliveries have had their turn.
  DrainErrorThread();
  EXPECT_EQ((std::vector<int>{-3}), callback.m_codes);
  ReleaseZemrix(client);
}

TEST_F(CZemrixTest, ErrorsQueuedBeforeCloseAreDiscarded) {
  RecordingCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  RefPtr<ErrorThreadBlocker> blocker = MakeRef<ErrorThreadBlocker>();
  ASSERT_TRUE(ErrorThread()->Post(blocker.Get(), &ErrorThreadBlocker::Block, 0));
  Errors(client)->PostError(-7);
  ReleaseZemrix(client);  // the queued delivery still holds the facade
  // Opened only after the release, so the delivery of -7 runs when the facade has already been
  // closed.
  blocker->m_gate.Open();
  DrainErrorThread();
  EXPECT_TRUE(callback.m_codes.empty());
}

// The delivery runs, finds no host to call and gives its reference back.
TEST_F(CZemrixTest, FacadeWithoutCallbackDropsErrors) {
  CZemrix* client = CreateZemrix(nullptr);
  ASSERT_NE(nullptr, client);
  RefPtr<ErrorThreadBlocker> blocker = MakeRef<ErrorThreadBlocker>();
  ASSERT_TRUE(ErrorThread()->Post(blocker.Get(), &ErrorThreadBlocker::Block, 0));
  // Posting succeeds without a callback; the error is dropped later, on the error thread.
  EXPECT_TRUE(Errors(client)->PostError(-1));
  EXPECT_EQ(3, client->AddRef());  // the host's, the queued delivery's, this one
  client->Release();
  blocker->m_gate.Open();
  DrainErrorThread();
  // The delivery's reference is gone: the host's and this one are left. Before the drain the same
  // call gave 3.
  EXPECT_EQ(2, client->AddRef());
  client->Release();
  ReleaseZemrix(client);
  ReleaseZemrix(nullptr);
}

// AddRef and Release return the new count: 1 after creation, then 2, then 1. Close leaves the
// count alone, so the last Release still has one to drop and returns 0.
TEST_F(CZemrixTest, ReferenceCountingThroughTheTable) {
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(2, client->AddRef());
  EXPECT_EQ(1, client->Release());
  EXPECT_EQ(0, client->Close());
  EXPECT_EQ(0, client->Release());
}

TEST_F(CZemrixTest, OperationsBeforeOpenCameraAreRefused) {
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(ERR_NOT_OPENED, client->ControlCamera(1, 0));
  EXPECT_EQ(ERR_NOT_OPENED, client->StartStreaming());
  EXPECT_EQ(ERR_NOT_OPENED, client->CreateLink(1, "00000000-00000001", 0));
  // Register returns 0 even before a camera is opened, unlike the three calls above.
  EXPECT_EQ(0, client->Register("1", "00000000-00000002", "127.0.0.1", 8000));
  client->StopStreaming();
  client->RestartCamera();
  ReleaseZemrix(client);
}

TEST_F(CZemrixTest, AFailedOpenKeepsTheEndpointAndASecondOpenIsRefused) {
  RecordingCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  // No DVR answers at this address: the camera side's code comes back.
  const int opened = client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1);
  // Only the sign is checked, because the code comes from the camera side.
  EXPECT_LT(opened, 0);
  EXPECT_EQ(ERR_ALREADY_OPENED, client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1));
  // The failed open has moved the facade on: the answer is now ERR_NO_CAMERA, not ERR_NOT_OPENED,
  // and streaming and links are accepted without a camera.
  EXPECT_EQ(ERR_NO_CAMERA, client->ControlCamera(1, 0));
  EXPECT_EQ(0, client->Register("5@room", "00000000-00000009", "127.0.0.1", 1));
  EXPECT_EQ(0, client->StartStreaming());
  EXPECT_EQ(0, client->StartStreaming());  // already streaming: at once
  EXPECT_EQ(0, client->CreateLink(1, "00000000-00000009", 1));
  client->RestartCamera();
  client->StopStreaming();
  client->StopStreaming();
  ReleaseZemrix(client);
  // The callback is a local of this test, so deliveries still queued are run out before it goes.
  DrainErrorThread();
}

TEST_F(CZemrixTest, AClosedFacadeRefusesEverything) {
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(0, client->Close());
  EXPECT_EQ(ERR_CLOSED, client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1));
  EXPECT_EQ(ERR_CLOSED, client->ControlCamera(1, 0));
  EXPECT_EQ(ERR_CLOSED, client->StartStreaming());
  EXPECT_EQ(ERR_CLOSED, client->CreateLink(1, "00000000-00000001", 0));
  // Register answers 0 on a closed facade as well, while the calls above give ERR_CLOSED.
  EXPECT_EQ(0, client->Register("1@a", "00000000-00000002", "127.0.0.1", 8000));
  client->StopStreaming();
  client->RestartCamera();
  EXPECT_EQ(0, client->Close());
  ReleaseZemrix(client);
}

TEST_F(CZemrixTest, AnOpenedFacadeClosesToRefusals) {
  CZemrix* client = CreateZemrix(nullptr);
  // The result does not matter here. Even a refused open leaves an endpoint, so this Close has one
  // to end, unlike in the test before.
  client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1);
  EXPECT_EQ(0, client->Close());
  EXPECT_EQ(ERR_CLOSED, client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1));
  EXPECT_EQ(ERR_CLOSED, client->StartStreaming());
  client->Release();
}

TEST_F(CZemrixTest, StatisticsRefuseBadArgumentsAndFillNoMoreThanTheCallerSaid) {
  ZemrixStats stats;
  // A fill that no expected figure has, so bytes the call did not write can be recognised.
  std::memset(&stats, 0xAB, sizeof stats);
  stats.cbSize = sizeof stats;
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(ERR_BAD_ARGUMENT, ZemrixGetStats(nullptr, &stats));
  EXPECT_EQ(ERR_BAD_ARGUMENT, ZemrixGetStats(client, nullptr));
  EXPECT_EQ(ERR_NOT_OPENED, ZemrixGetStats(client, &stats));
  // One byte less than the shortest record accepted, which ends where links begins.
  stats.cbSize = offsetof(ZemrixStats, links) - 1;
  EXPECT_EQ(ERR_BAD_ARGUMENT, ZemrixGetStats(client, &stats));

  client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1);  // refused: no camera
  // With this size everything before links is filled, and the fill pattern from links onward must
  // survive.
  stats.cbSize = offsetof(ZemrixStats, links);  // a record of an older, shorter version
  ASSERT_EQ(0, ZemrixGetStats(client, &stats));
  EXPECT_EQ(offsetof(ZemrixStats, links), stats.cbSize);
  EXPECT_EQ(0u, stats.bCameraOpen);
  EXPECT_EQ(0u, stats.dwLinkCount);
  EXPECT_EQ(0u, stats.qwFrames[0]);
  EXPECT_EQ(0xABu, reinterpret_cast<const uint8_t*>(stats.links)[0]);  // beyond cbSize: untouched

  std::memset(&stats, 0xAB, sizeof stats);
  // The middle size: links is within it, while dwCameraState and linkHealth lie beyond and keep
  // the pattern.
  stats.cbSize = offsetof(ZemrixStats, dwCameraState);  // version 1: links[] but no health
  ASSERT_EQ(0, ZemrixGetStats(client, &stats));
  EXPECT_EQ(0u, stats.dwLinkCount);
  EXPECT_EQ(0xABu, reinterpret_cast<const uint8_t*>(&stats.dwCameraState)[0]);
  EXPECT_EQ(0xABu, reinterpret_cast<const uint8_t*>(stats.linkHealth)[0]);

  EXPECT_EQ(0, client->Close());
  EXPECT_EQ(ERR_CLOSED, ZemrixGetStats(client, &stats));
  client->Release();
}


// A host thread reads the figures while another ends the facade: the
// reader holds a reference of its own and sees figures, then ERR_CLOSED,
// never freed memory.
TEST_F(CZemrixTest, StatisticsOnOneThreadWhileAnotherEndsTheFacade) {
  struct Ending {
    const char* name;
    void (*end)(CZemrix*);
  };
  const Ending endings[] = {
      {"ReleaseZemrix", [](CZemrix* client) { ReleaseZemrix(client); }},
      {"Close", [](CZemrix* client) {
         client->Close();
         client->Release();
       }},
      {"StopStreaming, then ReleaseZemrix", [](CZemrix* client) {
         client->StopStreaming();
         ReleaseZemrix(client);
       }},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.name);
    // Repeated because the moment at which the end meets a read varies from round to round.
    for (int round = 0; round < 20; ++round) {
      CZemrix* client = CreateZemrix(nullptr);
      client->OpenCamera("hkdvr", "10.254.254.254", 8000, "admin", "12345", 1);  // refused; the endpoint stays
      EXPECT_EQ(0, client->StartStreaming());
      // Taken before the thread starts. If the reader took it itself, the facade could be ended
      // and freed first.
      client->AddRef();  // the reader's
      Signal signal;
      int reads = 0;
      int last = 0;
      std::thread reader([&] {
        int result = 0;
        do {
          ZemrixStats stats;
          stats.cbSize = sizeof stats;
          result = ZemrixGetStats(client, &stats);
          signal.Update([&] {
            ++reads;
            last = result;
          });
        } while (result == 0);
        client->Release();
      });
      // Waits for a first read, so the facade is ended while the reader is in its loop.
      EXPECT_TRUE(signal.Wait([&] { return reads > 0; }));
      ending.end(client);
      // After the join nobody else writes last, so it can be read without the signal, and the
      // locals the thread refers to may go.
      reader.join();
      EXPECT_EQ(ERR_CLOSED, last);
    }
  }
  DrainErrorThread();
}

}  // namespace
