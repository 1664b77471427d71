/*
 * Sends URLs to the default handler of their scheme after the opener scope's pattern check, and
 * shows files in the file manager. Revealing first asks the session bus's FileManager1 service to
 * show the item, asynchronously. If there is no bus, the path cannot become a URI, or the call
 * fails, it opens the file's folder with the default handler instead. A heap-held Reveal carries
 * the path and the done callback through these steps and is deleted once done has been called. The
 * two command functions read and check their arguments, then hand the work to these helpers.
 */
#include "shell_commands/gtk_opener.h"

#include <gio/gio.h>

#include "shell/command_args.h"
#include "shell/opener_scope.h"
#include "shell_commands/shell_command_bodies.h"

namespace quorin::desktop {
namespace {

// On failure GIO sets error, so its message is copied before the error is freed and then put into
// the returned failure.
Status launch_default(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string message = error->message;
  g_error_free(error);
  return fail("Could not open {}: {}", uri, message);
}

// Holds the path and the completion callback across the asynchronous D-Bus call. The path that
// calls done deletes it.
struct Reveal {
  std::string path;
  std::function<void(Status)> done;
};

void open_folder_of(Reveal* reveal) {
  gchar* folder = g_path_get_dirname(reveal->path.c_str());
  gchar* uri = g_filename_to_uri(folder, nullptr, nullptr);
  reveal->done(uri != nullptr ? launch_default(uri) : fail("Could not show {}.", reveal->path));
  g_free(uri);
  g_free(folder);
  delete reveal;
}

// A null answer covers any call failure, including no service on the bus or the five-second
// timeout; each of these falls back to opening the folder.
void on_show_items(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reveal = static_cast<Reveal*>(data);
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  if (answer != nullptr) {
    g_variant_unref(answer);
    reveal->done({});
    delete reveal;
    return;
  }
  open_folder_of(reveal);  // no file manager service: open the folder itself
}

}  // namespace

Status GtkOpener::open_url(const std::string& url) {
  // URLs outside the allowed patterns are refused before anything is launched.
  if (auto allowed = check_openable_url(url); !allowed) return allowed;
  return launch_default(url);
}

void reveal_in_file_manager(const std::string& path, std::function<void(Status)> done) {
  // A relative or nonexistent path calls done at once, before any Reveal is created.
  if (!g_path_is_absolute(path.c_str()) || !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
    return done(fail("{} does not exist.", path));
  }
  auto* reveal = new Reveal{path, std::move(done)};
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Without a session bus or a URI, it goes straight to the folder fallback, after releasing
  // whichever of the two was obtained.
  if (bus == nullptr || uri == nullptr) {
    g_free(uri);
    if (bus != nullptr) g_object_unref(bus);
    return open_folder_of(reveal);
  }
  // ShowItems takes a null-terminated array of URIs and then a string, passed here as "".
  const gchar* uris[] = {uri, nullptr};
  // NO_AUTO_START keeps the bus from starting a file manager service that is not already running.
  // In that case the call fails and the folder is opened instead.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems",
                         g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 5000, nullptr, on_show_items, reveal);
  // The URI has already been copied into the GVariant, so it can be freed before the asynchronous
  // answer arrives.
  g_free(uri);
  g_object_unref(bus);
}

// {url, with?}: opens a URL of the allowed patterns; a chosen application is not offered.
void opener_open_url_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto url = read.text("url");
  if (!url) return reply(pass_error(url));
  // A "with" value is refused, while an explicit null is accepted as no choice.
  if (read.find("with") != nullptr && !read.find("with")->is_null()) {
    return reply(fail("Opening a URL with a chosen application is not offered."));
  }
  auto opened = context.app.opener().open_url(*url);
  reply(opened ? Result<OrderedJson>(OrderedJson()) : fail(opened.error()));
}

// {path} or {paths: [one path]}: shows the file in its folder.
void opener_reveal_item_in_dir_command(const CommandContext& context, const OrderedJson& args,
                                       CommandReply reply) {
  const CommandArgs read = context.read(args);
  std::string path;
  // When "paths" is present it is used, and "path" is ignored.
  if (read.find("paths") != nullptr) {
    auto paths = read.text_list("paths");
    if (!paths) return reply(pass_error(paths));
    if (paths->size() != 1) return reply(fail("Reveal one file at a time."));
    path = paths->front();
  } else {
    auto one = read.text("path");
    if (!one) return reply(pass_error(one));
    path = *one;
  }
  // reply is captured by copy, because done may run later from the D-Bus callback, after this call
  // has returned.
  reveal_in_file_manager(path, [reply](Status shown) {
    reply(shown ? Result<OrderedJson>(OrderedJson()) : fail(shown.error()));
  });
}

}  // namespace quorin::desktop
