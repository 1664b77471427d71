// The text of large command answers, without a display: how long the answer of a 2,000-object
// `list_memory_objects` and of `get_memory_object` with 64 KB, 1 MiB and 4 MiB of recognised text
// take to become the text that the shell sends, on these paths in the same run:
// - before: the records' JSON trees, written with the string escaping of before (a UTF-8 check,
//   then byte by byte), then the shell's {"ok":...} around it (the path before answers were
//   written once);
// - tree: the same with the tree writer of now (its strings eight bytes at a time);
// - writer: the records written straight into the answer's buffer (JsonWriter, sized once from
//   the records), then the shell's {"ok":...} put into the same buffer (the path in use);
// - rapidjson: rapidjson's Writer over the same records with the program's UTF-8 check first (not
//   the same bytes: upper-case \u00XX escapes and other double forms), for comparison only; and
//   the same without the check (which would pass ill-formed text on), as its lower bound.
// Rounds of the three alternate; medians.
#include <fmt/format.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "commands/command_answers.h"
#include "core/text.h"
#include "model/records.h"
#include "process_figures.h"

namespace {

using namespace quorin;
using namespace quorin::bench;

// Words and digits, as a page of a screenshot reads, with now and then a character to escape.
std::string text_of_size(size_t size) {
  std::string text;
  for (int i = 0; text.size() < size; ++i) {
    text += fmt::format("word{} line {}{}", i, i % 97, i % 13 == 0 ? "\n" : " ");
  }
  text.resize(size);
  return text;
}

MemoryObjectRecord object(int i, size_t text_size) {
  MemoryObjectRecord record;
  record.id = fmt::format("0b7d3c8e-5a41-4f7e-9c2d-{:012d}", i);
  record.object_type = "image";
  record.source_kind = "watched_folder";
  record.title = fmt::format("Screenshot 2024-05-{:02d} at 10.{:02d}.{:02d}", i % 28 + 1, i % 60,
                             (i * 7) % 60);
  if (i % 2 == 0) record.summary = "A chat window with a few messages about the weekend's plans.";
  record.tags = {"chat", "screenshot", fmt::format("tag{}", i % 40)};
  record.local_path = fmt::format("/home/user/Pictures/Screenshots/{}.png", record.title);
  record.file_hash = fmt::format("{:064x}", static_cast<uint64_t>(i) * 2654435761u);
  record.mime_type = "image/png";
  record.size_bytes = 180000 + i;
  record.captured_at = 1715000000000 + i * 1000;
  record.created_at = record.captured_at + 5;
  record.processing_status = "ready";
  record.content_text = text_of_size(text_size);
  if (i % 2 == 0) {
    record.ai_analysis = AiAnalysisRecord{"Weekend plans chat",
                                          {"window", "text", "avatar"},
                                          "A messaging app.",
                                          "screenshot",
                                          "gpt-4o-mini",
                                          1200,
                                          80,
                                          0.000231,
                                          record.created_at + 9};
  }
  return record;
}

// The shell's envelope around a text of another buffer.
std::string envelope(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 7);
  out += R"({"ok":)";
  out += text;
  out += "}";
  return out;
}

// The string escaping of before: the whole text checked (and repaired) first, then byte by byte.
void byte_wise_string(std::string& out, std::string_view text) {
  std::string repaired;
  if (!is_valid_utf8(text)) {
    repaired = lossy_utf8(text);
    text = repaired;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  size_t run_start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run_start, i - run_start));
    run_start = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:  // \b and \f have short forms too; the records here hold neither
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(text.substr(run_start));
  out.push_back('"');
}

// The tree writer of before, over the records' trees (integers, doubles, null and booleans as
// now).
void write_before(std::string& out, const OrderedJson& value) {
  if (value.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& [key, element] : value.items()) {
      if (!first) out.push_back(',');
      first = false;
      byte_wise_string(out, key);
      out.push_back(':');
      write_before(out, element);
    }
    out.push_back('}');
  } else if (value.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& element : value) {
      if (!first) out.push_back(',');
      first = false;
      write_before(out, element);
    }
    out.push_back(']');
  } else if (value.is_string()) {
    byte_wise_string(out, value.get_ref<const std::string&>());
  } else if (value.is_number_float()) {
    append_json_double(out, value.get<double>());
  } else if (value.is_number_integer()) {
    out += std::to_string(value.get<int64_t>());
  } else {
    out += to_json_text(value);  // null, true, false
  }
}

OrderedJson answer_tree(const std::vector<MemoryObjectRecord>& records, bool list) {
  if (!list) return records.front().to_json();
  OrderedJson value = OrderedJson::array();
  for (const auto& record : records) value.push_back(record.to_json());
  return value;
}

// What the bridge sent before: the tree of the answer, written, then concatenated.
std::string before_path(const std::vector<MemoryObjectRecord>& records, bool list) {
  std::string text;
  write_before(text, answer_tree(records, list));
  return R"({"ok":)" + text + "}";
}

// The same with the tree writer of now.
std::string tree_path(const std::vector<MemoryObjectRecord>& records, bool list) {
  return R"({"ok":)" + to_json_text(answer_tree(records, list)) + "}";
}

// What the bridge sends now: the answer's text, written once, in its own buffer.
std::string writer_path(const std::vector<MemoryObjectRecord>& records, bool list) {
  std::string text = (list ? records_text(records) : record_text(records.front())).take();
  text.insert(0, R"({"ok":)");
  text += "}";
  return text;
}

using RapidWriter = rapidjson::Writer<rapidjson::StringBuffer>;

bool g_rapid_checks = true;

void rapid_string(RapidWriter& out, const std::string& text) {
  if (!g_rapid_checks || is_valid_utf8(text)) {
    out.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
  } else {
    const std::string repaired = lossy_utf8(text);
    out.String(repaired.data(), static_cast<rapidjson::SizeType>(repaired.size()));
  }
}

void rapid_record(RapidWriter& out, const MemoryObjectRecord& r) {
  out.StartObject();
  out.Key("id");
  rapid_string(out, r.id);
  out.Key("objectType");
  rapid_string(out, r.object_type);
  out.Key("sourceKind");
  rapid_string(out, r.source_kind);
  out.Key("title");
  rapid_string(out, r.title);
  out.Key("summary");
  if (r.summary) {
    rapid_string(out, *r.summary);
  } else {
    out.Null();
  }
  out.Key("tags");
  out.StartArray();
  for (const auto& tag : r.tags) rapid_string(out, tag);
  out.EndArray();
  out.Key("localPath");
  rapid_string(out, r.local_path);
  out.Key("fileHash");
  rapid_string(out, r.file_hash);
  out.Key("mimeType");
  rapid_string(out, r.mime_type);
  out.Key("sizeBytes");
  out.Int64(r.size_bytes);
  out.Key("capturedAt");
  out.Int64(r.captured_at);
  out.Key("createdAt");
  out.Int64(r.created_at);
  out.Key("processingStatus");
  rapid_string(out, r.processing_status);
  out.Key("contentText");
  rapid_string(out, r.content_text);
  out.Key("aiAnalysis");
  if (!r.ai_analysis) {
    out.Null();
  } else {
    const AiAnalysisRecord& a = *r.ai_analysis;
    out.StartObject();
    out.Key("title");
    rapid_string(out, a.title);
    out.Key("detectedObjects");
    out.StartArray();
    for (const auto& name : a.detected_objects) rapid_string(out, name);
    out.EndArray();
    out.Key("visualContext");
    rapid_string(out, a.visual_context);
    out.Key("contentType");
    rapid_string(out, a.content_type);
    out.Key("model");
    rapid_string(out, a.model);
    out.Key("tokensInput");
    a.tokens_input ? out.Uint(*a.tokens_input) : out.Null();
    out.Key("tokensOutput");
    a.tokens_output ? out.Uint(*a.tokens_output) : out.Null();
    out.Key("estimatedCostUsd");
    a.estimated_cost_usd ? out.Double(*a.estimated_cost_usd) : out.Null();
    out.Key("analyzedAt");
    out.Int64(a.analyzed_at);
    out.EndObject();
  }
  out.EndObject();
}

std::string rapid_path(const std::vector<MemoryObjectRecord>& records, bool list) {
  rapidjson::StringBuffer buffer;
  RapidWriter out(buffer);
  if (list) {
    out.StartArray();
    for (const auto& record : records) rapid_record(out, record);
    out.EndArray();
  } else {
    rapid_record(out, records.front());
  }
  return envelope(std::string(buffer.GetString(), buffer.GetSize()));
}

std::string rapid_unchecked_path(const std::vector<MemoryObjectRecord>& records, bool list) {
  g_rapid_checks = false;
  std::string text = rapid_path(records, list);
  g_rapid_checks = true;
  return text;
}

using Path = std::function<std::string(const std::vector<MemoryObjectRecord>&, bool)>;

void compare(const char* label, const std::vector<MemoryObjectRecord>& records, bool list,
             int rounds) {
  const Path paths[] = {before_path, tree_path, writer_path, rapid_path, rapid_unchecked_path};
  constexpr int kPaths = 5;
  std::vector<double> times[kPaths];
  size_t bytes = 0;
  size_t check = 0;
  for (int round = 0; round < rounds; ++round) {
    for (int p = 0; p < kPaths; ++p) {
      const auto start = std::chrono::steady_clock::now();
      const std::string text = paths[p](records, list);
      const auto end = std::chrono::steady_clock::now();
      times[p].push_back(std::chrono::duration<double, std::milli>(end - start).count());
      check += text.size();
      if (p == 0) bytes = text.size();
    }
  }
  const std::string written = writer_path(records, list);
  if (written != before_path(records, list) || written != tree_path(records, list)) {
    fmt::print("{}: the writer's text differs from the tree's\n", label);
  }
  const double before = median(times[0]), tree = median(times[1]), writer = median(times[2]);
  const double rapid = median(times[3]), unchecked = median(times[4]);
  fmt::print(
      "{} ({} bytes): before {:.3f} ms; tree {:.3f} ms ({:.2f} x before); writer {:.3f} ms ({:.2f} "
      "x before, {:.2f} x the tree); rapidjson {:.3f} ms ({:.2f} x the writer), without its UTF-8 "
      "check {:.3f} ms ({:.2f} x the writer)  [{}]\n",
      label, bytes, before, tree, tree / before, writer, writer / before, writer / tree, rapid,
      rapid / writer, unchecked, unchecked / writer, check % 10);
}

}  // namespace

int main() {
  fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), load_average());
  std::vector<MemoryObjectRecord> library;
  for (int i = 0; i < 2000; ++i) library.push_back(object(i, 700));
  compare("list_memory_objects, 2,000 objects", library, true, 41);
  const struct {
    const char* label;
    size_t size;
    int rounds;
  } sizes[] = {{"get_memory_object, 64 KB", 64 * 1024, 401},
               {"get_memory_object, 1 MiB", 1024 * 1024, 101},
               {"get_memory_object, 4 MiB", 4 * 1024 * 1024, 31}};
  for (const auto& size : sizes) {
    compare(size.label, {object(1, size.size)}, false, size.rounds);
  }
  fmt::print("load average at the end {}\n", load_average());
}
