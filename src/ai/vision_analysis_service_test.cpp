/*
 * Exercises VisionAnalysisService::analyze_screenshot against a FakeGateway. The gateway scripts
 * the answers to POST /v1/vision/analyze and records every request, so tests can check what was
 * sent and whether anything was sent at all. Before each test the fixture stores a token in an
 * in-memory keychain. It writes image bytes into a temporary directory and builds a fresh service
 * for each call, with a chosen vision timeout. The tests walk the order of checks: token, image
 * type, file, request, status, then answer parsing. They also cover size limits, error messages
 * and running the call on a Runtime.
 */
#include "ai/vision_analysis_service.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base64.h"
#include "core/json.h"
#include "secrets/memory_keychain.h"
#include "support/fake_gateway.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

using test_support::FakeGateway;
using test_support::ScriptedResponse;

// Stored before every test. Later checks compare the Authorization header to it and make sure no
// error message contains it.
constexpr char kToken[] = "quorin_test_token_0123456789";
constexpr char kAnalyzePath[] = "/v1/vision/analyze";
// The smallest answer the tests treat as valid. The malformed-answer cases show that title,
// summary and tags are required, so dropping any of them fails the parse.
constexpr char kMinimalAnswer[] = R"({"title":"T","summary":"S","tags":["a"]})";

class VisionAnalysisTest : public ::testing::Test {
 protected:
  // An ASSERT in SetUp stops the test if the token cannot be stored, so every test using `secrets`
  // starts signed in.
  void SetUp() override { ASSERT_TRUE(secrets.set_quorin_api_token(kToken)); }

  // Writes the bytes in binary mode. The unnamed ofstream is closed at the end of its full
  // expression, so the file is complete before the path is returned.
  std::filesystem::path write_image(const std::string& name, const std::string& bytes) {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Only id, mime_type and content_text are set. The service checks mime_type before it falls back
  // to the file extension.
  static MemoryObjectRecord record(std::string mime_type, std::string content_text = "text") {
    MemoryObjectRecord r;
    r.id = "object-1";
    r.mime_type = std::move(mime_type);
    r.content_text = std::move(content_text);
    return r;
  }

  // The first option is the vision timeout in seconds. Timeout tests pass 1 so that a gateway that
  // never answers, or stalls, fails quickly. The second option stays at 10.
  VisionAnalysisService service(uint64_t vision_seconds = 10) const {
    return VisionAnalysisService(gateway.base_url(), secrets, {vision_seconds, 10});
  }

  test_support::TempDir dir;
  FakeGateway gateway;
  // Shared by pointer with `secrets`, so the token SetUp writes is seen by every service the
  // fixture builds.
  std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
  SecretStore secrets{keychain};
};

// The answer repeats a tag, holds an empty tag, pads a string with spaces and adds an unknown
// nested key. All of these come back as sent, and the unknown key is ignored rather than refused.
TEST_F(VisionAnalysisTest, SendsImageTextAndTypeAndReadsTheWholeAnswer) {
  gateway.on("POST", kAnalyzePath, ScriptedResponse::json(200, R"({
    "title":"Receipt","summary":"A receipt","tags":["shop","shop",""],
    "detectedObjects":["paper"],"visualContext":" white ","contentType":"document",
    "model":"m-1","tokensInput":4294967295,"tokensOutput":0,"estimatedCostUsd":2,
    "somethingNew":{"nested":[1,2]}})"));
  const std::string bytes = "\x89PNG\r\n\x1a\n\x00\xff binary";
  // A .heic file name with an "image/png" record shows that the record's type wins over the
  // extension.
  const auto path = write_image("shot.heic", bytes);

  // Content text with non-ASCII bytes goes into contentText byte for byte, as the body check below
  // shows.
  auto result = service().analyze_screenshot(path, record("image/png", "Total 12,00 \xE2\x82\xAC"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->title, "Receipt");
  EXPECT_EQ(result->tags, (std::vector<std::string>{"shop", "shop", ""}));
  EXPECT_EQ(result->detected_objects, std::vector<std::string>{"paper"});
  EXPECT_EQ(result->visual_context, " white ");
  EXPECT_EQ(result->content_type, "document");
  EXPECT_EQ(result->model, "m-1");
  // 4294967295 is 2^32 - 1, the largest accepted count; the malformed cases show that 4294967296
  // is refused.
  EXPECT_EQ(result->tokens_input, 4294967295u);
  EXPECT_EQ(result->tokens_output, 0u);
  EXPECT_EQ(result->estimated_cost_usd, 2.0);

  const auto sent = gateway.requests_to("POST", kAnalyzePath);
  // Exactly one recorded request means the service made no retry.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  // Compared as one exact string, so key order (contentText, imageBase64, mimeType), the absence
  // of spaces and the base64 of the full file contents are all fixed.
  EXPECT_EQ(sent[0].body, R"({"contentText":"Total 12,00 )"
                          "\xE2\x82\xAC"
                          R"(","imageBase64":")" +
                              base64_encode(bytes) + R"(","mimeType":"image/png"})");
}

TEST_F(VisionAnalysisTest, MimeTypeComesFromTheRecordThenTheExtension) {
  gateway.on("POST", kAnalyzePath, ScriptedResponse::json(200, kMinimalAnswer));
  struct Case {
    std::string file_name;
    std::string record_mime;
    std::string sent_mime;  // empty: refused with this record type
  };
  // Supported record types pass with their subtype lower-cased ("image/GIF" becomes "image/gif").
  // An empty or "application/octet-stream" record type falls back to the extension after the last
  // dot, in any case ("a.b.WebP" gives image/webp). "IMAGE/PNG", HEIC, TIFF, a bare ".png", a
  // trailing dot and "dir.png.d" are all refused. The message quotes the record's type as given,
  // even when empty.
  const std::vector<Case> cases = {
      {"shot.heic", "image/png", "image/png"},
      {"Shot.JPG", "application/octet-stream", "image/jpeg"},
      {"a.b.WebP", "", "image/webp"},
      {"anim.gif", "image/GIF", "image/gif"},
      {"IMG_1.HEIC", "image/heic", ""},
      {"noextension", "IMAGE/PNG", ""},
      {".png", "", ""},
      {"trailing.", "", ""},
      {"scan.tiff", "image/tiff", ""},
      {"odd.p\xFFng", "", ""},
      {"dir.png.d", "", ""},
  };
  for (const auto& c : cases) {
    const auto path = write_image(c.file_name, "bytes");
    // Counted per case because earlier cases did send requests. An unchanged count proves that a
    // refusal sent nothing.
    const size_t before = gateway.request_count();
    auto result = service().analyze_screenshot(path, record(c.record_mime));
    if (c.sent_mime.empty()) {
      ASSERT_FALSE(result) << c.file_name;
      EXPECT_EQ(result.error(),
                "Quorin AI vision does not support " + c.record_mime + " images yet.");
      EXPECT_EQ(gateway.request_count(), before);
    } else {
      ASSERT_TRUE(result) << c.file_name << ": " << result.error();
      // back() is the request made by this case, since each success adds exactly one.
      auto body = parse_json(gateway.requests().back().body);
      ASSERT_TRUE(body);
      EXPECT_EQ((*body)["mimeType"], c.sent_mime) << c.file_name;
    }
  }
}

TEST_F(VisionAnalysisTest, UnsupportedTypeIsRefusedBeforeTheFileIsRead) {
  // The file does not exist, yet the error is about the type, so the type check runs before any
  // file access.
  auto result = service().analyze_screenshot(dir / "missing.heic", record("image/heic"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Quorin AI vision does not support image/heic images yet.");
}

TEST_F(VisionAnalysisTest, EmptyMissingAndUnreadableFilesFailWithoutARequest) {
  // An empty file is refused with its own message instead of sending an empty image.
  const auto empty = write_image("empty.png", "");
  EXPECT_EQ(service().analyze_screenshot(empty, record("image/png")).error(),
            "Image at " + empty.string() + " is empty and cannot be analyzed.");

  const auto missing = dir / "gone.png";
  auto result = service().analyze_screenshot(missing, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not read image at " + missing.string() +
                                         " for vision analysis: "))
      << result.error();

  const auto folder = dir / "folder.png";
  std::filesystem::create_directory(folder);
  // A directory with a .png name gets past the type check and fails only when it is read.
  result = service().analyze_screenshot(folder, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not read image at ")) << result.error();

  // The file name holds a byte that is not valid UTF-8. The message must show it replaced by the
  // three-byte sequence expected below, so the error text stays valid UTF-8.
  const std::filesystem::path odd = dir / "bad\xFFname.png";
  result = service().analyze_screenshot(odd, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("bad\xEF\xBF\xBDname.png"), std::string::npos) << result.error();
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(VisionAnalysisTest, AFileOverTheSizeLimitFailsBeforeItIsRead) {
  // Sparse: the size of a huge file without writing its bytes.
  const auto huge = dir / "huge.png";
  std::ofstream(huge).close();
  // 64 * 1024 * 1024 + 1 = 67108865 bytes, one byte over the 64 MiB limit named in the message.
  // resize_file leaves the file sparse, so the limit must come from its size, not from reading it.
  std::filesystem::resize_file(huge, 64ull * 1024 * 1024 + 1);
  EXPECT_EQ(service().analyze_screenshot(huge, record("image/png")).error(),
            "Image at " + huge.string() + " is larger than 64 MiB and cannot be analyzed.");
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(VisionAnalysisTest, EmptyContentTextIsStillSent) {
  gateway.on("POST", kAnalyzePath, ScriptedResponse::json(200, kMinimalAnswer));
  // An empty content text is sent as "" rather than left out of the body.
  ASSERT_TRUE(service().analyze_screenshot(write_image("a.png", "x"), record("image/png", "")));
  auto body = parse_json(gateway.requests().back().body);
  ASSERT_TRUE(body);
  EXPECT_EQ((*body)["contentText"], "");
}

TEST_F(VisionAnalysisTest, WithoutATokenNothingIsLookedAt) {
  SecretStore signed_out(std::make_shared<MemoryKeychain>());
  // Default options are used, and the store holds no token.
  VisionAnalysisService service(gateway.base_url(), signed_out);
  EXPECT_FALSE(service.is_available());
  // A missing file with an unsupported type still gets the not-connected message, so the token is
  // checked before the type and the file.
  auto result = service.analyze_screenshot(dir / "missing.heic", record("image/heic"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Quorin AI is not connected. Sign in to analyze images.");
  EXPECT_EQ(gateway.request_count(), 0u);
}

TEST_F(VisionAnalysisTest, UnreadableKeychainMeansNotAvailable) {
  auto failing = std::make_shared<MemoryKeychain>();
  // Every read of the "quorin_api_token" entry fails with "locked". The expectations below show
  // this is treated like having no token.
  failing->fail_operation(MemoryKeychain::Operation::kRead, "quorin_api_token", "locked");
  VisionAnalysisService service(gateway.base_url(), SecretStore(failing));
  EXPECT_FALSE(service.is_available());
  EXPECT_EQ(service.analyze_screenshot(dir / "a.png", record("image/png")).error(),
            "Quorin AI is not connected. Sign in to analyze images.");
}

TEST_F(VisionAnalysisTest, DefaultedAndOptionalMembers) {
  // Only title, summary and tags are given, plus a null tokensInput. A null counts as absent,
  // contentType defaults to "unknown", and the other strings default to empty.
  gateway.on("POST", kAnalyzePath,
             ScriptedResponse::json(200, R"({"title":"","summary":"","tags":[],
               "tokensInput":null})"));
  auto result = service().analyze_screenshot(write_image("a.png", "x"), record("image/png"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->detected_objects.empty());
  EXPECT_EQ(result->visual_context, "");
  EXPECT_EQ(result->content_type, "unknown");
  EXPECT_EQ(result->model, "");
  EXPECT_EQ(result->tokens_input, std::nullopt);
  EXPECT_EQ(result->tokens_output, std::nullopt);
  EXPECT_EQ(result->estimated_cost_usd, std::nullopt);
}

TEST_F(VisionAnalysisTest, MalformedSuccessAnswersGiveTheParseMessage) {
  // Each pair is a success body and a text its error must contain. The empty needle matches any
  // message, so the last two cases check only the prefix. Duplicate keys, a top-level array,
  // trailing text, wrong types and a null for a non-optional member are all refused. A null
  // contentType is refused even though a missing one defaults to "unknown".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"title":"T","summary":"S"})", "missing field `tags`"},
      {R"({"title":null,"summary":"S","tags":[]})", "title"},
      {R"({"title":"T","summary":"S","tags":[1]})", "tags"},
      {R"({"title":"T","summary":"S","tags":[],"detectedObjects":null})", "detectedObjects"},
      {R"({"title":"T","summary":"S","tags":[],"contentType":null})", "contentType"},
      {R"({"title":"T","summary":"S","tags":[],"model":5})", "model"},
      {R"({"title":"T","summary":"S","tags":[],"tokensInput":-1})", "tokensInput"},
      {R"({"title":"T","summary":"S","tags":[],"tokensInput":1.5})", "tokensInput"},
      {R"({"title":"T","summary":"S","tags":[],"tokensOutput":4294967296})", "tokensOutput"},
      {R"({"title":"T","summary":"S","tags":[],"estimatedCostUsd":"0.1"})", "estimatedCostUsd"},
      {R"({"title":"T","title":"U","summary":"S","tags":[]})", "duplicate field `title`"},
      {R"(["title"])", "struct GatewayVisionResponse"},
      {"", ""},
      {R"({"title":"T","summary":"S","tags":[]} extra)", ""},
  };
  const auto path = write_image("a.png", "x");
  for (const auto& [body, needle] : cases) {
    // Each iteration replaces the scripted answer for the same route.
    gateway.on("POST", kAnalyzePath, ScriptedResponse::json(200, body));
    auto result = service().analyze_screenshot(path, record("image/png"));
    ASSERT_FALSE(result) << body;
    EXPECT_TRUE(result.error().starts_with("Could not parse Quorin AI response: "))
        << result.error();
    EXPECT_NE(result.error().find(needle), std::string::npos) << result.error();
  }
}

TEST_F(VisionAnalysisTest, InvalidUtf8InAnswerIsReplaced) {
  gateway.on("POST", kAnalyzePath,
             ScriptedResponse::json(200, "{\"title\":\"caf\xE9\",\"summary\":\"S\",\"tags\":[]}"));
  auto result = service().analyze_screenshot(write_image("a.png", "x"), record("image/png"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->title, "caf\xEF\xBF\xBD");
}

TEST_F(VisionAnalysisTest, FailedStatusesUseTheGatewayErrorAndNeverTheRecordReader) {
  gateway.on("POST", kAnalyzePath,
             ScriptedResponse::json(413, R"({"error":"Image too large","title":"T",
               "summary":"S","tags":[]})"));
  const auto path = write_image("a.png", "x");
  EXPECT_EQ(service().analyze_screenshot(path, record("image/png")).error(),
            "Quorin returned 413: Image too large");
  // With no JSON error text, the message carries only the status code.
  gateway.on("POST", kAnalyzePath, ScriptedResponse::text(500, "<html>oops</html>", "text/html"));
  EXPECT_EQ(service().analyze_screenshot(path, record("image/png")).error(),
            "Quorin returned 500.");
}

TEST_F(VisionAnalysisTest, TransportBodyAndTimeOutFailuresHaveTheirOwnMessages) {
  const auto path = write_image("a.png", "x");
  // The connection opens but no answer ever comes, so the one-second timeout reports it as a
  // failed request.
  gateway.on("POST", kAnalyzePath, ScriptedResponse::never_answer());
  auto result = service(1).analyze_screenshot(path, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Quorin AI vision request failed: ")) << result.error();

  // A body cut short after a 200 status is a read failure, not a parse failure.
  gateway.on("POST", kAnalyzePath, ScriptedResponse::close_mid_body(200, kMinimalAnswer));
  result = service().analyze_screenshot(path, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not read Quorin AI response: ")) << result.error();

  // A stall inside the body also hits the one-second timeout, but the message blames reading the
  // response.
  gateway.on("POST", kAnalyzePath, ScriptedResponse::stall_mid_body(200, kMinimalAnswer));
  result = service(1).analyze_screenshot(path, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Could not read Quorin AI response: ")) << result.error();

  // An endless answer is cut off at the size limit, not held in memory to the end.
  gateway.on("POST", kAnalyzePath,
             ScriptedResponse::chunked(200, std::string(64 << 10, ' '), size_t{2} << 30));
  EXPECT_EQ(service().analyze_screenshot(path, record("image/png")).error(),
            "Could not read Quorin AI response: the response is larger than 16 MiB");

  // The gateway is destroyed when the lambda returns, so nothing is expected to listen on its
  // port.
  const int closed_port = [] {
    FakeGateway closed;
    return closed.port();
  }();
  // Built with default options against the closed port.
  VisionAnalysisService offline("http://127.0.0.1:" + std::to_string(closed_port), secrets);
  result = offline.analyze_screenshot(path, record("image/png"));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Quorin AI vision request failed: ")) << result.error();
  // The token must not leak into any error text.
  for (const auto& message : {result.error()}) {
    EXPECT_EQ(message.find(kToken), std::string::npos);
  }
}

TEST_F(VisionAnalysisTest, RunsOnTheRuntimeForAWaitingThread) {
  gateway.on("POST", kAnalyzePath, ScriptedResponse::json(200, kMinimalAnswer));
  Runtime runtime(2);
  // Runs the same analysis through the runtime and hands back a value whose get() waits for the
  // result.
  auto pending = run_vision_analysis_for_memory_object(
      runtime, service(), write_image("a.png", "x"), record("image/png"));
  auto result = pending.get();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->title, "T");
}

}  // namespace
}  // namespace quorin
