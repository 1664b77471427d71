/*
 * Builds the back end's command table as a constexpr array. Each entry pairs a command name with
 * its run kind and its need, and with an adapter made from the back_end template for that body.
 * The adapter reads the arguments and, for kAppState entries, fetches the managed AppState. It
 * then calls the body and turns any exception into the call's message, so reply always gets
 * exactly one answer. run_command drives an entry synchronously by capturing that answer, and
 * find_command looks a name up in the same table.
 */
#include "commands/command_table.h"

#include <array>
#include <exception>
#include <optional>

namespace quorin {
namespace {

using enum CommandRuns;
using enum CommandNeeds;

// The body as the entry sees it: what it needs supplied, the arguments read in the back end's
// wording, and no exception let out (it becomes the call's message).
template <CommandNeeds needs, BackEndBody body>
void back_end(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  const std::string_view command = context.command;
  // The lambda is called at once, so every path, including both catch handlers, yields one
  // CommandAnswer and reply is called exactly once.
  reply([&]() -> CommandAnswer {
    try {
      // The arguments are wrapped before any lookup. state stays null unless the branch below
      // fills it.
      CommandCall call{context.app, context.read(args), nullptr};
      // Only kAppState entries fetch the state. kNothing bodies, such as extract_text and every
      // kTask entry, receive a null state.
      if constexpr (needs == kAppState) {
        // The setup step manages the state before any call is served.
        call.state = context.app.state<AppState>();
        // An unmanaged state is answered as a message instead of reaching the body as a null
        // pointer.
        if (!call.state) {
          return fail("Application state is not available for command `{}`.", command);
        }
      }
      return body(call);
    } catch (const std::exception& error) {
      return fail("Command {} failed: {}", command, error.what());
    } catch (...) {
      return fail("Command {} failed.", command);
    }
  }());
}

// The body is a template argument, so each entry gets its own adapter function with the body fixed
// at compile time.
template <CommandRuns runs, CommandNeeds needs, BackEndBody body>
constexpr CommandEntry entry(std::string_view name) {
  return {name, &kBackEndArea, runs, needs, back_end<needs, body>};
}

// Every kAppState entry here is kHandler, and every kTask entry is kNothing. The array order is
// the order back_end_commands reports.
constexpr std::array kCommands{
    entry<kHandler, kAppState, app_status_command>("app_status"),
    entry<kHandler, kNothing, extract_text_command>("extract_text"),
    entry<kHandler, kAppState, watcher_status_command>("watcher_status"),
    entry<kHandler, kAppState, configure_watched_folder_command>("configure_watched_folder"),
    entry<kHandler, kAppState, list_memory_objects_command>("list_memory_objects"),
    entry<kHandler, kAppState, get_memory_object_command>("get_memory_object"),
    entry<kHandler, kAppState, search_memory_objects_command>("search_memory_objects"),
    entry<kHandler, kAppState, rename_memory_object_command>("rename_memory_object"),
    entry<kHandler, kAppState, delete_memory_object_command>("delete_memory_object"),
    entry<kHandler, kAppState, delete_memory_objects_command>("delete_memory_objects"),
    entry<kHandler, kAppState, list_collections_command>("list_collections"),
    entry<kHandler, kAppState, create_collection_command>("create_collection"),
    entry<kHandler, kAppState, rename_collection_command>("rename_collection"),
    entry<kHandler, kAppState, delete_collection_command>("delete_collection"),
    entry<kHandler, kAppState, reorder_collections_command>("reorder_collections"),
    entry<kHandler, kAppState, add_memory_objects_to_collection_command>(
        "add_memory_objects_to_collection"),
    entry<kHandler, kAppState, remove_memory_objects_from_collection_command>(
        "remove_memory_objects_from_collection"),
    entry<kHandler, kAppState, analyze_memory_object_command>("analyze_memory_object"),
    entry<kHandler, kAppState, copy_memory_object_image_command>("copy_memory_object_image"),
    entry<kHandler, kAppState, share_memory_object_command>("share_memory_object"),
    entry<kHandler, kAppState, start_memory_object_file_drag_command>(
        "start_memory_object_file_drag"),
    entry<kTask, kNothing, auth_bootstrap_command>("auth_bootstrap"),
    entry<kTask, kNothing, auth_current_account_command>("auth_current_account"),
    entry<kTask, kNothing, auth_providers_command>("auth_providers"),
    entry<kTask, kNothing, quorin_ai_status_command>("quorin_ai_status"),
    entry<kTask, kNothing, auth_sign_up_command>("auth_sign_up"),
    entry<kTask, kNothing, auth_sign_in_command>("auth_sign_in"),
    entry<kTask, kNothing, auth_sign_out_command>("auth_sign_out"),
    entry<kTask, kNothing, auth_request_magic_link_command>("auth_request_magic_link"),
    entry<kTask, kNothing, auth_send_verification_email_command>("auth_send_verification_email"),
    entry<kTask, kNothing, auth_request_password_reset_command>("auth_request_password_reset"),
    entry<kTask, kNothing, auth_start_social_login_command>("auth_start_social_login"),
};

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const CommandEntry> back_end_commands() { return kCommands; }

CommandAnswer run_command(const CommandEntry& entry, const AppHandle& app, std::string_view command,
                          const OrderedJson& args) {
  std::optional<CommandAnswer> answer;
  const CommandContext context{app, command, *entry.area, "", nullptr, nullptr};
  // The adapter calls reply before it returns, whatever the entry's run kind. So even a kTask
  // entry runs on the calling thread here, and answer is set by the next line.
  entry.body(context, args, [&answer](CommandAnswer result) { answer = std::move(result); });
  return std::move(*answer);
}

const CommandEntry* find_command(std::string_view name) {
  // The lookup runs over this same table, so find_command and back_end_commands always agree.
  return find_command_entry(kCommands, name);
}

}  // namespace quorin
