/*
 * Drives CHTTPConnector through link attempts against a fake peer whose connect, sent, receive and
 * close events the tests fire by hand. An attempt goes Init, Start, connect, request sent, reply
 * received, and ends in one report to the sink. Success detaches the connector from the peer,
 * suspends it and puts surplus bytes back before reporting; failure reports and leaves the peer
 * alone until Close. The tests check this through the peer's ordered call log, the recorded
 * reports and a clock they advance themselves.
 */
#include "client/CHTTPConnector.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "LinkTexts.h"
#include "FakeNetPeerFactory.h"
#include "client/IConnectorSink.h"
#include "frame/RefPtr.h"

namespace {

using Calls = std::vector<std::string>;

// Notes every report, and what the peer had been asked by then.
class RecordingConnectorSink final : public IConnectorSink {
 public:
  // nPeerCallsBefore is the length of the peer's call log when the report arrived. If it equals
  // the length at the end of a test, the peer was not touched after the report.
  struct ReportNote {
    CHTTPConnector* pConnector;
    bool bEstablished;
    size_t nPeerCallsBefore;
  };
  // Takes the lock because a report may come on another thread than the one that reads them. With
  // no peer set the call count is noted as 0, as happens for the sinks of the table cases.
  void OnConnectResult(CHTTPConnector* connector, bool established) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    reports.push_back({connector, established, peer ? peer->Calls().size() : 0});
  }
  // Returns a copy made under the lock, so the caller can walk it without holding the lock.
  std::vector<ReportNote> Reports() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return reports;
  }
  // Borrowed, and set by Started() only after Start has returned.
  FakeNetPeer* peer = nullptr;

 private:
  std::mutex m_mutex;
  std::vector<ReportNote> reports;
};

// The server's reply: the request's values.
const std::string kReply = Padded(ReplyText("42", "00000012-00000034", "00000000-00000005", "1", "3"));

// Repeats the alphabet, so 52 bytes are a to z twice. Neighbouring bytes differ, and a comparison
// shows a lost, swapped or shifted byte.
std::string LetterMedia(size_t size) {
  std::string media(size, '\0');
  for (size_t i = 0; i < size; ++i) media[i] = static_cast<char>('a' + i % 26);
  return media;
}

// Closes a connector when a case ends, also when an assertion ends it early.
struct ClosedAtEnd {
  // Borrowed. Declare the guard after the RefPtr that holds the connector, so that it is destroyed
  // first and Close still has a live object.
  CHTTPConnector* pConnector;
  ~ClosedAtEnd() { pConnector->Close(); }
};

class CHTTPConnectorTest : public ::testing::Test {
 protected:
  // The clock lambda reads m_dwNowMs through this, so a test moves the connector's time by
  // changing the member.
  CHTTPConnectorTest() : m_connector(MakeRef<CHTTPConnector>(&m_factory, [this] { return m_dwNowMs; })) {
    std::strcpy(m_server.szHost, "10.1.2.3");
    m_server.wPort = 7070;
  }
  // Runs after tests that have already closed the connector too, so a repeated Close has to do
  // nothing.
  ~CHTTPConnectorTest() override { m_connector->Close(); }

  // Init and Start; the peer the connector made.
  FakeNetPeer& Started() {
    // This record ends with the helper, while later steps still compare replies with it and read
    // it back: Init has to take a copy.
    const LinkRecord link = ExampleLink();
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this helper
    // returns a reference.
    EXPECT_TRUE(m_connector->Init(&m_sink, &link, &m_local, &m_server));
    EXPECT_TRUE(m_connector->Start());
    m_sink.peer = m_factory.Last();
    return *m_factory.Last();
  }

  // Connected, the request given to the peer and sent.
  // A connector of one table case's own, on peers of its own.
  struct CaseConnector {
    // The connector is declared last and so destroyed first, before the factory and sink it was
    // given. It is built without a clock of the test's, so m_dwNowMs has no effect on it.
    FakeNetPeerFactory factory;
    RecordingConnectorSink sink;
    const LinkRecord link = ExampleLink();
    RefPtr<CHTTPConnector> connector = MakeRef<CHTTPConnector>(&factory);
  };
  bool Start(CaseConnector& c) {
    return c.connector->Init(&c.sink, &c.link, &m_local, &m_server) && c.connector->Start();
  }

  // Brings the connector to the point where it waits for the reply: the connect event makes it
  // send, and the sent event lets it read what arrives.
  FakeNetPeer& RequestSent() {
    FakeNetPeer& peer = Started();
    peer.FireConnect(true);
    // Reports the full message size as sent. Until this event the connector only keeps received
    // bytes and does not judge them.
    peer.FireSent(static_cast<int>(kLinkMessageSize));
    return peer;
  }

  // Gives one entry per report, true for established, and checks on the way that each report names
  // the fixture's connector. It reads m_sink only; table cases look at their own sink.
  std::vector<bool> Outcomes() {
    std::vector<bool> outcomes;
    for (const auto& r : m_sink.Reports()) {
      EXPECT_EQ(m_connector.Get(), r.pConnector);
      outcomes.push_back(r.bEstablished);
    }
    return outcomes;
  }

  // Returns what follows the first occurrence of call: SetConfig, Open, Send after "Open" gives
  // just Send. The list is empty both when call came last and when it is not there.
  static Calls After(const Calls& calls, const std::string& call) {
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i] == call) return Calls(calls.begin() + static_cast<long>(i) + 1, calls.end());
    return {};
  }

  uint32_t m_dwNowMs = 0xFFFFF000u;  // the connector's clock; wraps during the tests
  FakeNetPeerFactory m_factory;
  RecordingConnectorSink m_sink;
  HostAddress m_local;
  HostAddress m_server;
  // Declared after the clock value, factory and sink, so that they exist when it is built and are
  // still there when it is released.
  RefPtr<CHTTPConnector> m_connector;
};

TEST_F(CHTTPConnectorTest, InitConfiguresAFreshPeerForTheServer) {
  FakeNetPeer& peer = Started();
  const Larkspan::NetPeerConfig config = peer.Config();
  // Built with an explicit length, so all 256 bytes are compared instead of stopping at the first
  // zero.
  EXPECT_EQ(std::string(256, '\0'), std::string(config.reserved, 256));
  EXPECT_STREQ("", config.szLocalHost);
  EXPECT_EQ(0, config.wLocalPort);
  EXPECT_STREQ("10.1.2.3", config.szRemoteHost);
  EXPECT_EQ(7070, config.wRemotePort);
  EXPECT_EQ(1u, config.dwTransport);
  EXPECT_EQ(1u, config.dwFlags);
  // The peer delivers its events straight to the connector, through its INetPeerSink base.
  EXPECT_EQ(static_cast<Larkspan::INetPeerSink*>(m_connector.Get()), config.pSink);
  // Init configures the peer and Start opens it. Nothing is sent before the connection is
  // reported.
  EXPECT_EQ((Calls{"SetConfig", "Open"}), peer.Calls());
}

TEST_F(CHTTPConnectorTest, NoPeerMeansNoStart) {
  const LinkRecord link = ExampleLink();
  // The factory now gives no peer. Init has to fail, and a Start made in spite of that has to fail
  // too instead of using a peer that is not there.
  m_factory.bCreate = false;
  EXPECT_FALSE(m_connector->Init(&m_sink, &link, &m_local, &m_server));
  EXPECT_FALSE(m_connector->Start());
}

// One attempt per connector: a second Init would lose the first peer.
TEST_F(CHTTPConnectorTest, SecondInitIsRefusedAndKeepsTheFirstPeer) {
  FakeNetPeer& peer = Started();
  const LinkRecord link = ExampleLink();
  EXPECT_FALSE(m_connector->Init(&m_sink, &link, &m_local, &m_server));
  // Still one peer: the second Init was refused before it asked the factory for another.
  EXPECT_EQ(1u, m_factory.peers.size());
  m_connector->Close();
  EXPECT_EQ(1, peer.Count("Delete"));
}

// A peer that refuses its configuration would never report: it is closed
// and freed at once, and Start fails.
TEST_F(CHTTPConnectorTest, RefusedConfigurationFreesThePeerAndStartFails) {
  const LinkRecord link = ExampleLink();
  // Wraps the fixture's factory to make the peer refuse SetConfig before Init sees it. Setting
  // this after Started() would be too late, as Init has configured the peer by then. The inner
  // factory still makes the peer, so Last() finds it.
  struct RefusingFactory final : INetPeerFactory {
    FakeNetPeerFactory* inner;
    Larkspan::INetPeer* CreatePeer() override {
      auto* p = static_cast<FakeNetPeer*>(inner->CreatePeer());
      p->SetSetConfigResult(false);
      return p;
    }
    void DeletePeer(Larkspan::INetPeer* p) override { inner->DeletePeer(p); }
  } refusing;
  refusing.inner = &m_factory;
  RefPtr<CHTTPConnector> connector = MakeRef<CHTTPConnector>(&refusing);
  EXPECT_FALSE(connector->Init(&m_sink, &link, &m_local, &m_server));
  EXPECT_FALSE(connector->Start());
  // Checked before the connector is closed, so the Close and Delete seen here come from the failed
  // Init itself.
  EXPECT_EQ((Calls{"SetConfig", "Close", "Delete"}), m_factory.Last()->Calls());
  EXPECT_EQ(1, m_factory.Last()->Count("Delete"));
  connector->Close();
}

TEST_F(CHTTPConnectorTest, StartReturnsOpensResultAndFailsOnceClosed) {
  FakeNetPeer& peer = Started();
  // Changed only after the first Open succeeded, so the next Start passes on a false from the same
  // peer.
  peer.SetOpenResult(false);
  EXPECT_FALSE(m_connector->Start());
  m_connector->Close();
  peer.SetOpenResult(true);
  EXPECT_FALSE(m_connector->Start());
  // Two Opens for three Starts: after Close the connector refuses by itself, although the peer
  // would accept again.
  EXPECT_EQ((Calls{"SetConfig", "Open", "Open", "Close", "Delete"}), peer.Calls());
  EXPECT_EQ(1, peer.Count("Delete"));
}

TEST_F(CHTTPConnectorTest, ConnectSendsTheWholeRequestOnce) {
  FakeNetPeer& peer = Started();
  peer.FireConnect(true);
  ASSERT_EQ(1u, peer.Sent().size());
  EXPECT_EQ(Padded(RequestText("42", "00000012-00000034", "00000000-00000005", "1", "3")), peer.Sent()[0]);
  // A connection and a sent request are not yet a result; only the reply, a failure or a deadline
  // brings a report.
  EXPECT_TRUE(Outcomes().empty());
}

// Each case runs on a connector of its own, since one connector serves one attempt. The act
// function fires the events that lead to the failure, and the checks after it are the same for all
// cases.
TEST_F(CHTTPConnectorTest, EachWayOfFailingReportsFailureOnce) {
  struct {
    const char* name;
    void (*act)(FakeNetPeer&);
    const char* cause;  // as the endpoint's warning names it
  } cases[] = {
      {"ConnectFails", [](FakeNetPeer& p) { p.FireConnect(false); },
       "the connection was refused or could not be made"},
      {"SendRefused",
       [](FakeNetPeer& p) {
         // Must come before FireConnect, because the connector sends the request while it handles
         // that event.
         p.SetSendAccepted(false);
         p.FireConnect(true);
       },
       "the request could not be sent"},
      {"ClosedBeforeConnect", [](FakeNetPeer& p) { p.FireClose(0); }, "closed by the server before its reply"},
      {"ClosedAfterRequest",
       [](FakeNetPeer& p) {
         p.FireConnect(true);
         p.FireSent(2048);
         p.FireClose(0);
       },
       "closed by the server before its reply"},
      {"ClosedWithHalfAReply",
       [](FakeNetPeer& p) {
         p.FireConnect(true);
         p.FireSent(2048);
         p.FireRecv(kReply.substr(0, 1000));
         p.FireClose(0);
       },
       "closed by the server before its reply"},
      {"RejectedReply",
       [](FakeNetPeer& p) {
         p.FireConnect(true);
         p.FireSent(2048);
         // Padded to a whole message, so the connector has a complete reply to reject and does not
         // wait for more.
         p.FireRecv(Padded("HTTP/1.1 403 Forbidden\r\n"));
       },
       "the reply could not be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseConnector one;
    ASSERT_TRUE(Start(one));
    c.act(*one.factory.Last());
    ASSERT_EQ(1u, one.sink.Reports().size());
    EXPECT_FALSE(one.sink.Reports()[0].bEstablished);
    EXPECT_STREQ(c.cause, one.connector->FailureCause());
    // At most the request follows Open. A failed attempt does not close, suspend or hand over the
    // peer; that is left to Close below.
    EXPECT_TRUE(After(one.factory.Last()->Calls(), "Open") == Calls{} ||
                After(one.factory.Last()->Calls(), "Open") == Calls{"Send"});
    LinkRecord kept;
    one.connector->GetLinkRecord(&kept);
    // The source number is still the 5 of the request, whichever way the attempt failed.
    EXPECT_EQ(5u, kept.dwSrcLow);
    one.connector->Close();
    EXPECT_EQ(1, one.factory.Last()->Count("Delete"));
  }
}

TEST_F(CHTTPConnectorTest, ReplyInPiecesIsReadAtItsLastByte) {
  FakeNetPeer& peer = RequestSent();
  peer.FireRecv(kReply.substr(0, 1));
  peer.FireRecv(kReply.substr(1, 1500));
  // 1 + 1500 + 546 = 2047 bytes so far, one short of a reply, so there is neither a report nor a
  // further call to the peer.
  peer.FireRecv(kReply.substr(1501, 546));
  EXPECT_TRUE(Outcomes().empty());
  EXPECT_EQ((Calls{"SetConfig", "Open", "Send"}), peer.Calls());

  peer.FireRecv(kReply.substr(2047));
  EXPECT_EQ(std::vector<bool>{true}, Outcomes());
  // The hand-over reads the peer's configuration, writes it back with a null sink and then
  // suspends the peer. There is no PutBack, as no byte followed the reply.
  EXPECT_EQ((Calls{"GetConfig", "SetConfig", "Suspend"}), After(peer.Calls(), "Send"));
  EXPECT_EQ(nullptr, peer.Config().pSink);
  EXPECT_EQ("", peer.PutBackBytes());
  LinkRecord link;
  m_connector->GetLinkRecord(&link);
  EXPECT_EQ(5u, link.dwSrcLow);
  EXPECT_EQ(3u, link.dwLinkNumber);
  EXPECT_EQ(42, link.nRoomNumber);
}

// The media that follows the reply goes back into the peer before the
// report, in order, for whoever resumes it next.
TEST_F(CHTTPConnectorTest, BytesAfterTheReplyArePutBackBeforeTheReport) {
  FakeNetPeer& peer = RequestSent();
  const std::string media = LetterMedia(52);
  peer.FireRecv(kReply.substr(0, 2000));
  // One receive that holds the last 48 bytes of the reply and 10 bytes of media, so the connector
  // must split it at byte 2048.
  peer.FireRecv(kReply.substr(2000) + media.substr(0, 10));
    EXPECT_EQ((Calls{"GetConfig", "SetConfig", "Suspend", "PutBack"}), After(peer.Calls(), "Send"));
  EXPECT_EQ(media.substr(0, 10), peer.PutBackBytes());
  ASSERT_EQ(1u, m_sink.Reports().size());
  EXPECT_TRUE(m_sink.Reports()[0].bEstablished);
  // The log has not grown since the report: detaching, suspending and putting back were all done
  // by then, and the sink may take the peer at once.
  EXPECT_EQ(peer.Calls().size(), m_sink.Reports()[0].nPeerCallsBefore);
}

TEST_F(CHTTPConnectorTest, Received2100LeaveThe52AfterTheReply) {
  FakeNetPeer& peer = RequestSent();
  const std::string media = LetterMedia(52);
  // 2048 bytes of reply and 52 of media arrive in a single receive, 2100 in all.
  peer.FireRecv(kReply + media);
  EXPECT_EQ(std::vector<bool>{true}, Outcomes());
  EXPECT_EQ(media, peer.PutBackBytes());
  // The peer is the caller's now: closing the connector leaves it open.
  EXPECT_EQ(&peer, m_connector->TakePeer());
  m_connector->Close();
  EXPECT_EQ(Calls{}, After(peer.Calls(), "PutBack"));
  EXPECT_EQ(0, peer.Count("Delete"));
  // After TakePeer the connector no longer closes the peer, so the test does it.
  peer.Close();
}

TEST_F(CHTTPConnectorTest, BytesBeforeTheRequestWasSentWaitForIt) {
  FakeNetPeer& peer = Started();
  const std::string media = LetterMedia(52);
  peer.FireRecv(kReply.substr(0, 100));  // before the connection even reports
  peer.FireConnect(true);
  // The remaining 1948 bytes of the reply and the media. The connector now holds a complete reply,
  // but its request has not been reported as sent.
  peer.FireRecv(kReply.substr(100) + media);
  EXPECT_TRUE(Outcomes().empty());
  EXPECT_EQ("", peer.PutBackBytes());
  // This event makes the connector read what it has kept; no further receive is needed.
  peer.FireSent(static_cast<int>(kLinkMessageSize));
  EXPECT_EQ(std::vector<bool>{true}, Outcomes());
  EXPECT_EQ(media, peer.PutBackBytes());
}

// A reply that reads well but names another link than the request's is a
// failed attempt: no session would take it, or the wrong one would. The
// record keeps the request's values.
TEST_F(CHTTPConnectorTest, AReplyForAnotherLinkIsAFailure) {
  // Each reply differs in one value from the request's 42, 12-34, 0-5, 1 and 3, so a case fails
  // only through the comparison of that value.
  struct {
    const char* name;
    std::string reply;
  } cases[] = {
      {"MediaType7", ReplyText("42", "00000012-00000034", "00000000-00000005", "7", "3")},
      {"Audio", ReplyText("42", "00000012-00000034", "00000000-00000005", "0", "3")},
      {"NegativeMediaType", ReplyText("42", "00000012-00000034", "00000000-00000005", "-1", "3")},
      {"OtherLinkNumber", ReplyText("42", "00000012-00000034", "00000000-00000005", "1", "4")},
      {"NegativeLinkNumber", ReplyText("42", "00000012-00000034", "00000000-00000005", "1", "-3")},
      {"OtherSource", ReplyText("42", "00000012-00000034", "00000000-00000077", "1", "3")},
      {"OtherSelf", ReplyText("42", "00000012-00000035", "00000000-00000005", "1", "3")},
      {"OtherRoom", ReplyText("43", "00000012-00000034", "00000000-00000005", "1", "3")},
      {"NegativeRoom", ReplyText("-42", "00000012-00000034", "00000000-00000005", "1", "3")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CaseConnector one;
    ASSERT_TRUE(Start(one));
    FakeNetPeer& peer = *one.factory.Last();
    peer.FireConnect(true);
    peer.FireSent(2048);
    // Media follows the reply, so a hand-over by mistake would show up as further calls after
    // Send.
    peer.FireRecv(Padded(c.reply) + LetterMedia(52));
    const ClosedAtEnd closer{one.connector.Get()};
    ASSERT_EQ(1u, one.sink.Reports().size());
    EXPECT_FALSE(one.sink.Reports()[0].bEstablished);
    EXPECT_EQ(Calls{}, After(peer.Calls(), "Send"));  // not handed over
    LinkRecord kept;
    one.connector->GetLinkRecord(&kept);
    EXPECT_TRUE(SameLink(kept, one.link));
    one.connector->Close();
  }
}

// Silent, short and trickling servers: each attempt ends at its deadline,
// measured from Start for the connect and from the connect for the reply.
// The clock wraps past 2^32 on the way.
TEST_F(CHTTPConnectorTest, AConnectOrReplyThatMissesItsDeadlineIsAFailure) {
  // The limits are arguments of CheckDeadline, and each case steps to one millisecond before its
  // limit and then onto it.
  constexpr uint32_t kConnectMs = 5000;
  constexpr uint32_t kReplyMs = 3000;
  struct Step {
    uint32_t dwAdvanceMs;  // of the clock before it
    const char* szBytes;   // received, or null
    bool bReported;        // after the check
  };
  struct {
    const char* name;
    bool bConnect;  // the connect reports, after the first step's advance
    // In Trickle the steps add up to 0 + 1000 + 1000 + 999 = 2999 ms, not yet late, and 1 more
    // makes 3000: arriving bytes do not extend the limit. In SlowConnectThenSilence the connect
    // comes at 4999 ms, and the reply still gets its full 3000 ms from there.
    std::vector<Step> steps;
  } cases[] = {
      {"ConnectNeverReports", false, {{4999, nullptr, false}, {1, nullptr, true}}},
      {"ServerNeverAnswers", true, {{0, nullptr, false}, {2999, nullptr, false}, {1, nullptr, true}}},
      {"PartOfTheReply", true, {{0, "HTTP/1.1 200 OK\r\n", false}, {2999, nullptr, false}, {1, nullptr, true}}},
      {"Trickle", true, {{0, "H", false}, {1000, "T", false}, {1000, "T", false}, {999, "P", false}, {1, "/", true}}},
      {"SlowConnectThenSilence", true, {{4999, nullptr, false}, {2999, nullptr, false}, {1, nullptr, true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 4096 ms before the wrap. A step of 4999 takes the clock to 903, yet the unsigned difference
    // from the start is still 4999.
    uint32_t now = 0xFFFFF000u;
    FakeNetPeerFactory factory;
    RecordingConnectorSink sink;
    RefPtr<CHTTPConnector> connector = MakeRef<CHTTPConnector>(&factory, [&now] { return now; });
    const ClosedAtEnd closer{connector.Get()};
    const LinkRecord link = ExampleLink();
    ASSERT_TRUE(connector->Init(&sink, &link, &m_local, &m_server));
    ASSERT_TRUE(connector->Start());
    FakeNetPeer& peer = *factory.Last();
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE(i);
      const Step& step = c.steps[i];
      // The clock moves before the events, so a first step of 4999 makes the connect itself that
      // late.
      now += step.dwAdvanceMs;
      if (i == 0 && c.bConnect) {
        peer.FireConnect(true);
        peer.FireSent(2048);
      }
      if (step.szBytes) peer.FireRecv(step.szBytes);
      // True only from the check that ends the attempt. In the last Trickle step a byte arrives
      // just before the check and does not save it.
      EXPECT_EQ(step.bReported, connector->CheckDeadline(now, kConnectMs, kReplyMs));
      EXPECT_EQ(step.bReported ? 1u : 0u, sink.Reports().size());
    }
    ASSERT_EQ(1u, sink.Reports().size()) << "no report";
    EXPECT_FALSE(sink.Reports()[0].bEstablished);
    EXPECT_STREQ(c.bConnect ? "no reply in time" : "no connection in time", connector->FailureCause());
    // Reported once; the rest of a late reply is not read as one.
    EXPECT_FALSE(connector->CheckDeadline(now + kConnectMs, kConnectMs, kReplyMs));
    peer.FireRecv(kReply);
    EXPECT_EQ(1u, sink.Reports().size());
    connector->Close();
  }
}

TEST_F(CHTTPConnectorTest, AReplyInTimeHasNoDeadlineLeft) {
  FakeNetPeer& peer = RequestSent();
  // One millisecond inside the 3000 allowed, counted from the connect in RequestSent().
  m_dwNowMs += 2999;
  peer.FireRecv(kReply);
  // Far past both limits, but the attempt has ended in success and must not be turned into a
  // failure afterwards.
  EXPECT_FALSE(m_connector->CheckDeadline(m_dwNowMs + 100000, 5000, 3000));
  EXPECT_EQ(std::vector<bool>{true}, Outcomes());
}

// Only the first 2048 bytes are a reply: what comes after a rejected one is
// neither read as a second reply nor handed over.
TEST_F(CHTTPConnectorTest, BytesAfterARejectedReplyAreNotASecondReply) {
  FakeNetPeer& peer = RequestSent();
  std::string rejected = kReply;
  // Replaced by a text of the same length, so the message stays 2048 bytes long and is rejected
  // for its content.
  rejected.replace(rejected.find("endtag"), 6, "endtax");
  peer.FireRecv(rejected);
  peer.FireRecv(kReply);
  peer.FireRecv("x");
  EXPECT_EQ(std::vector<bool>{false}, Outcomes());
  EXPECT_EQ(Calls{}, After(peer.Calls(), "Send"));
  LinkRecord link;
  m_connector->GetLinkRecord(&link);
  EXPECT_EQ(5u, link.dwSrcLow);
}

TEST_F(CHTTPConnectorTest, HandOverThatCannotDropTheSinkIsAFailure) {
  FakeNetPeer& peer = RequestSent();
  // Set after Init has configured the peer, so the refusal meets the SetConfig that should take
  // the connector out as sink.
  peer.SetSetConfigResult(false);
  peer.FireRecv(kReply + LetterMedia(52));
  EXPECT_EQ(std::vector<bool>{false}, Outcomes());
  // The hand-over stops at the refused SetConfig. Suspending and passing on a peer that still
  // reports to this connector would give it two users.
  EXPECT_EQ((Calls{"GetConfig", "SetConfig"}), After(peer.Calls(), "Send"));
}

TEST_F(CHTTPConnectorTest, EventsAfterCloseDoNothing) {
  FakeNetPeer& peer = Started();
  m_connector->Close();
  EXPECT_EQ((Calls{"SetConfig", "Open", "Close", "Delete"}), peer.Calls());
  EXPECT_EQ(1, peer.Count("Delete"));
  // As a peer still delivering its last events would.
  m_connector->OnConnect(true);
  m_connector->OnConnect(false);
  // A complete, valid reply, which would bring a success if the closed connector still read it.
  m_connector->OnRecv(kReply.data(), static_cast<int>(kReply.size()));
  m_connector->OnSent(2048);
  m_connector->OnClose(0);
  EXPECT_TRUE(Outcomes().empty());
  EXPECT_EQ((Calls{"SetConfig", "Open", "Close", "Delete"}), peer.Calls());
  m_connector->Close();
  EXPECT_EQ((Calls{"SetConfig", "Open", "Close", "Delete"}), peer.Calls());
}

// The peer's Close waits for its running event, and that event waits for the
// connector's lock: Close must not hold the lock while it closes the peer.
TEST_F(CHTTPConnectorTest, CloseWhileAnEventWaitsForTheLockDoesNotDeadlock) {
  FakeNetPeer& peer = RequestSent();
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool eventRunning = false;
  bool closeEntered = false;
  // Holds the event on its own thread until Close has entered the peer. Both waits have a limit of
  // 10 seconds, so a failure ends the test instead of hanging it.
  peer.BeforeNextEvent([&] {
    std::unique_lock<std::mutex> lock(gateMutex);
    eventRunning = true;
    gateChanged.notify_all();
    gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return closeEntered; });
  });
  std::thread event([&] { peer.FireRecv(kReply); });
  {
    std::unique_lock<std::mutex> lock(gateMutex);
    ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return eventRunning; }));
  }
  std::thread closer([&] { m_connector->Close(); });
  // Waits until the connector's Close has reached the peer's Close. Only then is the event let go,
  // so that it needs the connector's lock while the peer waits for it.
  const bool entered = peer.WaitCloseEntered();
  {
    std::lock_guard<std::mutex> lock(gateMutex);
    closeEntered = true;
    gateChanged.notify_all();
  }
  // Both threads are joined before entered is asserted: a failed ASSERT returns at once, and
  // destroying a thread that is still joinable terminates the program.
  closer.join();
  event.join();
  ASSERT_TRUE(entered);
  EXPECT_FALSE(peer.CloseTimedOut());
  EXPECT_EQ(1, peer.Count("Delete"));
  EXPECT_TRUE(Outcomes().empty());  // the late event found the connector closed
}

}  // namespace
