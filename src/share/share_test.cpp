/*
 * Runs share_file against a real GTK desktop. The fixture points XDG_DATA_HOME and XDG_CONFIG_HOME
 * at a temporary directory holding a test viewer's desktop entry and a mimeapps.list that makes
 * the viewer the PNG default, so the chooser's list is predictable. Helpers find visible
 * application choosers among the toplevel windows and pick an application by selecting rows in the
 * chooser's tree view. The tests check the chooser's parent window and content type, launch the
 * viewer and watch for the path it writes, and check the failures when there is no usable main
 * window.
 */
#include "share/share.h"

#include <gtest/gtest.h>

#include <fstream>

#include "native_window/testing/app_with_window.h"
#include "native_window/testing/desktop_test.h"
#include "native_window/testing/test_png.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

// Only the list is freed; the windows it names are not owned here.
std::vector<GtkWidget*> open_choosers() {
  std::vector<GtkWidget*> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* widget = GTK_WIDGET(item->data);
    if (GTK_IS_APP_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) {
      found.push_back(widget);
    }
  }
  g_list_free(toplevels);
  return found;
}

// Depth-first search through containers, stopping at the first tree view found.
GtkTreeView* find_tree_view(GtkWidget* widget) {
  if (GTK_IS_TREE_VIEW(widget)) return GTK_TREE_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkTreeView* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_tree_view(GTK_WIDGET(child->data));
  }
  g_list_free(children);
  return found;
}

// Picks the first application that the chooser lists, as a user's click would.
GAppInfo* pick_first_application(GtkWidget* chooser) {
  // Selects rows in order until the chooser reports an application for the selection. The caller
  // owns the returned reference.
  GtkTreeView* view = find_tree_view(chooser);
  if (view == nullptr) return nullptr;
  const int rows = gtk_tree_model_iter_n_children(gtk_tree_view_get_model(view), nullptr);
  for (int row = 0; row < rows; ++row) {
    GtkTreePath* path = gtk_tree_path_new_from_indices(row, -1);
    gtk_tree_selection_select_path(gtk_tree_view_get_selection(view), path);
    gtk_tree_path_free(path);
    if (GAppInfo* info = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(chooser))) return info;
  }
  return nullptr;
}

class ShareTest : public ::testing::Test {
 protected:
  // Members initialise in declaration order, so temp_ exists before the two ScopedEnv members
  // point into it.
  ShareTest()
      : data_home_("XDG_DATA_HOME", (temp_ / "data").c_str()),
        config_home_("XDG_CONFIG_HOME", (temp_ / "config").c_str()) {
    // A viewer for PNG images that writes the file it was started with, and the desktop's
    // choice of it as the default.
    std::filesystem::create_directories(temp_ / "data/applications");
    std::filesystem::create_directories(temp_ / "config");
    // The Exec line runs sh with "sh" as $0 and the file path (%f) as $1, so the viewer writes
    // exactly that path, with no newline, to "opened".
    std::ofstream(temp_ / "data/applications/quorin-test-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Quorin Test Viewer\n"
        << "Exec=/bin/sh -c 'printf %s \"$1\" > " << (temp_ / "opened").string() << "' sh %f\n"
        << "MimeType=image/png;\n";
    // Makes the viewer both the default and an added association for image/png, so the chooser
    // lists it.
    std::ofstream(temp_ / "config/mimeapps.list")
        << "[Default Applications]\nimage/png=quorin-test-viewer.desktop\n"
        << "[Added Associations]\nimage/png=quorin-test-viewer.desktop;\n";
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv data_home_;
  test_support::ScopedEnv config_home_;
  test_support::AppWithWindow desktop_;
};

TEST_F(ShareTest, ChooserForTheFilesTypeOpensOnTheMainWindowAndStartsTheChosenApplication) {
  QUORIN_REQUIRE_DESKTOP();
  test_support::TestWindow window;
  desktop_.set_main_window(window.window);
  const auto path = (temp_ / "shot.png").string();
  ASSERT_TRUE(test_support::write_png(path, test_support::gradient_png(8, 8)));

  ASSERT_TRUE(share_file(desktop_.app, path).has_value());
  // Shown without waiting: the call has returned while the chooser is open.
  auto choosers = open_choosers();
  ASSERT_EQ(choosers.size(), 1u);
  GtkWidget* chooser = choosers[0];
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(chooser)), GTK_WINDOW(window.window));
  // Polls until the chooser reports image/png, the type of the written file.
  ASSERT_TRUE(test_support::run_until([&] {
    gchar* type = gtk_app_chooser_get_content_type(GTK_APP_CHOOSER(chooser));
    const bool known = type != nullptr && std::string(type) == "image/png";
    g_free(type);
    return known;
  }));

  // The desktop's default for the type is listed; choosing it starts it with the file.
  test_support::settle();
  // The first listed application is the default the fixture configured.
  GAppInfo* chosen = pick_first_application(chooser);
  ASSERT_NE(chosen, nullptr);
  EXPECT_STREQ(g_app_info_get_id(chosen), "quorin-test-viewer.desktop");
  g_object_unref(chosen);
  // An OK response as if clicked: share_file's handler starts the viewer with the file and
  // destroys the chooser.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_OK);
  // The viewer runs as a separate process, so the test polls until it has written the path.
  ASSERT_TRUE(test_support::run_until([&] {
    std::ifstream in(temp_ / "opened");
    std::string opened;
    std::getline(in, opened);
    return opened == path;
  }));
  EXPECT_TRUE(open_choosers().empty());
}

TEST_F(ShareTest, WithoutAManagedWindowTheApplicationsOwnWindowIsTheMainOne) {
  QUORIN_REQUIRE_DESKTOP();
  // No window is handed to desktop_ here, so share_file has to find the application's own window
  // as the main one.
  GtkApplication* application =
      gtk_application_new("com.quorin.desktop.share-test", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(application), nullptr, nullptr));
  GtkWidget* window = gtk_application_window_new(application);
  gtk_container_add(GTK_CONTAINER(window), gtk_event_box_new());
  gtk_widget_show_all(window);
  test_support::settle();
  const auto path = (temp_ / "shot.png").string();
  ASSERT_TRUE(test_support::write_png(path, test_support::gradient_png(8, 8)));

  ASSERT_TRUE(share_file(desktop_.app, path).has_value());
  const auto choosers = open_choosers();
  ASSERT_EQ(choosers.size(), 1u);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(choosers[0])), GTK_WINDOW(window));
  // Once the application's window is destroyed, no main window is left and share_file fails.
  gtk_widget_destroy(choosers[0]);
  gtk_widget_destroy(window);
  test_support::settle();
  EXPECT_EQ(share_file(desktop_.app, path).error(), "Quorin window is not available.");
  g_object_unref(application);
}

TEST_F(ShareTest, WithoutTheMainWindowNothingIsShown) {
  QUORIN_REQUIRE_DESKTOP();
  const auto path = (temp_ / "shot.png").string();
  ASSERT_TRUE(test_support::write_png(path, test_support::gradient_png(8, 8)));
  // With no window at all the first message; with a window that was never shown, the native-window
  // message.
  EXPECT_EQ(share_file(desktop_.app, path).error(), "Quorin window is not available.");
  GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  desktop_.set_main_window(hidden);
  EXPECT_EQ(share_file(desktop_.app, path).error(), "Quorin native window is not available.");
  gtk_widget_destroy(hidden);
  // Neither failure left a chooser open.
  EXPECT_TRUE(open_choosers().empty());
}

}  // namespace
}  // namespace quorin
