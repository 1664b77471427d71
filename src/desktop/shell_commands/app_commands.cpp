// Application, events and resources, deep link and process commands (images: image_commands.cpp).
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

void resources_close_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  // Menus, menu items and tray icons share the page's resource ids with images.
  const auto menu_rid = args.find("rid");
  if (menu_rid != args.end() && menu_rid->is_number_unsigned() &&
      menu_rid->get<uint64_t>() <= std::numeric_limits<uint32_t>::max() &&
      close_menu_tray_resource(context.app, menu_rid->get<uint32_t>())) {
    return reply(OrderedJson());
  }
  if (auto closed = close_image(context.app, args, "plugin:resources|close"); !closed) {
    return reply(pass_error(closed));
  }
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
