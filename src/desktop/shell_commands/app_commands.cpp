// Application, events, images and resources, deep link and process commands.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <limits>
#include <map>

#include "gtk_shell/page_events.h"
#include "menu_tray/menu_tray_commands.h"
#include "shell/command_args.h"
#include "shell/invalid_args.h"
#include "shell_commands/shell_command_bodies.h"
#include "shell_commands/shell_process.h"

namespace quorin::desktop {
namespace {

// The application's images: they live in its resource table until the page closes them. Main
// thread only.
struct ImageTable {
  std::map<uint32_t, GdkPixbuf*> images;
  uint32_t next_resource = 1;
  ~ImageTable() {
    for (const auto& [_, pixbuf] : images) g_object_unref(pixbuf);
  }
};

std::map<uint32_t, GdkPixbuf*>& images(const AppHandle& app) {
  return app.state_or_default<ImageTable>()->images;
}

uint32_t keep_image(const AppHandle& app, GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  auto table = app.state_or_default<ImageTable>();
  const uint32_t rid = table->next_resource++;
  table->images[rid] = rgba;
  return rid;
}

Result<GdkPixbuf*> image_arg(const AppHandle& app, const OrderedJson& args,
                             std::string_view command) {
  const auto rid = CommandArgs(command, args).optional_count("rid");
  if (!rid) return pass_error(rid);
  if (!*rid) return invalid_args(command, "rid", "missing required key rid");
  const auto found = images(app).find(**rid);
  if (found == images(app).end()) return fail("Resource {} does not exist.", **rid);
  return found->second;
}

Result<std::vector<uint8_t>> byte_array(const OrderedJson& args, std::string_view key,
                                        std::string_view command) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_array()) {
    return invalid_args(command, key, "expected an array of bytes");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(found->size());
  for (const auto& value : *found) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 255) {
      return invalid_args(command, key, "expected an array of bytes");
    }
    bytes.push_back(static_cast<uint8_t>(value.get<uint64_t>()));
  }
  return bytes;
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

Result<std::string> event_name(const OrderedJson& args, std::string_view command) {
  auto name = CommandArgs(command, args).text("event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

OrderedJson payload_of(const OrderedJson& args) {
  const auto found = args.find("payload");
  return found == args.end() ? OrderedJson() : *found;
}

}  // namespace

ShellProcess& shell_process(const AppHandle& app) { return *app.state_or_default<ShellProcess>(); }

void app_version_command(const CommandContext& context, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson(shell_process(context.app).config.version));
}
void app_name_command(const CommandContext& context, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson(shell_process(context.app).config.product_name));
}
void app_shell_version_command(const CommandContext& context, const OrderedJson&,
                               CommandReply reply) {
  // The shell is built with the application, so it shares its version.
  reply(OrderedJson(shell_process(context.app).config.version));
}
void app_identifier_command(const CommandContext& context, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson(shell_process(context.app).config.identifier));
}
void app_bundle_type_command(const CommandContext&, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson());  // run from the build, not from a package
}
void app_supports_multiple_windows_command(const CommandContext&, const OrderedJson&,
                                           CommandReply reply) {
  reply(OrderedJson(false));
}
void app_register_listener_command(const CommandContext&, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson());  // the desktop has no application-level events to listen to
}
void app_remove_listener_command(const CommandContext&, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson());
}

// The page keeps its listeners itself (every event reaches it); the shell checks the name and
// hands the listener what was kept of its events while the page started up.
void event_listen_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  auto name = event_name(args, "plugin:event|listen");
  if (!name) return reply(pass_error(name));
  const auto handler = CommandArgs("plugin:event|listen", args).optional_count("handler");
  if (!handler) return reply(pass_error(handler));
  if (const auto events = context.app.state<PageEvents>()) {
    events->listened(*name, handler->value_or(0));
  }
  reply(OrderedJson(handler->value_or(0)));
}
void event_unlisten_command(const CommandContext&, const OrderedJson& args, CommandReply reply) {
  auto name = event_name(args, "plugin:event|unlisten");
  if (!name) return reply(pass_error(name));
  reply(OrderedJson());
}
void event_emit_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto name = event_name(args, "plugin:event|emit");
  if (!name) return reply(pass_error(name));
  context.app.emit(*name, payload_of(args));
  reply(OrderedJson());
}
void event_emit_to_command(const CommandContext& context, const OrderedJson& args,
                           CommandReply reply) {
  constexpr std::string_view kName = "plugin:event|emit_to";
  auto name = event_name(args, kName);
  if (!name) return reply(pass_error(name));
  // The target is a label, or {kind, label}; only the window "main" listens.
  const CommandArgs read(kName, args);
  const OrderedJson* target = read.find("target");
  if (target == nullptr) return reply(read.missing("target"));
  if (!target->is_string() && !target->is_object()) {
    return reply(read.invalid("target", invalid_type(*target, "a label or an event target")));
  }
  std::string label;
  if (target->is_string()) label = target->get<std::string>();
  if (target->is_object() && target->contains("label") && (*target)["label"].is_string()) {
    label = (*target)["label"].get<std::string>();
  }
  const bool to_any = target->is_object() && target->value("kind", "") == "Any";
  if (to_any || label == context.window_label) context.app.emit(*name, payload_of(args));
  reply(OrderedJson());
}

void image_new_command(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  constexpr std::string_view kName = "plugin:image|new";
  auto rgba = byte_array(args, "rgba", kName);
  if (!rgba) return reply(pass_error(rgba));
  const auto width = CommandArgs(kName, args).optional_count("width");
  const auto height = CommandArgs(kName, args).optional_count("height");
  if (!width || !height || !*width || !*height || **width == 0 || **height == 0 ||
      **width > 16384 || **height > 16384 ||
      rgba->size() != static_cast<size_t>(**width) * **height * 4) {
    return reply(
        fail("The image needs a width and height and exactly width * height * 4 bytes of RGBA."));
  }
  GBytes* bytes = g_bytes_new(rgba->data(), rgba->size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, **width,
                                                **height, static_cast<int>(**width * 4));
  g_bytes_unref(bytes);
  reply(OrderedJson(keep_image(context.app, pixbuf)));
}

void image_from_bytes_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply) {
  auto bytes = byte_array(args, "bytes", "plugin:image|from_bytes");
  if (!bytes) return reply(pass_error(bytes));
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), &error) &&
                  gdk_pixbuf_loader_close(loader, &error);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf == nullptr) {
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    const std::string message = error != nullptr ? error->message : "unknown format";
    if (error != nullptr) g_error_free(error);
    g_object_unref(loader);
    return reply(fail("Could not decode the image: {}", message));
  }
  g_object_ref(pixbuf);
  g_object_unref(loader);
  reply(OrderedJson(keep_image(context.app, pixbuf)));
}

void image_from_path_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  auto path = CommandArgs("plugin:image|from_path", args).text("path");
  if (!path) return reply(pass_error(path));
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path->c_str(), &error);
  if (pixbuf == nullptr) {
    const std::string message = error->message;
    g_error_free(error);
    return reply(fail("Could not read the image {}: {}", *path, message));
  }
  reply(OrderedJson(keep_image(context.app, pixbuf)));
}

void image_rgba_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto image = image_arg(context.app, args, "plugin:image|rgba");
  if (!image) return reply(pass_error(image));
  GdkPixbuf* pixbuf = *image;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  OrderedJson out = OrderedJson::array();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 4; ++x) out.push_back(pixels[y * stride + x]);
  }
  reply(std::move(out));
}

void image_size_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto image = image_arg(context.app, args, "plugin:image|size");
  if (!image) return reply(pass_error(image));
  reply(OrderedJson{{"width", gdk_pixbuf_get_width(*image)},
                    {"height", gdk_pixbuf_get_height(*image)}});
}

void resources_close_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  // Menus, menu items and tray icons share the page's resource ids with images.
  const auto menu_rid = args.find("rid");
  if (menu_rid != args.end() && menu_rid->is_number_unsigned() &&
      menu_rid->get<uint64_t>() <= std::numeric_limits<uint32_t>::max() &&
      close_menu_tray_resource(context.app, menu_rid->get<uint32_t>())) {
    return reply(OrderedJson());
  }
  auto image = image_arg(context.app, args, "plugin:resources|close");
  if (!image) return reply(pass_error(image));
  const auto rid = args["rid"].get<uint32_t>();
  g_object_unref(images(context.app)[rid]);
  images(context.app).erase(rid);
  reply(OrderedJson());
}

void deep_link_get_current_command(const CommandContext& context, const OrderedJson&,
                                   CommandReply reply) {
  const auto& urls = shell_process(context.app).current_deep_links;
  if (urls.empty()) return reply(OrderedJson());
  reply(OrderedJson(urls));
}

void process_exit_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  const auto code = args.find("code");
  int exit_code = 0;
  if (code != args.end() && !code->is_null()) {
    if (!code->is_number_integer() || code->get<int64_t>() < INT32_MIN ||
        code->get<int64_t>() > INT32_MAX) {
      return reply(invalid_args("plugin:process|exit", "code", "expected i32"));
    }
    exit_code = static_cast<int>(code->get<int64_t>());
  }
  shell_process(context.app).exit_code = exit_code;
  reply(OrderedJson());
  g_application_quit(shell_process(context.app).application);
}

void process_restart_command(const CommandContext& context, const OrderedJson&,
                             CommandReply reply) {
  shell_process(context.app).restart = true;
  reply(OrderedJson());
  g_application_quit(shell_process(context.app).application);
}

}  // namespace quorin::desktop
