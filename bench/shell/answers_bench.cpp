// Large command answers in a real web view (run it under scripts/test-session.sh):
// - answers of 64 KB, 1 MiB and 4 MiB through window.quorin.invoke (`get_memory_object` of an
//   object whose recognised text has that size), against JSON.parse of the same text in the
//   page, in the same run;
// - the program's resident size after 1,000 and after 10,000 answers of 64 KB.
#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "desktop/desktop_test_support.h"
#include "sqlite/quorin_database.h"

namespace {

using namespace quorin;
using namespace quorin::desktop;
using namespace quorin::desktop::test_support;
namespace fs = std::filesystem;

constexpr char kIndex[] = R"(<!doctype html><html><body><h1>bench</h1></body></html>)";

// Recognised text of about `size` bytes: words and digits, as a page of a screenshot reads.
std::string text_of_size(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) text += fmt::format("word{} line {}\n", i, i % 97);
  text.resize(size);
  return text;
}

// One object per size, stored before the shell starts. The folder goes afterwards, so no watcher
// runs over it and the stored text stays as written.
std::vector<std::string> store_objects(const std::vector<size_t>& sizes) {
  const fs::path folder = fs::path(g_get_home_dir()) / "bench-shots";
  fs::create_directories(folder);
  auto database = QuorinDatabase::initialize(PathResolver("com.quorin.desktop"));
  if (!database) throw std::runtime_error(database.error());
  if (!database->configure_watched_folder(folder.string())) throw std::runtime_error("folder");
  std::vector<std::string> ids;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const fs::path file = folder / fmt::format("shot-{}.png", i);
    std::ofstream(file) << "png " << i;
    const FileMetadata metadata{fs::file_size(file), std::chrono::system_clock::now()};
    auto stored = database->persist_watched_file(file, metadata);
    if (!stored || !*stored) throw std::runtime_error("persist");
    const std::string id = (*stored)->record.id;
    auto written = database->persist_ocr_segments(id, {}, text_of_size(sizes[i]));
    if (!written) throw std::runtime_error(written.error());
    ids.push_back(id);
  }
  fs::remove_all(folder);
  return ids;
}

// Resident size in KiB of a process, from /proc/PID/status.
long resident_kib(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

pid_t parent_of(pid_t pid) {
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string state;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// The web content processes that descend from this one (the sandbox puts bwrap in between).
long web_process_kib() {
  long total = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    std::getline(comm, command);
    if (!command.starts_with("WebKitWebProces")) continue;
    const pid_t pid = std::stoi(name);
    for (pid_t up = parent_of(pid); up > 1; up = parent_of(up)) {
      if (up == getpid()) {
        total += resident_kib(pid);
        break;
      }
    }
  }
  return total;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main() {
  const std::vector<size_t> sizes{64 * 1024, 1024 * 1024, 4 * 1024 * 1024};
  const std::vector<std::string> ids = store_objects(sizes);
  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  DesktopOptions options = test_options(site.origin());
  options.console_to_stdout = false;
  run_shell(std::move(options), [&](const AppHandle&, WebKitWebView* view) {
    fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
    const char* labels[] = {"64 KB", "1 MiB", "4 MiB"};
    for (size_t i = 0; i < sizes.size(); ++i) {
      const int rounds = i == 0 ? 200 : i == 1 ? 40 : 12;
      // Both sides are timed in the page, alternately, a round of each at a time; medians.
      const Json result = page_eval(view,
                                    fmt::format(R"(
        const id = '{}';
        const call = () => quorin.invoke('get_memory_object', {{memoryObjectId: id}});
        const text = JSON.stringify({{ok: await call()}});
        const median = (values) => values.sort((a, b) => a - b)[values.length >> 1];
        const answers = [], parses = [];
        let check = 0;
        for (let i = 0; i < 3; i++) {{ await call(); check += JSON.parse(text).ok.contentText.length; }}
        for (let i = 0; i < {}; i++) {{
          let start = performance.now();
          const batch = {};
          for (let j = 0; j < batch; j++) check += (await call()).contentText.length;
          answers.push((performance.now() - start) / batch);
          start = performance.now();
          for (let j = 0; j < batch; j++) check += JSON.parse(text).ok.contentText.length;
          parses.push((performance.now() - start) / batch);
        }}
        return JSON.stringify({{bytes: text.length, answer: median(answers), parse: median(parses), check}});)",
                                                ids[i], rounds, i == 0 ? 10 : 2),
                                    600000);
      const double bytes = result["bytes"].get<double>();
      const double answer_ms = result["answer"].get<double>();
      const double parse_ms = result["parse"].get<double>();
      fmt::print(
          "{} answer ({:.0f} bytes of JSON): invoke {:.3f} ms = {:.0f} MB/s; JSON.parse {:.3f} ms "
          "= {:.0f} MB/s; invoke / parse = {:.2f}\n",
          labels[i], bytes, answer_ms, bytes / answer_ms / 1000.0, parse_ms,
          bytes / parse_ms / 1000.0, answer_ms / parse_ms);
    }

    // Resident size after 1,000 and after 10,000 answers of 64 KB.
    const auto answers = [&](int count) {
      page_eval(view,
                fmt::format(R"(
        for (let i = 0; i < {}; i++) await quorin.invoke('get_memory_object', {{memoryObjectId: '{}'}});
        return 'null';)",
                            count, ids[0]),
                600000);
    };
    answers(1000);
    const long after_1000 = resident_kib(getpid());
    const long web_after_1000 = web_process_kib();
    answers(9000);
    const long after_10000 = resident_kib(getpid());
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
