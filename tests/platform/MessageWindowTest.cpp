/*
 * Starts a window with its own thread and checks where and in what order its messages are handled.
 * The fixture passes a Recorder as context, whose procedure keeps sent and posted values in
 * separate lists. Sent values need no lock, because Send returns after the procedure ran; posted
 * ones go through a Signal that the test waits on.
 */
#include "platform/MessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Signal.h"

namespace {

constexpr uint32_t kRecord = 0x0400 + 1;
constexpr uint32_t kPosted = 0x0400 + 2;

struct Recorder {
  zemrix::CMessageWindow* pWindow = nullptr;
  std::vector<intptr_t> sent;  // only touched on the window thread
  // Goes from true to false and never back, so a single call on a wrong thread is remembered.
  std::atomic<bool> bOnWindowThread{true};
  std::atomic<zemrix::WindowHandle> created{nullptr};
  Signal posted;
  std::vector<intptr_t> postedValues;

  // Returns true for the two messages it records and false for others.
  static bool Procedure(void* context, const zemrix::WindowMessage& message) {
    auto* self = static_cast<Recorder*>(context);
    if (!self->pWindow->IsWindowThread()) self->bOnWindowThread = false;
    if (message.dwMessage == kRecord) {
      self->sent.push_back(message.lParam);
      return true;
    }
    if (message.dwMessage == kPosted) {
      self->posted.Update([&] { self->postedValues.push_back(message.lParam); });
      return true;
    }
    return false;
  }
  static void Created(void* context, zemrix::WindowHandle window) {
    static_cast<Recorder*>(context)->created = window;
  }
};

class MessageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before Start, because the procedure uses the pointer from its first message on.
    recorder.pWindow = &window;
    ASSERT_TRUE(window.Start("ZemrixTestWndClass", "ZemrixTestWnd", &Recorder::Procedure, &recorder,
                             &Recorder::Created));
    ASSERT_NE(window.Handle(), nullptr);
  }
  zemrix::CMessageWindow window;
  Recorder recorder;
};

TEST_F(MessageWindowTest, SendRunsOnTheWindowThreadAndWaits) {
  EXPECT_EQ(recorder.created.load(), window.Handle());
  for (intptr_t i = 0; i < 5; ++i) window.Send(kRecord, 0, i);
  // Each Send returned after the procedure ran, so the vector is complete
  // and the window thread no longer writes it.
  window.Send(kRecord, 0, 99);
  EXPECT_EQ(recorder.sent, (std::vector<intptr_t>{0, 1, 2, 3, 4, 99}));
  EXPECT_TRUE(recorder.bOnWindowThread);
}

TEST_F(MessageWindowTest, PostedMessagesArriveInOrderFromOtherThreads) {
  std::thread poster([this] {
    for (intptr_t i = 0; i < 3; ++i) EXPECT_TRUE(zemrix::PostWindowMessage(window.Handle(), kPosted, 0, i));
  });
  // After the join all three are posted but perhaps not yet handled, hence the wait.
  poster.join();
  ASSERT_TRUE(recorder.posted.Wait([this] { return recorder.postedValues.size() == 3; }));
  std::lock_guard<std::mutex> lock(recorder.posted.Mutex());
  EXPECT_EQ(recorder.postedValues, (std::vector<intptr_t>{0, 1, 2}));
}

TEST_F(MessageWindowTest, DestroyEndsTheThreadAndCanStartAgain) {
  window.Destroy();
  EXPECT_EQ(window.Handle(), nullptr);
  window.Send(kRecord, 0, 1);  // no window: nothing happens
  ASSERT_TRUE(window.Start("ZemrixTestWndClass", "ZemrixTestWnd", &Recorder::Procedure, &recorder, nullptr));
  // Only this value is expected: the 1 sent without a window left no trace, and the same class
  // name could be used again.
  window.Send(kRecord, 0, 2);
  EXPECT_EQ(recorder.sent, (std::vector<intptr_t>{2}));
}

}  // namespace
