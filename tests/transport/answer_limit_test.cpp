// What the transport gives the terminal scan: a usable-address check, a bare TCP probe, a sweep of many
// such probes side by side, and a smaller answer limit for hosts that are not trusted to answer briefly.
#include <gmock/gmock.h>

#include <atomic>

#include "loopback_hosts.hpp"
#include "test_server.hpp"
#include "transport/dm.hpp"

namespace quorvel {
namespace {

using ::testing::ElementsAre;
using testing::LoopbackHosts;
using testing::OpenSockets;
using testing::OwnLoopback;
using testing::TestServer;

TEST(IsUsableUrl, TakesOnlyAddressesARequestCanGoTo) {
  for (const char* url :
       {"http://10.0.0.5:8080", "https://pos.local:8443", "http://127.0.0.1", "http://[::1]:8080"})
    EXPECT_TRUE(IsUsableUrl(url)) << url;
  for (const char* url : {"", "http://", "http://:8080", "http://:::8080", "http://10.0.0 .5:8080",
                          "http://pos terminal:8080", "http://10.0.0.5:abc", "http://10.0.0.5:99999"})
    EXPECT_FALSE(IsUsableUrl(url)) << url;
}

TEST(DMUnusableBase, RequestFailsBeforeAnythingIsSent) {
  TDM dm;
  for (const char* base : {"http://pos terminal:8080", "http://10.0.0.5:abc", "http://:::8080"}) {
    SCOPED_TRACE(base);
    ASSERT_TRUE(dm.Connect(base, "300"));
    EXPECT_FALSE(dm.SendRequest("/v2/deviceinfo", nullptr, nullptr, TRequestMethod::Get));
    EXPECT_THAT(dm.ErrorList(), ElementsAre(::testing::StartsWith("EHTTPRequestError: invalid URL: ")));
    EXPECT_EQ(dm.TransportError(), kTransportNotSent);
  }
}

TEST(ProbeTcpPort, TellsWhetherAConnectionOpens) {
  TestServer server;
  server.Start();
  EXPECT_TRUE(ProbeTcpPort("127.0.0.1", server.Port(), std::chrono::milliseconds(300)));
  EXPECT_TRUE(server.Requests().empty());  // a connection, no request
  EXPECT_FALSE(ProbeTcpPort("127.0.0.1", 1, std::chrono::milliseconds(300)));
  EXPECT_FALSE(ProbeTcpPort("bad host", server.Port(), std::chrono::milliseconds(300)));
  EXPECT_FALSE(ProbeTcpPort("", server.Port(), std::chrono::milliseconds(300)));
}

// Silent hosts hold a connection attempt for its whole time-out, so the time a sweep takes counts how
// many rounds of them it needed.
TEST(SweepTcpPort, ProbesSideBySideWithinTheLimitAndLeavesNothingOpen) {
  using std::chrono::milliseconds;
  constexpr int kPort = 8080;
  constexpr size_t kLimit = 4;
  constexpr milliseconds kTimeout{300};
  std::vector<std::string> silent;
  for (int n = 10; n < 10 + 2 * static_cast<int>(kLimit); ++n) silent.push_back(OwnLoopback(n));
  const std::vector<std::string> accepting = {OwnLoopback(1), OwnLoopback(2)};
  LoopbackHosts quiet(silent, kPort, LoopbackHosts::Kind::Silent);
  LoopbackHosts open(accepting, kPort, LoopbackHosts::Kind::Accepting);
  // The accepting hosts amid the silent ones, with refusing and unusable ones.
  std::vector<std::string> hosts = {silent[0], accepting[0], OwnLoopback(3), "bad host"};
  hosts.insert(hosts.end(), silent.begin() + 1, silent.end());
  hosts.push_back(accepting[1]);

  struct Case {
    const char* name;
    bool stop_at_first;
    std::vector<std::string> opened;
    milliseconds at_least, below;
  };
  const Case cases[] = {
      // Eight silent hosts four at a time: two rounds of the time-out, not one and not eight.
      {"whole sweep", false, accepting, 2 * kTimeout, 4 * kTimeout},
      // Stopped once the first host accepted: the silent ones in flight are dropped unanswered.
      {"stopped at the first", true, {accepting[0]}, milliseconds(0), kTimeout},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = OpenSockets();
    std::stop_source stop;
    std::vector<std::string> opened;
    const auto start = std::chrono::steady_clock::now();
    SweepTcpPort(
        hosts, kPort, kTimeout, kLimit,
        [&](const std::string& host) {
          opened.push_back(host);
          if (c.stop_at_first) stop.request_stop();
        },
        stop.get_token());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(opened, c.opened);
    EXPECT_GE(took, c.at_least);
    EXPECT_LT(took, c.below);
    EXPECT_EQ(OpenSockets(), before);
  }
}

TEST(DMAnswerLimit, LongerAnswerFailsWhetherItsLengthIsAnnouncedOrNot) {
  TestServer server;
  server.Answer("/announced", 200, std::string(1025, 'x'));
  server.Slow("/chunked", {std::string(600, 'x'), std::string(600, 'x')}, std::chrono::milliseconds(1));
  server.Answer("/fits", 200, std::string(1024, 'x'));
  server.Start();
  TDM dm;
  dm.SetAnswerLimit(1024);
  ASSERT_TRUE(dm.Connect(server.BaseUrl(), "3000"));
  for (const char* path : {"/announced", "/chunked"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(dm.SendRequest(path, nullptr, nullptr, TRequestMethod::Get));
    EXPECT_THAT(dm.ErrorList(), ElementsAre("EHTTPReceiveError: the answer is larger than 1 KB"));
    EXPECT_EQ(dm.Response().Content, "");
  }
  EXPECT_TRUE(dm.SendRequest("/fits", nullptr, nullptr, TRequestMethod::Get));
  EXPECT_EQ(dm.Response().Content.size(), 1024u);
}

// Streams an endless answer in pieces of 1 MB, with or without announcing a length, and counts what
// it managed to send before the client stopped reading.
class EndlessAnswer {
 public:
  explicit EndlessAnswer(bool announced) {
    server_.Server().Post("/endless", [this, announced](const httplib::Request&, httplib::Response& res) {
      auto provide = [this](size_t, httplib::DataSink& sink) {
        const std::string piece(1u << 20, 'x');
        while (sent_ < kGiveUp) {
          if (!sink.write(piece.data(), piece.size())) return false;
          sent_ += piece.size();
        }
        return false;
      };
      if (announced) {
        res.set_content_provider(
            kGiveUp, "application/json",
            [provide](size_t offset, size_t, httplib::DataSink& sink) { return provide(offset, sink); });
      } else {
        res.set_chunked_content_provider("application/json", provide);
      }
    });
    server_.Start();
  }
  std::string BaseUrl() const { return server_.BaseUrl(); }
  size_t Sent() const { return sent_; }

  static constexpr size_t kGiveUp = 16 * kMaxAnswerBytes;

 private:
  std::atomic<size_t> sent_{0};
  TestServer server_;
};

TEST(DMAnswerLimit, EndlessAnswerIsRefusedEarlyAfterTheRequestWentOut) {
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "chunked");
    EndlessAnswer server(announced);
    TDM dm;
    ASSERT_TRUE(dm.Connect(server.BaseUrl(), "3000"));
    const TJson body = {{"operation_id", "op-1"}};
    EXPECT_FALSE(dm.SendRequest("/endless", nullptr, &body, TRequestMethod::Post));
    EXPECT_THAT(dm.ErrorList(), ElementsAre("EHTTPReceiveError: the answer is larger than 16 MB"));
    EXPECT_EQ(dm.TransportError(), kTransportMaybeProcessed);
    EXPECT_EQ(dm.Response().Content, "");
    // Read no further than the limit and what the sockets hold in between.
    EXPECT_LT(server.Sent(), 2 * kMaxAnswerBytes);
  }
}

}  // namespace
}  // namespace quorvel
