// Live play through the HCNetSDK stand-in, parsed with the AnalyzeData
// stand-in: what arrives, in what blocks, and how it stops.
#include <atomic>
#include <thread>

#include "TestClips.h"
#include "DvrTestFixture.h"
#include "AnalyzeData.h"
#include "FileBytes.h"

namespace {

// Owns a copy of the bytes, so it does not depend on the parser's packet buffer, which is gone
// after the close.
struct ParsedFrame {
  uint32_t dwType;
  std::vector<uint8_t> bytes;
};

// Runs the delivered blocks through the parser as the DVR channel does.
std::vector<ParsedFrame> Parse(int32_t playHandle, const std::vector<DeliveredBlock>& blocks) {
  std::vector<ParsedFrame> frames;
  for (const DeliveredBlock& block : blocks) {
    // The header opens the parser and has to come before the data, which is refused without it.
    if (block.dwDataType == kNetDvrStreamHeader) {
      EXPECT_NE(AnalyzeDataOpenStreamEx(playHandle, block.bytes.data()), 0);
      continue;
    }
    EXPECT_NE(AnalyzeDataInputData(playHandle, block.bytes.data(), static_cast<uint32_t>(block.bytes.size())), 0);
    AnalyzePacket packet;
    // A block can complete several frames or none, so the parser is emptied after each input. Zero
    // means a packet was given.
    while (AnalyzeDataGetPacket(playHandle, &packet) == 0) {
      frames.push_back(ParsedFrame{packet.dwPacketType, {packet.pPacketBuffer, packet.pPacketBuffer + packet.dwPacketSize}});
    }
  }
  AnalyzeDataClose(playHandle);
  return frames;
}

// The key flag is looked at first; of the other frames, B pictures count as non-reference and the
// rest as reference.
uint32_t PacketTypeOf(const ClipFrame& frame) {
  return frame.bKey ? kAnalyzeKeyFrame : frame.cPictType == 'B' ? kAnalyzeNonRefFrame : kAnalyzeRefFrame;
}

// Each test starts logged in, with the user id that its plays need.
class DvrLivePlay : public DvrFixture {
 protected:
  void SetUp() override {
    DvrFixture::SetUp();
    m_lUserId = Login();
    ASSERT_NE(m_lUserId, -1);
  }
  // Uses EXPECT because ASSERT cannot return from a function with a result. The recorder must live
  // until the play is stopped.
  int32_t StartRecorded(int32_t dvrChannel, BlockRecorder& recorder) {
    int32_t playHandle = Play(m_lUserId, dvrChannel);
    EXPECT_NE(playHandle, -1);
    EXPECT_NE(NET_DVR_SetRealDataCallBack(playHandle, &BlockRecorder::Callback, &recorder), 0);
    return playHandle;
  }

  int32_t m_lUserId = -1;
};

TEST_F(DvrLivePlay, ClipArrivesAsHeaderAndBlocksThatParseIntoFfprobesFrames) {
  std::vector<uint8_t> clip = ReadFileBytes(TestClipPath());
  std::vector<ClipFrame> expected = TestClipFrames();
  ASSERT_EQ(expected.size(), 250u);
  // Without the loop the stream has an end, so its total size is known. Blocks of 3000 bytes cut
  // through frames, which the parser has to join again.
  Change([](dvrsim::DvrSetup& dvr) {
    dvr.dwBlockSize = 3000;
    dvr.Channel(kFirstChannel).sClip = TestClipPath();
    dvr.Channel(kFirstChannel).bLoop = false;
  });
  BlockRecorder recorder;
  int32_t playHandle = StartRecorded(kFirstChannel, recorder);
  // A four-byte start code and the one-byte end-of-stream unit, which follow the clip and complete
  // its last frame.
  const size_t endOfStream = 5;
  ASSERT_TRUE(recorder.WaitStreamBytes(clip.size() + endOfStream));
  // Stopped before the blocks are copied, so the copy is final.
  EXPECT_NE(NET_DVR_StopRealPlay(playHandle), 0);
  std::vector<DeliveredBlock> blocks = recorder.Blocks();

  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks[0].dwDataType, kNetDvrStreamHeader);
  EXPECT_EQ(blocks[0].bytes.size(), 40u);
  size_t unaligned = 0, offset = 0;
  std::vector<uint8_t> stream;
  // Starts at 1 because block 0 is the header. After each block `offset` is the position where the
  // next one begins: a first data block of 3000 bytes gives 3000, and it counts as unaligned
  // unless a frame starts there.
  for (size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_EQ(blocks[i].dwDataType, kNetDvrStreamData);
    ASSERT_EQ(blocks[i].lPlayHandle, playHandle);
    ASSERT_LE(blocks[i].bytes.size(), 3000u);
    stream.insert(stream.end(), blocks[i].bytes.begin(), blocks[i].bytes.end());
    offset += blocks[i].bytes.size();
    bool atFrame = false;
    for (const ClipFrame& frame : expected) {
      atFrame = atFrame || frame.qwPos == offset;
    }
    unaligned += atFrame ? 0 : 1;
  }
  EXPECT_GT(unaligned, blocks.size() / 2) << "blocks ignore frame boundaries";
  ASSERT_EQ(stream.size(), clip.size() + endOfStream);
  // Compares only the clip's own bytes; the five after them are left out.
  EXPECT_TRUE(std::equal(clip.begin(), clip.end(), stream.begin()));

  std::vector<ParsedFrame> frames = Parse(playHandle, blocks);
  ASSERT_EQ(frames.size(), expected.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].dwType, PacketTypeOf(expected[i]));
    // The sizes must agree before the bytes are compared, or the comparison could run past the end
    // of a frame.
    ASSERT_EQ(frames[i].bytes.size(), expected[i].dwSize);
    EXPECT_TRUE(std::equal(frames[i].bytes.begin(), frames[i].bytes.begin() + expected[i].dwSize,
                           clip.begin() + static_cast<std::ptrdiff_t>(expected[i].qwPos)));
  }
}

TEST_F(DvrLivePlay, GeneratorStreamsWhenNoClipIsGiven) {
  // The frame limit gives the generated stream an end, which the loop below looks for.
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel + 1).dwMaxFrames = 60; });
  BlockRecorder recorder;
  int32_t playHandle = StartRecorded(kFirstChannel + 1, recorder);
  // The end-of-stream NAL unit comes with the last block.
  ASSERT_TRUE(recorder.WaitBlocks(2));
  std::vector<ParsedFrame> frames;
  for (;;) {
    std::vector<DeliveredBlock> blocks = recorder.Blocks();
    const std::vector<uint8_t>& last = blocks.back().bytes;
    // The size of a generated stream is not known ahead, so the end is recognised by the last two
    // bytes, 0x01 and 0x0B. The size check comes first and keeps the indexes in range.
    if (last.size() >= 5 && last[last.size() - 1] == 0x0B && last[last.size() - 2] == 1) {
      frames = Parse(playHandle, blocks);
      break;
    }
    // Sleeps until there is one block more than already seen, instead of copying the same ones
    // again.
    ASSERT_TRUE(recorder.WaitBlocks(blocks.size() + 1));
  }
  NET_DVR_StopRealPlay(playHandle);
  ASSERT_EQ(frames.size(), 60u);
  const char pattern[] = "IPBB";
  for (size_t i = 0; i < frames.size(); ++i) {
    // Every 50th frame is a key frame, and between them P, B, B repeats. Frame 1 gives index 1, a
    // P; frames 2 and 3 give the two Bs; frame 4 is a P again, and frame 50 starts over with a key
    // frame.
    uint32_t expected = i % 50 == 0 ? kAnalyzeKeyFrame
                        : pattern[1 + (i % 50 - 1) % 3] == 'P' ? kAnalyzeRefFrame
                                                               : kAnalyzeNonRefFrame;
    EXPECT_EQ(frames[i].dwType, expected) << i;
  }
}

TEST_F(DvrLivePlay, NothingIsLostBeforeTheCallbackAndANewCallbackGetsTheHeaderFirst) {
  // No callback is set yet, so what streams in the meantime has to be kept for the first one.
  int32_t playHandle = Play(m_lUserId, kFirstChannel);
  BlockRecorder first, second;
  ASSERT_NE(NET_DVR_SetRealDataCallBack(playHandle, &BlockRecorder::Callback, &first), 0);
  ASSERT_TRUE(first.WaitBlocks(3));
  ASSERT_NE(NET_DVR_SetRealDataCallBack(playHandle, &BlockRecorder::Callback, &second), 0);
  // The second recorder joins a running stream and waits for its header and one block after it.
  ASSERT_TRUE(second.WaitBlocks(2));
  NET_DVR_StopRealPlay(playHandle);
  std::vector<DeliveredBlock> blocks = first.Blocks();
  EXPECT_EQ(blocks[0].dwDataType, kNetDvrStreamHeader);
  // The size is checked first because byte 4, the one after the start code, is read next.
  ASSERT_GE(blocks[1].bytes.size(), 5u);
  EXPECT_EQ(blocks[1].bytes[4], 0x67) << "the stream starts at its first SPS";
  EXPECT_EQ(second.Blocks()[0].dwDataType, kNetDvrStreamHeader);
}

TEST_F(DvrLivePlay, InjectedBlockOfAnyDataTypeArrivesInTheStream) {
  BlockRecorder recorder;
  int32_t playHandle = StartRecorded(kFirstChannel, recorder);
  ASSERT_TRUE(recorder.WaitBlocks(2));
  ASSERT_TRUE(dvrsim::InjectDataBlock(playHandle, 3, {1, 2, 3}));
  // The next handle belongs to no play, so nothing can be injected there.
  EXPECT_FALSE(dvrsim::InjectDataBlock(playHandle + 1, 3, {1}));
  bool seen = false;
  // At least two blocks came before the injection, so the search begins at the third. It looks at
  // each block in turn, as live blocks may arrive before and after the injected one.
  for (size_t count = 3; !seen; ++count) {
    ASSERT_TRUE(recorder.WaitBlocks(count));
    DeliveredBlock block = recorder.Blocks()[count - 1];
    seen = block.dwDataType == 3 && block.bytes == std::vector<uint8_t>{1, 2, 3};
  }
  NET_DVR_StopRealPlay(playHandle);
}

TEST_F(DvrLivePlay, ParserFaultsFollowThePlaysChannel) {
  BlockRecorder recorder;
  // This first play only supplies a real header and data block. The pointers taken from them below
  // are valid as long as `blocks` lives.
  int32_t playHandle = StartRecorded(kFirstChannel + 2, recorder);
  ASSERT_TRUE(recorder.WaitBlocks(2));
  std::vector<DeliveredBlock> blocks = recorder.Blocks();
  NET_DVR_StopRealPlay(playHandle);
  const uint8_t* header = blocks[0].bytes.data();
  const uint8_t* data = blocks[1].bytes.data();
  uint32_t length = static_cast<uint32_t>(blocks[1].bytes.size());

  // Ties the handle to the channel. The faults are switched on and off while this play runs, so
  // the parser has to look them up at each call.
  int32_t faulty = Play(m_lUserId, kFirstChannel + 2);
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel + 2).bParserRefusesOpen = true; });
  EXPECT_EQ(AnalyzeDataOpenStreamEx(faulty, header), 0);
  EXPECT_NE(AnalyzeDataOpenStreamEx(faulty + 100, header), 0) << "handles of no play have no faults";
  Change([](dvrsim::DvrSetup& dvr) {
    dvr.Channel(kFirstChannel + 2).bParserRefusesOpen = false;
    dvr.Channel(kFirstChannel + 2).bParserRefusesInput = true;
  });
  EXPECT_NE(AnalyzeDataOpenStreamEx(faulty, header), 0);
  EXPECT_EQ(AnalyzeDataInputData(faulty, data, length), 0);
  Change([](dvrsim::DvrSetup& dvr) { dvr.Channel(kFirstChannel + 2).bParserRefusesInput = false; });
  // The same stream takes the same data once the fault is off, without being opened again.
  EXPECT_NE(AnalyzeDataInputData(faulty, data, length), 0);
  AnalyzeDataClose(faulty);
  AnalyzeDataClose(faulty + 100);
  NET_DVR_StopRealPlay(faulty);
}

TEST_F(DvrLivePlay, NoCallbackAfterStopReturns) {
  // A second play keeps running after the first stops; by the time it has
  // delivered more blocks, a late callback of the first would have shown.
  BlockRecorder stopped, witness;
  // A late callback depends on timing, so one round could miss it.
  for (int round = 0; round < 10; ++round) {
    int32_t playHandle = StartRecorded(kFirstChannel, stopped);
    int32_t witnessHandle = StartRecorded(kFirstChannel + 1, witness);
    // The recorders are used again in each round, so the number to wait for is counted from what
    // they already hold.
    ASSERT_TRUE(stopped.WaitBlocks(stopped.Count() + 20));
    ASSERT_NE(NET_DVR_StopRealPlay(playHandle), 0);
    // Taken after the stop has returned; from here on the count may not grow.
    size_t atStop = stopped.Count();
    ASSERT_TRUE(witness.WaitBlocks(witness.Count() + 50));
    EXPECT_EQ(stopped.Count(), atStop);
    ASSERT_NE(NET_DVR_StopRealPlay(witnessHandle), 0);
  }
}

// The callback calls into the SDK while another thread stops its play: the
// stop waits for the callback without holding what the callback needs.
struct StoppingCallback {
  // The callback opens this gate once it is running; the other is opened by the stopping thread
  // just before its stop.
  Gate inside;
  Gate stopping;
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> late{false};
  static void Callback(int32_t playHandle, uint32_t, uint8_t*, uint32_t, void* context) {
    auto* self = static_cast<StoppingCallback*>(context);
    // `stopped` is set after the stop has returned, so a call that finds it set came too late.
    if (self->stopped.load()) self->late = true;
    // Only the first call goes through the gates; the later ones just make the check above.
    if (self->calls++ == 0) {
      self->inside.Open();
      self->stopping.WaitOpen();
      // If the stop held a lock that this call needs, each would wait for the other and the test
      // would hang.
      NET_DVR_PTZControl(playHandle, 21, 0);
      self->returned = true;
    }
  }
};

TEST_F(DvrLivePlay, StopFromAnotherThreadWhileTheCallbackCallsTheSdk) {
  StoppingCallback callback;
  int32_t playHandle = Play(m_lUserId, kFirstChannel);
  ASSERT_NE(NET_DVR_SetRealDataCallBack(playHandle, &StoppingCallback::Callback, &callback), 0);
  // The stop must meet a callback that is already running, so the thread starts only after this.
  ASSERT_TRUE(callback.inside.WaitOpen());
  int stopResult = 0;
  bool returnedBeforeStop = false;
  std::thread stopper([&] {
    callback.stopping.Open();
    stopResult = NET_DVR_StopRealPlay(playHandle);
    callback.stopped = true;
    // Read right after the stop returned. Reading it after the join would not show which came
    // first. The plain variables are read by the test only after the join.
    returnedBeforeStop = callback.returned.load();
  });
  stopper.join();
  EXPECT_NE(stopResult, 0);
  // The stop waited for the callback, whose call into the SDK came back
  // (refused or not, as the stop may have gone ahead); no block came after.
  EXPECT_TRUE(returnedBeforeStop);
  EXPECT_FALSE(callback.late.load());
}

struct SelfStoppingCallback {
  Signal signal;
  // A value no expected result has: zero is the refusal, so -1 can mean that the callback has not
  // run yet.
  int result = -1;
  static void Callback(int32_t playHandle, uint32_t, uint8_t*, uint32_t, void* context) {
    auto* self = static_cast<SelfStoppingCallback*>(context);
    // A stop waits for the running callback, so from inside it would wait for itself.
    int result = NET_DVR_StopRealPlay(playHandle);
    self->signal.Update([&] {
      // Later blocks try again, but the first result is kept.
      if (self->result == -1) {
        self->result = result;
      }
    });
  }
};

TEST_F(DvrLivePlay, StopFromItsOwnCallbackIsRefused) {
  SelfStoppingCallback callback;
  int32_t playHandle = Play(m_lUserId, kFirstChannel);
  ASSERT_NE(NET_DVR_SetRealDataCallBack(playHandle, &SelfStoppingCallback::Callback, &callback), 0);
  ASSERT_TRUE(callback.signal.Wait([&] { return callback.result != -1; }));
  EXPECT_EQ(callback.result, 0);
  // The refused stop left the play running, so a stop from outside still finds it. It also ends
  // the callbacks before their context goes away.
  EXPECT_NE(NET_DVR_StopRealPlay(playHandle), 0);
}

TEST_F(DvrLivePlay, LogoutAndReplacingTheDvrEndTheirPlays) {
  BlockRecorder recorder;
  int32_t first = StartRecorded(kFirstChannel, recorder);
  ASSERT_NE(NET_DVR_Logout_V30(m_lUserId), 0);
  EXPECT_EQ(NET_DVR_StopRealPlay(first), 0) << "the logout stopped it";
  int32_t userId = Login();
  int32_t second = Play(userId, kFirstChannel);
  ASSERT_NE(second, -1);
  // A DVR with the same address and port takes the place of the one that was logged in to.
  dvrsim::DvrSetup replacement;
  replacement.sAddress = kAddress;
  replacement.wPort = kPort;
  dvrsim::AddDvr(replacement);
  // Zero is failure in both calls: the replacement ended the play and the login as well.
  EXPECT_EQ(NET_DVR_StopRealPlay(second), 0);
  EXPECT_EQ(NET_DVR_Logout_V30(userId), 0);
}

}  // namespace
