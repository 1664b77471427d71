// quorin-harness: the back end without a window, for end-to-end tests. It runs the product's
// setup step with the headless application handle and the in-memory keychain, with the
// application data directory resolved from the environment (XDG_DATA_HOME, HOME), and then
// speaks the JSON-lines protocol of request_loop.h on standard input and output.
//
// Options: --gateway URL (the gateway base URL), --api-token T, --session-token T and
// --account-snapshot TEXT (seed the in-memory keychain), --clock-offset-minutes N (the account
// service's clocks run N minutes ahead, or behind when negative). A URL the product opens is written as
// {"opened":URL}. At the end of input, after the last answer, one line
// {"keychain":{"apiToken":T,"sessionToken":T,"accountSnapshot":T}} (null for a missing entry)
// shows what the in-memory keychain holds; the product itself never prints a secret.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/deep_link_facility.h"
#include "lib/exit_hook.h"
#include "lib/setup_hook.h"
#include "line_writer.h"
#include "quorin/build_settings.h"
#include "request_loop.h"
#include "secrets/memory_keychain.h"
#include "secrets/secret_store.h"
#include "shifted_env.h"

namespace {

struct Options {
  std::string gateway = quorin::build_settings::kGatewayBaseUrl;
  std::optional<std::string> api_token;
  std::optional<std::string> session_token;
  std::optional<std::string> account_snapshot;
  std::chrono::minutes clock_offset{0};
};

std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
    if (flag == "--gateway") {
      options.gateway = value;
    } else if (flag == "--api-token") {
      options.api_token = value;
    } else if (flag == "--session-token") {
      options.session_token = value;
    } else if (flag == "--account-snapshot") {
      options.account_snapshot = value;
    } else if (flag == "--clock-offset-minutes") {
      int minutes = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), minutes);
      if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
      options.clock_offset = std::chrono::minutes(minutes);
    } else {
      return std::nullopt;
    }
  }
  return options;
}

quorin::OrderedJson raw_entry(const quorin::MemoryKeychain& keychain,
                              const quorin::KeychainEntry& entry) {
  const auto value = keychain.raw(entry);
  return value ? quorin::OrderedJson(*value) : quorin::OrderedJson(nullptr);
}

void write_keychain_line(const quorin::MemoryKeychain& keychain, quorin::harness::LineWriter& out) {
  quorin::OrderedJson entries = quorin::OrderedJson::object();
  entries["apiToken"] = raw_entry(keychain, quorin::quorin_token_entry());
  entries["sessionToken"] = raw_entry(keychain, quorin::quorin_session_entry());
  entries["accountSnapshot"] = raw_entry(keychain, quorin::quorin_account_snapshot_entry());
  quorin::OrderedJson line = quorin::OrderedJson::object();
  line["keychain"] = std::move(entries);
  out.write(line);
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--gateway URL] [--api-token TOKEN] [--session-token TOKEN] "
                 "[--account-snapshot TEXT] [--clock-offset-minutes N]\n",
                 argv[0]);
    return 2;
  }
  std::ios::sync_with_stdio(false);

  auto keychain = std::make_shared<quorin::MemoryKeychain>();
  if (options->api_token) keychain->put_raw(quorin::quorin_token_entry(), *options->api_token);
  if (options->session_token) {
    keychain->put_raw(quorin::quorin_session_entry(), *options->session_token);
  }
  if (options->account_snapshot) {
    keychain->put_raw(quorin::quorin_account_snapshot_entry(), *options->account_snapshot);
  }

  quorin::harness::LineWriter out;
  quorin::AppHandle app(std::make_shared<quorin::harness::LineEventSink>(out),
                        std::make_shared<quorin::Runtime>(),
                        quorin::PathResolver(quorin::build_settings::kAppIdentifier),
                        std::make_shared<quorin::harness::LineOpener>(out));
  app.manage(std::make_shared<quorin::DeepLinkFacility>());

  std::shared_ptr<const quorin::Env> clock = quorin::system_env();
  if (options->clock_offset != std::chrono::minutes(0)) {
    clock = std::make_shared<quorin::harness::ShiftedEnv>(options->clock_offset);
  }
  const auto setup = quorin::setup_hook(app, {options->gateway, keychain, clock});
  if (!setup) {
    quorin::OrderedJson line = quorin::OrderedJson::object();
    line["setupError"] = setup.error();
    out.write(line);
    std::_Exit(1);
  }

  quorin::harness::serve_requests(app, std::cin, out);
  write_keychain_line(*keychain, out);
  std::fflush(stdout);
  quorin::exit_hook(app);
  // The watcher's threads may still be running; they end with the process.
  std::_Exit(0);
}
