// How the peer turns the kernel's figures into NetPeerDelivery: a table of
// readings in turn, each with the figures it must give.
#include <string>
#include <vector>

#include "DeliveryGauge.h"

namespace {

using Larkspan::KernelFigures;

struct Reading {
  uint64_t accepted;
  uint64_t written;
  KernelFigures kernel;
  uint64_t delivered;  // expected
  uint32_t source;     // expected
};

KernelFigures None() { return KernelFigures{}; }

KernelFigures Acked(uint64_t acked) {
  KernelFigures figures;
  figures.bAcked = true;
  figures.qwAcked = acked;
  return figures;
}

KernelFigures Window(uint64_t acked, uint32_t window) {
  KernelFigures figures = Acked(acked);
  figures.bWindow = true;
  figures.dwWindow = window;
  return figures;
}

struct GaugeCase {
  const char* name;
  std::vector<Reading> readings;
};

class DeliveryGaugeTest : public ::testing::TestWithParam<GaugeCase> {};

TEST_P(DeliveryGaugeTest, GivesEachReadingItsFigures) {
  Larkspan::CDeliveryGauge gauge;
  int i = 0;
  for (const Reading& r : GetParam().readings) {
    const Larkspan::NetPeerDelivery d = gauge.Measure(r.accepted, r.written, r.kernel);
    EXPECT_EQ(r.accepted, d.qwBytesAccepted) << "reading " << i;
    EXPECT_EQ(r.delivered, d.qwBytesDelivered) << "reading " << i;
    EXPECT_LE(d.qwBytesDelivered, d.qwBytesAcked) << "reading " << i;
    EXPECT_LE(d.qwBytesAcked, d.qwBytesAccepted) << "reading " << i;
    EXPECT_EQ(r.source, d.dwSource) << "reading " << i;
    ++i;
  }
}

constexpr uint32_t kWritten = Larkspan::kDeliveredWritten;
constexpr uint32_t kAcked = Larkspan::kDeliveredAcked;
constexpr uint32_t kRead = Larkspan::kDeliveredRead;

INSTANTIATE_TEST_SUITE_P(
    Larkspan, DeliveryGaugeTest,
    ::testing::Values(
        GaugeCase{"NoKernelFiguresGiveWhatTheSocketTook",
                  {{100, 60, None(), 60, kWritten}, {150, 150, None(), 150, kWritten}}},
        GaugeCase{"AcknowledgedWithoutAWindow", {{100, 80, Acked(50), 50, kAcked}, {100, 100, Acked(100), 100, kAcked}}},
        // The largest window seen stands for an empty buffer; what the
        // window lacks of it waits there.
        GaugeCase{"WhatTheWindowLacksWaitsUnread",
                  {{1000, 1000, Window(100, 500), 100, kRead},
                   {2000, 1500, Window(900, 200), 600, kRead},
                   {2000, 2000, Window(2000, 500), 2000, kRead}}},
        // A window larger than any before shows that more was waiting
        // earlier than it seemed: what was reported stands.
        GaugeCase{"ALargerWindowLaterTakesNothingBack",
                  {{1000, 1000, Window(500, 300), 500, kRead}, {1000, 1000, Window(550, 1000), 550, kRead},
                   {1000, 1000, Window(600, 800), 550, kRead}, {1000, 1000, Window(1000, 1000), 1000, kRead}}},
        GaugeCase{"NoMoreWaitsThanWasAcknowledged",
                  {{100, 100, Window(0, 5000), 0, kRead}, {100, 100, Window(60, 0), 0, kRead},
                   {100, 100, Window(100, 5000), 100, kRead}}},
        GaugeCase{"NeverMoreThanAccepted",
                  {{100, 120, None(), 100, kWritten}, {100, 100, Acked(101), 100, kAcked},
                   {200, 200, Window(201, 10), 200, kRead}}}),
    [](const ::testing::TestParamInfo<GaugeCase>& test) { return std::string(test.param.name); });

}  // namespace
