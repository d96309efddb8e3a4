// Hostile or careless clients: bodies too large, bytes that are not UTF-8, clients that send half a
// request and wait. The emulator must stay bounded and keep answering everyone else.
#include <gmock/gmock.h>

#include "emulator_fixture.hpp"

namespace quorvel::emulator::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A GET of this path with a valid token is answered 200 by a healthy service, so the tests end
// with it as a probe that the emulator still serves after the abuse.
constexpr const char* kShiftList = "/api/v1/shift/get-shift-list/?date_start=2024-01-01&date_end=2024-01-02";
constexpr const char* kCreate = "/api/v1/receipt/create_new_receipt/";

// Keeps the journal's order, oldest first, so that an ElementsAre check covers which requests
// survived as well as their sequence.
std::vector<std::string> Paths(const std::vector<HttpRequest>& journal) {
  std::vector<std::string> paths;
  for (const auto& request : journal) paths.push_back(request.path);
  return paths;
}

class BodyCapTest : public EmulatorTest {
 protected:
  // The lowered cap lets bodies of 1000 and 1001 bytes test the two sides of the limit.
  BodyCapTest() : EmulatorTest(TestOptions([](Options& o) { o.max_body_bytes = 1000; })) {}

  // Posts the body as a single chunk, with no Content-Length that could reveal its size
  // beforehand. "Connection: close" lets Receive end when the server closes, rather than after its
  // ten quiet seconds.
  Answer Chunked(const std::string& body) {
    RawConnection connection(emulator_.ServiceUrl());
    // A chunk announces its size in hexadecimal: 1000 bytes become "3e8" and 1001 become "3e9".
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    connection.Send(std::string("POST ") + kCreate +
                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                    "X-Kassa-Auth-Token: " +
                    token_ +
                    "\r\n"
                    "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" +
                    size + "\r\n" + body + "\r\n0\r\n\r\n");
    return ParseRawAnswer(connection.Receive());
  }
};

TEST_F(BodyCapTest, BodyAboveTheCapIsRefusedWithLengthOrChunkedAndReachesNoParty) {
  const std::string at_cap(1000, 'x'), above_cap(1001, 'x');
  EXPECT_EQ(service_->Post(kCreate, at_cap, Auth()).status,
            400);  // not JSON, but read and judged by the service
  ASSERT_EQ(emulator_.Journal().size(), 1u);
  EXPECT_EQ(emulator_.Journal()[0].body.size(), 1000u);
  // Emptied so that the single entry expected below can come only from the three posts that
  // follow: both oversized ones must leave no trace.
  emulator_.ClearJournal();

  EXPECT_EQ(service_->Post(kCreate, above_cap, Auth()).status, 413);
  EXPECT_EQ(Chunked(above_cap).status, 413);
  EXPECT_EQ(Chunked(at_cap).status, 400);
  ASSERT_EQ(emulator_.Journal().size(), 1u);
  EXPECT_EQ(emulator_.Journal()[0].body, at_cap);
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
}

TEST_F(EmulatorTest, MultipartBodyIsRefusedAsUnsupported) {
  httplib::MultipartFormDataItems items = {{"file", "content", "a.txt", "text/plain"}};
  // Sent through raw() because Client::Post labels whatever it sends as application/json.
  EXPECT_EQ(ToAnswer(service_->raw().Post(kCreate, Auth(), items)).status, 415);
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
}

class JournalBoundTest : public EmulatorTest {
 protected:
  JournalBoundTest()
      : EmulatorTest(TestOptions([](Options& o) {
          // The two limits are reached separately: four GETs without bodies overflow the count of
          // 3, while three posts of 1000 bytes respect the count and overflow the bytes.
          o.journal_capacity = 3;
          o.journal_max_bytes = 2800;
        })) {}
};

TEST_F(JournalBoundTest, KeepsOnlyTheNewestRequestsWithinItsCountAndBytes) {
  // These requests carry no token and their answers are ignored; the journal records them
  // regardless.
  for (const char* path : {"/a", "/b", "/c", "/d"}) service_->Get(path);
  EXPECT_THAT(Paths(emulator_.Journal()), ElementsAre("/b", "/c", "/d"));

  // Three bodies of 1000 bytes do not fit in 2800 bytes; two do.
  for (const char* path : {"/e", "/f", "/g"}) service_->Post(path, std::string(1000, 'x'));
  EXPECT_THAT(Paths(emulator_.Journal()), ElementsAre("/f", "/g"));
  EXPECT_THAT(Paths(emulator_.Journal(Role::kService)), ElementsAre("/f", "/g"));
}

class HostileBytesTest : public EmulatorTest {
 protected:
  // The control endpoint is needed because it hands out the journal as JSON text, which must be
  // valid UTF-8 whatever bytes the clients sent.
  HostileBytesTest() : EmulatorTest(TestOptions([](Options& o) { o.control_enabled = true; })) {}
};

TEST_F(HostileBytesTest, InvalidUtf8InABodyHeaderOrPathLeavesEveryAnswerWellFormed) {
  // 0xC3 opens a two-byte sequence, but 0x28, an opening parenthesis, cannot continue it. Only the
  // first byte is invalid, so the expected text below has U+FFFD in its place and keeps the
  // parenthesis.
  const std::string body = "{\"note\": \"\xC3\x28\"}";
  RawConnection connection(emulator_.ServiceUrl());
  // The header value is split after \xFF because a hex escape would otherwise swallow the
  // following "b" as another digit.
  connection.Send(
      "POST /api/v1/cash-transaction/create-new/ HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "X-Kassa-Auth-Token: " +
      token_ +
      "\r\nX-Note: a\xFF"
      "b\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  EXPECT_EQ(ParseRawAnswer(connection.Receive()).status, 400);
  // The service names the unknown id in its answer.
  EXPECT_EQ(ServiceGet("/api/v1/receipt/status/%FF%FE/").status, 404);

  Client control(emulator_.ControlUrl());
  const Answer journal = control.Get("/control/journal?role=service");
  ASSERT_EQ(journal.status, 200) << journal.body;
  const Json entries = journal.json();
  ASSERT_EQ(entries.size(), 2u) << journal.body;
  EXPECT_EQ(entries[0]["body"], "{\"note\": \"\xEF\xBF\xBD(\"}");
  EXPECT_THAT(entries[0]["headers"], ::testing::Contains(Json::array({"X-Note",
                                                                      "a\xEF\xBF\xBD"
                                                                      "b"})));
  // The path is journaled percent-decoded, and %FF and %FE each become a U+FFFD of their own.
  EXPECT_EQ(entries[1]["path"], "/api/v1/receipt/status/\xEF\xBF\xBD\xEF\xBF\xBD/");
  // The journal itself keeps the bytes as they came.
  EXPECT_EQ(emulator_.Journal()[0].body, body);
}

TEST_F(HostileBytesTest, TokensAreMintedForAPostWithoutBodyOrLength) {
  RawConnection connection(emulator_.ControlUrl());
  connection.Send("POST /control/tokens HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  const Answer minted = ParseRawAnswer(connection.Receive());
  ASSERT_EQ(minted.status, 200) << minted.body;
  // Minting another token does not revoke the one the fixture already holds.
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
  const httplib::Headers auth = {{"X-Kassa-Auth-Token", minted.json()["kassaToken"]}};
  EXPECT_EQ(service_->Get(kShiftList, auth).status, 200);
  EXPECT_EQ(Client(emulator_.ControlUrl()).Get("/control/state").json()["integration_active"], true);
}

TEST_F(EmulatorTest, ClientsThatSendHalfARequestAndWaitDoNotStarveTheOthers) {
  // The vector keeps all 24 sockets open until the test ends. Its growth moves the connections,
  // and the move constructor leaves -1 behind, so destroying the old elements closes nothing.
  std::vector<RawConnection> stalled;
  for (int i = 0; i < 24; ++i) {
    stalled.emplace_back(emulator_.ServiceUrl());
    ASSERT_TRUE(stalled.back().connected());
    stalled.back().Send("GET /api/v1/shift/get-sh");
  }
  // Longer than any real exchange on loopback, far shorter than the stalled clients can hold a
  // worker each.
  service_->raw().set_read_timeout(std::chrono::seconds(4));
  EXPECT_EQ(ServiceGet(kShiftList).status, 200);
}

}  // namespace
}  // namespace quorvel::emulator::testing
