/*
 * Wraps WebKit's editing command in a plain function; widgets that are not web views get false and
 * no command.
 */
#include "gtk_shell/web_view_editing.h"

#include <webkit2/webkit2.h>

namespace quorin::desktop {

EditingCommands web_view_editing_commands() {
  return EditingCommands{+[](GtkWidget* widget, const char* command) {
    if (!WEBKIT_IS_WEB_VIEW(widget)) return false;
    webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(widget), command);
    return true;
  }};
}

}  // namespace quorin::desktop
