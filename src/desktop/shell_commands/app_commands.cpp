// Application, events and resources, deep link and process commands (images: image_commands.cpp).
#include <cstdint>
#include <limits>
#include <map>

#include "gtk_shell/page_events.h"
#include "menu_tray/menu_tray_commands.h"
#include "shell/command_args.h"
#include "shell_commands/shell_command_bodies.h"
#include "shell_commands/shell_process.h"

namespace quorin::desktop {
namespace {

// Accepts a non-empty name made of ASCII letters, digits and - / : _. For example, "app:ready"
// passes and "app ready" fails on the space.
bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  }
  return true;
}

// Reads the "event" text. If that read fails, the reader's error is returned unchanged and the
// character check never runs.
Result<std::string> event_name(const CommandArgs& read) {
  auto name = read.text("event");
  if (!name) return name;
  if (!is_valid_event_name(*name)) {
    return fail("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  return name;
}

OrderedJson payload_of(const CommandArgs& read) {
  const OrderedJson* found = read.find("payload");
  // A missing payload becomes JSON null; a present one is returned as given, an explicit null
  // included.
  return found == nullptr ? OrderedJson() : *found;
}

// The window an emission goes to: a label, or {kind, label} ({kind: "Any"}: every window).
struct EventTarget {
  std::string label;
  // Set only when kind is exactly "Any"; in that case emit_to ignores the label.
  bool any = false;
};

Result<EventTarget> event_target(const CommandArgs& read) {
  const OrderedJson* target = read.find("target");
  // A missing target is an error. A bare string is the label, an object is read for an optional
  // kind and label, and any other type is rejected.
  if (target == nullptr) return read.missing("target");
  if (target->is_string()) return EventTarget{target->get<std::string>()};
  if (!target->is_object()) {
    return read.invalid("target", invalid_type(*target, "a label or an event target"));
  }
  const CommandArgs fields = read.within("target", *target);
  auto kind = fields.optional_text("kind");
  if (!kind) return pass_error(kind);
  auto label = fields.optional_text("label");
  if (!label) return pass_error(label);
  // A missing label becomes an empty label; only kind "Any" makes the target match every window.
  return EventTarget{label->value_or(""), *kind == "Any"};
}

// An exit code: a whole number that fits 32 bits with its sign.
Result<int> exit_code_of(const OrderedJson& value) {
  // Signed integers are range-checked as int64, so -1 passes. Unsigned values only need the upper
  // bound, so 2147483648 fails. Floats and every other type fail.
  if (value.is_number_integer() && !value.is_number_unsigned() &&
      value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
      value.get<int64_t>() <= std::numeric_limits<int32_t>::max()) {
    return static_cast<int>(value.get<int64_t>());
  }
  if (value.is_number_unsigned() &&
      value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    return static_cast<int>(value.get<uint64_t>());
  }
  return fail("expected i32");
}

}  // namespace

// The app and process commands below share the ShellProcess returned from the app's state.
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
  const CommandArgs read = context.read(args);
  auto name = event_name(read);
  if (!name) return reply(pass_error(name));
  const auto handler = read.optional_count("handler");
  if (!handler) return reply(pass_error(handler));
  // The page event sink, when one is held in the app's state, is told the name and listener id.
  // The id is then echoed back, or 0 when handler is absent.
  if (const auto events = context.app.state<PageEvents>()) {
    events->listened(*name, handler->value_or(0));
  }
  reply(OrderedJson(handler->value_or(0)));
}
void event_unlisten_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply) {
  // Only the event name is checked before answering null.
  auto name = event_name(context.read(args));
  if (!name) return reply(pass_error(name));
  reply(OrderedJson());
}
void event_emit_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto name = event_name(read);
  if (!name) return reply(pass_error(name));
  // Emits through the app's event sink for every window; the payload is null when absent.
  context.app.emit(*name, payload_of(read));
  reply(OrderedJson());
}
void event_emit_to_command(const CommandContext& context, const OrderedJson& args,
                           CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto name = event_name(read);
  if (!name) return reply(pass_error(name));
  // Only the window "main" listens.
  auto target = event_target(read);
  if (!target) return reply(pass_error(target));
  // For example, target "main" from window "main" emits, while target "other" skips the emission.
  // Either way the call answers null.
  if (target->any || target->label == context.window_label) {
    context.app.emit(*name, payload_of(read));
  }
  reply(OrderedJson());
}

void resources_close_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  // Menus, menu items and tray icons share the page's resource ids with images; a rid that is
  // none of theirs is the image area's to read and refuse.
  const auto menu_rid = context.read(args).optional_rid("rid");
  // menu_rid is a result holding an optional rid. The menu and tray path is tried only when the
  // read succeeded and a rid was given, and only a successful close ends the call here.
  if (menu_rid && *menu_rid && close_menu_tray_resource(context.app, **menu_rid)) {
    return reply(OrderedJson());
  }
  // Every other case, including a failed read above, goes to the image area with the original
  // arguments and this command's name for its error text.
  if (auto closed = close_image(context.app, args, "plugin:resources|close"); !closed) {
    return reply(pass_error(closed));
  }
  reply(OrderedJson());
}

void deep_link_get_current_command(const CommandContext& context, const OrderedJson&,
                                   CommandReply reply) {
  const auto& urls = shell_process(context.app).current_deep_links;
  // With no deep links, the answer is null rather than an empty list.
  if (urls.empty()) return reply(OrderedJson());
  reply(OrderedJson(urls));
}

void process_exit_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  const CommandArgs read = context.read(args);
  int exit_code = 0;
  // An absent or null code leaves the exit code at 0.
  if (const OrderedJson* code = read.find("code"); code != nullptr && !code->is_null()) {
    auto given = exit_code_of(*code);
    if (!given) return reply(read.invalid("code", given.error()));
    exit_code = *given;
  }
  // The code is stored in the shared process state before the quit, and the reply is issued before
  // g_application_quit.
  shell_process(context.app).exit_code = exit_code;
  reply(OrderedJson());
  g_application_quit(shell_process(context.app).application);
}

void process_restart_command(const CommandContext& context, const OrderedJson&,
                             CommandReply reply) {
  // Works like exit, but sets the restart flag and leaves exit_code unchanged.
  shell_process(context.app).restart = true;
  reply(OrderedJson());
  g_application_quit(shell_process(context.app).application);
}

}  // namespace quorin::desktop
