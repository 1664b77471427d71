#pragma once
// Large answers to the page as bytes. The shell's web process extension (web_extension/) maps a
// memfd that holds an answer's UTF-8 text and hands the bytes to the bridge's relay, which
// decodes them: much less work than a JavaScript string made here and copied across by WebKit.
// Answers go as text until the extension of the view's page has said it is there, and always
// where it cannot load (one line on standard error says so).
//
// The web process holds an answer's descriptor from its arrival until the page's main thread
// has taken it, which a busy page puts off: at most kMaxByteAnswersHeld answers are with it at
// once. The road of calls (call_road.h) sends one only when there is room and keeps the rest
// in its line of answers.

#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quorin::desktop {

// Answers of at least this many bytes of text go as bytes (chosen by the shell's answers bench).
inline constexpr size_t kByteAnswerThreshold = 16 * 1024;
// Answers as bytes that the web process holds at once, far below a desktop session's usual
// limit of 1,024 open files, and enough to keep the page busy with answers when it is not.
inline constexpr size_t kMaxByteAnswersHeld = 32;

// Benchmarks: the size from which answers go as bytes (SIZE_MAX: never), and how many answers as
// bytes the web process may hold at once (SIZE_MAX: no bound).
void set_byte_answer_threshold(size_t bytes);
void set_max_byte_answers_held(size_t answers);
// How many answers this process has sent as bytes (tests and benchmarks see the path taken).
uint64_t byte_answers_sent();

// The folder of the extension for this program: lib/web-extensions next to an installation's
// bin/, else the build tree's own for a program of that tree; "" when there is none.
std::string web_extension_folder();

class ByteAnswers {
 public:
  // Points the web context at the extension's folder (`folder`, or web_extension_folder() when
  // empty) and makes the folder readable inside the web process sandbox. Call before the first
  // web process starts, after the sandbox is chosen.
  void prepare(WebKitWebContext* context, const std::string& folder = {});
  // Listens to the view for the extension's word that it is loaded.
  void attach(WebKitWebView* view);

  // Whether an answer of `size` bytes of text goes as bytes now: the view's web process has the
  // extension and the answer is large enough to gain from it.
  bool goes_as_bytes(size_t size) const;
  // Whether the web process holds fewer than kMaxByteAnswersHeld answers, so one more may go.
  bool has_room() const;
  // Main thread: called whenever room may have come (an answer taken, a new web page).
  void on_room(std::function<void()> room) { held_->room = std::move(room); }
  // Sends the answer `token`, the text `head` followed by `body`, to the view's page; false
  // (nothing sent) when no memfd could be made for it, so that the caller answers with text.
  // The answer counts as held until the page has taken it or its web process has ended.
  bool send(WebKitWebView* view, uint64_t token, std::string_view head, std::string_view body);

 private:
  // What the replies of the web process change; shared with the replies still on their way, which
  // may come after this object is gone.
  struct HeldAnswers {
    uint64_t page = 0;  // the web pages that have served the view before its current one
    size_t count = 0;   // answers sent to the current one and not yet taken
    std::function<void()> room;
  };
  // Whose reply a message's is: the answers sent to an earlier page count no longer.
  struct Taken {
    std::weak_ptr<HeldAnswers> held_answers;
    uint64_t page;
  };
  static void on_taken(GObject* view, GAsyncResult* result, gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  // What an earlier web page holds (one that ended, or before a new one said it is there) is
  // its own process's: the count starts afresh.
  void forget_held();
  void say_text_only(const std::string& why);

  std::shared_ptr<HeldAnswers> held_ = std::make_shared<HeldAnswers>();
  bool available_ = false;  // the folder holds the extension
  bool ready_ = false;      // the view's current web process loaded it
  bool said_ = false;
};

}  // namespace quorin::desktop
