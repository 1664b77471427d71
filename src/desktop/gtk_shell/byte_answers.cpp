#include "gtk_shell/byte_answers.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "gtk_shell/page_events.h"  // kBridgeWorld
#include "web_extension/byte_answer_protocol.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr char kExtensionFile[] = "libquorin_web_extension.so";

std::atomic<size_t> threshold{kByteAnswerThreshold};
std::atomic<uint64_t> sent{0};
std::atomic<size_t> held_bound{kMaxByteAnswersHeld};

bool holds_extension(const fs::path& folder) {
  return ::access((folder / kExtensionFile).c_str(), R_OK) == 0;
}

bool write_all(int fd, std::string_view text) {
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

// A memfd holding head and body, sealed against changes; -1 when it cannot be made.
int memfd_with(std::string_view head, std::string_view body) {
  const int fd = memfd_create("quorin-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return -1;
  if (!write_all(fd, head) || !write_all(fd, body)) {
    ::close(fd);
    return -1;
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);
  return fd;
}

}  // namespace

void set_byte_answer_threshold(size_t bytes) { threshold = bytes; }
void set_max_byte_answers_held(size_t answers) { held_bound = answers; }
uint64_t byte_answers_sent() { return sent; }

// An installed program never loads the extension of the build it was copied from, which may be
// older or newer than itself.
std::string web_extension_folder() {
  std::error_code error;
  const fs::path program = fs::canonical("/proc/self/exe", error);
  if (error) return {};
  const fs::path installed = program.parent_path().parent_path() / "lib" / "web-extensions";
  if (holds_extension(installed)) return installed.string();
#if defined(QUORIN_WEB_EXTENSION_BUILD_DIR) && defined(QUORIN_BUILD_TREE)
  const fs::path tree = fs::weakly_canonical(QUORIN_BUILD_TREE, error);
  const auto [end, rest] = std::ranges::mismatch(tree, program);
  if (!error && end == tree.end() && rest != program.end() &&
      holds_extension(QUORIN_WEB_EXTENSION_BUILD_DIR)) {
    return QUORIN_WEB_EXTENSION_BUILD_DIR;
  }
#endif
  return {};
}

void ByteAnswers::prepare(WebKitWebContext* context, const std::string& folder) {
  const std::string chosen = folder.empty() ? web_extension_folder() : folder;
  if (chosen.empty() || !holds_extension(chosen)) {
    say_text_only(chosen.empty() ? fmt::format("the program has no {}", kExtensionFile)
                                 : fmt::format("{} holds no {}", chosen, kExtensionFile));
    return;
  }
  available_ = true;
  webkit_web_context_set_web_extensions_directory(context, chosen.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kByteAnswersUserDataType, kBridgeWorld));
  // Without the sandbox this does nothing; with it the folder would not exist in there.
  if (webkit_web_context_get_sandbox_enabled(context)) {
    webkit_web_context_add_path_to_sandbox(context, chosen.c_str(), TRUE);
  }
}

void ByteAnswers::attach(WebKitWebView* view) {
  if (!available_) return;
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

bool ByteAnswers::goes_as_bytes(size_t size) const { return ready_ && size >= threshold; }

bool ByteAnswers::has_room() const { return held_->count < held_bound; }

bool ByteAnswers::send(WebKitWebView* view, uint64_t token, std::string_view head,
                       std::string_view body) {
  const int fd = memfd_with(head, body);
  if (fd < 0) return false;
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&fd, 1);  // owns fd now
  WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
      kByteAnswerMessage,
      g_variant_new("(tt)", static_cast<guint64>(token),
                    static_cast<guint64>(head.size() + body.size())),
      fds);
  g_object_unref(fds);
  ++held_->count;
  webkit_web_view_send_message_to_page(view, message, nullptr, on_taken,
                                       new Taken{held_, held_->page});
  ++sent;
  return true;
}

// Called once per message: with the page's reply, or with an error when the page did not take
// it or its web process ended.
void ByteAnswers::on_taken(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Taken> taken(static_cast<Taken*>(data));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (reply != nullptr) g_object_unref(reply);
  if (error != nullptr) g_error_free(error);
  const auto held_answers = taken->held_answers.lock();
  if (held_answers == nullptr || held_answers->page != taken->page) return;
  --held_answers->count;
  if (held_answers->room) held_answers->room();
}

// The extension says so for every web page that serves the view: the first, one in the web
// process that follows one that ended, one in another process after a navigation.
gboolean ByteAnswers::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), kByteAnswersReadyMessage) != 0) {
    return FALSE;
  }
  auto* answers = static_cast<ByteAnswers*>(self);
  answers->ready_ = true;
  // What an earlier page holds is its own process's, not this one's.
  answers->forget_held();
  if (answers->held_->room) answers->held_->room();
  return TRUE;
}

void ByteAnswers::forget_held() {
  ++held_->page;
  held_->count = 0;
}

// The extension speaks up when its page is made, long before a load finishes: a page that has
// loaded without a word from it runs in a web process that could not load it.
void ByteAnswers::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* answers = static_cast<ByteAnswers*>(self);
  if (event == WEBKIT_LOAD_FINISHED && !answers->ready_) {
    answers->say_text_only("the web process did not load it");
  }
}

void ByteAnswers::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                            gpointer self) {
  auto* answers = static_cast<ByteAnswers*>(self);
  answers->ready_ = false;  // until the next process says it is there
  // Its descriptors went with it.
  answers->forget_held();
}

void ByteAnswers::say_text_only(const std::string& why) {
  if (std::exchange(said_, true)) return;
  fmt::print(stderr, "Answers reach the page as text: the web extension cannot load ({}).\n", why);
}

}  // namespace quorin::desktop
