#include "commands/command_table.h"

#include <array>

namespace quorin {
namespace {

using enum CommandRuns;

constexpr std::array kCommands{
    CommandEntry{"app_status", kHandler, app_status_command},
    CommandEntry{"extract_text", kHandler, extract_text_command},
    CommandEntry{"watcher_status", kHandler, watcher_status_command},
    CommandEntry{"configure_watched_folder", kHandler, configure_watched_folder_command},
    CommandEntry{"list_memory_objects", kHandler, list_memory_objects_command},
    CommandEntry{"get_memory_object", kHandler, get_memory_object_command},
    CommandEntry{"search_memory_objects", kHandler, search_memory_objects_command},
    CommandEntry{"rename_memory_object", kHandler, rename_memory_object_command},
    CommandEntry{"delete_memory_object", kHandler, delete_memory_object_command},
    CommandEntry{"delete_memory_objects", kHandler, delete_memory_objects_command},
    CommandEntry{"list_collections", kHandler, list_collections_command},
    CommandEntry{"create_collection", kHandler, create_collection_command},
    CommandEntry{"rename_collection", kHandler, rename_collection_command},
    CommandEntry{"delete_collection", kHandler, delete_collection_command},
    CommandEntry{"reorder_collections", kHandler, reorder_collections_command},
    CommandEntry{"add_memory_objects_to_collection", kHandler,
                 add_memory_objects_to_collection_command},
    CommandEntry{"remove_memory_objects_from_collection", kHandler,
                 remove_memory_objects_from_collection_command},
    CommandEntry{"analyze_memory_object", kHandler, analyze_memory_object_command},
    CommandEntry{"copy_memory_object_image", kHandler, copy_memory_object_image_command},
    CommandEntry{"share_memory_object", kHandler, share_memory_object_command},
    CommandEntry{"start_memory_object_file_drag", kHandler, start_memory_object_file_drag_command},
    CommandEntry{"auth_bootstrap", kTask, auth_bootstrap_command},
    CommandEntry{"auth_current_account", kTask, auth_current_account_command},
    CommandEntry{"auth_providers", kTask, auth_providers_command},
    CommandEntry{"quorin_ai_status", kTask, quorin_ai_status_command},
    CommandEntry{"auth_sign_up", kTask, auth_sign_up_command},
    CommandEntry{"auth_sign_in", kTask, auth_sign_in_command},
    CommandEntry{"auth_sign_out", kTask, auth_sign_out_command},
    CommandEntry{"auth_request_magic_link", kTask, auth_request_magic_link_command},
    CommandEntry{"auth_send_verification_email", kTask, auth_send_verification_email_command},
    CommandEntry{"auth_request_password_reset", kTask, auth_request_password_reset_command},
    CommandEntry{"auth_start_social_login", kTask, auth_start_social_login_command},
};

}  // namespace

Result<std::shared_ptr<AppState>> CommandCall::state() const {
  auto state = app.state<AppState>();
  if (!state) return fail("Application state is not available for command `{}`.", args.command());
  return state;
}

std::span<const CommandEntry> command_table() { return kCommands; }

const CommandEntry* find_command(std::string_view name) {
  for (const auto& entry : kCommands) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

}  // namespace quorin
