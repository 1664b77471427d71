#include "commands/command_table.h"

#include <array>

namespace quorin {
namespace {

using enum CommandRuns;
using enum CommandNeeds;

constexpr std::array kCommands{
    CommandEntry{"app_status", kHandler, kAppState, app_status_command},
    CommandEntry{"extract_text", kHandler, kNothing, extract_text_command},
    CommandEntry{"watcher_status", kHandler, kAppState, watcher_status_command},
    CommandEntry{"configure_watched_folder", kHandler, kAppState, configure_watched_folder_command},
    CommandEntry{"list_memory_objects", kHandler, kAppState, list_memory_objects_command},
    CommandEntry{"get_memory_object", kHandler, kAppState, get_memory_object_command},
    CommandEntry{"search_memory_objects", kHandler, kAppState, search_memory_objects_command},
    CommandEntry{"rename_memory_object", kHandler, kAppState, rename_memory_object_command},
    CommandEntry{"delete_memory_object", kHandler, kAppState, delete_memory_object_command},
    CommandEntry{"delete_memory_objects", kHandler, kAppState, delete_memory_objects_command},
    CommandEntry{"list_collections", kHandler, kAppState, list_collections_command},
    CommandEntry{"create_collection", kHandler, kAppState, create_collection_command},
    CommandEntry{"rename_collection", kHandler, kAppState, rename_collection_command},
    CommandEntry{"delete_collection", kHandler, kAppState, delete_collection_command},
    CommandEntry{"reorder_collections", kHandler, kAppState, reorder_collections_command},
    CommandEntry{"add_memory_objects_to_collection", kHandler, kAppState,
                 add_memory_objects_to_collection_command},
    CommandEntry{"remove_memory_objects_from_collection", kHandler, kAppState,
                 remove_memory_objects_from_collection_command},
    CommandEntry{"analyze_memory_object", kHandler, kAppState, analyze_memory_object_command},
    CommandEntry{"copy_memory_object_image", kHandler, kAppState, copy_memory_object_image_command},
    CommandEntry{"share_memory_object", kHandler, kAppState, share_memory_object_command},
    CommandEntry{"start_memory_object_file_drag", kHandler, kAppState,
                 start_memory_object_file_drag_command},
    CommandEntry{"auth_bootstrap", kTask, kNothing, auth_bootstrap_command},
    CommandEntry{"auth_current_account", kTask, kNothing, auth_current_account_command},
    CommandEntry{"auth_providers", kTask, kNothing, auth_providers_command},
    CommandEntry{"quorin_ai_status", kTask, kNothing, quorin_ai_status_command},
    CommandEntry{"auth_sign_up", kTask, kNothing, auth_sign_up_command},
    CommandEntry{"auth_sign_in", kTask, kNothing, auth_sign_in_command},
    CommandEntry{"auth_sign_out", kTask, kNothing, auth_sign_out_command},
    CommandEntry{"auth_request_magic_link", kTask, kNothing, auth_request_magic_link_command},
    CommandEntry{"auth_send_verification_email", kTask, kNothing,
                 auth_send_verification_email_command},
    CommandEntry{"auth_request_password_reset", kTask, kNothing,
                 auth_request_password_reset_command},
    CommandEntry{"auth_start_social_login", kTask, kNothing, auth_start_social_login_command},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kCommands; }

CommandAnswer run_command(const CommandEntry& entry, const AppHandle& app, std::string_view command,
                          const OrderedJson& args) {
  CommandCall call{app, CommandArgs(command, args), nullptr};
  if (entry.needs == CommandNeeds::kAppState) {
    // The setup step manages the state before any call is served.
    call.state = app.state<AppState>();
    if (!call.state) return fail("Application state is not available for command `{}`.", command);
  }
  return entry.body(call);
}

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace quorin
