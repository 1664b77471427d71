#pragma once
// Internal: the command table and what a command body receives.

#include <memory>
#include <span>
#include <string_view>

#include "commands/extract_text_args.h"
#include "core/json.h"
#include "core/json_text.h"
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

// A body's answer: its JSON text, written once, or its message.
using CommandAnswer = Result<JsonText>;

// A back-end body; its entry adapts it to the command entry's body.
using BackEndBody = CommandAnswer (*)(const CommandCall&);

// The back end's entries, in the order of the command table.
std::span<const CommandEntry> back_end_commands();
const CommandEntry* find_command(std::string_view name);

// Runs the entry's body with what it needs, on the calling thread, and answers its result.
CommandAnswer run_command(const CommandEntry& entry, const AppHandle& app, std::string_view command,
                          const OrderedJson& args);

// The bodies, by the file that holds them.
CommandAnswer app_status_command(const CommandCall& call);
CommandAnswer extract_text_command(const CommandCall& call);
CommandAnswer watcher_status_command(const CommandCall& call);
CommandAnswer configure_watched_folder_command(const CommandCall& call);

CommandAnswer list_memory_objects_command(const CommandCall& call);
CommandAnswer get_memory_object_command(const CommandCall& call);
CommandAnswer search_memory_objects_command(const CommandCall& call);
CommandAnswer rename_memory_object_command(const CommandCall& call);
CommandAnswer delete_memory_object_command(const CommandCall& call);
CommandAnswer delete_memory_objects_command(const CommandCall& call);

CommandAnswer list_collections_command(const CommandCall& call);
CommandAnswer create_collection_command(const CommandCall& call);
CommandAnswer rename_collection_command(const CommandCall& call);
CommandAnswer delete_collection_command(const CommandCall& call);
CommandAnswer reorder_collections_command(const CommandCall& call);
CommandAnswer add_memory_objects_to_collection_command(const CommandCall& call);
CommandAnswer remove_memory_objects_from_collection_command(const CommandCall& call);

CommandAnswer analyze_memory_object_command(const CommandCall& call);

CommandAnswer start_memory_object_file_drag_command(const CommandCall& call);
CommandAnswer share_memory_object_command(const CommandCall& call);
CommandAnswer copy_memory_object_image_command(const CommandCall& call);
CommandAnswer quorin_ai_status_command(const CommandCall& call);

CommandAnswer auth_bootstrap_command(const CommandCall& call);
CommandAnswer auth_current_account_command(const CommandCall& call);
CommandAnswer auth_providers_command(const CommandCall& call);
CommandAnswer auth_sign_up_command(const CommandCall& call);
CommandAnswer auth_sign_in_command(const CommandCall& call);
CommandAnswer auth_sign_out_command(const CommandCall& call);
CommandAnswer auth_request_magic_link_command(const CommandCall& call);
CommandAnswer auth_send_verification_email_command(const CommandCall& call);
CommandAnswer auth_request_password_reset_command(const CommandCall& call);
CommandAnswer auth_start_social_login_command(const CommandCall& call);

}  // namespace quorin
