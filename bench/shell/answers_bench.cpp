// Large command answers in a real web view (run it under scripts/test-session.sh), each figure
// for answers as text (the script message's reply) beside answers as bytes (the web extension),
// in the same run:
// - `get_memory_object` answers of 64 KB, 1 MiB and 4 MiB (an object whose recognised text has
//   that size) and a 2,000-object `list_memory_objects`, against JSON.parse of the same text in
//   the page;
// - smaller answers, 1 to 32 KB, to see where bytes start to pay;
// - 2,000 answers of 64 KB asked at once, as text and as bytes (at most kMaxByteAnswersHeld
//   of them with the web process at a time);
// - a small command's round trip against an empty evaluate_javascript round trip;
// - the resident size of the program and of the web process after 1,000 and after 10,000
//   answers of 64 KB.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "commands/invoke_handler.h"
#include "desktop/desktop_test_support.h"
#include "evaluate_round_trips.h"
#include "gtk_shell/byte_answers.h"
#include "process_figures.h"
#include "sqlite/quorin_database.h"

namespace {

using namespace quorin;
using namespace quorin::bench;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;
namespace fs = std::filesystem;

constexpr char kIndex[] = R"(<!doctype html><html><body><h1>bench</h1></body></html>)";
constexpr size_t kListed = 2000;

// Recognised text of about `size` bytes: words and digits, as a page of a screenshot reads.
std::string text_of_size(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += fmt::format("word{} line {}\n", i, i % 97);
  text.resize(size);
  return text;
}

struct Stored {
  std::vector<std::string> ids;  // one object per size asked for
  std::string collection;        // kListed objects of about 1 KB of text each
};

// Stored before the shell starts. The folder goes afterwards, so no watcher runs over it and the
// stored text stays as written.
Stored store_objects(const std::vector<size_t>& sizes) {
  const fs::path folder = fs::path(g_get_home_dir()) / "bench-shots";
  fs::create_directories(folder);
  auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  if (!database) throw std::runtime_error(database.error());
  if (!database->configure_watched_folder(folder.string())) throw std::runtime_error("folder");
  int made = 0;
  const auto store = [&](size_t size) {
    const fs::path file = folder / fmt::format("shot-{}.png", made++);
    std::ofstream(file) << "png " << made;
    const FileMetadata metadata{fs::file_size(file), std::chrono::system_clock::now()};
    auto stored = database->persist_watched_file(file, metadata);
    if (!stored || !*stored) throw std::runtime_error("persist");
    const std::string id = (*stored)->record.id;
    auto written = database->persist_ocr_segments(id, {}, text_of_size(size));
    if (!written) throw std::runtime_error(written.error());
    return id;
  };
  Stored out;
  for (const size_t size : sizes) out.ids.push_back(store(size));
  std::vector<std::string> listed;
  for (size_t i = 0; i < kListed; ++i) listed.push_back(store(1024));
  auto collection = database->create_collection("listed");
  if (!collection) throw std::runtime_error(collection.error());
  out.collection = collection->id;
  if (auto added = database->add_memory_objects_to_collection(out.collection, listed); !added) {
    throw std::runtime_error(added.error());
  }
  fs::remove_all(folder);
  return out;
}

// The page's clock ticks in whole milliseconds: every side times batches of sequential calls.
struct Timing {
  double bytes = 0;                          // of the answer's JSON text
  double text = 0, as_bytes = 0, parse = 0;  // ms per call, medians of the rounds
};

// Rounds of: `batch` calls with answers as text, as many with answers as bytes (every answer,
// whatever its size), as many JSON.parse of the answer's text; medians of each side.
Timing time_answers(WebKitWebView* view, const std::string& call, int rounds, int batch) {
  page_eval(view,
            fmt::format(R"(
    window.benchCall = () => {};
    window.benchText = JSON.stringify({{ok: await window.benchCall()}});
    window.benchRun = async (batch) => {{
      const start = performance.now();
      let check = 0;
      for (let j = 0; j < batch; j++) check += (await benchCall()) !== undefined;
      return (performance.now() - start) / batch;
    }};
    // Small texts parse in microseconds: enough of them to be seen on a millisecond clock.
    window.benchParse = (batch) => {{
      const count = batch * Math.max(1, Math.round(1e6 / benchText.length));
      const start = performance.now();
      let check = 0;
      for (let j = 0; j < count; j++) check += JSON.parse(benchText).ok !== undefined;
      return (performance.now() - start) / count;
    }};
    return JSON.stringify(benchText.length);)",
                        call),
            600000);
  Timing timing;
  timing.bytes = page_eval(view, "return JSON.stringify(benchText.length);").get<double>();
  std::vector<double> text, bytes, parse;
  const std::string run = fmt::format("return JSON.stringify(await benchRun({}));", batch);
  for (int round = -1; round < rounds; ++round) {  // the first round warms up
    set_byte_answer_threshold(SIZE_MAX);
    const double t = page_eval(view, run, 600000).get<double>();
    set_byte_answer_threshold(0);
    const double b = page_eval(view, run, 600000).get<double>();
    const double p =
        page_eval(view, fmt::format("return JSON.stringify(benchParse({}));", batch), 600000)
            .get<double>();
    if (round < 0) continue;
    text.push_back(t);
    bytes.push_back(b);
    parse.push_back(p);
  }
  set_byte_answer_threshold(kByteAnswerThreshold);
  timing.text = median(text);
  timing.as_bytes = median(bytes);
  timing.parse = median(parse);
  return timing;
}

std::string get_object(const std::string& id) {
  return fmt::format("quorin.invoke('get_memory_object', {{memoryObjectId: '{}'}})", id);
}

double small_round_trip(WebKitWebView* view, int count) {
  return median(page_eval(view,
                          fmt::format(R"(
    const times = [];
    for (let i = 0; i < {}; i++) {{
      const start = performance.now();
      for (let j = 0; j < 10; j++) await quorin.invoke('watcher_status');
      times.push((performance.now() - start) / 10);
    }}
    return JSON.stringify(times);)",
                                      count / 10),
                          600000)
                    .get<std::vector<double>>());
}

// The native side of one answer, medians of `count` runs on this (the main) thread: the command,
// which writes its answer's JSON text as it goes, and the bridge's envelope around that text,
// which every answer costs before it travels.
struct NativeSide {
  double command = 0, text = 0;
};
NativeSide time_native(const AppHandle& app, const std::string& command, const OrderedJson& args,
                       int count) {
  std::vector<double> commands, texts;
  for (int i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    std::optional<Result<JsonText>> result;
    invoke_handler(app, command, args, [&](Result<JsonText> r) { result = std::move(r); });
    const auto ran = std::chrono::steady_clock::now();
    std::string text;
    if (result && *result) {
      text = std::move(**result).take();
      text.insert(0, R"({"ok":)");
      text += "}";
    }
    const auto written = std::chrono::steady_clock::now();
    commands.push_back(std::chrono::duration<double, std::milli>(ran - start).count());
    texts.push_back(std::chrono::duration<double, std::milli>(written - ran).count());
  }
  return {median(commands), median(texts)};
}

void print(const std::string& label, const Timing& t) {
  fmt::print(
      "{} ({:.0f} bytes of JSON): text {:.3f} ms ({:.1f} x parse), bytes {:.3f} ms ({:.1f} x "
      "parse), JSON.parse {:.3f} ms; bytes / text {:.2f}\n",
      label, t.bytes, t.text, t.text / t.parse, t.as_bytes, t.as_bytes / t.parse, t.parse,
      t.as_bytes / t.text);
  std::fflush(stdout);
}

}  // namespace

int main() {
  const std::vector<size_t> sizes{64 * 1024, 1024 * 1024, 4 * 1024 * 1024, 1024,
                                  4 * 1024,  8 * 1024,    16 * 1024,       32 * 1024};
  const Stored stored = store_objects(sizes);
  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  run_shell(std::move(options), [&](const AppHandle& app, WebKitWebView* view) {
    fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
    const uint64_t sent_before = byte_answers_sent();
    print("2,000-object list_memory_objects",
          time_answers(view,
                       fmt::format("quorin.invoke('list_memory_objects', {{limit: {}, "
                                   "collectionId: '{}'}})",
                                   kListed, stored.collection),
                       20, 2));
    const char* labels[] = {"64 KB get_memory_object", "1 MiB get_memory_object",
                            "4 MiB get_memory_object"};
    const int rounds[] = {60, 30, 12};
    const int batches[] = {10, 2, 1};
    for (size_t i = 0; i < 3; ++i) {
      print(labels[i], time_answers(view, get_object(stored.ids[i]), rounds[i], batches[i]));
    }
    // Where bytes start to pay: kByteAnswerThreshold is chosen from these.
    for (size_t i = 3; i < sizes.size(); ++i) {
      print(fmt::format("{} KB get_memory_object", sizes[i] / 1024),
            time_answers(view, get_object(stored.ids[i]), 60, 10));
    }
    fmt::print("answers that went as bytes: {}\n", byte_answers_sent() - sent_before);
    // Asked at once: all but kMaxByteAnswersHeld of the answers as bytes wait for their turn;
    // beside them the same with no bound (as before there was one) and with wider ones.
    const std::string at_once = fmt::format(R"(
      const start = performance.now();
      await Promise.all(Array.from({{length: 2000}}, () => {}));
      return JSON.stringify(performance.now() - start);)",
                                            get_object(stored.ids[0]));
    const size_t bounds[] = {kMaxByteAnswersHeld, 128, 256, SIZE_MAX};
    std::vector<double> text_at_once;
    std::vector<std::vector<double>> bytes_at_once(std::size(bounds));
    for (int round = -1; round < 5; ++round) {
      set_byte_answer_threshold(SIZE_MAX);
      const double t = page_eval(view, at_once, 600000).get<double>();
      set_byte_answer_threshold(kByteAnswerThreshold);
      if (round >= 0) text_at_once.push_back(t);
      for (size_t i = 0; i < std::size(bounds); ++i) {
        set_max_byte_answers_held(bounds[i]);
        const double b = page_eval(view, at_once, 600000).get<double>();
        if (round >= 0) bytes_at_once[i].push_back(b);
      }
      set_max_byte_answers_held(kMaxByteAnswersHeld);
    }
    const double text_median = median(text_at_once);
    fmt::print("2,000 answers of 64 KB asked at once: text {:.0f} ms", text_median);
    for (size_t i = 0; i < std::size(bounds); ++i) {
      const double b = median(bytes_at_once[i]);
      fmt::print(", bytes held {} {:.0f} ms ({:.2f} x)",
                 bounds[i] == SIZE_MAX ? std::string("without bound")
                                       : fmt::format("at most {}", bounds[i]),
                 b, b / text_median);
    }
    fmt::print("\n");
    const auto native = [&](const std::string& label, const std::string& command,
                            const OrderedJson& args, int count) {
      const NativeSide side = time_native(app, command, args, count);
      fmt::print(
          "native side of the {}: command with its JSON text {:.2f} ms, envelope {:.2f} ms\n",
          label, side.command, side.text);
    };
    native("2,000-object list_memory_objects", "list_memory_objects",
           OrderedJson{{"limit", kListed}, {"collectionId", stored.collection}}, 11);
    native("1 MiB get_memory_object", "get_memory_object",
           OrderedJson{{"memoryObjectId", stored.ids[1]}}, 21);
    native("4 MiB get_memory_object", "get_memory_object",
           OrderedJson{{"memoryObjectId", stored.ids[2]}}, 11);

    small_round_trip(view, 200);
    evaluate_round_trips_ms(view, 200, 10);
    const double small = small_round_trip(view, 2000);
    const double empty = median(evaluate_round_trips_ms(view, 2000, 10));
    fmt::print(
        "small command (watcher_status) round trip {:.3f} ms, empty evaluate_javascript {:.3f} ms "
        "({:.2f} x)\n",
        small, empty, small / empty);

    // Resident size after 1,000 and after 10,000 answers of 64 KB, as bytes.
    const auto answers = [&](int count) {
      page_eval(view,
                fmt::format(R"(
        for (let i = 0; i < {}; i++) await {};
        return 'null';)",
                            count, get_object(stored.ids[0])),
                600000);
    };
    answers(1000);
    const long after_1000 = status_kib(getpid(), "VmRSS:");
    const long web_after_1000 = web_process_kib();
    answers(9000);
    const long after_10000 = status_kib(getpid(), "VmRSS:");
    const long web_after_10000 = web_process_kib();
    fmt::print(
        "resident size of the program after 1,000 answers of 64 KB: {} KiB, after 10,000: {} KiB "
        "({:.3f} x)\n",
        after_1000, after_10000, static_cast<double>(after_10000) / after_1000);
    fmt::print("web content process: {} KiB, then {} KiB ({:.3f} x)\n", web_after_1000,
               web_after_10000, static_cast<double>(web_after_10000) / web_after_1000);
    fmt::print("load average at the end {}\n", load_average());
    std::fflush(stdout);
  });
  std::fflush(stdout);
  std::_Exit(0);
}
