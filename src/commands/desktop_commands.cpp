// The desktop integration commands: dragging files out of the window, sharing a file and copying
// a picture to the clipboard.

#include "clipboard/clipboard.h"
#include "commands/command_answers.h"
#include "commands/command_table.h"
#include "file_drag/file_drag.h"
#include "share/share.h"

namespace quorin {

CommandAnswer start_memory_object_file_drag_command(const CommandCall& call) {
  auto ids = call.args.text_list("memoryObjectIds");
  if (!ids) return pass_error(ids);
  return answer_null(call.state->start_memory_object_file_drag(call.app, *ids, start_file_drag));
}

CommandAnswer share_memory_object_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  auto title = call.args.text("title");
  if (!title) return pass_error(title);
  return answer_null(call.state->share_memory_object(call.app, *id, *title, share_file));
}

CommandAnswer copy_memory_object_image_command(const CommandCall& call) {
  auto id = call.args.text("memoryObjectId");
  if (!id) return pass_error(id);
  auto path = call.state->database.memory_object_local_path(*id);
  if (!path) return pass_error(path);
  return answer_null(copy_image_from_path(*path));
}

}  // namespace quorin
