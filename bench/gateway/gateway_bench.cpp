// Costs of the gateway side, each against a peer in the same run:
// - a cached secret read against a first read that reaches even the cheapest keychain;
// - writing the vision request body against Base64-encoding the same image;
// - a vision round trip to a local gateway against a usage round trip;
// - reading a deep-link delivery (JSON, then every URL through libcurl's parser, then the
//   callback token) against parsing the same payload as plain JSON.

#include <benchmark/benchmark.h>

#include <fstream>

#include "ai/vision_analysis_service.h"
#include "auth/callback_token.h"
#include "auth/gateway_client.h"
#include "core/base64.h"
#include "secrets/memory_keychain.h"
#include "support/fake_gateway.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

// The token written into each benchmark's in-memory keychain before the store is read or the
// gateway is called.
constexpr char kToken[] = "quorin_bench_token_0123456789";

// One store is given the token once, then the same store is read on every iteration, so every read
// after the first works on a store that already holds its slots.
void BM_ApiTokenReadCached(benchmark::State& state) {
  SecretStore store(std::make_shared<MemoryKeychain>());
  (void)store.set_quorin_api_token(kToken);
  // DoNotOptimize keeps the compiler from dropping a read whose result is otherwise unused.
  for (auto _ : state) benchmark::DoNotOptimize(store.read_quorin_api_token());
}
BENCHMARK(BM_ApiTokenReadCached);

// The token is written once into a shared keychain, and every iteration builds a new store on it,
// so each timed read is the store's first.
void BM_ApiTokenReadFirstAccess(benchmark::State& state) {
  auto keychain = std::make_shared<MemoryKeychain>();
  (void)SecretStore(keychain).set_quorin_api_token(kToken);
  for (auto _ : state) {
    SecretStore fresh(keychain);  // slots not loaded: the keychain is asked
    benchmark::DoNotOptimize(fresh.read_quorin_api_token());
  }
}
BENCHMARK(BM_ApiTokenReadFirstAccess);

// The bytes depend only on their index, so the same size always gives the same bytes in every run;
// index 0 gives byte 0.
std::string image_bytes(size_t size) {
  std::string bytes(size, '\0');
  // The cast keeps only the low eight bits of the shifted product.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
  return bytes;
}

void BM_Base64EncodeImage(benchmark::State& state) {
  const std::string bytes = image_bytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(base64_encode(bytes));
  // Bytes are counted as the raw image size, not the longer encoded output.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// 4 << 20 is 4,194,304 bytes.
BENCHMARK(BM_Base64EncodeImage)->Arg(4 << 20);

void BM_VisionBodyText(benchmark::State& state) {
  // The body is built once, before the loop, so only its serialization is timed; the Base64 of a 4
  // MiB image alone is 5,592,408 characters.
  const GatewayJsonBody body{{"contentText", std::string(2000, 't')},
                             {"imageBase64", base64_encode(image_bytes(state.range(0)))},
                             {"mimeType", "image/png"}};
  for (auto _ : state) benchmark::DoNotOptimize(gateway_json_body_text(body));
  // Throughput is counted per raw image byte, as in BM_Base64EncodeImage, so the two rates compare
  // even though the body text is longer.
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VisionBodyText)->Arg(4 << 20);

void BM_UsageRoundTrip(benchmark::State& state) {
  test_support::FakeGateway gateway;
  // Every GET of /v1/usage gets this fixed 200 JSON reply.
  gateway.on("GET", "/v1/usage",
             test_support::ScriptedResponse::json(
                 200, R"({"usage":{"monthlyLimit":50,"usageCount":1,"remaining":49,)"
                      R"("periodStart":0,"periodEnd":1}})"));
  SecretStore secrets(std::make_shared<MemoryKeychain>());
  (void)secrets.set_quorin_api_token(kToken);
  // The service talks to the fake gateway's base URL and takes its token from the store just
  // filled.
  VisionAnalysisService service(gateway.base_url(), secrets);
  for (auto _ : state) {
    auto usage = service.fetch_usage();
    // A failed fetch marks the run as failed with the service's own error text.
    if (!usage) state.SkipWithError(usage.error().c_str());
  }
}
// Real time is reported because the round trip spends its time waiting on the gateway, not
// computing on this thread.
BENCHMARK(BM_UsageRoundTrip)->UseRealTime();

void BM_VisionRoundTrip(benchmark::State& state) {
  test_support::FakeGateway gateway;
  gateway.on(
      "POST", "/v1/vision/analyze",
      test_support::ScriptedResponse::json(200, R"({"title":"T","summary":"S","tags":["a"]})"));
  SecretStore secrets(std::make_shared<MemoryKeychain>());
  (void)secrets.set_quorin_api_token(kToken);
  VisionAnalysisService service(gateway.base_url(), secrets);
  test_support::TempDir dir;
  const auto path = dir / "shot.png";
  // The image is written once before the loop; every iteration passes the same path and record.
  std::ofstream(path, std::ios::binary) << image_bytes(static_cast<size_t>(state.range(0)));
  MemoryObjectRecord record;
  record.mime_type = "image/png";
  record.content_text = "recognised text";
  for (auto _ : state) {
    auto result = service.analyze_screenshot(path, record);
    if (!result) state.SkipWithError(result.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Two image sizes: 65,536 bytes and 4,194,304 bytes.
BENCHMARK(BM_VisionRoundTrip)->Arg(64 << 10)->Arg(4 << 20)->UseRealTime();

// range(0) URLs, each with a token of range(1) bytes.
std::string deep_link_payload(int64_t urls, int64_t token_bytes) {
  std::string payload = "[";
  for (int64_t i = 0; i < urls; ++i) {
    if (i > 0) payload += ',';
    payload += "\"quorin://auth/callback?state=x&token=" +
               std::string(static_cast<size_t>(token_bytes), 'k') + std::to_string(i) + "\"";
  }
  return payload + "]";
}

void BM_DeepLinkDelivery(benchmark::State& state) {
  const std::string payload = deep_link_payload(state.range(0), state.range(1));
  for (auto _ : state) {
    auto urls = parse_deep_link_urls(payload);
    if (!urls) state.SkipWithError("payload refused");
    for (const auto& url : *urls) benchmark::DoNotOptimize(parse_callback_token(url));
  }
  // Throughput is counted over the whole JSON payload, the same measure as the plain-JSON peer.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
// One short URL, 5000 short URLs, and one URL whose token is 65,536 bytes long.
BENCHMARK(BM_DeepLinkDelivery)->Args({1, 32})->Args({5000, 32})->Args({1, 64 << 10});

void BM_DeepLinkPayloadAsPlainJson(benchmark::State& state) {
  const std::string payload = deep_link_payload(state.range(0), state.range(1));
  // The same payload through the JSON parser alone, so the gap to BM_DeepLinkDelivery is the URL
  // and token parsing.
  for (auto _ : state) benchmark::DoNotOptimize(parse_json(payload));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(payload.size()));
}
BENCHMARK(BM_DeepLinkPayloadAsPlainJson)->Args({1, 32})->Args({5000, 32})->Args({1, 64 << 10});

}  // namespace
}  // namespace quorin

BENCHMARK_MAIN();
