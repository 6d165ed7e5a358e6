// The media server's own reading of the wire formats: link-setup request
// and reply, packet headers, camera payloads and stream records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "MediaTestData.h"
#include "WireFormat.h"

using namespace mediaserver;

namespace {

// Checks the parsers and builders of the media protocol one layer at a time: link request and
// reply, packet header, video payload, then the record stream that carries whole packets. Link
// text, one full header and the camera payloads are literal bytes, while the record tests frame
// packets with MakeRecord and read them back through CRecordScanner, which ScanAll drains after an
// Append. No state passes between tests, as each builds its own input and scanner. Tests that loop
// over a table stream the row's name or value into the message, so a failure points at its row.
TEST(MediaServerRequest, HandWrittenRequestIsRead) {
  const std::vector<uint8_t> request = HandWrittenRequest();
  LinkParams params;
  std::string error;
  ASSERT_TRUE(ParseLinkRequest(request.data(), request.size(), &params, &error)) << error;
  EXPECT_EQ(42u, params.dwRoomId);
  // An identifier is written high half first, in hexadecimal: 00000012-00000034 gives dwHigh 0x12
  // and dwLow 0x34. Mmid's own initializers run the other way, low half first.
  EXPECT_EQ(0x12u, params.self.dwHigh);
  EXPECT_EQ(0x34u, params.self.dwLow);
  EXPECT_EQ(0u, params.src.dwHigh);
  EXPECT_EQ(5u, params.src.dwLow);
  EXPECT_EQ(1, params.nMediaType);
  EXPECT_EQ(3u, params.dwLinkNumber);
  // The server's own writer makes the same bytes.
  EXPECT_EQ(request, BuildLinkRequest(params));
}

// 4294967295 is 0xFFFFFFFF, the largest 32-bit value, and would not fit a signed 32-bit room
// number. The next number up, 4294967296, is among the refused requests below.
TEST(MediaServerRequest, RoomNumberAllOnesIsUnsigned) {
  // The room number is eight characters longer than 42 and the other values keep their width, so
  // the helper writes Content-Length 1724 where the hand-written request has 1732.
  std::vector<uint8_t> request = RequestFromLinkLine(
      "extension-header: infotype = 1\troomid = 4294967295\tselfmmid = 00000000-00000001\t"
      "srcmmid = 00000000-00000001\tmediatype = 0\tlinknumber = 0\tendtag \r\n");
  LinkParams params;
  std::string error;
  ASSERT_TRUE(ParseLinkRequest(request.data(), request.size(), &params, &error)) << error;
  EXPECT_EQ(0xFFFFFFFFu, params.dwRoomId);
  EXPECT_EQ(0, params.nMediaType);
}

// One way to spoil the good request: the first occurrence of `from` is replaced by `to`, and
// `name` labels the row in failure messages.
struct BadRequest {
  const char* name;
  std::string from;  // a piece of the good request
  std::string to;    // replaced by this
};

// Each row starts again from the good text with one piece changed. The parser has to refuse the
// request and also say why, so an empty error text fails the row too.
TEST(MediaServerRequest, BadRequestsAreRefused) {
  const std::string good = HandWrittenRequestText();
  const BadRequest cases[] = {
      {"request line", "POST / HTTP/1.1\r\n", "GET / HTTP/1.1\r\n"},
      {"header block", "Pragma: no-cache\r\n", "Pragma: cache\r\n"},
      {"link line start", "infotype = 1", "infotype = 2"},
      {"roomid not a number", "roomid = 42", "roomid = 4x"},
      {"roomid too large", "roomid = 42", "roomid = 4294967296"},
      {"roomid with a leading zero", "roomid = 42", "roomid = 042"},
      {"mediatype with a sign", "mediatype = 1", "mediatype = +1"},
      {"mediatype minus zero", "mediatype = 1", "mediatype = -0"},
      {"selfmmid upper case", "selfmmid = 00000012-00000034", "selfmmid = 0000001A-00000034"},
      {"selfmmid short", "selfmmid = 00000012-00000034", "selfmmid = 0000012-00000034"},
      {"srcmmid separator", "srcmmid = 00000000-00000005", "srcmmid = 00000000:00000005"},
      {"mediatype 7", "mediatype = 1", "mediatype = 7"},
      {"keys misordered", "\tmediatype = 1\tlinknumber = 3", "\tlinknumber = 3\tmediatype = 1"},
      {"space instead of tab", "\tlinknumber", " linknumber"},
      {"no endtag", "\tendtag \r\n", "\r\n"},
      {"Content-Length one too many", "Content-Length: 1732", "Content-Length: 1733"},
      {"Content-Length not four characters", "Content-Length: 1732\r\n", "Content-Length: 1732 \r\n"},
      {"no empty line", "1732\r\n\r\n", "1732\r\nX\r\n"},
  };
  // The good text is 316 bytes long and the message 2048, which leaves 1732 zero bytes as the
  // body. The last rows edit this exact ending, so it is checked before the loop.
  ASSERT_NE(std::string::npos, good.find("Content-Length: 1732\r\n\r\n"));
  for (const BadRequest& c : cases) {
    std::string text = good;
    const size_t at = text.find(c.from);
    // A row whose piece is no longer in the good text would test nothing, so it stops the test
    // here instead of reaching replace() with npos.
    ASSERT_NE(std::string::npos, at) << c.name;
    text.replace(at, c.from.size(), c.to);
    std::vector<uint8_t> request(text.begin(), text.end());
    // Pads with zeros after the edit, so the message has its full size even where the replacement
    // is longer or shorter than the piece it replaces.
    request.resize(kLinkMessageSize, 0);
    LinkParams params;
    std::string error;
    EXPECT_FALSE(ParseLinkRequest(request.data(), request.size(), &params, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
  }
}

TEST(MediaServerRequest, NonZeroBodyAndWrongSizeAreRefused) {
  std::vector<uint8_t> request = HandWrittenRequest();
  LinkParams params;
  std::string error;
  // The last of the 2048 bytes lies in the body, far behind the header text, so refusing it shows
  // that the body is checked to its very end.
  request.back() = 1;
  EXPECT_FALSE(ParseLinkRequest(request.data(), request.size(), &params, &error));
  // Makes the request good again, so that the missing last byte is the one reason left for the
  // next refusal.
  request.back() = 0;
  EXPECT_FALSE(ParseLinkRequest(request.data(), request.size() - 1, &params, &error));
}

TEST(MediaServerReply, ReplyIsExact) {
  LinkParams params;
  params.dwRoomId = 42;
  // The low half comes first here, so {0x34, 0x12} has to appear in the reply as
  // 00000012-00000034.
  params.self = {0x34, 0x12};
  params.src = {5, 0};
  params.nMediaType = 1;
  params.dwLinkNumber = 3;
  EXPECT_EQ(ExpectedReply(), BuildLinkReply(params));
}

// The reply read the way the client's parser reads it: each value from its
// key's position + length + 3 to one character before the next key.
TEST(MediaServerReply, ValuesSitWhereTheClientLooks) {
  LinkParams params;
  // The values differ in width from those of the exact reply: one digit for the room, ten for the
  // link number, and halves with hex letters, which must come out in lower case. 4000000000 also
  // exceeds a signed 32-bit integer.
  params.dwRoomId = 7;
  params.self = {0xdeadbeef, 0x1};
  params.src = {0x2, 0xabcdef00};
  params.nMediaType = 0;
  params.dwLinkNumber = 4000000000u;
  const std::vector<uint8_t> reply = BuildLinkReply(params);
  // The string ends at the first zero byte, so it holds the header text without the padding that
  // fills the rest of the message.
  const std::string text(reinterpret_cast<const char*>(reply.data()));
  // There is one key more than there are values: endtag has no value and only marks where the link
  // number ends.
  const char* keys[] = {"roomid", "selfmmid", "srcmmid", "mediatype", "linknumber", "endtag"};
  const char* values[] = {"7", "00000001-deadbeef", "abcdef00-00000002", "0", "4000000000"};
  for (int i = 0; i < 5; ++i) {
    const size_t at = text.find(keys[i]);
    const size_t next = text.find(keys[i + 1]);
    ASSERT_NE(std::string::npos, at);
    ASSERT_NE(std::string::npos, next);
    // The 3 skips " = ", and the 1 taken off below drops the tab or space before the next key. For
    // roomid, start is 9 past the key and the next key is 11 past it, which leaves one character,
    // "7".
    const size_t start = at + std::strlen(keys[i]) + 3;
    EXPECT_EQ(values[i], text.substr(start, next - start - 1)) << keys[i];
    EXPECT_EQ(" = ", text.substr(at + std::strlen(keys[i]), 3));
  }
  EXPECT_EQ(0u, text.find("HTTP/1.1 200 OK\r\n"));
}

// A rejection keeps the full message size, so a client reading a fixed number of bytes still gets
// them all. It carries neither start line nor the endtag of an accepted link.
TEST(MediaServerReply, RejectReplyFailsTheClientChecks) {
  LinkParams params;
  params.src = {5, 0};
  const std::vector<uint8_t> reply = BuildRejectReply(params);
  ASSERT_EQ(kLinkMessageSize, reply.size());
  const std::string text(reinterpret_cast<const char*>(reply.data()));
  EXPECT_EQ(std::string::npos, text.find("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(std::string::npos, text.find("POST / HTTP/1.1\r\n"));
  EXPECT_EQ(std::string::npos, text.find("endtag"));
}

// Each row overwrites one byte of a good packet, so its fault has a single cause. Byte 0 holds
// version, padding, extension and CSRC count: 0x90 is version 2 with the extension bit. Byte 1 is
// the marker bit 0x80 plus the payload type, with 72 and 76 refused and 77 allowed. Byte 15 is the
// low byte of the extension length, which must be 6.
TEST(MediaServerHeader, ChecksInOrder) {
  struct Case {
    const char* name;
    size_t offset;
    uint8_t value;
    HeaderFault fault;
  };
  const Case cases[] = {
      {"good", 0, 0x90, HeaderFault::kNone},
      {"version 1", 0, 0x50, HeaderFault::kBadFixedBits},
      {"padding", 0, 0xB0, HeaderFault::kBadFixedBits},
      {"no extension", 0, 0x80, HeaderFault::kBadFixedBits},
      {"one CSRC", 0, 0x91, HeaderFault::kBadFixedBits},
      {"payload type 72", 1, 0x80 | 72, HeaderFault::kReservedPayloadType},
      {"payload type 76", 1, 76, HeaderFault::kReservedPayloadType},
      {"payload type 77", 1, 77, HeaderFault::kNone},
      {"extension length 7", 15, 7, HeaderFault::kBadExtensionLength},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> packet = MakePacket(VideoHeader(1001, 0, 0), {1, 2, 3});
    packet[c.offset] = c.value;
    EXPECT_EQ(c.fault, CheckHeader(packet.data(), packet.size())) << c.name;
  }
  PacketHeader noSource = VideoHeader(1, 0, 0);
  noSource.source = Mmid{};
  const std::vector<uint8_t> zero = MakePacket(noSource, {});
  EXPECT_EQ(HeaderFault::kZeroSourceId, CheckHeader(zero.data(), zero.size()));
  noSource.source.dwHigh = 1;  // one half is enough
  const std::vector<uint8_t> high = MakePacket(noSource, {});
  EXPECT_EQ(HeaderFault::kNone, CheckHeader(high.data(), high.size()));
  // This packet has a zero source as well, so the result shows that the length is tested before
  // the source.
  EXPECT_EQ(HeaderFault::kTooShort, CheckHeader(zero.data(), 39));
}

TEST(MediaServerHeader, FieldsDecodeInTheirByteOrder) {
  // The RTP fields and both halves of the source are big-endian, the other multi-byte fields
  // little-endian: 03 E9 is sequence 1001, while 80 02 is width 640 and 02 01 00 00 is frame 258.
  // The source is split, with its low half at byte 16 and its high half at byte 36.
  uint8_t b[40] = {0x90, 0x80 | 101, 0x03, 0xE9, 0, 0, 0x10, 0, 0, 0, 0, 0, 0x40, 0, 0, 6,
                   0, 0, 0, 1, 5, 0, 2, 0, 0x02, 1, 3, 0, 0x02, 0x01, 0, 0, 0x80, 0x02, 0xE0, 0x01,
                   0, 0, 0, 2};
  const PacketHeader h = DecodeHeader(b);
  EXPECT_TRUE(h.bMarker);
  EXPECT_EQ(101, h.byPayloadType);
  EXPECT_EQ(1001, h.wSequence);
  EXPECT_EQ(0x1000u, h.dwTimestamp);
  EXPECT_EQ(1, h.byFrameType);
  EXPECT_EQ(1u, h.source.dwLow);
  EXPECT_EQ(2u, h.source.dwHigh);
  EXPECT_EQ(5, h.wTotalPacket);
  EXPECT_EQ(2, h.wPacketSeq);
  EXPECT_TRUE(h.bDroppable);
  EXPECT_FALSE(h.bFragment);
  EXPECT_EQ(1, h.byBitType);
  EXPECT_EQ(3, h.bySubSeqInGop);
  EXPECT_EQ(258u, h.dwFrameSeq);
  EXPECT_EQ(640, h.wWidth);
  EXPECT_EQ(480, h.wHeight);
  // Left uninitialized, so EncodeHeader has to write all 40 bytes itself, zeros included, for the
  // comparison to hold.
  uint8_t again[40];
  EncodeHeader(h, again);
  EXPECT_EQ(0, std::memcmp(b, again, 40));
}

// The rows sit on both sides of the borders: 8 is audio and 9 is not, 95 is audio and 96 video,
// 102 video and 103 neither.
TEST(MediaServerHeader, KindsOfPayloadTypes) {
  const std::pair<int, MediaKind> cases[] = {
      {0, MediaKind::kAudio},  {8, MediaKind::kAudio},   {9, MediaKind::kOther},    {16, MediaKind::kControl},
      {32, MediaKind::kAudio}, {40, MediaKind::kAudio},  {95, MediaKind::kAudio},   {96, MediaKind::kVideo},
      {102, MediaKind::kVideo}, {103, MediaKind::kOther}, {127, MediaKind::kOther},
  };
  // The table holds int so that a failure prints the type as a number; a uint8_t would be streamed
  // as a character.
  for (const auto& c : cases) EXPECT_EQ(c.second, KindOfPayloadType(static_cast<uint8_t>(c.first))) << c.first;
}

// A format error does not discard data: the unit is then the whole payload. A good VVTK prefix
// takes 20 bytes, so its unit starts at offset 20. With a length error of 1 the prefix names 8
// bytes where 7 follow, and all 27 bytes are kept. A DVR trailer of 44 bytes is expected only on
// the key frame, bit type 0.
TEST(MediaServerPayload, CameraPayloadsAreCut) {
  const std::vector<uint8_t> au = {0, 0, 0, 1, 0x65, 0x88, 0x84};
  struct Case {
    const char* name;
    uint8_t payloadType;
    uint8_t bitType;
    std::vector<uint8_t> payload;
    bool stub;
    bool formatError;
    std::vector<uint8_t> unit;
  };
  const Case cases[] = {
      {"DVR key frame", 101, 0, DvrKeyFrame(au), false, false, au},
      {"DVR key frame without trailer", 101, 0, au, false, true, au},
      {"DVR reference frame keeps its bytes", 101, 1, au, false, false, au},
      {"VVTK frame", 102, 1, VvtkFrame(au), false, false, au},
      {"VVTK frame without prefix", 102, 0, au, false, true, au},
      {"VVTK prefix naming another length", 102, 0, VvtkFrame(au, 1), false, true, VvtkFrame(au, 1)},
      {"plain video", 96, 0, au, false, false, au},
      {"stub", 101, 2, {0x30}, true, false, {}},
      {"one other byte is no stub", 101, 2, {0x31}, false, false, {0x31}},
  };
  for (const Case& c : cases) {
    PacketHeader h = VideoHeader(1, 0, c.bitType);
    h.byPayloadType = c.payloadType;
    const VideoPayload v = ReadVideoPayload(h, c.payload.data(), c.payload.size());
    EXPECT_EQ(c.stub, v.bStub) << c.name;
    EXPECT_EQ(c.formatError, v.bFormatError) << c.name;
    // The result is an offset and a length into the caller's payload, not a copy; for a stub the
    // length is 0.
    const std::vector<uint8_t> unit(c.payload.begin() + static_cast<std::ptrdiff_t>(v.nOffset),
                                    c.payload.begin() + static_cast<std::ptrdiff_t>(v.nOffset + v.nLength));
    EXPECT_EQ(c.unit, unit) << c.name;
  }
}

// Takes out the packets that are complete so far, without their record headers. A false from Next
// means that more bytes are needed, not that the stream is over, so callers may append and scan
// again. Each packet is copied before the next call, so the result does not depend on how long the
// scanner's pointer stays good.
std::vector<std::vector<uint8_t>> ScanAll(CRecordScanner* scanner) {
  std::vector<std::vector<uint8_t>> records;
  const uint8_t* p = nullptr;
  size_t n = 0;
  while (scanner->Next(&p, &n)) records.emplace_back(p, p + n);
  return records;
}

// Three records, the last behind a few stray bytes, cut into two pieces at
// every byte boundary, and fed one byte at a time: always the same three
// records and the one damaged place.
TEST(MediaServerRecords, SplitAtEveryByteBoundary) {
  const std::vector<uint8_t> a = MakePacket(VideoHeader(1, 0, 0), std::vector<uint8_t>(50, 0xAA));
  const std::vector<uint8_t> b = MakePacket(VideoHeader(2, 40, 1), {});
  // 0x54 is 'T', the first byte of a record tag, so the scanner has to go by the record's length
  // and not look for tags inside a packet.
  const std::vector<uint8_t> c = MakePacket(VideoHeader(3, 80, 2), std::vector<uint8_t>(300, 0x54));
  std::vector<uint8_t> stream;
  for (const auto* packet : {&a, &b, &c}) {
    // The stray bytes begin like a tag, "Tq", and only the third byte shows that they are none.
    // With a cut after "Tq" the scanner must hold both bytes back and still count them as skipped
    // later.
    if (packet == &c) stream.insert(stream.end(), {'T', 'q', 'x', 1, 2});
    const std::vector<uint8_t> record = MakeRecord(packet->data(), packet->size());
    stream.insert(stream.end(), record.begin(), record.end());
  }
  const std::vector<std::vector<uint8_t>> expected = {a, b, c};
  // Both ends are included, so one of the two pieces may be empty.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    CRecordScanner scanner;
    scanner.Append(stream.data(), cut);
    std::vector<std::vector<uint8_t>> got = ScanAll(&scanner);
    scanner.Append(stream.data() + cut, stream.size() - cut);
    for (auto& r : ScanAll(&scanner)) got.push_back(r);
    ASSERT_EQ(expected, got) << "cut at " << cut;
    // The five bytes are one damaged place even when the cut falls among them and they are dropped
    // in two steps.
    EXPECT_EQ(1u, scanner.GetFigures().qwDamage);
    EXPECT_EQ(5u, scanner.GetFigures().qwSkippedBytes);
    EXPECT_EQ(0u, scanner.Pending());
  }
  CRecordScanner bytewise;
  std::vector<std::vector<uint8_t>> got;
  for (uint8_t byte : stream) {
    bytewise.Append(&byte, 1);
    for (auto& r : ScanAll(&bytewise)) got.push_back(r);
  }
  EXPECT_EQ(expected, got);
}

// A run of bad bytes counts as one damage, whatever its length, and the record behind it must
// survive. Length 39 is too small for the 40-byte packet header. The huge length, 0x80000000, must
// be refused at once instead of waiting for that much data. In the last row a stray 'T' stands
// right before the real tag, so the search has to resume at the second 'T'.
TEST(MediaServerRecords, DamageIsSkippedAndCounted) {
  const std::vector<uint8_t> packet = MakePacket(VideoHeader(7, 0, 0), {9, 9});
  const std::vector<uint8_t> record = MakeRecord(packet.data(), packet.size());
  struct Case {
    const char* name;
    std::vector<uint8_t> before;
    uint64_t skipped;
  };
  const Case cases[] = {
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 10},
      {"half a tag", {'T', 'q', 'x', 'y'}, 4},
      {"tag with length 39", {'T', 'q', '8', 'R', 39, 0, 0, 0}, 8},
      {"tag with a huge length", {'T', 'q', '8', 'R', 0, 0, 0, 0x80}, 8},
      {"tag with length 0", {'T', 'q', '8', 'R', 0, 0, 0, 0, 'T'}, 9},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = c.before;
    stream.insert(stream.end(), record.begin(), record.end());
    CRecordScanner scanner;
    scanner.Append(stream.data(), stream.size());
    const auto records = ScanAll(&scanner);
    ASSERT_EQ(1u, records.size()) << c.name;
    EXPECT_EQ(packet, records[0]) << c.name;
    EXPECT_EQ(1u, scanner.GetFigures().qwDamage) << c.name;
    EXPECT_EQ(c.skipped, scanner.GetFigures().qwSkippedBytes) << c.name;
  }
}

// A short tail is dropped as soon as it cannot start a tag, however the
// stream was cut; the start of a tag is kept.
TEST(MediaServerRecords, ShortTailsAreJudgedAtOnce) {
  CRecordScanner scanner;
  const uint8_t stray[] = {1, 2};
  const uint8_t tagStart[] = {'T', 'q'};
  const uint8_t* packet = nullptr;
  size_t length = 0;
  scanner.Append(stray, 2);
  EXPECT_FALSE(scanner.Next(&packet, &length));
  EXPECT_EQ(0u, scanner.Pending());
  EXPECT_EQ(2u, scanner.GetFigures().qwSkippedBytes);
  scanner.Append(tagStart, 2);
  EXPECT_FALSE(scanner.Next(&packet, &length));
  EXPECT_EQ(2u, scanner.Pending());
  // Still one: the two bytes being held may yet become a tag, so they do not count as damage.
  EXPECT_EQ(1u, scanner.GetFigures().qwDamage);
}

TEST(MediaServerRecords, ExtraMediaRecordsHaveTheExactSize) {
  // The smallest record is 48 bytes, an 8-byte record header and a bare 40-byte packet header.
  // Totals such as 95 or 1049 therefore test remainders too small for a record of their own: 95 is
  // 48 plus 47, and 1049 is 1048 plus 1.
  for (size_t total : {size_t{0}, size_t{48}, size_t{95}, size_t{96}, size_t{1048}, size_t{1049}, size_t{1095},
                       size_t{1096}, size_t{5000}}) {
    const std::vector<uint8_t> media = MakeMediaRecords(total, 96, Mmid{5, 0}, 1);
    ASSERT_EQ(total, media.size()) << total;
    CRecordScanner scanner;
    scanner.Append(media.data(), media.size());
    size_t bytes = 0;
    for (const auto& r : ScanAll(&scanner)) {
      EXPECT_EQ(HeaderFault::kNone, CheckHeader(r.data(), r.size()));
      // Adding the record header back for each packet must give the full total, which shows that
      // no filler lies between or behind the records.
      bytes += r.size() + kRecordHeaderSize;
    }
    EXPECT_EQ(total, bytes);
    EXPECT_EQ(0u, scanner.GetFigures().qwDamage);
  }
}

}  // namespace
