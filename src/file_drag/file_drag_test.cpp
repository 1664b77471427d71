/*
 * Tests file drags on a real X desktop, moving the pointer with xdotool. They cover the order of
 * failure messages, item frames and thumbnails, URI escaping, a full drop into a second GTK
 * window, a drop over nothing, a newer drag replacing an older one, and a pointer grab held by
 * another X client. Each drag test presses the button before start_file_drag, since the drag
 * starts at the current pointer position. It follows the source with a weak pointer so the test
 * can wait for its release. Only the URI test runs without a desktop.
 */
#include "file_drag/file_drag.h"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <thread>

#include "file_drag/file_drag_source.h"
#include "native_window/testing/app_with_window.h"
#include "native_window/testing/desktop_test.h"
#include "native_window/testing/test_png.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

using test_support::AppWithWindow;
using test_support::FixedWindows;
using test_support::TestWindow;

// A window at x = 500 that accepts dropped URI lists.
struct DropTarget {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  std::vector<std::string> uris;
  // The selected action and the offered actions are read when data arrives; they stay zero until
  // then.
  GdkDragAction action = GdkDragAction(0);
  GdkDragAction offered = GdkDragAction(0);
  bool received = false;

  DropTarget() {
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    gtk_window_move(GTK_WINDOW(window), 500, 0);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    // GTK_DEST_DEFAULT_ALL makes GTK request the data and finish the drop itself; accepting all
    // three actions lets the test see which one the source offers and which is picked.
    gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, nullptr, 0,
                      GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_drag_dest_set_target_list(window, list);
    gtk_target_list_unref(list);
    g_signal_connect(window, "drag-data-received",
                     G_CALLBACK(+[](GtkWidget*, GdkDragContext* context, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self) {
                       auto* target = static_cast<DropTarget*>(self);
                       gchar** list = gtk_selection_data_get_uris(data);
                       // gtk_selection_data_get_uris gives NULL when the data holds no URI list,
                       // and the loop then adds nothing.
                       for (gchar** uri = list; uri && *uri; ++uri) target->uris.push_back(*uri);
                       g_strfreev(list);
                       target->action = gdk_drag_context_get_selected_action(context);
                       target->offered = gdk_drag_context_get_actions(context);
                       target->received = true;
                     }),
                     this);
    gtk_widget_show_all(window);
    // Lets the window map at its position before any drag reaches it.
    test_support::settle();
  }
  ~DropTarget() { gtk_widget_destroy(window); }
};

class FileDragTest : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& text = "not an image") {
    const auto path = (temp_ / name).string();
    // The temporary stream writes and closes at the end of the statement, so the file is complete
    // when the path is returned.
    std::ofstream(path) << text;
    return path;
  }
  std::string png(const std::string& name) {
    const auto path = (temp_ / name).string();
    EXPECT_TRUE(test_support::write_png(path, test_support::gradient_png(300, 200)));
    return path;
  }

  // Holds the button down over the window and starts a drag of the paths; `source` follows the
  // drag's source (null once it is released).
  void start_held_drag(const std::vector<std::string>& paths, QuorinFileDragSource*& source) {
    // Presses inside the window at 120,120, because start_file_drag uses the pointer's current
    // position and the drag needs the button already down.
    ASSERT_EQ(test_support::run_command("xdotool mousemove 120 120 mousedown 1", "/dev/null"), 0);
    test_support::settle();
    ASSERT_TRUE(start_file_drag(desktop_.app, paths).has_value());
    source = active_drag_source();
    // The weak pointer turns `source` to null once its last reference is released.
    g_object_add_weak_pointer(G_OBJECT(source), (gpointer*)&source);
  }

  test_support::TempDir temp_;
  AppWithWindow desktop_;
};

TEST_F(FileDragTest, ChecksRunInOrderAndAFailureLeavesNoDragSource) {
  QUORIN_REQUIRE_DESKTOP();
  const std::vector<std::string> none;
  const std::vector<std::string> one{file("a.txt")};

  std::string off_main;
  // The thread check comes first, before any window lookup.
  std::thread([&] { off_main = start_file_drag(desktop_.app, one).error(); }).join();
  EXPECT_EQ(off_main, "File drag must be started from the main thread.");

  // No main window has been set yet, so the window lookup fails.
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(), "Quorin window is not available.");

  // A NativeWindows with a fixed result forces each lookup failure in turn.
  desktop_.app.manage<NativeWindows>(
      std::make_shared<FixedWindows>(Result<GtkWidget*>(fail("the window has no handle"))));
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(),
            "Could not access native window: the window has no handle");

  // A GtkButton is a widget but not a GtkWindow, which triggers the second message; ref_sink takes
  // the floating reference so the unref below frees it.
  GtkWidget* button = gtk_button_new();
  g_object_ref_sink(button);
  desktop_.app.manage<NativeWindows>(std::make_shared<FixedWindows>(Result<GtkWidget*>(button)));
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(),
            "Could not access native window: the window's handle is not a GTK window");
  g_object_unref(button);

  // While unshown, the native window check fails. Once shown, the window has no child, so the
  // content view lookup fails. Once destroyed, the window is unavailable again.
  GtkWidget* hidden = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  desktop_.set_main_window(hidden);
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(), "Quorin native window is not available.");
  gtk_widget_show(hidden);
  test_support::settle();
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(), "Could not access window content view.");
  gtk_widget_destroy(hidden);
  EXPECT_EQ(start_file_drag(desktop_.app, one).error(), "Quorin window is not available.");

  TestWindow window;
  desktop_.set_main_window(window.window);
  // The empty list is checked only after every window check passes.
  EXPECT_EQ(start_file_drag(desktop_.app, none).error(), "No local files are available to drag.");
  EXPECT_EQ(active_drag_source(), nullptr);
}

TEST_F(FileDragTest, TenItemsAreCentredOnThePointAndStepFourPixelsUpToTheNinth) {
  QUORIN_REQUIRE_DESKTOP();
  const auto picture = png("shot.png");
  const auto text = file("notes.txt");
  const DragPoint point{100, 80};
  for (size_t index = 0; index < 10; ++index) {
    SCOPED_TRACE(index);
    const auto item = dragging_item_for_path(index % 2 == 0 ? picture : text, index, point);
    // Worked numbers: half of 72 taken from point 100,80 gives 64,44 for index 0; index 3 gives d
    // = 12 and frame 76,56; indexes 8 and 9 both give d = 32.
    const double d = 4.0 * std::min<size_t>(index, 8);
    EXPECT_EQ(item.frame, (DragFrame{64 + d, 44 + d, 72, 72}));
    if (index % 2 == 0) {
      ASSERT_NE(item.image, nullptr);
      EXPECT_EQ(gdk_pixbuf_get_width(item.image.get()), 72);
      EXPECT_EQ(gdk_pixbuf_get_height(item.image.get()), 72);
      EXPECT_EQ(item.uri, "file://" + picture);
    } else {
      EXPECT_EQ(item.image, nullptr);  // a plain frame
      EXPECT_EQ(item.uri, "file://" + text);
    }
  }
  EXPECT_EQ(dragging_item_for_path(text, 8, point).frame,
            dragging_item_for_path(text, 9, point).frame);
}

TEST_F(FileDragTest, UrisNameThePathsOwnBytes) {
  // \xff is not valid UTF-8; the expected URI escapes raw bytes, the space, the two bytes of é and
  // '#', and keeps '.'.
  const auto odd = (temp_ / "caf\xff \xc3\xa9#1.png").string();
  EXPECT_EQ(dragging_item_for_path(odd, 0, {}).uri,
            "file://" + temp_.path().string() + "/caf%FF%20%C3%A9%231.png");
}

TEST_F(FileDragTest, DragFromAPressDropsTheFilesForCopyingAndItsEndReleasesTheSource) {
  QUORIN_REQUIRE_DESKTOP();
  GtkWidget* view = webkit_web_view_new();
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<p>Quorin</p>", nullptr);
  TestWindow window(view);
  DropTarget target;
  desktop_.set_main_window(window.window);
  const std::vector<std::string> paths{png("one.png"), file("two.txt"), png("three.png")};

  ASSERT_EQ(test_support::run_command("xdotool mousemove 100 100 mousedown 1", "/dev/null"), 0);
  test_support::settle();
  ASSERT_TRUE(start_file_drag(desktop_.app, paths).has_value());
  QuorinFileDragSource* source = active_drag_source();
  ASSERT_NE(source, nullptr);
  g_object_add_weak_pointer(G_OBJECT(source), (gpointer*)&source);

  // Moves in steps with pauses so GTK sees motion beyond the drag threshold, then over the target
  // window at x 500, before the release.
  ASSERT_EQ(
      test_support::run_command("xdotool mousemove 300 100 sleep 0.1 mousemove 520 80 sleep 0.1 "
                                "mousemove 600 120 sleep 0.2 mousemove 610 130 sleep 0.2 "
                                "mouseup 1",
                                "/dev/null"),
      0);
  // Waits for both the drop and the source's release, which drag-end causes by emptying the slot.
  ASSERT_TRUE(test_support::run_until([&] { return target.received && source == nullptr; }));
  EXPECT_EQ(target.uris, (std::vector<std::string>{"file://" + paths[0], "file://" + paths[1],
                                                   "file://" + paths[2]}));
  EXPECT_EQ(target.action, GDK_ACTION_COPY);
  // Only copy is offered, even though the target accepts move and link too.
  EXPECT_EQ(target.offered, GDK_ACTION_COPY);
  EXPECT_EQ(active_drag_source(), nullptr);
}

TEST_F(FileDragTest, ADropNowhereEndsTheDragAndANewDragReleasesTheOldSource) {
  QUORIN_REQUIRE_DESKTOP();
  TestWindow window;
  desktop_.set_main_window(window.window);
  const std::vector<std::string> paths{file("a.txt")};

  QuorinFileDragSource* first = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_held_drag(paths, first));
  // A second start while the first drag still runs puts a new source in the slot, and that
  // releases and cancels the first.
  ASSERT_TRUE(start_file_drag(desktop_.app, paths).has_value());
  QuorinFileDragSource* second = active_drag_source();
  g_object_add_weak_pointer(G_OBJECT(second), (gpointer*)&second);
  EXPECT_EQ(first, nullptr);
  EXPECT_NE(second, nullptr);

  // Released over the empty screen, where nothing accepts a drop.
  ASSERT_EQ(
      test_support::run_command(
          "xdotool mousemove 300 500 sleep 0.1 mousemove 900 700 sleep 0.2 mouseup 1", "/dev/null"),
      0);
  ASSERT_TRUE(test_support::run_until([&] { return second == nullptr; }));
  EXPECT_EQ(active_drag_source(), nullptr);
}

TEST_F(FileDragTest, APointerHeldByAnotherClientFailsTheDragAndLeavesTheEarlierSource) {
  QUORIN_REQUIRE_DESKTOP();
  TestWindow window;
  desktop_.set_main_window(window.window);
  const std::vector<std::string> paths{file("a.txt")};

  QuorinFileDragSource* earlier = nullptr;
  ASSERT_NO_FATAL_FAILURE(start_held_drag(paths, earlier));

  // The pointer goes to another X client (a second connection of this process), as when
  // another application grabs it.
  GdkDisplay* ours = gdk_display_get_default();
  // Releases our own drag grab so the second connection can take the pointer.
  gdk_seat_ungrab(gdk_display_get_default_seat(ours));
  test_support::settle();
  // A second connection to the same X display acts as a separate client.
  GdkDisplay* other = gdk_display_open(gdk_display_get_name(ours));
  ASSERT_NE(other, nullptr);
  GdkWindowAttr attributes{};
  attributes.width = attributes.height = 10;
  attributes.wclass = GDK_INPUT_OUTPUT;
  attributes.window_type = GDK_WINDOW_TOPLEVEL;
  GdkWindow* holder = gdk_window_new(
      gdk_screen_get_root_window(gdk_display_get_default_screen(other)), &attributes, 0);
  gdk_window_show(holder);
  gdk_display_sync(other);
  test_support::settle();
  GdkSeat* other_seat = gdk_display_get_default_seat(other);
  ASSERT_EQ(gdk_seat_grab(other_seat, holder, GDK_SEAT_CAPABILITY_ALL_POINTING, FALSE, nullptr,
                          nullptr, nullptr, nullptr),
            GDK_GRAB_SUCCESS);
  gdk_display_sync(other);

  EXPECT_EQ(start_file_drag(desktop_.app, paths).error(),
            "Could not start the file drag: the pointer could not be grabbed.");
  // The failed start leaves the earlier source in the slot, still alive.
  EXPECT_NE(earlier, nullptr);
  EXPECT_EQ(active_drag_source(), earlier);

  gdk_seat_ungrab(other_seat);
  gdk_display_sync(other);  // left open: GDK may still dispatch for it

  // Emptying the slot releases the earlier source, which cancels its running drag; the button is
  // then let go so later tests start with it up.
  set_active_drag_source(nullptr);  // ends the earlier drag
  ASSERT_EQ(test_support::run_command("xdotool mouseup 1", "/dev/null"), 0);
  test_support::settle();
}

}  // namespace
}  // namespace quorin
