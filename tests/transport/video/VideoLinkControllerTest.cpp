#include "transport/VideoLinkController.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "VideoTestSupport.h"
#include "buffer/StreamRecord.h"

namespace {

using Kind = LinkAction::Kind;

constexpr uint8_t kKey = 0;
constexpr uint8_t kRef = 1;
constexpr uint8_t kInd = 2;
constexpr uint32_t kFrameMs = 40;  // 25 fps
constexpr uint32_t kMaxPacketBytes = 4000;
constexpr uint32_t kRttUs = 20000;
constexpr uint32_t kStubLength = CPacketView::kHeaderSize + 1;

struct Frame {
  uint32_t seq = 0;
  uint32_t gop = 0;
  uint8_t type = kInd;
  uint32_t pushMs = 0;
  std::vector<RefPtr<CPacket>> packets;

  uint32_t Bytes() const {
    uint32_t bytes = 0;
    for (const RefPtr<CPacket>& p : packets) bytes += p->GetLength();
    return bytes;
  }
};

// A frame of `packets` packets of `length` bytes.
Frame MakeFrame(uint32_t seq, uint32_t gop, uint8_t type, uint32_t packets = 1, uint32_t length = 1000) {
  Frame frame;
  frame.seq = seq;
  frame.gop = gop;
  frame.type = type;
  for (uint32_t k = 0; k < packets; ++k) {
    GopPacket g;
    g.gopSeq = gop;
    g.frameSeq = seq;
    g.packetSeq = static_cast<uint16_t>(k);
    g.totalPacket = static_cast<uint16_t>(packets);
    g.bitType = type;
    g.length = length;
    frame.packets.push_back(MakeGopPacket(g));
  }
  return frame;
}

// A camera at 25 fps: GOPs of `gopFrames`, a key frame then P B B repeating,
// sized to `bytesPerSecond` (key 8 : P 2 : B 1), frames cut into packets of
// at most kMaxPacketBytes.
class Camera {
 public:
  Camera(uint32_t bytesPerSecond, uint32_t gopFrames) : m_gopFrames(gopFrames) {
    uint32_t weight = 0;
    for (uint32_t i = 0; i < gopFrames; ++i) weight += Weight(i);
    m_unitBytes = static_cast<uint32_t>(uint64_t{bytesPerSecond} * gopFrames * kFrameMs / 1000 / weight);
  }

  Frame Next(uint32_t nowMs) {
    const uint32_t seq = m_seq++;
    const uint32_t place = seq % m_gopFrames;
    const uint32_t bytes = std::max(Weight(place) * m_unitBytes, 100u);
    const uint32_t count = (bytes + kMaxPacketBytes - 1) / kMaxPacketBytes;
    const uint8_t type = place == 0 ? kKey : place % 3 == 1 ? kRef : kInd;
    Frame frame = MakeFrame(seq, seq - place, type, count, std::max(bytes / count, 100u));
    frame.pushMs = nowMs;
    return frame;
  }

 private:
  static uint32_t Weight(uint32_t place) { return place == 0 ? 8 : place % 3 == 1 ? 2 : 1; }

  const uint32_t m_gopFrames;
  uint32_t m_unitBytes = 0;
  uint32_t m_seq = 0;
};

// One record begun on a connection.
struct Written {
  uint32_t ms;
  uint32_t connection;
  uint32_t frameSeq;
  uint16_t packetSeq;
  bool stub;
};

// A controller fed by a simulated camera and network. Paths deliver bytes at
// a rate shared by the connections on them; the receiver merges what the
// connections delivered and judges what decodes.
class SimLink {
 public:
  struct Path {
    uint32_t bytesPerSecond;
    uint64_t credit = 0;  // in thousandths of a byte
  };
  struct Connection {
    uint32_t id = 0;
    size_t path = 0;
    bool measured = true;
    uint64_t baseline = 0;
    bool open = true;
    bool refuse = false;     // its next write is refused, and it ends
    std::string bytes;       // what the controller wrote to it
    uint64_t delivered = 0;  // of those, what reached the peer
    const CPacket* writing = nullptr;
    uint32_t nextOffset = 0;
  };

  SimLink() { EXPECT_TRUE(link.Init()); }

  size_t AddPath(uint32_t bytesPerSecond) {
    paths.push_back({bytesPerSecond});
    return paths.size() - 1;
  }

  // A connection on `path`; `baseline`: bytes its figures counted before it
  // joined; unmeasured ones report only what the peer took.
  uint32_t Connect(size_t path, bool measured = true, uint64_t baseline = 0) {
    const uint32_t id = nextId++;
    Connection c;
    c.id = id;
    c.path = path;
    c.measured = measured;
    c.baseline = baseline;
    connections.push_back(c);
    LinkActions out;
    const VideoLinkController::Delivery figures{baseline, baseline, baseline, kRttUs};
    link.AddConnection(id, measured ? &figures : nullptr, nowMs, out);
    Apply(out);
    return id;
  }

  Connection& Conn(uint32_t id) {
    for (Connection& c : connections)
      if (c.id == id) return c;
    ADD_FAILURE() << "no connection " << id;
    return connections.front();
  }

  void Push(Frame frame) {
    frame.pushMs = nowMs;
    const uint32_t seq = frame.seq;
    frames[seq] = std::move(frame);
    for (const RefPtr<CPacket>& packet : frames[seq].packets) {
      LinkActions out;
      link.Push(packet.Get(), nowMs, out);
      Apply(out);
    }
  }

  void Close(uint32_t id) {
    LinkActions out;
    link.Closed(id, nowMs, out);
    Apply(out);
  }

  // Every millisecond: the camera's frame when due, the network, a tick.
  void RunFor(uint32_t ms, Camera* camera = nullptr) {
    for (const uint32_t end = nowMs + ms; nowMs < end;) {
      if (camera && nowMs >= nextFrameMs) {
        Push(camera->Next(nowMs));
        nextFrameMs += kFrameMs;
      }
      ++nowMs;
      Deliver();
      LinkActions out;
      link.Tick(nowMs, out);
      Apply(out);
      maxBuffered = std::max(maxBuffered, link.BufferedBytes());
    }
  }

  // Runs the camera for `ms`, sampling the capacity estimate every 250 ms.
  std::vector<uint32_t> Capacities(uint32_t ms, Camera& camera) {
    std::vector<uint32_t> capacities;
    for (uint32_t t = 0; t < ms; t += 250) {
      RunFor(250, &camera);
      capacities.push_back(link.CapacityBytesPerSecond());
    }
    return capacities;
  }

  // The peer took every byte written so far.
  void DeliverAll(uint32_t id) {
    Connection& c = Conn(id);
    const uint64_t n = c.bytes.size() - c.delivered;
    c.delivered = c.bytes.size();
    Report(c, n);
  }

  void Apply(LinkActions& out) {
    std::vector<uint32_t> refused;
    for (LinkAction& action : out) {
      if (action.kind != Kind::kWrite) {
        events.push_back({action.kind, action.dwConnection});
        if (action.kind == Kind::kClose) Conn(action.dwConnection).open = false;
        continue;
      }
      Connection& c = Conn(action.dwConnection);
      ASSERT_TRUE(c.open) << "write to closed connection " << c.id;
      if (c.refuse) {
        refused.push_back(c.id);
        continue;
      }
      const CPacket& packet = *action.packet;
      const uint32_t recordLength = StreamRecord::kHeaderSize + packet.GetLength();
      if (c.writing) {
        ASSERT_EQ(c.writing, &packet) << "records interleaved on " << c.id;
        ASSERT_EQ(c.nextOffset, action.dwOffset);
      } else {
        ASSERT_EQ(0u, action.dwOffset) << "a record begun in the middle on " << c.id;
        written.push_back({nowMs, c.id, packet.GetFrameSeq(), packet.GetPacketSeq(),
                           IsStub(packet.GetFrameSeq(), packet.GetLength())});
      }
      ASSERT_LE(action.dwOffset + action.dwLength, recordLength);
      std::string slice(action.dwLength, '\0');
      CopyRecordSlice(packet, action.dwOffset, action.dwLength, reinterpret_cast<uint8_t*>(&slice[0]));
      c.bytes += slice;
      c.nextOffset = action.dwOffset + action.dwLength;
      c.writing = c.nextOffset == recordLength ? nullptr : &packet;
    }
    for (const uint32_t id : refused) {
      Conn(id).refuse = false;
      Close(id);
    }
  }

  // Each path shares its bytes of this millisecond among its connections;
  // a path with nothing to carry saves nothing for later.
  void Deliver() {
    for (size_t p = 0; p < paths.size(); ++p) {
      Path& path = paths[p];
      path.credit += path.bytesPerSecond;
      uint64_t left = path.credit / 1000;
      path.credit %= 1000;
      for (bool more = true; more && left > 0;) {
        std::vector<Connection*> waiting;
        for (Connection& c : connections)
          if (c.path == p && c.open && c.delivered < c.bytes.size()) waiting.push_back(&c);
        more = !waiting.empty();
        const uint64_t share = std::max<uint64_t>(left / std::max<size_t>(waiting.size(), 1), 1);
        for (Connection* c : waiting) {
          const uint64_t n = std::min({share, left, c->bytes.size() - c->delivered});
          c->delivered += n;
          left -= n;
          if (!c->measured) Report(*c, n);
        }
      }
    }
    for (Connection& c : connections)
      if (c.measured) Report(c, 0);
  }

  void Report(Connection& c, uint64_t newlyDelivered) {
    if (!c.open) return;
    if (c.measured) {
      link.Delivered(c.id, {c.baseline + c.bytes.size(), c.baseline + c.delivered, c.baseline + c.delivered, kRttUs});
    } else if (newlyDelivered > 0) {
      LinkActions out;
      link.Sent(c.id, static_cast<uint32_t>(newlyDelivered), nowMs, out);
      Apply(out);
    }
  }

  // --- the receiver ---

  // A one-byte packet standing for a frame that was larger.
  bool IsStub(uint32_t frameSeq, uint32_t length) const {
    const auto frame = frames.find(frameSeq);
    return length == kStubLength && frame != frames.end() && frame->second.packets.front()->GetLength() != length;
  }

  // (frame, packet) -> stub, of every packet some connection delivered whole.
  std::map<uint32_t, std::map<uint16_t, bool>> Received() const {
    std::map<uint32_t, std::map<uint16_t, bool>> got;
    for (const Connection& c : connections) {
      for (const SentPacket& p : ParseRecords(c.bytes.substr(0, c.delivered)))
        got[p.frameSeq][p.packetSeq] = IsStub(p.frameSeq, p.length);
    }
    return got;
  }

  static bool Complete(const std::map<uint32_t, std::map<uint16_t, bool>>& got, const Frame& frame) {
    const auto it = got.find(frame.seq);
    if (it == got.end() || it->second.size() != frame.packets.size()) return false;
    for (const auto& packet : it->second)
      if (packet.second) return false;
    return true;
  }

  // Whether frame `seq` decodes: it, its GOP's key frame and every reference
  // frame of its GOP before it arrived whole.
  bool Decodes(const std::map<uint32_t, std::map<uint16_t, bool>>& got, uint32_t seq) const {
    const Frame& frame = frames.at(seq);
    if (!Complete(got, frame)) return false;
    for (auto it = frames.lower_bound(frame.gop); it != frames.end() && it->first < seq; ++it)
      if (it->second.gop == frame.gop && it->second.type != kInd && !Complete(got, it->second)) return false;
    return true;
  }

  // Frames the receiver got something of, stubs aside; each must decode.
  std::set<uint32_t> ExpectReceivedFramesDecode() const {
    const auto got = Received();
    std::set<uint32_t> received;
    for (const auto& entry : got) {
      bool stub = false;
      for (const auto& packet : entry.second) stub = stub || packet.second;
      if (stub) continue;
      received.insert(entry.first);
      EXPECT_TRUE(Decodes(got, entry.first)) << "frame " << entry.first << " arrived but does not decode";
    }
    return received;
  }

  // Frames whose first record began on connection `id`.
  size_t FramesCarriedBy(uint32_t id) const {
    std::set<uint32_t> carried;
    for (const Written& w : written)
      if (w.connection == id && w.packetSeq == 0) carried.insert(w.frameSeq);
    return carried.size();
  }

  struct Event {
    Kind kind;
    uint32_t connection;
    bool operator==(const Event& o) const { return kind == o.kind && connection == o.connection; }
  };

  VideoLinkController link;
  uint32_t nowMs = 0;
  uint32_t nextFrameMs = 0;
  uint32_t nextId = 1;
  uint32_t maxBuffered = 0;
  std::vector<Path> paths;
  std::vector<Connection> connections;
  std::map<uint32_t, Frame> frames;  // every frame pushed
  std::vector<Written> written;
  std::vector<Event> events;  // kClose and kReportClosed, in order
};

constexpr uint32_t kRate = 36000;  // the link, in the capacity cases
constexpr uint32_t kStream = 72000;
constexpr uint32_t kGopFrames = 50;
constexpr uint32_t kFast = 10000000;
constexpr uint32_t kDefaultGopMs = VideoLinkController::kDefaultGopMs;  // until two key frames came

// Frame numbers of the records begun on `id`, in order.
std::vector<uint32_t> FramesOn(const SimLink& sim, uint32_t id) {
  std::vector<uint32_t> seqs;
  for (const Written& w : sim.written)
    if (w.connection == id) seqs.push_back(w.frameSeq);
  return seqs;
}

// --- decodable by construction ---------------------------------------------

// One GOP of 600 frames: SubSeqInGop wraps at 256 and frame 256 is no key
// frame. It stays in GOP 0, and once a reference frame is thinned away no
// later frame of the GOP goes out.
TEST(VideoLinkController, AGopLongerThan256FramesStaysOneGop) {
  struct Case {
    const char* name;
    uint32_t bytesPerSecond;
    uint32_t slowFromMs;  // kRate from here on, half the stream
    uint32_t wholeUpTo;   // frames 0 .. this one all arrive
  };
  const Case cases[] = {
      {"fast link", kFast, UINT32_MAX, 649},
      {"fast, then slower than the stream", kFast, 14000, 340},
      {"slower than the stream", kRate, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink sim;
    Camera camera(kStream, 600);
    const size_t path = sim.AddPath(c.bytesPerSecond);
    sim.Connect(path);
    const uint32_t streamMs = 650 * kFrameMs;  // GOP 0, then 50 frames of GOP 600
    sim.RunFor(std::min(c.slowFromMs, streamMs), &camera);
    sim.paths[path].bytesPerSecond = kRate;
    sim.RunFor(streamMs - sim.nowMs, &camera);
    sim.RunFor(5000);
    ASSERT_EQ(650u, sim.frames.size());

    const std::set<uint32_t> received = sim.ExpectReceivedFramesDecode();
    std::vector<uint32_t> missing;
    for (uint32_t seq = 0; seq <= c.wholeUpTo; ++seq)
      if (!received.count(seq)) missing.push_back(seq);
    EXPECT_EQ(std::vector<uint32_t>{}, missing);
    EXPECT_EQ(1u, received.count(600)) << "the next key frame";
    const VideoLinkController::Counters& counters = sim.link.GetCounters();
    if (c.slowFromMs == UINT32_MAX)
      EXPECT_EQ(0u, counters.nFramesDropped + counters.nFramesStubbed);
    else
      EXPECT_GT(counters.nFramesDropped, 0u) << "thinning acted";
  }
}

// A reference frame in flight on a connection that ends is lost: the rest of
// its GOP goes nowhere, the next GOP starts on the connection left.
TEST(VideoLinkController, AReferenceLostWithItsConnectionCutsItsGop) {
  enum class How { kPeerCloses, kWriteRefused, kHostRemoves };
  struct Case {
    const char* name;
    How how;
    bool reported;
  };
  const Case cases[] = {
      {"the peer closes", How::kPeerCloses, true},
      {"a write is refused", How::kWriteRefused, true},
      {"the host removes the newest", How::kHostRemoves, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink sim;
    const size_t path = sim.AddPath(0);  // delivers only when told
    const uint32_t a = sim.Connect(path);
    const uint32_t b = sim.Connect(path);
    sim.Push(MakeFrame(0, 0, kKey));
    sim.DeliverAll(a);
    sim.Push(MakeFrame(1, 0, kRef, 10, 4000));  // all of it on b, nearly its whole budget
    ASSERT_EQ(std::vector<uint32_t>(10, 1), FramesOn(sim, b));
    if (c.how == How::kWriteRefused) sim.Conn(b).refuse = true;
    sim.Push(MakeFrame(2, 0, kInd));  // fills b
    sim.Push(MakeFrame(3, 0, kRef));  // waits
    if (c.how == How::kPeerCloses) sim.Close(b);
    if (c.how == How::kHostRemoves) {
      LinkActions out;
      sim.link.RemoveNewest(sim.nowMs, out);
      sim.Apply(out);
    }
    sim.Push(MakeFrame(4, 0, kInd));
    sim.Push(MakeFrame(5, 0, kRef));
    sim.Push(MakeFrame(10, 10, kKey));
    sim.Push(MakeFrame(11, 10, kRef));
    sim.DeliverAll(a);

    std::vector<SimLink::Event> events = {{Kind::kClose, b}};
    if (c.reported) events.push_back({Kind::kReportClosed, b});
    EXPECT_EQ(events, sim.events);
    EXPECT_EQ(std::vector<uint32_t>{a}, sim.link.ConnectionIds());
    EXPECT_EQ((std::vector<uint32_t>{0, 10, 11}), FramesOn(sim, a));
    for (const Written& w : sim.written) EXPECT_TRUE(w.frameSeq < 3 || w.frameSeq >= 10) << w.frameSeq;
    sim.ExpectReceivedFramesDecode();
    EXPECT_EQ(2u, sim.link.GetCounters().nFramesLost) << "frames 1 and 2";
    EXPECT_EQ(3u, sim.link.GetCounters().nFramesDropped) << "frames 3, 4 and 5";
  }
}

// A frame whose first packets were lost with their connection cannot be
// completed: the rest of it is not sent on another one.
TEST(VideoLinkController, AFrameLostInPartIsNotFinishedElsewhere) {
  SimLink sim;
  const size_t path = sim.AddPath(0);
  const uint32_t a = sim.Connect(path);
  const uint32_t b = sim.Connect(path);
  sim.Push(MakeFrame(0, 0, kKey));
  sim.DeliverAll(a);
  sim.Push(MakeFrame(1, 0, kRef));
  sim.DeliverAll(b);
  sim.Push(MakeFrame(2, 0, kInd, 12, 4000));  // 11 packets fill a's budget, 1 waits
  const std::vector<uint32_t> onA = FramesOn(sim, a);
  ASSERT_EQ(11, std::count(onA.begin(), onA.end(), 2u));
  sim.Close(a);
  sim.Push(MakeFrame(3, 0, kRef));
  sim.DeliverAll(b);

  EXPECT_EQ((std::vector<uint32_t>{1, 3}), FramesOn(sim, b));
  const std::set<uint32_t> received = sim.ExpectReceivedFramesDecode();
  EXPECT_EQ((std::set<uint32_t>{0, 1, 3}), received);
  EXPECT_EQ(1u, sim.link.GetCounters().nFramesLost);
}

// --- sharing and pacing ------------------------------------------------------

TEST(VideoLinkController, FramesAtCameraPaceGoRoundTheConnections) {
  SimLink sim;
  Camera camera(kStream, kGopFrames);
  const uint32_t a = sim.Connect(sim.AddPath(kFast));
  const uint32_t b = sim.Connect(sim.AddPath(kFast));
  sim.RunFor(10000, &camera);
  sim.RunFor(100);

  const size_t frames = sim.frames.size();
  EXPECT_EQ(frames, sim.ExpectReceivedFramesDecode().size());
  EXPECT_GE(3 * sim.FramesCarriedBy(a), frames);
  EXPECT_GE(3 * sim.FramesCarriedBy(b), frames);
}

// A stream of twice the link's rate: the estimate settles at what the link
// delivers, whatever the connections, and stays there.
TEST(VideoLinkController, CapacityIsWhatTheLinkDelivers) {
  struct Joining {
    size_t path;
    uint32_t atMs;
  };
  struct Case {
    const char* name;
    std::vector<uint32_t> paths;
    std::vector<Joining> connections;
    bool measured;
    uint64_t baseline;
  };
  const Case cases[] = {
      {"one connection", {kRate}, {{0, 0}}, true, 0},
      {"one connection known by what its peer took", {kRate}, {{0, 0}}, false, 0},
      {"two sharing one bottleneck", {kRate}, {{0, 0}, {0, 0}}, true, 0},
      {"two on paths of half the rate each", {kRate / 2, kRate / 2}, {{0, 0}, {1, 0}}, true, 0},
      {"a second one, 5 MB carried before it joined", {kRate}, {{0, 0}, {0, 5000}}, true, 5000000},
      {"an extra one whose peer takes nothing", {kRate, 0}, {{0, 0}, {1, 0}}, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink sim;
    Camera camera(kStream, kGopFrames);
    for (const uint32_t rate : c.paths) sim.AddPath(rate);
    std::vector<uint32_t> capacities;
    for (const Joining& j : c.connections) {
      const std::vector<uint32_t> before = sim.Capacities(j.atMs - sim.nowMs, camera);
      capacities.insert(capacities.end(), before.begin(), before.end());
      sim.Connect(j.path, c.measured, c.baseline);
    }
    const std::vector<uint32_t> after = sim.Capacities(20000 - sim.nowMs, camera);
    capacities.insert(capacities.end(), after.begin(), after.end());
    ASSERT_EQ(80u, capacities.size());
    const auto late = std::minmax_element(capacities.begin() + 40, capacities.end());  // 10 s to 20 s
    EXPECT_GE(*late.first, kRate * 3 / 4) << "up to " << *late.second;
    EXPECT_LE(*late.second, kRate * 5 / 4) << "down to " << *late.first;
  }
}

// Deliveries stop for 20 s while the camera goes on, then resume.
TEST(VideoLinkController, AStalledLinkIsSeenAndOnlyRecentFramesFollowIt) {
  SimLink sim;
  Camera camera(kStream, kGopFrames);
  const size_t path = sim.AddPath(kRate);
  const uint32_t id = sim.Connect(path);
  sim.RunFor(10000, &camera);
  const uint32_t before = sim.link.CapacityBytesPerSecond();
  ASSERT_GT(before, kRate * 3 / 4);
  const uint64_t droppedBefore = sim.link.GetCounters().nFramesDropped;

  sim.paths[path].bytesPerSecond = 0;
  sim.maxBuffered = 0;
  sim.RunFor(20000, &camera);
  EXPECT_LT(sim.link.CapacityBytesPerSecond(), before / 4);
  EXPECT_LE(sim.maxBuffered, kStream * 2) << "no more than a GOP of the stream";
  EXPECT_GE(sim.link.GetCounters().nFramesDropped - droppedBefore, 400u) << "of 500 frames";

  sim.paths[path].bytesPerSecond = kRate;
  const uint32_t resumedMs = sim.nowMs;
  std::set<uint32_t> begun;  // frames already under way
  for (const Written& w : sim.written) begun.insert(w.frameSeq);
  sim.RunFor(10000, &camera);
  size_t after = 0;
  for (const Written& w : sim.written) {
    if (w.ms <= resumedMs || begun.count(w.frameSeq)) continue;
    ++after;
    EXPECT_LE(w.ms - sim.frames.at(w.frameSeq).pushMs, 2 * kGopFrames * kFrameMs) << "frame " << w.frameSeq;
  }
  EXPECT_GT(after, 0u);
  EXPECT_GT(sim.Conn(id).delivered, 0u);
  sim.RunFor(2000);  // the camera has stopped: what is under way arrives whole
  sim.ExpectReceivedFramesDecode();
}

// Unmeasured, nothing thins the newest GOP: only its age bounds what waits.
// One long GOP through a connection that stalls before it delivered anything.
TEST(VideoLinkController, WithoutAnEstimateOnlyAgeBoundsTheNewestGop) {
  SimLink sim;
  Camera camera(kStream, 600);
  const size_t path = sim.AddPath(0);
  sim.Connect(path);
  sim.RunFor(20000, &camera);
  ASSERT_EQ(0u, sim.link.CapacityBytesPerSecond());
  EXPECT_LE(sim.maxBuffered, kStream * 4) << "4 s of the stream";

  sim.paths[path].bytesPerSecond = kFast;
  const uint32_t resumedMs = sim.nowMs;
  sim.RunFor(6000, &camera);  // past the next key frame, at 24 s
  for (const Written& w : sim.written) {
    if (w.ms <= resumedMs) continue;
    EXPECT_LE(w.ms - sim.frames.at(w.frameSeq).pushMs, 2 * kDefaultGopMs) << "frame " << w.frameSeq;
  }
  EXPECT_EQ(1u, sim.ExpectReceivedFramesDecode().count(600));
}

// The camera runs 3 s before a connection comes up: only its newest GOP is
// kept, and the connection starts at that GOP's key frame.
TEST(VideoLinkController, ALateConnectionStartsAtTheNewestKeyFrame) {
  struct Case {
    const char* name;
    bool hadConnection;  // a slow one, for the first 6 s
  };
  const Case cases[] = {
      {"no connection yet", false},
      {"the only connection ended", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimLink sim;
    Camera camera(kStream, kGopFrames);
    if (c.hadConnection) {
      const uint32_t early = sim.Connect(sim.AddPath(kRate));
      sim.RunFor(6000, &camera);
      sim.Close(early);
    }
    const size_t writtenBefore = sim.written.size();
    uint32_t newest = 0;
    // Until it first differs, what is held is exactly the newest GOP.
    bool held = true;
    for (int frame = 0; frame < 75; ++frame) {  // 3 s
      sim.RunFor(kFrameMs, &camera);
      newest = sim.frames.rbegin()->second.gop;
      uint32_t newestBytes = 0;
      for (auto it = sim.frames.find(newest); it != sim.frames.end(); ++it) newestBytes += it->second.Bytes();
      if (held && newestBytes != sim.link.BufferedBytes()) {
        ADD_FAILURE() << "at " << sim.nowMs << " ms " << sim.link.BufferedBytes() << " bytes held, not the "
                      << newestBytes << " of GOP " << newest;
        held = false;
      }
    }

    sim.Connect(sim.AddPath(kFast));
    sim.RunFor(2000, &camera);
    ASSERT_LT(writtenBefore, sim.written.size());
    const Written& first = sim.written[writtenBefore];
    EXPECT_EQ(newest, first.frameSeq);
    EXPECT_EQ(0u, first.packetSeq);
    std::vector<uint32_t> stubs, missing;
    for (size_t i = writtenBefore; i < sim.written.size(); ++i)
      if (sim.written[i].stub) stubs.push_back(sim.written[i].frameSeq);
    EXPECT_EQ(std::vector<uint32_t>{}, stubs);
    const std::set<uint32_t> received = sim.ExpectReceivedFramesDecode();
    for (auto it = sim.frames.find(newest); it != sim.frames.end(); ++it)
      if (it->second.pushMs + 100 < sim.nowMs && !received.count(it->first)) missing.push_back(it->first);
    EXPECT_EQ(std::vector<uint32_t>{}, missing) << "frames from GOP " << newest << " on";
  }
}

// A wake is asked for only while frames wait on time: on the pacer, or on
// acknowledgements of what is in flight.
TEST(VideoLinkController, AsksForAWakeOnlyWhileFramesWaitOnTime) {
  SimLink sim;
  EXPECT_EQ(0u, sim.link.WakeDelayMs()) << "no connection, nothing buffered";
  const size_t path = sim.AddPath(0);
  const uint32_t id = sim.Connect(path);
  EXPECT_EQ(0u, sim.link.WakeDelayMs()) << "nothing buffered";
  sim.Push(MakeFrame(0, 0, kKey, 20, 4000));  // beyond what may be in flight before an estimate
  EXPECT_EQ(VideoLinkController::kAckPollMs, sim.link.WakeDelayMs()) << "at its budget";
  sim.paths[path].bytesPerSecond = kFast;
  sim.RunFor(200);
  EXPECT_EQ(0u, sim.link.BufferedBytes());
  EXPECT_EQ(0u, sim.link.WakeDelayMs()) << "everything delivered";
  sim.Close(id);
  sim.Push(MakeFrame(1, 0, kRef));
  EXPECT_EQ(0u, sim.link.WakeDelayMs()) << "frames wait, but for a connection";
}

// With nothing waiting, every connection that is not in the middle of a
// record gets the control packet whole.
TEST(VideoLinkController, KeepAliveGoesOnlyWhereNothingWaits) {
  SimLink sim;
  const size_t path = sim.AddPath(0);
  const uint32_t a = sim.Connect(path);
  const uint32_t b = sim.Connect(path);
  const RefPtr<CPacket> control = MakePacketOfLength(72);
  const auto keepAlive = [&] {
    LinkActions out;
    sim.link.KeepAlive(control.Get(), sim.nowMs, out);
    std::vector<uint32_t> to;
    for (const LinkAction& action : out) {
      EXPECT_EQ(control, action.packet);
      EXPECT_EQ(0u, action.dwOffset);
      EXPECT_EQ(StreamRecord::kHeaderSize + 72, action.dwLength);
      to.push_back(action.dwConnection);
    }
    sim.Apply(out);
    return to;
  };
  EXPECT_EQ((std::vector<uint32_t>{a, b}), keepAlive());
  sim.DeliverAll(a);
  sim.DeliverAll(b);
  sim.Push(MakeFrame(0, 0, kKey, 1, 50000));  // a stops inside it, at its budget
  ASSERT_EQ(0u, sim.link.BufferedBytes());
  EXPECT_EQ(std::vector<uint32_t>{b}, keepAlive());
  sim.Push(MakeFrame(1, 0, kRef));  // waits for frame 0
  EXPECT_EQ(std::vector<uint32_t>{}, keepAlive());
}

}  // namespace
