/*
 * Reads one request per line and writes one JSON answer line per request through a LineWriter.
 * serve_line checks each line's size and shape, then either hands a deep-link payload to the app's
 * DeepLinkFacility or runs a command through invoke_handler, whose callback may answer later.
 * Every command call is counted in a shared OutstandingCalls, and serve_requests waits for that
 * count to reach zero after input ends.
 */
#include "request_loop.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "commands/invoke_handler.h"
#include "lib/deep_link_facility.h"

namespace quorin::harness {
namespace {

// Counts the calls that have not been answered yet.
class OutstandingCalls {
 public:
  void begin() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  void end() {
    std::lock_guard<std::mutex> lock(mutex_);
    --count_;
    // Only the last end() wakes wait_until_drained, so every begin() needs exactly one end() or
    // the final wait never returns.
    if (count_ == 0) drained_.notify_all();
  }
  void wait_until_drained() {
    std::unique_lock<std::mutex> lock(mutex_);
    drained_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable drained_;
  int count_ = 0;
};

// {"id":ID,"ok":VALUE} or {"id":ID,"err":MESSAGE}, around the answer's text as it was written.
std::string answer_line(const OrderedJson& id, Result<JsonText> result) {
  // The answer's text is kept as written and the prefix is inserted before it, so id 7 with the
  // answer [1,2] gives {"id":7,"ok":[1,2]}.
  const std::string start = R"({"id":)" + to_json_text(id);
  std::string line;
  if (result) {
    line = std::move(*result).take();
    line.insert(0, start + R"(,"ok":)");
  } else {
    line = start + R"(,"err":)";
    append_json_string(line, result.error());
  }
  line.push_back('}');
  return line;
}

void serve_line(const AppHandle& app, const std::string& text, LineWriter& out,
                const std::shared_ptr<OutstandingCalls>& outstanding) {
  // The reader refuses a line nested deeper than kMaxJsonNesting, before anything copies it.
  if (text.size() > kMaxJsonMessageBytes) {
    // No id has been read yet, so this refusal carries a null id.
    out.write_text(answer_line(nullptr, fail("Could not read request: {}", kJsonMessageTooLarge)));
    return;
  }
  auto request = parse_ordered_json(text);
  if (!request || !request->is_object()) {
    out.write_text(answer_line(nullptr, fail("Could not read request: {}",
                                             request ? "not a JSON object" : request.error())));
    return;
  }
  const OrderedJson id = request->contains("id") ? (*request)["id"] : OrderedJson(nullptr);

  // deepLink wins over deepLinkPayload and cmd on the same line; without a DeepLinkFacility
  // nothing is delivered, but the line is still answered as success.
  if (const auto links = request->find("deepLink"); links != request->end()) {
    if (auto facility = app.state<DeepLinkFacility>()) facility->deliver(to_json_text(*links));
    out.write_text(answer_line(id, JsonText()));
    return;
  }
  if (const auto raw = request->find("deepLinkPayload"); raw != request->end()) {
    if (!raw->is_string()) {
      out.write_text(
          answer_line(id, fail("Could not read request: \"deepLinkPayload\" must be a string.")));
      return;
    }
    if (auto facility = app.state<DeepLinkFacility>()) {
      facility->deliver(raw->get<std::string>());
    }
    out.write_text(answer_line(id, JsonText()));
    return;
  }

  const auto cmd = request->find("cmd");
  if (cmd == request->end() || !cmd->is_string()) {
    out.write_text(
        answer_line(id, fail("Could not read request: \"cmd\" must be a command name.")));
    return;
  }
  const std::string name = cmd->get<std::string>();
  const auto args_found = request->find("args");
  OrderedJson args = args_found == request->end() ? OrderedJson::object() : std::move(*args_found);

  // Counted before invoke_handler runs, since its callback may call end() before invoke_handler
  // returns.
  outstanding->begin();
  struct Serving {
    LineWriter& out;
    explicit Serving(LineWriter& writer) : out(writer) { out.begin_call(); }
    ~Serving() { out.end_call(); }
  } serving(out);
  const bool known =
      invoke_handler(app, name, args, [id, &out, outstanding](Result<JsonText> result) {
        out.write_text(answer_line(id, std::move(result)));
        outstanding->end();
      });
  // For a name that invoke_handler reports as unknown, the answer and the end() that balances
  // begin() both happen here.
  if (!known) {
    out.write_text(answer_line(id, fail(command_not_found_message(name))));
    outstanding->end();
  }
}

}  // namespace

void serve_requests(const AppHandle& app, std::istream& in, LineWriter& out) {
  auto outstanding = std::make_shared<OutstandingCalls>();
  std::string line;
  while (std::getline(in, line)) {
    // Lines holding only spaces, tabs or carriage returns get no answer.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    serve_line(app, line, out, outstanding);
  }
  outstanding->wait_until_drained();
}

}  // namespace quorin::harness
