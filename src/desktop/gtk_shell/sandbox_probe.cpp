/*
 * Checks whether bubblewrap can sandbox here. The sandbox-disabling variable must be unset, bwrap
 * must be on PATH, and one bwrap run of true with every namespace unshared must exit successfully.
 */
#include "gtk_shell/sandbox_probe.h"

#include <glib.h>

#include <string>

namespace quorin::desktop {

Status probe_web_sandbox() {
  if (g_getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS") != nullptr) {
    return fail("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set");
  }
  gchar* bwrap = g_find_program_in_path("bwrap");
  if (bwrap == nullptr) return fail("bubblewrap (bwrap) is not installed");
  // Root is bound read-only and the command is true, so only a failure to set up the sandbox can
  // make the run fail.
  const gchar* argv[] = {bwrap,           "--ro-bind",         "/",    "/",
                         "--unshare-all", "--die-with-parent", "true", nullptr};
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const gboolean ran =
      g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                   nullptr, nullptr, &err, &status, &error);
  g_free(bwrap);
  if (!ran) {
    std::string message = error->message;
    g_error_free(error);
    return fail("bubblewrap could not be started: {}", message);
  }
  // bwrap's stderr, trimmed, becomes the reason; it is appended only when non-empty.
  std::string reason = err != nullptr ? g_strstrip(err) : "";
  g_free(err);
  if (!g_spawn_check_wait_status(status, nullptr)) {
    return fail("bubblewrap cannot create namespaces{}{}", reason.empty() ? "" : ": ", reason);
  }
  return {};
}

}  // namespace quorin::desktop
