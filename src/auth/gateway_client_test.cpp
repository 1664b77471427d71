/*
 * Runs GatewayClient against a FakeGateway that answers with scripted responses and records what
 * it received, checking the three outcomes of send: a response of any status, a transport failure
 * before the head, and a body-read failure after it. The tests check the exact bytes sent (compact
 * JSON with sorted keys, and which headers appear), the header trimming and lossy body of answers,
 * the size limit and BodyReading. They also check the messages of format_gateway_error. Each test
 * builds its own gateway, and client_for builds a fresh client for each request.
 */
#include "auth/gateway_client.h"

#include <gtest/gtest.h>

#include "support/fake_gateway.h"

namespace quorin {
namespace {

using test_support::FakeGateway;
using test_support::ScriptedResponse;

// Uses EXPECT_TRUE because gtest's ASSERT macros only work in functions returning void; the
// time-out tests pass 1 second instead of the default ten, so a stall ends the request quickly.
GatewayClient client_for(const FakeGateway& gateway, uint64_t timeout_seconds = 10) {
  auto client = GatewayClient::create(gateway.base_url(), timeout_seconds);
  EXPECT_TRUE(client) << client.error();
  return std::move(*client);
}

TEST(GatewayClient, PostsCompactBodyWithSortedKeysAndBearer) {
  FakeGateway gateway;
  gateway.on("POST", "/v1/vision/analyze", ScriptedResponse::json(200, R"({"ok":true})"));
  // Aggregate order is method, path, bearer_token, body; body_reading keeps its default kAlways,
  // so the whole answer is read.
  GatewayRequest request{HttpMethod::kPost, "/v1/vision/analyze", "quorin_secret_token", {}};
  request.body = GatewayJsonBody{};
  // Added out of order on purpose: the body goes out in ascending byte order.
  (*request.body)["mimeType"] = "image/png";
  (*request.body)["contentText"] = "line \"one\"\nzwei \xC3\xA4";
  (*request.body)["imageBase64"] = "AAAA";
  (*request.body)["Zeta"] = "upper case sorts first";

  auto response = client_for(gateway).send(request);
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");

  const auto received = gateway.requests_to("POST", "/v1/vision/analyze");
  ASSERT_EQ(received.size(), 1u);
  // The map orders keys by bytes, so "Zeta" with its upper-case first letter goes before the
  // lower-case keys; the quote and line break inside contentText are escaped as \" and \n, while
  // the non-ASCII bytes go out unescaped.
  EXPECT_EQ(received[0].body,
            R"({"Zeta":"upper case sorts first","contentText":"line \"one\"\nzwei )"
            "\xC3\xA4"
            R"(","imageBase64":"AAAA","mimeType":"image/png"})");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer quorin_secret_token");
  // The client keeps no cookies, so no Cookie header may appear even on an authenticated POST.
  EXPECT_FALSE(received[0].has_header("Cookie"));
}

TEST(GatewayClient, GetWithoutCredentialSendsNoAuthorizationAndNoContentType) {
  FakeGateway gateway;
  gateway.on("GET", "/v1/auth/providers", ScriptedResponse::json(200, "{}"));
  // No token and no body: neither Authorization nor Content-Type may be sent, and the recorded
  // body must be empty.
  auto response = client_for(gateway).send({HttpMethod::kGet, "/v1/auth/providers", {}, {}});
  ASSERT_TRUE(response) << response.error().detail;
  const auto received = gateway.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "GET");
  EXPECT_FALSE(received[0].has_header("Authorization"));
  EXPECT_FALSE(received[0].has_header("Content-Type"));
  EXPECT_TRUE(received[0].body.empty());
}

TEST(GatewayClient, PostWithoutBodyNamesNoContentType) {
  FakeGateway gateway;
  gateway.on("POST", "/api/auth/sign-out", ScriptedResponse::json(200, ""));
  // Content-Type follows the presence of a body, not the method: a POST carrying only a bearer
  // token sends none.
  auto response =
      client_for(gateway).send({HttpMethod::kPost, "/api/auth/sign-out", "session", {}});
  ASSERT_TRUE(response) << response.error().detail;
  const auto received = gateway.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(received[0].has_header("Content-Type"));
  EXPECT_EQ(received[0].header("Authorization"), "Bearer session");
  EXPECT_TRUE(received[0].body.empty());
}

TEST(GatewayClient, ReadsStatusHeadersAndLossyBodyOfAnyStatus) {
  FakeGateway gateway;
  // The 401 is still a response, not a failure; its \xFF byte exercises the lossy UTF-8 conversion
  // and the padded header value exercises trimming.
  gateway.on("POST", "/api/auth/sign-in/email",
             ScriptedResponse::json(401, "{\"error\":\"bad \xFF byte\"}")
                 .with_header("Set-Auth-Token", "  tok  "));
  auto response = client_for(gateway).send({HttpMethod::kPost, "/api/auth/sign-in/email", {}, {}});
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->status, 401);
  EXPECT_FALSE(response->is_success());
  EXPECT_EQ(response->header("set-auth-token"), "tok");
  // The invalid byte comes back as the three bytes of U+FFFD, and format_gateway_error quotes the
  // converted text, not the raw one.
  EXPECT_EQ(response->body, "{\"error\":\"bad \xEF\xBF\xBD byte\"}");
  EXPECT_EQ(format_gateway_error(response->status, response->body),
            "Quorin returned 401: bad \xEF\xBF\xBD byte");
}

TEST(GatewayClient, RedirectIsNotFollowed) {
  FakeGateway gateway;
  gateway.on("GET", "/v1/usage",
             ScriptedResponse::json(302, "").with_header("Location", "/elsewhere"));
  auto response = client_for(gateway).send({HttpMethod::kGet, "/v1/usage", {}, {}});
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->status, 302);
  // A single recorded request shows the Location was not followed; the 302 itself comes back as an
  // ordinary response.
  EXPECT_EQ(gateway.request_count(), 1u);
}

TEST(GatewayClient, ConnectionRefusedIsTransportFailure) {
  // The gateway is destroyed at the end of this block, so its port is expected to have no listener
  // by the time the request connects.
  int port = 0;
  {
    FakeGateway closed;
    port = closed.port();
  }
  auto client = GatewayClient::create("http://127.0.0.1:" + std::to_string(port), 5);
  ASSERT_TRUE(client);
  auto response = client->send({HttpMethod::kGet, "/v1/usage", {}, {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, GatewayFailureKind::kTransport);
  EXPECT_FALSE(response.error().detail.empty());
}

TEST(GatewayClient, SilentServerTimesOutAsTransportFailure) {
  FakeGateway gateway;
  gateway.on("GET", "/v1/usage", ScriptedResponse::never_answer());
  auto response = client_for(gateway, 1).send({HttpMethod::kGet, "/v1/usage", {}, {}});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, GatewayFailureKind::kTransport);
  // A server that never sends a head fails as kTransport once the one-second time-out passes;
  // searching for "imed out" accepts either capitalisation of the HTTP client's time-out text.
  EXPECT_NE(response.error().detail.find("imed out"), std::string::npos) << response.error().detail;
}

TEST(GatewayClient, BodyCutOffOrStalledAfterHeadIsBodyReadFailure) {
  FakeGateway gateway;
  gateway.on("GET", "/closed", ScriptedResponse::close_mid_body(200, std::string(4096, 'x')));
  gateway.on("GET", "/stalled", ScriptedResponse::stall_mid_body(200, std::string(4096, 'x')));
  // A closed connection and a one-second stall both happen after the head arrived, so both must be
  // kBodyRead rather than kTransport.
  for (const char* path : {"/closed", "/stalled"}) {
    auto response = client_for(gateway, 1).send({HttpMethod::kGet, path, {}, {}});
    ASSERT_FALSE(response) << path;
    EXPECT_EQ(response.error().kind, GatewayFailureKind::kBodyRead) << path;
    EXPECT_FALSE(response.error().detail.empty());
  }
}

TEST(GatewayClient, ClientBuildFailuresCarryTheirPrefix) {
  // The largest uint64 time-out makes creation fail, which shows that each factory puts its own
  // prefix before the HTTP client's error text.
  const uint64_t too_long = ~uint64_t{0};
  auto account = create_account_client("http://127.0.0.1:1", too_long);
  ASSERT_FALSE(account);
  EXPECT_TRUE(account.error().starts_with("Could not create Quorin HTTP client: "));
  auto ai = create_ai_client("http://127.0.0.1:1", too_long);
  ASSERT_FALSE(ai);
  EXPECT_TRUE(ai.error().starts_with("Could not create Quorin AI HTTP client: "));
}

TEST(GatewayClient, CredentialWithLineBreakIsNeverSent) {
  FakeGateway gateway;
  gateway.on("GET", "/v1/usage", ScriptedResponse::json(200, "{}"));
  for (const std::string& token :
       std::vector<std::string>{"tok\r\nX-Injected: 1", std::string("tok\0x", 5), "tok\n"}) {
    auto response = client_for(gateway).send({HttpMethod::kGet, "/v1/usage", token, {}});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, GatewayFailureKind::kTransport);
    // The failure detail must not quote the token.
    EXPECT_EQ(response.error().detail.find("tok"), std::string::npos);
  }
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST(GatewayClient, LargeBodiesTravelWhole) {
  FakeGateway gateway;
  // 6 MiB of payload is echoed back; the echoed JSON is 6 MiB plus 18 bytes of wrapping, well
  // under the 16 MiB limit, so it must arrive whole in both directions.
  const std::string big(6 << 20, 'b');
  gateway.on("POST", "/echo", [](const test_support::RecordedRequest& request) {
    return ScriptedResponse::json(200, request.body);
  });
  GatewayRequest request{HttpMethod::kPost, "/echo", {}, GatewayJsonBody{{"imageBase64", big}}};
  auto response = client_for(gateway).send(request);
  ASSERT_TRUE(response) << response.error().detail;
  EXPECT_EQ(response->body, R"({"imageBase64":")" + big + R"("})");
}

TEST(GatewayClient, HeaderValuesLoseOnlyTheSpacesAndTabsAroundThem) {
  FakeGateway gateway;
  // Only spaces and tabs at either end are removed: vertical tab, form feed and DEL stay, inner
  // spaces stay, and a value of blanks alone becomes empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {" \t tok \t ", "tok"}, {"a b", "a b"},         {"tok\v", "tok\v"},
      {"\vtok\f", "\vtok\f"}, {"\f \x7F", "\f \x7F"}, {" \t ", ""},
  };
  for (const auto& [sent, read] : cases) {
    gateway.on("GET", "/h", ScriptedResponse::json(200, "{}").with_header("X-Value", sent));
    auto response = client_for(gateway).send({HttpMethod::kGet, "/h", {}, {}});
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->header("x-value"), read) << sent;
  }
}

TEST(GatewayClient, BodyThatIsNotWantedIsNotWaitedFor) {
  FakeGateway gateway;
  gateway.on(
      "POST", "/ok",
      ScriptedResponse::stall_mid_body(200, std::string(4096, 'x')).with_header("X-Seen", "yes"));
  gateway.on("POST", "/failed", ScriptedResponse::stall_mid_body(500, std::string(4096, 'x')));
  gateway.on("POST", "/told", ScriptedResponse::json(400, R"({"error":"Bad email"})"));
  // With a one-second time-out, a client that waited for the stalled bodies would fail.
  for (const BodyReading reading : {BodyReading::kNever, BodyReading::kOnlyOnFailure}) {
    // For a 200, both kNever and kOnlyOnFailure end at the head: the status and headers arrive and
    // the stalled body is never waited for.
    auto response = client_for(gateway, 1).send({HttpMethod::kPost, "/ok", {}, {}, reading});
    ASSERT_TRUE(response) << response.error().detail;
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->header("x-seen"), "yes");
    EXPECT_TRUE(response->body.empty());
  }
  auto never =
      client_for(gateway, 1).send({HttpMethod::kPost, "/failed", {}, {}, BodyReading::kNever});
  ASSERT_TRUE(never) << never.error().detail;
  EXPECT_EQ(never->status, 500);

  // A failed status is read when the flow needs its body.
  auto failed = client_for(gateway, 1)
                    .send({HttpMethod::kPost, "/failed", {}, {}, BodyReading::kOnlyOnFailure});
  // kOnlyOnFailure does read the stalled 500 body, so the one-second time-out fails it as
  // kBodyRead, still carrying the head's status.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, GatewayFailureKind::kBodyRead);
  EXPECT_EQ(failed.error().status, 500);
  auto told =
      client_for(gateway).send({HttpMethod::kPost, "/told", {}, {}, BodyReading::kOnlyOnFailure});
  ASSERT_TRUE(told) << told.error().detail;
  EXPECT_EQ(told->body, R"({"error":"Bad email"})");
}

TEST(GatewayClient, AnswersBeyondTheSizeLimitAreRefused) {
  // The limit is 16 << 20 = 16,777,216 bytes; exactly that many are accepted and one more is
  // refused.
  constexpr size_t kLimit = kGatewayResponseLimit;
  const std::string piece(64 << 10, 'c');
  struct Case {
    std::string path;
    ScriptedResponse response;
    bool accepted;
  };
  // Chunked answers announce no length, so the client can only count bytes as they arrive; the 3
  // << 30 = 3 GiB cases must be cut off once the count passes the limit, long before their end.
  const std::vector<Case> cases = {
      {"/announced-at-limit", ScriptedResponse::text(200, std::string(kLimit, 'a'), "text/plain"),
       true},
      // Refused on the head: nothing of the body is ever sent, so waiting would time out.
      {"/announced-over", ScriptedResponse::head_only(200, kLimit + 1), false},
      {"/announced-huge-error", ScriptedResponse::head_only(502, size_t{3} << 30), false},
      {"/chunked-at-limit", ScriptedResponse::chunked(200, piece, kLimit), true},
      {"/chunked-over", ScriptedResponse::chunked(200, piece, kLimit + 1), false},
      {"/chunked-endless", ScriptedResponse::chunked(200, piece, size_t{3} << 30), false},
  };
  FakeGateway gateway;
  for (const auto& c : cases) gateway.on("GET", c.path, c.response);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Twenty seconds leave room to transfer 16 MiB; every refusal has to come from the limit, not
    // from the time-out.
    auto response = client_for(gateway, 20).send({HttpMethod::kGet, c.path, {}, {}});
    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().detail;
      EXPECT_EQ(response->body.size(), kLimit);
      continue;
    }
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, GatewayFailureKind::kBodyRead);
    // Each refusal carries the status of the head that announced the answer, 200 or 502.
    EXPECT_EQ(response.error().status, c.response.status);
    EXPECT_EQ(response.error().detail, "the response is larger than 16 MiB");
  }
}

struct ErrorCase {
  uint16_t status;
  std::string body;
  std::string expected;
};

// Members are tried in the order error, message, code; a non-string one is skipped, and an empty
// or padded string is quoted as is. Any body that is not exactly one JSON object (array, bare
// string, trailing text, two objects, HTML, empty) gives the short form. Whitespace around the
// object is allowed, and the status is not judged: 100 and 65535 are formatted like any other.
TEST(FormatGatewayError, PicksFirstStringMemberOrShortForm) {
  const std::vector<ErrorCase> cases = {
      {401, R"({"error":"Unauthorized"})", "Quorin returned 401: Unauthorized"},
      {400, R"({"error":{"x":1},"message":"Bad input"})", "Quorin returned 400: Bad input"},
      {409, R"({"code":"USER_EXISTS"})", "Quorin returned 409: USER_EXISTS"},
      {500, R"({"error":5})", "Quorin returned 500."},
      {500, R"({"error":null,"message":7,"code":"C"})", "Quorin returned 500: C"},
      {403, R"({"error":""})", "Quorin returned 403: "},
      {403, R"({"error":"  padded  "})", "Quorin returned 403:   padded  "},
      {502, "<html><body>Bad gateway</body></html>", "Quorin returned 502."},
      {502, "", "Quorin returned 502."},
      {400, R"(["error","x"])", "Quorin returned 400."},
      {400, R"("error")", "Quorin returned 400."},
      {400, R"({"error":"a"} trailing)", "Quorin returned 400."},
      {400, R"({"error":"a"}{"error":"b"})", "Quorin returned 400."},
      {400, " \n {\"message\":\"spaced\"} \n", "Quorin returned 400: spaced"},
      {100, R"({"error":"interim"})", "Quorin returned 100: interim"},
      {65535, "{}", "Quorin returned 65535."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_gateway_error(c.status, c.body), c.expected) << c.body;
  }
}

TEST(FormatGatewayError, SurvivesHostileBodies) {
  std::string deep(100000, '[');
  // 100000 unclosed brackets must still give the short form, not an error or a crash.
  EXPECT_EQ(format_gateway_error(500, deep), "Quorin returned 500.");
  std::string huge = R"({"error":")" + std::string(1 << 20, 'e') + R"("})";
  // A 1 MiB message is quoted whole: the result is the 21-character prefix plus 1,048,576 bytes.
  EXPECT_EQ(format_gateway_error(500, huge).size(),
            std::string("Quorin returned 500: ").size() + (1 << 20));
  // Two NUL bytes are not JSON, so the short form.
  EXPECT_EQ(format_gateway_error(500, std::string("\0\0", 2)), "Quorin returned 500.");
}

}  // namespace
}  // namespace quorin
