#include "share/share.h"

#include <gtk/gtk.h>

#include "native_window/native_windows.h"

namespace quorin {
namespace {

// The chooser's answer: start the chosen application with the file, then close the chooser.
void chooser_answered(GtkDialog* dialog, gint response, gpointer data) {
  auto* file = static_cast<GFile*>(data);
  if (response == GTK_RESPONSE_OK) {
    GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog));
    if (app != nullptr) {
      GList files{file, nullptr, nullptr};
      GdkAppLaunchContext* context =
          gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(dialog)));
      // What the chosen application does with the file is its own business: a failed start
      // is not reported back.
      g_app_info_launch(app, &files, G_APP_LAUNCH_CONTEXT(context), nullptr);
      g_object_unref(context);
    }
    if (app != nullptr) g_object_unref(app);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

Status share_file(const AppHandle& app, const std::string& path) {
  auto main = reach_main_window(app);
  if (!main) return pass_error(main);

  // The file's own bytes name it, whatever its encoding.
  GFile* file = g_file_new_for_path(path.c_str());
  GtkWidget* chooser =
      gtk_app_chooser_dialog_new(main->window, GTK_DIALOG_DESTROY_WITH_PARENT, file);
  gtk_window_set_modal(GTK_WINDOW(chooser), TRUE);
  // The handler holds the file until the chooser goes.
  g_signal_connect_data(
      chooser, "response", G_CALLBACK(chooser_answered), file,
      [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
  gtk_widget_show(chooser);
  return {};
}

}  // namespace quorin
