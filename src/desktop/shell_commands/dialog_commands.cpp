// Native dialogs: message boxes (also confirmations), open and save. Each answers from its
// response callback, so the main loop keeps running while the dialog is up.
#include <fmt/format.h>
#include <gtk/gtk.h>

#include "shell/command_args.h"
#include "shell_commands/shell_command_bodies.h"

namespace quorin::desktop {
namespace {

// Created on the heap when a dialog is shown and deleted by its response callback, so the reply
// outlives the command call. multiple chooses between a single path and an array of paths.
struct PendingDialog {
  CommandReply reply;
  bool multiple = false;
};

// In single mode, no chosen file gives JSON null. The path is copied into the JSON before g_free
// releases it.
OrderedJson chosen_paths(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* path = gtk_file_chooser_get_filename(chooser);
    if (path == nullptr) return OrderedJson();
    OrderedJson out(path);
    g_free(path);
    return out;
  }
  OrderedJson out = OrderedJson::array();
  GSList* paths = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = paths; item != nullptr; item = item->next) {
    // Each filename is copied into the array before the list and its strings are freed below.
    out.push_back(static_cast<const char*>(item->data));
  }
  g_slist_free_full(paths, g_free);
  return out;
}

// Any response other than accept, such as cancel or closing the dialog, answers null. The callback
// then deletes the pending state and drops the dialog reference taken at creation.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  pending->reply(response == GTK_RESPONSE_ACCEPT
                     ? chosen_paths(GTK_FILE_CHOOSER(dialog), pending->multiple)
                     : OrderedJson());
  delete pending;
  g_object_unref(dialog);
}

// filters: [{name, extensions: ["png", ...]}]
Status add_filters(GtkFileChooser* chooser, const CommandArgs& read) {
  // A missing or null filters value means no filters are added, and this is not an error.
  const OrderedJson* filters = read.find("filters");
  if (filters == nullptr || filters->is_null()) return {};
  if (!filters->is_array()) return read.invalid("filters", "expected an array of filters");
  for (size_t i = 0; i < filters->size(); ++i) {
    const OrderedJson& filter = (*filters)[i];
    // Only extensions is required; name may be absent, and the filter's name then becomes "".
    if (!filter.is_object() || !filter.contains("extensions")) {
      return read.invalid("filters", "each filter needs a name and extensions");
    }
    // Errors read through fields name their place, for example filters[2].
    const CommandArgs fields = read.within(fmt::format("filters[{}]", i), filter);
    auto name = fields.optional_text("name");
    if (!name) return pass_error(name);
    auto extensions = fields.text_list("extensions");
    if (!extensions) return pass_error(extensions);
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, name->value_or("").c_str());
    for (const auto& extension : *extensions) {
      // "png" becomes "*.png", and a lone "*" stays "*" so that it matches every file.
      const std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);  // takes the floating reference
  }
  return {};
}

void run_file_dialog(const OrderedJson& args, const CommandContext& context, CommandReply reply,
                     bool save) {
  const CommandArgs read = context.read(args);
  auto title = read.optional_text("title");
  auto default_path = read.optional_text("defaultPath");
  auto directory = read.optional_flag("directory");
  auto multiple = read.optional_flag("multiple");
  // The four reads are all made first, then the first error is answered in the order title,
  // defaultPath, directory, multiple.
  for (const auto* error :
       {title ? nullptr : &title.error(), default_path ? nullptr : &default_path.error(),
        directory ? nullptr : &directory.error(), multiple ? nullptr : &multiple.error()}) {
    if (error != nullptr) return reply(fail(*error));
  }
  // Saving takes precedence over directory; an open with directory true chooses a folder instead
  // of files.
  const GtkFileChooserAction action = save         ? GTK_FILE_CHOOSER_ACTION_SAVE
                                      : *directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
  // With no title, the dialog shows "Save File" or "Open File".
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title->value_or(save ? "Save File" : "Open File").c_str(),
                                  context.window, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  // multiple only applies to opening; a save dialog always returns one path.
  gtk_file_chooser_set_select_multiple(chooser, !save && *multiple);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // When a filter is rejected, no response callback will run, so the dialog is released here.
  if (auto added = add_filters(chooser, read); !added) {
    g_object_unref(dialog);
    return reply(fail(added.error()));
  }
  if (*default_path && !(*default_path)->empty()) {
    const std::string& path = **default_path;
    // An existing directory opens the dialog in that folder. When saving, a file path is split
    // into folder and suggested name, and the folder is used only for an absolute path, so
    // "report.txt" only presets the name. When opening, the file is preselected.
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else if (save) {
      gchar* folder = g_path_get_dirname(path.c_str());
      gchar* base = g_path_get_basename(path.c_str());
      if (g_path_is_absolute(path.c_str())) gtk_file_chooser_set_current_folder(chooser, folder);
      gtk_file_chooser_set_current_name(chooser, base);
      g_free(folder);
      g_free(base);
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  // This must match the select_multiple setting above, so that chosen_paths reads the files the
  // same way the chooser collected them.
  auto* pending = new PendingDialog{std::move(reply), !save && *multiple};
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  // Returns at once; the reply comes later from on_file_response.
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Answers true only for OK or Yes. Cancel, No and closing the window all answer false.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  pending->reply(OrderedJson(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES));
  delete pending;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

// {message, title?, kind?: "info" | "warning" | "error", buttons?: "Ok" | "OkCancel" | "YesNo",
//  okLabel?, cancelLabel?}: answers true when the affirmative button was chosen.
void dialog_message_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto message = read.text("message");
  if (!message) return reply(pass_error(message));
  auto title = read.optional_text("title");
  auto kind = read.optional_text("kind");
  auto buttons = read.optional_text("buttons");
  auto ok_label = read.optional_text("okLabel");
  auto cancel_label = read.optional_text("cancelLabel");
  // message has already been checked above; the optional fields' errors are reported in this
  // order.
  for (const auto* text : {&title, &kind, &buttons, &ok_label, &cancel_label}) {
    if (!*text) return reply(pass_error(*text));
  }
  const std::string which = buttons->value_or("Ok");
  // buttons is checked against its three values, while kind is not: any kind other than "warning"
  // or "error" shows as info.
  if (which != "Ok" && which != "OkCancel" && which != "YesNo") {
    return reply(read.invalid("buttons", "expected Ok, OkCancel or YesNo"));
  }
  const std::string level = kind->value_or("info");
  const GtkMessageType type = level == "warning" ? GTK_MESSAGE_WARNING
                              : level == "error" ? GTK_MESSAGE_ERROR
                                                 : GTK_MESSAGE_INFO;
  // The message is passed as a "%s" argument, so percent signs in it are shown as written.
  GtkWidget* dialog = gtk_message_dialog_new(
      context.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      GTK_BUTTONS_NONE, "%s", message->c_str());
  if (*title) gtk_window_set_title(GTK_WINDOW(dialog), (*title)->c_str());
  // The negative button is added before the affirmative one, and the affirmative one is made the
  // default so that Enter chooses it. Underscores in the labels mark mnemonics.
  if (which == "YesNo") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label->value_or("_No").c_str(),
                          GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label->value_or("_Yes").c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    if (which == "OkCancel") {
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label->value_or("_Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
    }
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label->value_or("_OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }
  // multiple keeps its default false, because a message dialog returns no paths.
  auto* pending = new PendingDialog{std::move(reply)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), pending);
  // Like the file dialogs, this returns before the user answers; on_message_response replies and
  // destroys the widget.
  gtk_widget_show(dialog);
}

// {title?, defaultPath?, directory?, multiple?, filters?}: the chosen path (an array with
// multiple), or null when cancelled.
void dialog_open_command(const CommandContext& context, const OrderedJson& args,
                         CommandReply reply) {
  run_file_dialog(args, context, std::move(reply), false);
}

// {title?, defaultPath?, filters?}: the chosen path, or null when cancelled.
void dialog_save_command(const CommandContext& context, const OrderedJson& args,
                         CommandReply reply) {
  run_file_dialog(args, context, std::move(reply), true);
}

}  // namespace quorin::desktop
