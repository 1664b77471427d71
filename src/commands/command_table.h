#pragma once
// Internal: the command table and what a command body receives.

#include <memory>
#include <span>
#include <string_view>

#include "commands/extract_text_args.h"
#include "core/json.h"
#include "core/result.h"
#include "shell/app_handle.h"
#include "shell/command_args.h"
#include "shell/command_entry.h"
#include "state/app_state.h"

namespace quorin {

// What the shell supplies to one command: the application handle, the JSON arguments and, for
// an entry that needs it, the managed AppState.
struct CommandCall {
  const AppHandle& app;
  CommandArgs args;
  std::shared_ptr<AppState> state;  // never null for an entry that needs it
};

// A back-end body; its entry adapts it to the command entry's body.
using BackEndBody = Result<OrderedJson> (*)(const CommandCall&);

// The back end's entries, in the order of the command table.
std::span<const CommandEntry> back_end_commands();
const CommandEntry* find_command(std::string_view name);

// Runs the entry's body with what it needs, on the calling thread, and answers its result.
Result<OrderedJson> run_command(const CommandEntry& entry, const AppHandle& app,
                                std::string_view command, const OrderedJson& args);

// The bodies, by the file that holds them.
Result<OrderedJson> app_status_command(const CommandCall& call);
Result<OrderedJson> extract_text_command(const CommandCall& call);
Result<OrderedJson> watcher_status_command(const CommandCall& call);
Result<OrderedJson> configure_watched_folder_command(const CommandCall& call);

Result<OrderedJson> list_memory_objects_command(const CommandCall& call);
Result<OrderedJson> get_memory_object_command(const CommandCall& call);
Result<OrderedJson> search_memory_objects_command(const CommandCall& call);
Result<OrderedJson> rename_memory_object_command(const CommandCall& call);
Result<OrderedJson> delete_memory_object_command(const CommandCall& call);
Result<OrderedJson> delete_memory_objects_command(const CommandCall& call);

Result<OrderedJson> list_collections_command(const CommandCall& call);
Result<OrderedJson> create_collection_command(const CommandCall& call);
Result<OrderedJson> rename_collection_command(const CommandCall& call);
Result<OrderedJson> delete_collection_command(const CommandCall& call);
Result<OrderedJson> reorder_collections_command(const CommandCall& call);
Result<OrderedJson> add_memory_objects_to_collection_command(const CommandCall& call);
Result<OrderedJson> remove_memory_objects_from_collection_command(const CommandCall& call);

Result<OrderedJson> analyze_memory_object_command(const CommandCall& call);

Result<OrderedJson> start_memory_object_file_drag_command(const CommandCall& call);
Result<OrderedJson> share_memory_object_command(const CommandCall& call);
Result<OrderedJson> copy_memory_object_image_command(const CommandCall& call);
Result<OrderedJson> quorin_ai_status_command(const CommandCall& call);

Result<OrderedJson> auth_bootstrap_command(const CommandCall& call);
Result<OrderedJson> auth_current_account_command(const CommandCall& call);
Result<OrderedJson> auth_providers_command(const CommandCall& call);
Result<OrderedJson> auth_sign_up_command(const CommandCall& call);
Result<OrderedJson> auth_sign_in_command(const CommandCall& call);
Result<OrderedJson> auth_sign_out_command(const CommandCall& call);
Result<OrderedJson> auth_request_magic_link_command(const CommandCall& call);
Result<OrderedJson> auth_send_verification_email_command(const CommandCall& call);
Result<OrderedJson> auth_request_password_reset_command(const CommandCall& call);
Result<OrderedJson> auth_start_social_login_command(const CommandCall& call);

}  // namespace quorin
