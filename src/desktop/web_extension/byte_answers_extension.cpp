// The shell's web process extension: takes a large answer's text from the memfd the view sends
// and hands it, as a Uint8Array, to the relay in the bridge's script world of the main frame.
// The relay decodes it; a page, a frame or a world without the relay never gets the bytes.
//
// The bytes are copied into a typed array of the page's heap: an ArrayBuffer over the mapping
// itself would need memory outside JavaScriptCore's cage, which aborts the web process.
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>

#include "web_extension/byte_answer_protocol.h"

namespace {

using namespace quorin::desktop;

WebKitScriptWorld* bridge_world = nullptr;

// Calls the relay's `bytes(token, array)`; array is undefined when the answer could not be read,
// which the relay turns into a rejection.
void hand_to_relay(WebKitWebPage* page, guint64 token, const void* data, gsize length) {
// Deprecated in 2.50 but still the one way to the main frame of the 4.1 API.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (frame == nullptr) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, bridge_world);
  JSCValue* relay = jsc_context_get_value(context, "__quorinRelay");
  if (jsc_value_is_object(relay)) {
    JSCValue* bytes = nullptr;
    if (data != nullptr) {
      bytes = jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length);
      gsize size = 0;
      void* target = jsc_value_typed_array_get_data(bytes, &size);
      if (target != nullptr && size == length) std::memcpy(target, data, length);
    } else {
      bytes = jsc_value_new_undefined(context);
    }
    JSCValue* id = jsc_value_new_number(context, static_cast<double>(token));
    JSCValue* result = jsc_value_object_invoke_method(relay, "bytes", JSC_TYPE_VALUE, id,
                                                      JSC_TYPE_VALUE, bytes, G_TYPE_NONE);
    if (result != nullptr) g_object_unref(result);
    jsc_context_clear_exception(context);
    g_object_unref(id);
    g_object_unref(bytes);
  }
  g_object_unref(relay);
  g_object_unref(context);
}

// Every byte answer gets a reply once its descriptor is closed, whatever became of it: the view
// counts the answers the web process still holds by the replies.
void reply_taken(WebKitUserMessage* message) {
  webkit_user_message_send_reply(message,
                                 webkit_user_message_new(kByteAnswerTakenMessage, nullptr));
}

gboolean on_user_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kByteAnswerMessage) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  GUnixFDList* fds = webkit_user_message_get_fd_list(message);
  // Taken out of the message, so that none stays open with it after the reply.
  gint count = 0;
  gint* taken = fds != nullptr ? g_unix_fd_list_steal_fds(fds, &count) : nullptr;
  const int fd = count == 1 ? taken[0] : -1;
  guint64 token = 0;
  guint64 length = 0;
  const bool readable =
      parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tt)")) && fd >= 0;
  if (readable) g_variant_get(parameters, "(tt)", &token, &length);
  void* mapped = MAP_FAILED;
  if (readable && length > 0) mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
  for (gint i = 0; i < count; ++i) close(taken[i]);
  g_free(taken);
  if (readable) {
    if (mapped == MAP_FAILED) {
      hand_to_relay(page, token, nullptr, 0);
    } else {
      hand_to_relay(page, token, mapped, length);
      munmap(mapped, length);
    }
  }
  reply_taken(message);
  return TRUE;
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_user_message), nullptr);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(kByteAnswersReadyMessage, nullptr), nullptr, nullptr, nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  auto* user_data = const_cast<GVariant*>(data);
  if (user_data == nullptr ||
      !g_variant_is_of_type(user_data, G_VARIANT_TYPE(kByteAnswersUserDataType))) {
    return;
  }
  const gchar* world = nullptr;
  g_variant_get(user_data, "(&s)", &world);
  // Made before any page exists, so the shell's user scripts of that name run in this world.
  bridge_world = webkit_script_world_new_with_name(world);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
