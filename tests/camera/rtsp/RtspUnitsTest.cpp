// The RTSP device's pure parts: addresses and keys, H.264 access units,
// stream parameters and the retry delay.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/rtsp/H264AccessUnit.h"
#include "camera/rtsp/RtspAddress.h"
#include "camera/rtsp/RtspStreamInfo.h"
#include "platform/InetAddr.h"

namespace {

TEST(RtspAddress, ReadsHostPathAndPort) {
  struct Case {
    const char* address;
    int port;
    bool ok;
    const char* host;
    const char* path;
    uint16_t wPort;
  } cases[] = {
      {"192.168.1.20", 0, true, "192.168.1.20", "", 554},
      {"192.168.1.20/", 8554, true, "192.168.1.20", "", 8554},
      {"Camera-1.Local/Streaming/Channels/101", 554, true, "camera-1.local", "/Streaming/Channels/101", 554},
      {"rtsp://cam/live?channel=1&subtype=0", 0, true, "cam", "/live?channel=1&subtype=0", 554},
      {"RTSP://cam_2", 70000, true, "cam_2", "", 70000 & 0xFFFF},
      {"", 0, false, "", "", 0},
      {"/stream1", 0, false, "", "", 0},
      {"admin:pw@cam/stream1", 0, false, "", "", 0},
      {"cam:8554/stream1", 0, false, "", "", 0},
      {nullptr, 0, false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address ? c.address : "(null)");
    RtspAddress parsed;
    ASSERT_EQ(ParseRtspAddress(c.address, c.port, &parsed), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parsed.strHost, c.host);
    EXPECT_EQ(parsed.strPath, c.path);
    EXPECT_EQ(parsed.wPort, c.wPort);
  }
}

TEST(RtspAddress, ChannelPicksACommonPathOnlyWhereTheAddressHasNone) {
  RtspAddress bare;
  ASSERT_TRUE(ParseRtspAddress("cam", 0, &bare));
  EXPECT_EQ(RtspStreamPath(bare, 1), "/stream1");
  EXPECT_EQ(RtspStreamPath(bare, 2), "/stream2");
  EXPECT_EQ(RtspStreamPath(bare, 5), "/video1");
  EXPECT_EQ(RtspStreamPath(bare, 0), "");
  EXPECT_EQ(RtspStreamPath(bare, 6), "");
  RtspAddress withPath;
  ASSERT_TRUE(ParseRtspAddress("cam/main", 0, &withPath));
  EXPECT_EQ(RtspStreamPath(withPath, 2), "/main");
  EXPECT_EQ(RtspStreamPath(withPath, 99), "/main");
}

TEST(RtspAddress, UrlCarriesEscapedCredentialsOnlyWhenThereIsAUser) {
  RtspAddress address;
  ASSERT_TRUE(ParseRtspAddress("cam", 0, &address));
  EXPECT_EQ(RtspUrl(address, "/stream1", "", "ignored"), "rtsp://cam:554/stream1");
  EXPECT_EQ(RtspUrl(address, "/s", "admin", "p@ss:w/rd %"), "rtsp://admin:p%40ss%3Aw%2Frd%20%25@cam:554/s");
  EXPECT_EQ(RtspUrl(address, "/s", "a.b-c_d~", ""), "rtsp://a.b-c_d~:@cam:554/s");
}

TEST(RtspAddress, KeysTellHostsAndPathsApart) {
  const DevKey key = RtspDevKey("10.0.0.7/main", 0);
  EXPECT_EQ(key.dwAddress, zemrix::InetAddr("10.0.0.7"));
  EXPECT_EQ(key.wPort, 554);
  EXPECT_EQ(key.strName, "10.0.0.7/main");
  // Same stream: the port 0 is 554, the host name's case does not count.
  EXPECT_EQ(RtspDevKey("10.0.0.7/main", 554), key);
  EXPECT_EQ(RtspDevKey("rtsp://CAM/main", 0), RtspDevKey("cam/main", 554));
  // Other streams.
  EXPECT_NE(RtspDevKey("10.0.0.7/sub", 0), key);
  EXPECT_NE(RtspDevKey("10.0.0.7/Main", 0), key);
  EXPECT_NE(RtspDevKey("10.0.0.7/main", 8554), key);
  EXPECT_NE(RtspDevKey("cam-a/main", 0), RtspDevKey("cam-b/main", 0));
  // Never the key of a vendor device at the same address.
  DevKey vendor;
  vendor.dwAddress = zemrix::InetAddr("10.0.0.7");
  vendor.wPort = 554;
  EXPECT_NE(RtspDevKey("10.0.0.7", 554), vendor);
  EXPECT_NE(RtspDevKey("bad host", 554), vendor);
}

// Annex B bytes from NAL units, each behind a start code of 3 or 4 bytes.
std::vector<uint8_t> AnnexB(const std::vector<std::vector<uint8_t>>& nals, bool longCodes = true) {
  std::vector<uint8_t> out;
  for (const auto& nal : nals) {
    if (longCodes) out.push_back(0);
    out.insert(out.end(), {0, 0, 1});
    out.insert(out.end(), nal.begin(), nal.end());
  }
  return out;
}

const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x1E, 0xAC};
const std::vector<uint8_t> kPps = {0x68, 0xEE, 0x3C, 0x80};
const std::vector<uint8_t> kSei = {0x06, 0x05, 0x01, 0x80};
const std::vector<uint8_t> kIdr = {0x65, 0x88, 0x84, 0x21};
const std::vector<uint8_t> kRefSlice = {0x41, 0x9A, 0x22};     // nal_ref_idc 2
const std::vector<uint8_t> kNonRefSlice = {0x01, 0x9E, 0x44};  // nal_ref_idc 0

TEST(H264AccessUnit, SplitsAtBothStartCodeLengthsAndDropsTrailingZeros) {
  std::vector<uint8_t> bytes = AnnexB({kSps, kPps}, true);
  const std::vector<uint8_t> shortCoded = AnnexB({kIdr}, false);
  bytes.insert(bytes.end(), shortCoded.begin(), shortCoded.end());
  bytes.insert(bytes.end(), {0, 0});  // trailing zeros
  const std::vector<NalUnit> nals = SplitAnnexB(bytes.data(), bytes.size());
  ASSERT_EQ(nals.size(), 3u);
  EXPECT_EQ(std::vector<uint8_t>(nals[0].pData, nals[0].pData + nals[0].nSize), kSps);
  EXPECT_EQ(std::vector<uint8_t>(nals[1].pData, nals[1].pData + nals[1].nSize), kPps);
  EXPECT_EQ(std::vector<uint8_t>(nals[2].pData, nals[2].pData + nals[2].nSize), kIdr);

  const uint8_t noStartCode[] = {0x65, 0x88, 0x00, 0x00};
  EXPECT_TRUE(SplitAnnexB(noStartCode, sizeof(noStartCode)).empty());
  EXPECT_TRUE(SplitAnnexB(nullptr, 0).empty());
  const uint8_t onlyCode[] = {0, 0, 0, 1};
  EXPECT_TRUE(SplitAnnexB(onlyCode, sizeof(onlyCode)).empty());
}

TEST(H264AccessUnit, FrameTypeFromTheNalUnits) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> nals;
    int type;
    bool parameterSets;
  } cases[] = {
      {"IDR with parameter sets", {kSps, kPps, kSei, kIdr}, 0, true},
      {"IDR alone", {kIdr}, 0, false},
      {"reference slice", {kRefSlice}, 1, false},
      {"non-reference slice", {kSei, kNonRefSlice}, 2, false},
      {"slices of both kinds", {kNonRefSlice, kRefSlice, kNonRefSlice}, 1, false},
      {"parameter sets alone", {kSps, kPps}, -1, true},
      {"SPS without PPS", {kSps, kIdr}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = AnnexB(c.nals);
    const std::vector<NalUnit> nals = SplitAnnexB(bytes.data(), bytes.size());
    EXPECT_EQ(H264FrameType(nals), c.type);
    EXPECT_EQ(HasParameterSets(nals), c.parameterSets);
  }
}

TEST(H264AccessUnit, ParameterSetsFromAvcCAndAnnexBCodecData) {
  const std::vector<uint8_t> expected = AnnexB({kSps, kPps});
  std::vector<uint8_t> avcc = {1, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0x00, static_cast<uint8_t>(kSps.size())};
  avcc.insert(avcc.end(), kSps.begin(), kSps.end());
  avcc.insert(avcc.end(), {1, 0x00, static_cast<uint8_t>(kPps.size())});
  avcc.insert(avcc.end(), kPps.begin(), kPps.end());
  EXPECT_EQ(ParameterSetsAnnexB(avcc.data(), avcc.size()), expected);

  // Annex B codec data keeps only its parameter sets.
  const std::vector<uint8_t> annexB = AnnexB({kSei, kSps, kPps}, false);
  EXPECT_EQ(ParameterSetsAnnexB(annexB.data(), annexB.size()), expected);

  // A record cut short anywhere gives nothing rather than reading past it.
  for (size_t cut = 1; cut < avcc.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_TRUE(ParameterSetsAnnexB(avcc.data(), cut).empty());
  }
  EXPECT_TRUE(ParameterSetsAnnexB(nullptr, 0).empty());
}

TEST(H264AccessUnit, OnlyKeyFramesWithoutParameterSetsGetThemInFront) {
  const std::vector<uint8_t> sets = AnnexB({kSps, kPps});
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> nals;
    bool prepended;
  } cases[] = {
      {"bare IDR", {kSei, kIdr}, true},
      {"IDR with its sets", {kSps, kPps, kIdr}, false},
      {"IDR with SPS only", {kSps, kIdr}, true},
      {"reference frame", {kRefSlice}, false},
      {"non-reference frame", {kNonRefSlice}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = AnnexB(c.nals);
    const std::vector<NalUnit> nals = SplitAnnexB(bytes.data(), bytes.size());
    std::vector<uint8_t> out;
    ASSERT_EQ(WithParameterSets(nals, bytes.data(), bytes.size(), sets, &out), c.prepended);
    if (!c.prepended) continue;
    std::vector<uint8_t> expected = sets;
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    EXPECT_EQ(out, expected);
  }
  // Without known parameter sets there is nothing to put in front.
  const std::vector<uint8_t> idr = AnnexB({kIdr});
  std::vector<uint8_t> out;
  EXPECT_FALSE(WithParameterSets(SplitAnnexB(idr.data(), idr.size()), idr.data(), idr.size(), {}, &out));
}

TEST(RtspStreamInfo, SizeAndRateInTheTablesForms) {
  struct Case {
    uint32_t width, height;
    int32_t num, den;
    uint16_t row;
    uint32_t rate;
    uint32_t intervalMs;
  } cases[] = {
      {640, 480, 25, 1, 4, 25, 40},
      {352, 288, 30000, 1001, 1, 30, 33},
      {1920, 1080, 50, 1, 0xFFFF, 50, 20},
      {176, 144, 1, 2, 0, 0x00010001, 2000},   // one frame every 2 s
      {176, 144, 1, 16, 0, 0x000F0001, 16000},  // one every 16 s
      {0, 0, 0, 0, 0xFFFF, 0, 40},             // nothing known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.num << "/" << c.den);
    RtspStreamParams params;
    params.dwWidth = c.width;
    params.dwHeight = c.height;
    params.nFrameRateNum = c.num;
    params.nFrameRateDen = c.den;
    params.dwBitrate = 1234567;
    const StreamInfo info = RtspStreamInfo(params);
    EXPECT_EQ(info.wPayloadType, 96);
    EXPECT_EQ(info.wResolution, c.row);
    EXPECT_EQ(info.dwFrameRate, c.rate);
    EXPECT_EQ(info.dwBitrate, 1234567u);
    EXPECT_EQ(RtspFrameIntervalMs(params), c.intervalMs);
  }
}

}  // namespace
