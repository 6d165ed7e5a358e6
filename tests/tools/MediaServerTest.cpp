// The media server in-process, driven over real sockets with hand-written
// requests and stream records.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "MediaServer.h"
#include "MediaTestData.h"
#include "RawClient.h"
#include "FileBytes.h"

using namespace mediaserver;

namespace {

// The bound of each WaitFor; ReadRatePerConnectionPacesEachConnectionAlone needs it to stay below
// the 51 s its first connection owes.
constexpr std::chrono::seconds kWait{20};

// The link the hand-written request asks for: media type 1, source {5, 0}, link number 3. Source
// and number also make up its file name, 00000000-00000005-3.h264.
const LinkId kVideoLink{1, Mmid{5, 0}, 3};

std::vector<uint8_t> Record(const PacketHeader& header, const std::vector<uint8_t>& payload) {
  const std::vector<uint8_t> packet = MakePacket(header, payload);
  return MakeRecord(packet.data(), packet.size());
}

// size must be at least 5, or resize would cut into the fixed first bytes. Key and reference
// frames get the same lead bytes here; the frame type comes from the header and the key frame's
// wrapping.
std::vector<uint8_t> Unit(uint8_t tag, size_t size) {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x41};
  unit.resize(size, tag);
  return unit;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& bytes) { to->insert(to->end(), bytes.begin(), bytes.end()); }

// A file that cannot be read gives no bytes, so comparing it with a non-empty expectation fails
// the test.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) { return ReadFileBytes(path.string()); }

// GoogleTest builds a new fixture for each test, so each has a server of its own. The clients are
// locals of the tests and go before m_server does.
class MediaServerTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros leave the function with a plain return; a failure ends
  // only this helper, not the test that called it.
  void StartServer(ServerConfig config = ServerConfig()) {
    std::string error;
    ASSERT_TRUE(m_server.Start(config, &error)) << error;
  }

  // A client whose link is set up (the hand-written video request, or `request`).
  void Link(RawClient* client, const std::vector<uint8_t>& request = HandWrittenRequest()) {
    // Reads exactly one message, so whatever the server sends after the reply stays for the test.
    // Only the length is checked here; GoodRequestGetsTheExactReply compares the bytes.
    ASSERT_TRUE(client->Connect(m_server.Port()));
    ASSERT_TRUE(client->Send(request));
    ASSERT_EQ(kLinkMessageSize, client->Read(kLinkMessageSize).size());
  }

  bool WaitFor(const std::function<bool(const ServerSnapshot&)>& done) { return m_server.WaitUntil(done, kWait); }

  // A link missing from the snapshot counts as not done yet, so a test may wait for a link the
  // server has not set up so far.
  bool WaitForLink(const LinkId& id, const std::function<bool(const LinkSnapshot&)>& done) {
    return WaitFor([&](const ServerSnapshot& s) {
      const LinkSnapshot* link = s.Find(id);
      return link && done(*link);
    });
  }

  // Call it only once a wait has seen the connection: Find gives null for an unknown link, and
  // at() throws for an index out of range.
  uint64_t ConnectionBytes(size_t connection) {
    return m_server.Snapshot().Find(kVideoLink)->connections.at(connection).figures.qwBytes;
  }

  struct SecondConnection {
    uint64_t qwFirstBytes = 0;  // what the first connection had been read of by then
    int64_t nMsSinceFirstSent = 0;
  };
  // Under a read rate, the first connection of the link sends two records,
  // of which the server takes one read of 512 bytes (the smallest read)
  // and then owes the rate their time. Then the second connection links
  // and sends one small record; tells when that record had been read.
  void SecondConnectionWhileFirstOwes(bool perConnection, uint64_t rate, SecondConnection* out) {
    ServerConfig config;
    config.qwReadRateBytesPerSec = rate;
    config.bReadRatePerConnection = perConnection;
    StartServer(config);
    RawClient first;
    Link(&first);
    // The stream has to be longer than 512 bytes, so that bytes remain after the first read and
    // only the rate holds the first connection back.
    std::vector<uint8_t> stream = Record(VideoHeader(1001, 0, 0), DvrKeyFrame(Unit(1, 600)));
    Append(&stream, Record(VideoHeader(1003, 80, 1), Unit(1, 600)));
    // Taken before the send, so the measured time covers the whole wait that the first read
    // causes.
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(first.Send(stream));
    ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwBytes > 0; }));
    ASSERT_EQ(512u, ConnectionBytes(0));
    RawClient second;
    Link(&second);
    const std::vector<uint8_t> small = Record(VideoHeader(1002, 40, 1), Unit(2, 100));
    ASSERT_TRUE(second.Send(small));
    ASSERT_TRUE(WaitForLink(kVideoLink, [&](const LinkSnapshot& l) {
      // The size test comes first, as connections[1] exists only once the second one has linked.
      // The small record fits in one read of 512 bytes.
      return l.connections.size() == 2 && l.connections[1].figures.qwBytes == small.size();
    }));
    out->qwFirstBytes = ConnectionBytes(0);
    out->nMsSinceFirstSent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent).count();
  }

  CMediaServer m_server;
};

TEST_F(MediaServerTest, GoodRequestGetsTheExactReply) {
  StartServer();
  RawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  ASSERT_TRUE(client.Send(HandWrittenRequest()));
  EXPECT_EQ(ExpectedReply(), client.Read(kLinkMessageSize));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.dwConnectionsOpen == 1; }));
  const ServerSnapshot s = m_server.Snapshot();
  ASSERT_EQ(1u, s.links.size());
  EXPECT_EQ(42u, s.links[0].params.dwRoomId);
  EXPECT_EQ((Mmid{0x34, 0x12}), s.links[0].params.self);
  EXPECT_EQ(0u, s.qwRefused);
}

TEST_F(MediaServerTest, BadRequestsAreRefusedAndClosed) {
  StartServer();
  std::vector<uint8_t> wrongLine = HandWrittenRequest();
  wrongLine[0] = 'G';
  std::vector<uint8_t> wrongLength = HandWrittenRequest();
  const std::string text = HandWrittenRequestText();
  // Turns 1732 into 1733 by its last digit; an offset in the text is the same offset in the
  // request's bytes.
  wrongLength[text.find("1732") + 3] = '3';
  const std::vector<uint8_t> cases[] = {wrongLine, wrongLength, Padded("hello")};
  uint64_t refused = 0;
  for (const auto& request : cases) {
    RawClient client;
    ASSERT_TRUE(client.Connect(m_server.Port()));
    ASSERT_TRUE(client.Send(request));
    const std::vector<uint8_t> answer = client.ReadToEnd();
    ASSERT_EQ(kLinkMessageSize, answer.size());
    EXPECT_EQ(0, std::string(answer.begin(), answer.end()).find("HTTP/1.1 400 Bad Request\r\n"));
    // The whole answer comes first and then a plain end of stream, not a reset.
    EXPECT_EQ(asio::error::eof, client.LastError());
    ++refused;
    // Waits for this round's refusal to be counted, so the totals go 1, 2, 3 and the cut request
    // below makes 4.
    ASSERT_TRUE(WaitFor([&](const ServerSnapshot& s) { return s.qwRefused == refused; }));
  }
  // A request cut short by the client counts as refused too.
  RawClient shortClient;
  ASSERT_TRUE(shortClient.Connect(m_server.Port()));
  ASSERT_TRUE(shortClient.Send(HandWrittenRequest().data(), 1000));
  shortClient.Close();
  ASSERT_TRUE(WaitFor([](const ServerSnapshot& s) { return s.qwRefused == 4 && s.dwAwaitingRequest == 0; }));
  EXPECT_TRUE(m_server.Snapshot().links.empty());
}

TEST_F(MediaServerTest, RecordsSentByteByByteAreRead) {
  StartServer();
  RawClient client;
  Link(&client);
  std::vector<uint8_t> stream;
  Append(&stream, Record(VideoHeader(1001, 0, 0), DvrKeyFrame(Unit(1, 100))));
  Append(&stream, Record(VideoHeader(1002, 40, 1), Unit(2, 60)));
  Append(&stream, Record(VideoHeader(1003, 80, 2), {0x30}));
  // One write per byte lets the server's reads end at arbitrary places, inside a record's header
  // as well as inside its payload; the figures must still match whole records.
  for (uint8_t byte : stream) ASSERT_TRUE(client.Send(&byte, 1));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 3; }));
  const StreamFigures f = m_server.Snapshot().Find(kVideoLink)->figures;
  EXPECT_EQ(1u, f.qwKeyFrames);
  EXPECT_EQ(1u, f.qwRefFrames);
  EXPECT_EQ(0u, f.qwIndepFrames);
  EXPECT_EQ(1u, f.qwStubs);
  EXPECT_EQ(stream.size(), f.qwBytes);
  EXPECT_EQ(0u, f.qwDamage + f.qwBadHeaders + f.qwFormatErrors);
  EXPECT_EQ(3u, f.qwAgeSamples);  // stubs carry their frame's timestamp
}

TEST_F(MediaServerTest, TimeSeriesSamplesTheFigures) {
  StartServer();
  RawClient client;
  Link(&client);
  std::vector<uint8_t> stream;
  for (uint16_t i = 0; i < 5; ++i) Append(&stream, Record(VideoHeader(static_cast<uint16_t>(1001 + i), 40u * i, i ? 1 : 0), i ? Unit(1, 20) : DvrKeyFrame(Unit(1, 20))));
  ASSERT_TRUE(client.Send(stream));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 5; }));
  // The predicate calls back into the server, so WaitUntil must not hold a lock that Series needs
  // while it runs it.
  ASSERT_TRUE(WaitFor([&](const ServerSnapshot&) { return !m_server.Series().empty(); }));
  const SeriesSample sample = m_server.Series()[0];
  ASSERT_EQ(1u, sample.links.size());
  EXPECT_EQ(kVideoLink, sample.links[0].id);
  EXPECT_EQ(5u, sample.links[0].figures.qwPackets);
  EXPECT_EQ(1u, sample.links[0].figures.qwKeyFrames);
  EXPECT_EQ(1u, sample.links[0].dwConnectionsOpen);
  EXPECT_GE(sample.qwTimeMs, 1000u);
  const std::string json = FormatStatsJson(m_server.Snapshot(), m_server.Series());
  EXPECT_NE(std::string::npos, json.find("\"series\":[{\"t_ms\":"));
}

// Three records count as packets: 1001, 1004 and 1005. The two with bad headers count only as
// such, and the missing trailer of 1004 is a format error although it still counts as a key frame.
TEST_F(MediaServerTest, DamageIsCountedNotCrashedOn) {
  StartServer();
  RawClient client;
  Link(&client);
  PacketHeader badVersion = VideoHeader(1002, 40, 1);
  badVersion.byVersion = 1;
  PacketHeader zeroSource = VideoHeader(1003, 80, 1);
  zeroSource.source = Mmid{};
  std::vector<uint8_t> stream;
  Append(&stream, Record(VideoHeader(1001, 0, 0), DvrKeyFrame(Unit(1, 50))));
  Append(&stream, Record(badVersion, Unit(2, 50)));
  // Twelve bytes that form no record (5 + 4 + 3): one stretch of damage, all of it skipped, after
  // which the scanner must find the next record at once.
  Append(&stream, {'x', 'T', 'q', '8', 'R', 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3});
  Append(&stream, Record(zeroSource, Unit(3, 50)));
  Append(&stream, Record(VideoHeader(1004, 120, 0), Unit(4, 50)));  // key frame without its trailer
  Append(&stream, Record(VideoHeader(1005, 160, 1), Unit(5, 50)));
  ASSERT_TRUE(client.Send(stream));
  // 1005 is sent last and is the third packet counted, so by then everything before it has been
  // judged.
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 3; }));
  const StreamFigures f = m_server.Snapshot().Find(kVideoLink)->figures;
  EXPECT_EQ(2u, f.qwBadHeaders);
  EXPECT_EQ(1u, f.qwDamage);
  EXPECT_EQ(12u, f.qwSkippedBytes);
  EXPECT_EQ(1u, f.qwFormatErrors);
  EXPECT_EQ(2u, f.qwKeyFrames);
  EXPECT_EQ(1u, f.qwRefFrames);
}

// Two connections of one link, sequence numbers across the 16-bit wrap, sent
// so that each connection's frames arrive ahead of the other's.
TEST_F(MediaServerTest, MergesTwoConnectionsBySequenceNumber) {
  StartServer();
  RawClient a;
  RawClient b;
  // The order of these calls matters: a becomes connection 1 and b connection 2, which the checks
  // at the end rely on.
  Link(&a);
  Link(&b);
  const uint16_t seqs[] = {65532, 65533, 65534, 65535, 0, 1, 2, 3};
  std::vector<uint8_t> expected;
  std::vector<uint8_t> toA;
  std::vector<uint8_t> toB;
  uint32_t timestamp = 1000;
  for (size_t i = 0; i < 8; ++i) {
    const std::vector<uint8_t> unit = Unit(static_cast<uint8_t>(i), 30 + i);
    const bool key = i == 0;
    // The merged stream holds the bare units: the wrapping that DvrKeyFrame adds to the first one
    // must not turn up in it.
    Append(&expected, unit);
    Append(i % 2 ? &toB : &toA, Record(VideoHeader(seqs[i], timestamp, key ? 0 : 1), key ? DvrKeyFrame(unit) : unit));
    timestamp += 40;
  }
  // B goes first with 65533, 65535, 1 and 3. They have to wait, as A has brought nothing and may
  // still bring an earlier number; A's frames then fill the places between them.
  ASSERT_TRUE(b.Send(toB));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 4; }));
  ASSERT_TRUE(a.Send(toA));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.qwMerged == 8; }));
  EXPECT_EQ(expected, m_server.MergedStream(kVideoLink));
  const std::vector<MergedFrame> frames = m_server.MergedFrames(kVideoLink);
  ASSERT_EQ(8u, frames.size());
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(seqs[i], frames[i].wSeq);
    EXPECT_EQ(i % 2 ? 2u : 1u, frames[i].dwConnection);
  }
  const LinkSnapshot link = *m_server.Snapshot().Find(kVideoLink);
  EXPECT_EQ(0u, link.figures.qwSeqGaps);
  ASSERT_EQ(2u, link.connections.size());
  // A carried 65532, 65534, 0 and 2, so it skips 65533, 65535 and 1; for the link as a whole
  // nothing is missing.
  EXPECT_EQ(3u, link.connections[0].figures.qwSeqGaps);  // the other connection's frames
}

TEST_F(MediaServerTest, OutWritesTheAccessUnitsAndStats) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zemrix-mediaserver-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // A run that broke off may have left the directory behind, and old files would spoil the
  // comparison. The server has to make it anew.
  std::filesystem::remove_all(dir);
  ServerConfig config;
  config.strOutDir = dir.string();
  StartServer(config);

  RawClient dvr;
  Link(&dvr);
  std::vector<uint8_t> expectedDvr;
  std::vector<uint8_t> stream;
  const std::vector<uint8_t> key = Unit(1, 200);
  const std::vector<uint8_t> ref = Unit(2, 80);
  Append(&stream, Record(VideoHeader(1001, 0, 0), DvrKeyFrame(key)));
  Append(&stream, Record(VideoHeader(1002, 40, 2), {0x30}));  // stub: not written
  Append(&stream, Record(VideoHeader(1003, 80, 1), ref));
  // The control record counts as a packet, which makes 4 for this link, but adds nothing to the
  // video file.
  PacketHeader control = VideoHeader(0, 0, 0);
  control.byPayloadType = 16;
  Append(&stream, Record(control, std::vector<uint8_t>(32, 0xFF)));
  Append(&expectedDvr, key);
  Append(&expectedDvr, ref);
  ASSERT_TRUE(dvr.Send(stream));

  RawClient vvtk;
  Link(&vvtk, RequestFromLinkLine("extension-header: infotype = 1\troomid = 42\tselfmmid = 00000012-00000034\t"
                                  "srcmmid = 00000000-00000009\tmediatype = 1\tlinknumber = 0\tendtag \r\n"));
  std::vector<uint8_t> expectedVvtk;
  stream.clear();
  // On this link every frame is wrapped by VvtkFrame, not only the key frame, and the file must
  // hold the units without it.
  for (uint16_t i = 0; i < 3; ++i) {
    PacketHeader h = VideoHeader(static_cast<uint16_t>(2000 + i), 40u * i, i == 0 ? 0 : 1);
    h.byPayloadType = 102;
    const std::vector<uint8_t> unit = Unit(static_cast<uint8_t>(10 + i), 40 + i);
    Append(&stream, Record(h, VvtkFrame(unit)));
    Append(&expectedVvtk, unit);
  }
  ASSERT_TRUE(vvtk.Send(stream));
  // The part of srcmmid after the dash is Mmid's first member, so 00000000-00000009 becomes {9,
  // 0}.
  const LinkId vvtkLink{1, Mmid{9, 0}, 0};
  ASSERT_TRUE(WaitFor([&](const ServerSnapshot& s) {
    return s.Find(kVideoLink) && s.Find(kVideoLink)->figures.qwPackets == 4 && s.Find(vvtkLink) &&
           s.Find(vvtkLink)->figures.qwPackets == 3;
  }));
  // Both clients are still connected, so Stop is what ends them and strEnd says so below; the
  // files are read only after it.
  m_server.Stop();

  EXPECT_EQ(expectedDvr, ReadFile(dir / "00000000-00000005-3.h264"));
  EXPECT_EQ(expectedVvtk, ReadFile(dir / "00000000-00000009-0.h264"));
  const std::vector<uint8_t> stats = ReadFile(dir / "stats.json");
  const std::string json(stats.begin(), stats.end());
  EXPECT_NE(std::string::npos, json.find("\"file\":\"00000000-00000005-3.h264\""));
  EXPECT_NE(std::string::npos, json.find("\"stubs\":1"));
  EXPECT_NE(std::string::npos, json.find("\"control\":1"));
  EXPECT_NE(std::string::npos, json.find("\"series\":["));
  const ServerSnapshot s = m_server.Snapshot();
  EXPECT_EQ("server stopped", s.Find(kVideoLink)->connections[0].strEnd);
  std::filesystem::remove_all(dir);
}

TEST_F(MediaServerTest, ReadRateStillDeliversEverything) {
  ServerConfig config;
  // 20 ms worth is 8000 bytes, so the more than 100000 bytes take at least 13 reads, and records
  // are cut where a read ends. Pacing may delay bytes but must lose none.
  config.qwReadRateBytesPerSec = 400000;
  StartServer(config);
  RawClient client;
  Link(&client);
  std::vector<uint8_t> stream;
  for (uint16_t i = 0; i < 100; ++i) Append(&stream, Record(VideoHeader(static_cast<uint16_t>(1001 + i), 40u * i, i ? 1 : 0), i ? Unit(3, 1000) : DvrKeyFrame(Unit(3, 1000))));
  ASSERT_TRUE(client.Send(stream));
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 100; }));
  EXPECT_EQ(stream.size(), m_server.Snapshot().Find(kVideoLink)->figures.qwBytes);
}

// --read-rate paces the link as a whole: the second connection's record
// waits until the first's 512 bytes are paid for (1 s at 512 B/s).
TEST_F(MediaServerTest, ReadRateMakesALinksConnectionsShareIt) {
  SecondConnection second;
  // Without this wrapper a failed ASSERT in the helper would let the test go on with a
  // SecondConnection of zeros.
  ASSERT_NO_FATAL_FAILURE(SecondConnectionWhileFirstOwes(false, 512, &second));
  // 512 bytes at 512 bytes per second cost 1000 ms; the bound sits 10 ms below that.
  EXPECT_GE(second.nMsSinceFirstSent, 990);
}

// --read-rate-per-connection paces each connection alone: the second one's
// record is read while the first still owes 51 s for its 512 bytes (at 10
// B/s; shared pacing would keep the record out for as long, past the wait).
TEST_F(MediaServerTest, ReadRatePerConnectionPacesEachConnectionAlone) {
  SecondConnection second;
  ASSERT_NO_FATAL_FAILURE(SecondConnectionWhileFirstOwes(true, 10, &second));
  EXPECT_EQ(512u, second.qwFirstBytes);
}

TEST_F(MediaServerTest, AudioLinkCountsAudioAndSendsItBack) {
  ServerConfig config;
  config.bSendAudio = true;
  StartServer(config);
  RawClient client;
  Link(&client, RequestFromLinkLine("extension-header: infotype = 1\troomid = 1\tselfmmid = 00000012-00000034\t"
                                    "srcmmid = 00000000-00000002\tmediatype = 0\tlinknumber = 7\tendtag \r\n"));
  PacketHeader audio = VideoHeader(1001, 0, 0);
  audio.byPayloadType = 8;
  std::vector<uint8_t> stream = Record(audio, std::vector<uint8_t>(160, 1));
  Append(&stream, Record(VideoHeader(1002, 0, 0), Unit(1, 10)));  // video on an audio link
  ASSERT_TRUE(client.Send(stream));
  const LinkId audioLink{0, Mmid{2, 0}, 7};
  // The video record counts as a packet too, but as foreign and not as audio.
  ASSERT_TRUE(WaitForLink(audioLink, [](const LinkSnapshot& l) { return l.figures.qwPackets == 2; }));
  EXPECT_EQ(1u, m_server.Snapshot().Find(audioLink)->figures.qwAudio);
  EXPECT_EQ(1u, m_server.Snapshot().Find(audioLink)->figures.qwForeign);

  CRecordScanner scanner;
  size_t records = 0;
  // Three records are awaited although the client sent one of audio, so the server has to do more
  // than echo it once. Pieces may end anywhere; the scanner joins them, and an empty piece fails
  // the test instead of looping forever.
  while (records < 3) {
    const std::vector<uint8_t> piece = client.ReadSome();
    ASSERT_FALSE(piece.empty());
    scanner.Append(piece.data(), piece.size());
    const uint8_t* packet = nullptr;
    size_t length = 0;
    while (scanner.Next(&packet, &length)) {
      ASSERT_EQ(HeaderFault::kNone, CheckHeader(packet, length));
      EXPECT_EQ(MediaKind::kAudio, KindOfPayloadType(DecodeHeader(packet).byPayloadType));
      EXPECT_EQ((Mmid{2, 0}), DecodeHeader(packet).source);
      ++records;
    }
  }
  EXPECT_EQ(0u, scanner.GetFigures().qwDamage);
}

// --- fault modes ---

TEST_F(MediaServerTest, FaultRejectSendsAReplyTheClientRefuses) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kReject;
  StartServer(config);
  RawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  ASSERT_TRUE(client.Send(HandWrittenRequest()));
  const std::vector<uint8_t> reply = client.Read(kLinkMessageSize);
  ASSERT_EQ(kLinkMessageSize, reply.size());
  // Built from a plain pointer, the text runs to the first zero byte, which the reply has to
  // contain.
  const std::string text(reinterpret_cast<const char*>(reply.data()));
  EXPECT_EQ(std::string::npos, text.find("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(std::string::npos, text.find("endtag"));
  // A rejected request makes no link and has its own counter, apart from qwRefused.
  ASSERT_TRUE(WaitFor([](const ServerSnapshot& s) { return s.qwRejected == 1; }));
  EXPECT_TRUE(m_server.Snapshot().links.empty());
}

TEST_F(MediaServerTest, FaultGarbageFollowsTheReply) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kGarbage;
  StartServer(config);
  RawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  ASSERT_TRUE(client.Send(HandWrittenRequest()));
  EXPECT_EQ(ExpectedReply(), client.Read(kLinkMessageSize));
  const std::vector<uint8_t> garbage = client.Read(kGarbageBytes);
  ASSERT_EQ(kGarbageBytes, garbage.size());
  CRecordScanner scanner;
  scanner.Append(garbage.data(), garbage.size());
  const uint8_t* packet = nullptr;
  size_t length = 0;
  EXPECT_FALSE(scanner.Next(&packet, &length));
  // No record is found, and each byte is accounted for: either skipped or still held by the
  // scanner in case more follows.
  EXPECT_EQ(kGarbageBytes, scanner.GetFigures().qwSkippedBytes + scanner.Pending());
}

TEST_F(MediaServerTest, FaultCloseAfterResetsAfterTheBytes) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kCloseAfter;
  // 1500 bytes hold two whole records of 600 bytes of payload and a part of the third, hence 2
  // packets below. The link request does not count towards them.
  config.fault.qwValue = 1500;
  StartServer(config);
  RawClient client;
  Link(&client);
  std::vector<uint8_t> stream;
  for (uint16_t i = 0; i < 4; ++i) Append(&stream, Record(VideoHeader(static_cast<uint16_t>(1001 + i), 40u * i, 1), Unit(1, 600)));
  // Exactly the bytes the server takes: nothing unread, so only a reset
  // (not a plain close) gives connection_reset.
  stream.resize(1500);
  ASSERT_TRUE(client.Send(stream));
  EXPECT_TRUE(client.ReadToEnd().empty());
#if defined(_WIN32)
  // Wine reports some resets as a plain end of stream.
  EXPECT_TRUE(client.LastError() == asio::error::connection_reset || client.LastError() == asio::error::eof)
      << client.LastError().message();
#else
  EXPECT_EQ(asio::error::connection_reset, client.LastError());
#endif
  ASSERT_TRUE(WaitForLink(kVideoLink, [](const LinkSnapshot& l) { return l.dwConnectionsOpen == 0; }));
  const LinkSnapshot link = *m_server.Snapshot().Find(kVideoLink);
  EXPECT_EQ(1500u, link.figures.qwBytes);
  EXPECT_EQ(2u, link.figures.qwPackets);
  EXPECT_EQ("reset after 1500 bytes", link.connections[0].strEnd);
}

TEST_F(MediaServerTest, FaultResetFirstResetsOnlyTheLinksFirstConnection) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kResetFirst;
  config.fault.qwValue = 1500;
  StartServer(config);
  RawClient first;
  RawClient second;
  // The link's first connection is the one that links first, so this order decides which is reset.
  Link(&first);
  Link(&second);
  std::vector<uint8_t> stream;
  for (uint16_t i = 0; i < 4; ++i) Append(&stream, Record(VideoHeader(static_cast<uint16_t>(1001 + i), 40u * i, 1), Unit(1, 600)));
  ASSERT_TRUE(first.Send(stream));
  ASSERT_TRUE(second.Send(stream));
  // The second connection must take the whole stream, well past 1500 bytes, and stay open.
  ASSERT_TRUE(WaitForLink(kVideoLink, [&](const LinkSnapshot& l) {
    return l.dwConnectionsOpen == 1 && l.connections[1].figures.qwBytes == stream.size();
  }));
  const LinkSnapshot link = *m_server.Snapshot().Find(kVideoLink);
  EXPECT_EQ("reset after 1500 bytes", link.connections[0].strEnd);
  EXPECT_EQ(1500u, link.connections[0].figures.qwBytes);
  EXPECT_TRUE(link.connections[1].bOpen);
}

TEST_F(MediaServerTest, FaultSplitReplyArrivesWhole) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kSplitReply;
  StartServer(config);
  RawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  ASSERT_TRUE(client.Send(HandWrittenRequest()));
  EXPECT_EQ(ExpectedReply(), client.Read(kLinkMessageSize));
  // The server is expected to split the same way, so SplitPieces must give the same pieces for the
  // same size each time.
  const std::vector<size_t> pieces = SplitPieces(kLinkMessageSize);
  EXPECT_EQ(1u, pieces[0]);
  EXPECT_GT(pieces.size(), 20u);
  // Each piece went out in a write of its own.
  ASSERT_TRUE(WaitForLink(kVideoLink, [&](const LinkSnapshot& l) {
    return l.connections.size() == 1 && l.connections[0].qwBytesSent == kLinkMessageSize;
  }));
  EXPECT_EQ(pieces.size(), m_server.Snapshot().Find(kVideoLink)->connections[0].qwWrites);
}

TEST_F(MediaServerTest, FaultExtraBytesFollowTheReplyAsValidMedia) {
  ServerConfig config;
  config.fault.kind = FaultConfig::Kind::kExtraBytes;
  config.fault.qwValue = 3000;
  StartServer(config);
  RawClient client;
  ASSERT_TRUE(client.Connect(m_server.Port()));
  ASSERT_TRUE(client.Send(HandWrittenRequest()));
  const std::vector<uint8_t> all = client.Read(kLinkMessageSize + 3000);
  ASSERT_EQ(kLinkMessageSize + 3000, all.size());
  EXPECT_EQ(ExpectedReply(), std::vector<uint8_t>(all.begin(), all.begin() + kLinkMessageSize));
  CRecordScanner scanner;
  scanner.Append(all.data() + kLinkMessageSize, 3000);
  const uint8_t* packet = nullptr;
  size_t length = 0;
  size_t bytes = 0;
  while (scanner.Next(&packet, &length)) {
    EXPECT_EQ(HeaderFault::kNone, CheckHeader(packet, length));
    EXPECT_EQ(MediaKind::kVideo, KindOfPayloadType(DecodeHeader(packet).byPayloadType));
    bytes += length + kRecordHeaderSize;
  }
  // The lengths add up to 3000 exactly, so the last record ends with the last byte and none is
  // left cut off.
  EXPECT_EQ(3000u, bytes);
}

TEST_F(MediaServerTest, StopEndsOpenConnectionsAndIsIdempotent) {
  StartServer();
  RawClient client;
  Link(&client);
  m_server.Stop();
  EXPECT_TRUE(client.ReadToEnd().empty());
  // The second Stop finds nothing left to end and must simply return. Links and closed connections
  // stay in the snapshot afterwards.
  m_server.Stop();
  const ServerSnapshot s = m_server.Snapshot();
  ASSERT_EQ(1u, s.links.size());
  EXPECT_EQ(0u, s.links[0].dwConnectionsOpen);
  EXPECT_FALSE(s.links[0].connections[0].bOpen);
}

// A tag needs a 'T', so leaving that letter out of the garbage rules out a chance match. Another
// seed must give other bytes.
TEST(MediaServerFault, GarbageCannotHoldARecordTag) {
  const std::vector<uint8_t> garbage = MakeGarbage(1 << 20, 7);
  EXPECT_EQ(garbage.end(), std::find(garbage.begin(), garbage.end(), 'T'));
  EXPECT_NE(garbage, MakeGarbage(1 << 20, 8));
}

// close-after takes 0 but reset-first does not, extra-bytes takes 48 but not 47, and 60001 is too
// much for slow-reply. A value of -1 is refused rather than wrapped to a huge unsigned number, and
// names must match whole, so rejected does not pass as reject.
TEST(MediaServerFault, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    FaultConfig::Kind kind;
    uint64_t value;
  };
  const Case cases[] = {
      {"reject", true, FaultConfig::Kind::kReject, 0},
      {"garbage", true, FaultConfig::Kind::kGarbage, 0},
      {"split-reply", true, FaultConfig::Kind::kSplitReply, 0},
      {"close-after=0", true, FaultConfig::Kind::kCloseAfter, 0},
      {"close-after=12345", true, FaultConfig::Kind::kCloseAfter, 12345},
      {"reset-first=1500", true, FaultConfig::Kind::kResetFirst, 1500},
      {"reset-first=0", false, FaultConfig::Kind::kNone, 0},
      {"extra-bytes=48", true, FaultConfig::Kind::kExtraBytes, 48},
      {"extra-bytes=47", false, FaultConfig::Kind::kNone, 0},
      {"slow-reply=1500", true, FaultConfig::Kind::kSlowReply, 1500},
      {"slow-reply=60001", false, FaultConfig::Kind::kNone, 0},
      {"close-after=", false, FaultConfig::Kind::kNone, 0},
      {"close-after=-1", false, FaultConfig::Kind::kNone, 0},
      {"rejected", false, FaultConfig::Kind::kNone, 0},
  };
  for (const Case& c : cases) {
    // Fresh for each case; a refused text must leave kNone and 0 here and set an error, an
    // accepted one must leave the error empty.
    FaultConfig fault;
    std::string error;
    EXPECT_EQ(c.ok, ParseFault(c.text, &fault, &error)) << c.text;
    EXPECT_EQ(c.kind, fault.kind) << c.text;
    EXPECT_EQ(c.value, fault.qwValue) << c.text;
    EXPECT_EQ(c.ok, error.empty()) << c.text;
  }
}

}  // namespace
