/*
 * Checks the facade that hosts use: its reference count, its refusals without a camera, and the
 * path of an error from PostError through the shared error thread to the host's OnError. That
 * thread runs its tasks one at a time in posting order. The tests therefore block it to pile
 * errors up behind a known point, then send a marker through it to learn that they have been
 * handled.
 */
#include "frame/Zemrix.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Signal.h"
#include "frame/ZemrixSystem.h"
#include "platform/SystemInfo.h"
#include "platform/ThreadName.h"

namespace {

// The host's side: records every error with the thread it came on.
class RecordingCallback : public IErrorCallback {
 public:
  // The name is read here, on the delivering thread, to show where the call came from. The return
  // value decides whether deliveries go on: 0 ends them.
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
  int m_keep = 1;
};

// Holds the error thread until the gate opens, so errors can be queued
// behind it.
class ErrorThreadBlocker final : public CRefCount {
 public:
  void DeleteThis() override { delete this; }
  void Block(uintptr_t) { m_gate.WaitOpen(); }
  Gate m_gate;
};

// Puts a marker through the error thread and waits until it has run, so
// everything queued before it has been delivered.
void DrainErrorThread() {
  RefPtr<ErrorThreadBlocker> marker = MakeRef<ErrorThreadBlocker>();
  marker->m_gate.Open();
  Signal done;
  bool ran = false;
  // The task points at locals of this function, which is why the function waits for the mark
  // before it returns.
  struct Done final : CRefCount {
    Signal* signal;
    bool* ran;
    void DeleteThis() override { delete this; }
    void Mark(uintptr_t) { signal->Update([this] { *ran = true; }); }
  };
  RefPtr<Done> task = MakeRef<Done>();
  task->signal = &done;
  task->ran = &ran;
  ASSERT_TRUE(ErrorThread()->Post(task.Get(), &Done::Mark, 0));
  ASSERT_TRUE(done.Wait([&] { return ran; }));
}

class CZemrixTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(InitZemrixSystem()); }
};

// The suite's setup has already run the first initialisation, so the call here is a repeat. It
// must succeed and add no threads: with 4 processors the size is 8 before and after.
TEST_F(CZemrixTest, InitFillsTheEndpointPoolWithTwoThreadsPerProcessorOnce) {
  EXPECT_EQ(2u * zemrix::ProcessorCount(), EndpointPool().Size());
  EXPECT_TRUE(InitZemrixSystem());
  EXPECT_EQ(2u * zemrix::ProcessorCount(), EndpointPool().Size());
  EXPECT_NE(nullptr, ErrorThread());
}

TEST_F(CZemrixTest, ErrorsReachTheHostInPostingOrderOnTheErrorThread) {
  RecordingCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  ASSERT_NE(nullptr, client);
  for (int code : {-1, -2, -1024}) EXPECT_TRUE(client->PostError(code));
  ASSERT_TRUE(callback.m_signal.Wait([&] { return callback.m_codes.size() == 3; }));
  EXPECT_EQ((std::vector<int>{-1, -2, -1024}), callback.m_codes);
  EXPECT_EQ(client, callback.m_clients[0]);
  EXPECT_EQ("translib thread", callback.m_threads[0]);
  ReleaseZemrix(client);
}

// All three errors are queued before the first is delivered. The 0 returned for -3 must therefore
// also stop -4 and -5, which were accepted while the host was still subscribed.
TEST_F(CZemrixTest, OnErrorReturningZeroUnsubscribesEvenWithErrorsQueued) {
  RecordingCallback callback;
  callback.m_keep = 0;
  CZemrix* client = CreateZemrix(&callback);
  RefPtr<ErrorThreadBlocker> blocker = MakeRef<ErrorThreadBlocker>();
  ASSERT_TRUE(ErrorThread()->Post(blocker.Get(), &ErrorThreadBlocker::Block, 0));
  client->PostError(-3);
  client->PostError(-4);
  client->PostError(-5);
  blocker->m_gate.Open();
  // Waiting for codes to arrive could not show that none follow. Once the marker has run, -4 and
  // -5 have had their turn, and the list can be read without the lock.
  DrainErrorThread();
  EXPECT_EQ((std::vector<int>{-3}), callback.m_codes);
  ReleaseZemrix(client);
}

TEST_F(CZemrixTest, ErrorsQueuedBeforeCloseAreDiscarded) {
  RecordingCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  RefPtr<ErrorThreadBlocker> blocker = MakeRef<ErrorThreadBlocker>();
  ASSERT_TRUE(ErrorThread()->Post(blocker.Get(), &ErrorThreadBlocker::Block, 0));
  client->PostError(-7);
  ReleaseZemrix(client);  // the queued delivery still holds the facade
  // The gate opens only after the release, so the delivery of -7 is certain to run on a facade
  // that is already closed.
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
  EXPECT_TRUE(client->PostError(-1));
  EXPECT_EQ(3, client->AddRef());  // the host's, the queued delivery's, this one
  client->Release();
  blocker->m_gate.Open();
  DrainErrorThread();
  // The delivery has given its reference back: the host's one is left, and this AddRef makes it
  // two.
  EXPECT_EQ(2, client->AddRef());
  client->Release();
  ReleaseZemrix(client);
  ReleaseZemrix(nullptr);
}

TEST_F(CZemrixTest, ReferenceCountingThroughTheTable) {
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(2, client->AddRef());
  EXPECT_EQ(1, client->Release());
  // Close does not use up the creator's reference. The Release after it does and returns 0, so
  // client must not be touched again.
  EXPECT_EQ(0, client->Close());
  EXPECT_EQ(0, client->Release());
}

// Calls that need a camera return the refusal code, while Register succeeds without one. The last
// two calls have no result to check; they only have to return.
TEST_F(CZemrixTest, OperationsWithoutACameraAreRefused) {
  CZemrix* client = CreateZemrix(nullptr);
  EXPECT_EQ(ERR_TASK_REFUSED, client->ControlCamera(1, 0));
  EXPECT_EQ(ERR_TASK_REFUSED, client->StartStreaming());
  EXPECT_EQ(ERR_TASK_REFUSED, client->CreateLink(1, "00000000-00000001", 0));
  EXPECT_EQ(0, client->Register("1", "00000000-00000002", "127.0.0.1", 8000));
  client->StopStreaming();
  client->RestartCamera();
  ReleaseZemrix(client);
}

}  // namespace
