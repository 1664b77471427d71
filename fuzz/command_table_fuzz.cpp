// The one command table on arbitrary arguments: every back-end command that runs in the handler
// (with the application state of a scratch data folder) and every shell command that needs no
// display, window or network, called with whatever JSON value the input holds. Each call answers
// at once, exactly once, with JSON text or a message; no body throws (the message that the
// table's edge makes of an exception would mean a body read a value without the argument
// reader).
//
// The first input byte chooses the command, the rest is the JSON text of its arguments (a text
// that does not parse is passed as a JSON string).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "fuzz_check.h"
#include "lib/setup_hook.h"
#include "secrets/memory_keychain.h"
#include "shell/app_handle.h"
#include "shell/command_entry.h"
#include "shell_commands/shell_commands.h"

using namespace quorin;
namespace fs = std::filesystem;

namespace {

// Events are dropped: a sink that kept them would grow with every emission of the run.
class DroppedEvents : public EventSink {
 public:
  void emit(std::string_view, const OrderedJson&) override {}
};

// What a call may not do here: act on the desktop (exit, open or reveal), reach the network,
// start watching or recognising the text of a file the input names.
bool callable(const CommandEntry& entry) {
  if (entry.body == nullptr || entry.runs == CommandRuns::kTask) return false;
  if (entry.needs != CommandNeeds::kNothing && entry.needs != CommandNeeds::kAppState) {
    return false;
  }
  for (const std::string_view left_out :
       {"plugin:process|", "plugin:opener|", "plugin:updater|", "configure_watched_folder",
        "extract_text"}) {
    if (entry.name.starts_with(left_out)) return false;
  }
  return true;
}

struct Table {
  std::optional<AppHandle> app;
  std::vector<const CommandEntry*> entries;
  const CommandEntry* close = nullptr;
};

const Table& table() {
  static const Table* made = [] {
    std::string folder = (fs::temp_directory_path() / "quorin-command-fuzz-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(folder.data()) != nullptr);
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    auto* t = new Table;
    t->app.emplace(std::make_shared<DroppedEvents>(), std::make_shared<Runtime>(2),
                   PathResolver("com.quorin.fuzz"));
    // Nothing listens at the gateway's address: an account call there fails at once.
    const auto setup =
        setup_hook(*t->app, {"http://127.0.0.1:9", std::make_shared<MemoryKeychain>()});
    FUZZ_CHECK(setup.has_value());
    for (const auto& entry : desktop::command_table()) {
      if (callable(entry)) t->entries.push_back(&entry);
      if (entry.name == "plugin:resources|close") t->close = &entry;
    }
    FUZZ_CHECK(t->close != nullptr && t->entries.size() > 40);
    static const std::string kept = folder;
    std::atexit([] { fs::remove_all(kept); });
    return t;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Table& t = table();
  const CommandEntry& entry = *t.entries[data[0] % t.entries.size()];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parsed = parse_ordered_json(text);
  OrderedJson args = parsed ? std::move(*parsed) : OrderedJson(std::string(text));

  int answers = 0;
  std::optional<Result<JsonText>> answer;
  const CommandContext context{*t.app, entry.name, *entry.area, "", nullptr, nullptr};
  run_command_entry(entry, context, std::move(args), [&](Result<JsonText> result) {
    ++answers;
    answer = std::move(result);
  });
  FUZZ_CHECK(answers == 1);
  if (!*answer) {
    FUZZ_CHECK(!answer->error().empty());
    FUZZ_CHECK(!answer->error().starts_with("Command " + std::string(entry.name) + " failed"));
    return 0;
  }
  auto result = parse_ordered_json((*answer)->str());
  FUZZ_CHECK(result.has_value());
  // An image made is closed again, so that the run's images do not pile up.
  if (entry.name.starts_with("plugin:image|") && result->is_number_unsigned()) {
    OrderedJson close = OrderedJson::object();
    close["rid"] = *result;
    FUZZ_CHECK(answer_now(*t.close, *t.app, close).has_value());
  }
  return 0;
}
