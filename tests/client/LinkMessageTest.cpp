/*
 * Checks the link request builder and the reply parser against texts spelled out by hand, so that
 * a change of either format shows. Requests are built into a guarded buffer and compared whole,
 * text and zero padding alike. Replies come from a table of cases, each parsed into a prefilled
 * record that tells written fields from untouched ones. The last test moves the final key about
 * the message's end to pin where reading stops.
 */
#include "client/LinkMessage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LinkTexts.h"

namespace {

// The 0xAB fill does two jobs: the first spare byte betrays a write past the end, and a byte the
// builder leaves unwritten is not zero, so ExpectRequest's look at the padding proves that it was
// really written.
std::string Request(const LinkRecord& link) {
  uint8_t buffer[kLinkMessageSize + 16];
  std::memset(buffer, 0xAB, sizeof buffer);
  BuildLinkRequest(link, buffer);
  EXPECT_EQ(0xAB, buffer[kLinkMessageSize]) << "written past the message";
  return std::string(reinterpret_cast<const char*>(buffer), kLinkMessageSize);
}

void ExpectRequest(const std::string& request, const std::string& text) {
  ASSERT_EQ(kLinkMessageSize, request.size());
  EXPECT_EQ(text, request.substr(0, text.size()));
  EXPECT_EQ(std::string(kLinkMessageSize - text.size(), '\0'), request.substr(text.size()));
  // The announced length counts exactly the zero bytes after the text.
  const size_t at = request.find("Content-Length: ");
  ASSERT_NE(std::string::npos, at);
  // The key with its colon and space is 16 characters; the number fills four, padded on the left
  // with spaces that std::stoul skips.
  EXPECT_EQ(kLinkMessageSize - text.size(), std::stoul(request.substr(at + 16, 4)));
}

TEST(BuildLinkRequest, ExampleIsByteForByteTheRequest) {
  const std::string request = Request(ExampleLink());
  ExpectRequest(request, RequestText("42", "00000012-00000034", "00000000-00000005", "1", "3"));
  EXPECT_NE(std::string::npos, request.find("\troomid = 42\tselfmmid = 00000012-00000034\tsrcmmid = "
                                            "00000000-00000005\tmediatype = 1\tlinknumber = 3\tendtag \r\n"));
}

// The room number is signed in the record but written as unsigned, so -1 gives 4294967295 and
// INT32_MIN gives 2147483648, while the media type keeps its minus sign.
TEST(BuildLinkRequest, NumbersKeepTheirSignednessAtTheExtremes) {
  LinkRecord link = ExampleLink();
  link.nRoomNumber = -1;
  ExpectRequest(Request(link), RequestText("4294967295", "00000012-00000034", "00000000-00000005", "1", "3"));

  link.nRoomNumber = INT32_MIN;
  link.dwSelfHigh = link.dwSelfLow = link.dwSrcHigh = link.dwSrcLow = 0xFFFFFFFF;
  link.nMediaType = INT32_MIN;
  link.dwLinkNumber = UINT32_MAX;
  ExpectRequest(Request(link), RequestText("2147483648", "ffffffff-ffffffff", "ffffffff-ffffffff", "-2147483648",
                                           "4294967295"));
}

// Possible because the parser takes the request's POST line as well as a status line. Room -1
// travels as 4294967295 and must wrap back.
TEST(BuildLinkRequest, ReadsBackAsTheSameRecord) {
  LinkRecord link = ExampleLink();
  link.nRoomNumber = -1;
  link.dwLinkNumber = 0x80000001;
  const std::string request = Request(link);
  LinkRecord read;
  ASSERT_TRUE(ParseLinkReply(request.data(), request.size(), &read));
  EXPECT_EQ(-1, read.nRoomNumber);
  EXPECT_EQ(0x12u, read.dwSelfHigh);
  EXPECT_EQ(0x34u, read.dwSelfLow);
  EXPECT_EQ(0u, read.dwSrcHigh);
  EXPECT_EQ(5u, read.dwSrcLow);
  EXPECT_EQ(1, read.nMediaType);
  EXPECT_EQ(0x80000001u, read.dwLinkNumber);
}

// What a reply reads as; `ok` false means rejected with the record unchanged.
struct ReplyCase {
  const char* name;
  std::string text;
  bool ok;
  int32_t room;
  uint32_t selfHigh, selfLow, srcHigh, srcLow;
  int32_t mediaType;
  uint32_t linkNumber;
};

std::string Reply(const char* room, const char* media = "1") {
  return ReplyText(room, "00000012-00000034", "00000000-00000005", media, "3");
}

// Changes the first occurrence only. If `from` is not in the text, std::string::replace throws
// std::out_of_range, so a mistyped case cannot run as an unchanged reply.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  return text.replace(text.find(from), from.size(), to);
}

const std::string kLine = "HTTP/1.1 200 OK\r\n";
// Modulo 2^32 this number is 0x71C71C71: nine times it is 7 * (10^127 - 1), which leaves -7
// because 2^32 divides 10^127, and 9 * 0x71C71C71 leaves -7 too.
const std::string k127(127, '7');

std::vector<ReplyCase> ReplyCases() {
  // A record that a rejected reply must leave as it was.
  const ReplyCase no{"", "", false, 99, 9, 9, 9, 9, 9, 9};
  auto rejected = [&](const char* name, std::string text) {
    ReplyCase c = no;
    c.name = name;
    c.text = std::move(text);
    return c;
  };
  auto read = [](const char* name, std::string text, int32_t room, uint32_t sh, uint32_t sl, uint32_t ph,
                 uint32_t pl, int32_t media, uint32_t link) {
    return ReplyCase{name, std::move(text), true, room, sh, sl, ph, pl, media, link};
  };
  // Keys must come in the request's order. Keys that touch or stand one character apart are
  // rejected, but " = " and a tab make an empty value, read as 0. In "123456789-5" the high half
  // stops after eight digits; the next character is 9 and not the dash, so the low half is 0. The
  // twenty nines are 10^20 - 1, whose low 32 bits are 0x630FFFFF. A zero byte ends the text, so a
  // linknumber behind it is not found.
  return {
      read("Example", Reply("42"), 42, 0x12, 0x34, 0, 5, 1, 3),
      read("RequestLineAlsoAccepted", Replace(Reply("42"), kLine, "POST / HTTP/1.1\r\n"), 42, 0x12, 0x34, 0, 5, 1,
           3),
      read("FirstLineAnywhere", "junk" + Reply("42"), 42, 0x12, 0x34, 0, 5, 1, 3),
      rejected("NoFirstLine", Replace(Reply("42"), kLine, "HTTP/1.1 404 No\r\n")),
      rejected("FirstLineWithoutCrLf", Replace(Reply("42"), kLine, "HTTP/1.1 200 OK\n")),
      rejected("EndtagMissing", Replace(Reply("42"), "endtag", "end")),
      rejected("RoomidMissing", Replace(Reply("42"), "roomid", "room")),
      rejected("LinknumberMissing", Replace(Reply("42"), "linknumber", "linkno")),
      rejected("Misordered", kLine + "selfmmid = 1-2\troomid = 1\tsrcmmid = 1-2\tmediatype = 1\tlinknumber = 1\t"
                                     "endtag"),
      rejected("EndtagFirst", kLine + "endtag roomid = 1\tselfmmid = 1-2\tsrcmmid = 1-2\tmediatype = 1\tlinknumber"
                                      " = 1\tendtag"),
      // Each key is found where it first appears, even inside a value.
      rejected("KeyInsideEarlierValue", Replace(Reply("42"), "roomid = 42", "roomid = endtag")),
      read("Value127Long", Reply(k127.c_str()), static_cast<int32_t>(0x71C71C71u) /*mod 2^32*/, 0x12, 0x34, 0, 5,
           1, 3),
      rejected("Value128Long", Reply((k127 + "7").c_str())),
      rejected("KeysTouching", kLine + "roomidselfmmidsrcmmidmediatypelinknumberendtag"),
      rejected("KeysOneApart", kLine + "roomid=selfmmid = 1-2\tsrcmmid = 1-2\tmediatype = 1\tlinknumber = 1\tendtag"),
      read("EmptyValuesReadAsZero", kLine + "roomid = \tselfmmid = \tsrcmmid = \tmediatype = \tlinknumber = \tendtag", 0,
           0, 0, 0, 0, 0, 0),
      read("ValuesThatDoNotParse", ReplyText("abc", "zz-zz", "12", "x", "-"), 0, 0, 0, 0x12, 0, 0, 0),
      read("AtoiStopsAtTheFirstOtherCharacter", ReplyText(" +17x5", "1-g", "00000000-00000005", "2z", "\t8 9"), 17,
           1, 0, 0, 5, 2, 8),
      read("UnsignedRoomReadsBackNegative", Reply("4294967295"), -1, 0x12, 0x34, 0, 5, 1, 3),
      read("OverlongNumbersWrap", Reply("99999999999999999999"), static_cast<int32_t>(0x630FFFFFu) /*mod 2^32*/,
           0x12, 0x34, 0, 5, 1, 3),
      read("HexGroupsAreAtMostEightDigits", ReplyText("1", "123456789-5", "ABCDEF01-02", "0", "1"), 1, 0x12345678,
           0, 0xabcdef01, 2, 0, 1),
      read("MediaType7IsOther", Reply("42", "7"), 42, 0x12, 0x34, 0, 5, 3, 3),
      read("MediaTypeNegativeIsOther", Reply("42", "-1"), 42, 0x12, 0x34, 0, 5, 3, 3),
      read("MediaType2Kept", Reply("42", "2"), 42, 0x12, 0x34, 0, 5, 2, 3),
      read("MediaType0Kept", Reply("42", "0"), 42, 0x12, 0x34, 0, 5, 0, 3),
      rejected("KeysAfterAZeroByte", Replace(Reply("42"), "\tlinknumber", std::string("\0\tlinknumber", 12))),
      rejected("Empty", ""),
  };
}

class ParseLinkReplyCases : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ParseLinkReplyCases, ReadsOrRejects) {
  const ReplyCase& c = GetParam();
  // The Empty case is therefore parsed as kLinkMessageSize zero bytes, not as a call with length
  // 0.
  const std::string message = c.text.size() < kLinkMessageSize ? Padded(c.text) : c.text;
  // An exact heap block: any read past it is a sanitizer failure.
  std::unique_ptr<char[]> block(new char[message.size()]);
  std::memcpy(block.get(), message.data(), message.size());
  // The same numbers as in the rejected cases, but in LinkRecord's order, media type first. No
  // accepted case expects 9 or 99, so a field the parser forgets to write fails there as well.
  LinkRecord link{9, 99, 9, 9, 9, 9, 9};
  ASSERT_EQ(c.ok, ParseLinkReply(block.get(), message.size(), &link));
  EXPECT_EQ(c.mediaType, link.nMediaType);
  EXPECT_EQ(c.room, link.nRoomNumber);
  EXPECT_EQ(c.selfHigh, link.dwSelfHigh);
  EXPECT_EQ(c.selfLow, link.dwSelfLow);
  EXPECT_EQ(c.srcHigh, link.dwSrcHigh);
  EXPECT_EQ(c.srcLow, link.dwSrcLow);
  EXPECT_EQ(c.linkNumber, link.dwLinkNumber);
}

// Each case's name becomes part of a test name, so GoogleTest needs it unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Replies, ParseLinkReplyCases, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& p) { return p.param.name; });

// A reply with no zero byte: only its first 2048 bytes (or `length`) count.
TEST(ParseLinkReply, ReadsNothingPastTheMessageOrItsLength) {
  const std::string reply = Reply("42");
  std::string full = reply + std::string(kLinkMessageSize - reply.size(), 'x');
  // The reply pushed back so that "endtag" ends at byte `end`, then 'x's.
  auto endtagEndingAt = [&](size_t end) {
    // The reply's own ending is cut so that endtag is the last word. Filler may precede the body
    // because the first line is accepted anywhere.
    const std::string body = Replace(reply, "\tendtag \r\n\r\n", "") + "\tendtag";
    const std::string text = std::string(end - body.size(), 'x') + body;
    return text + std::string(kLinkMessageSize + 8 - text.size(), 'x');
  };
  // Here endtag takes bytes 2046 to 2051: only its first two letters lie inside the 2048-byte
  // message, so it must not be found although `length` covers it.
  const std::string straddling = endtagEndingAt(kLinkMessageSize + 4);
  const std::string ending = endtagEndingAt(kLinkMessageSize);
  struct {
    const char* name;
    std::string bytes;
    size_t length;
    bool ok;
  } cases[] = {
      {"FullWithoutZero", full, full.size(), true},
      {"LongerThanAMessage", full + "yyyy", full.size() + 4, true},
      {"EndtagAcrossTheEnd", straddling, straddling.size(), false},
      {"EndtagEndingAtTheEnd", ending, ending.size(), true},
      {"LengthStopsBeforeEndtag", full, reply.find("endtag") + 3, false},
      {"LengthJustCoversEndtag", full, reply.find("endtag") + 6, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sized by `length`, not by the text: in LengthStopsBeforeEndtag the block ends with "end",
    // and the other three letters are not there to be read.
    std::unique_ptr<char[]> block(new char[c.length]);
    std::memcpy(block.get(), c.bytes.data(), c.length);
    LinkRecord link;
    EXPECT_EQ(c.ok, ParseLinkReply(block.get(), c.length, &link));
  }
}

}  // namespace
