// What a page sends cannot end the program: every command that the grant allows and every
// back-end command, each argument key and each nested key given a value of each JSON type,
// answers (a result or a message, never a thrown exception caught only at the table's edge), and
// the window stays up. And icons named by path are read through the asset scope, their files
// written only into the program's own folder. All in the real web view.
#include <fcntl.h>
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "desktop/desktop_test_support.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::js_text;
using test_support::page_eval;
using test_support::run_shell;
using test_support::test_options;
using test_support::TestSite;
using test_support::write_png;

// Runs two tests against the real web view, each inside run_shell and served kIndex, an empty
// page, by a TestSite. The first evaluates kCallTable in the page. It expands each row into one
// call with the valid arguments and one call per key path and per kind of value. Back-end rows,
// those without the "plugin:" prefix, also get five calls whose whole argument is no object. All
// calls go out at once while a timer dismisses any dialog or menu they open. The second test
// builds real files, a FIFO and a dangling link under the home folder. It then checks the exact
// refusal text and the files the tray leaves in the runtime folder.
constexpr char kIndex[] =
    R"(<!doctype html><html><head><title>inputs</title></head><body></body></html>)";

// Answers every dialog that a call opened with "cancel" and closes every menu it popped up, so
// the calls that were valid answer too.
gboolean dismiss_dialogs_and_menus(gpointer window) {
  // The windows in this list are not referenced by it, so only the list itself is freed
  // afterwards.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    // Only visible dialogs get a response; a dialog that is already hidden has nothing waiting on
    // it.
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  // g_list_free releases the list nodes only, not the windows they point to.
  g_list_free(toplevels);
  // This list belongs to GTK and is not freed here. It holds the menus attached to the main
  // window, which is where plugin:menu|popup with window 'main' places its menu.
  for (GList* menu = gtk_menu_get_for_attach_widget(GTK_WIDGET(window)); menu != nullptr;
       menu = menu->next) {
    gtk_menu_popdown(GTK_MENU(menu->data));
  }
  // Keeping the source alive makes the timer fire again every interval until the test removes it,
  // so dialogs opened late in the batch are answered too.
  return G_SOURCE_CONTINUE;
}

// [command, arguments that are valid, the key paths to vary ("a.0.b": key b of the first element
// of a), the kinds of value left out for that command because they are valid and act on the
// desktop (exit, the inspector)]. Each key is given each kind of value in turn, the others as in
// the valid arguments; back-end commands are also called with arguments of each kind that are no
// object. The updater's commands read no keys (and would reach the network), process|restart
// none (and would restart).
constexpr char kCallTable[] = R"(
const S = '/nonexistent/quorin-x';
const icon = {rgba: [255, 0, 0, 255], width: 1, height: 1};
const menu = await quorin.invoke('plugin:menu|new', {kind: 'Menu', options: {items: [
    {id: 'item', text: 'Item'}, {id: 'check', text: 'Check', checked: true},
    {id: 'icon', text: 'Icon', icon}, {id: 'sub', text: 'Sub', items: [{text: 'In'}]}]}});
const [item, check, iconItem, sub] =
    (await quorin.invoke('plugin:menu|items', {rid: menu.rid})).map((entry) => entry.rid);
const tray = await quorin.invoke('plugin:tray|new', {options: {id: 'fixture'}});
const image = await quorin.invoke('plugin:image|new', {rgba: [0, 0, 0, 0], width: 1, height: 1});
const M = menu.rid, T = tray.rid;
const table = [
  ['app_status', {}, []],
  ['extract_text', {command: {localPath: S, mimeType: 'image/png'}},
   ['command', 'command.localPath', 'command.mimeType']],
  ['watcher_status', {}, []],
  ['configure_watched_folder', {folderPath: S, analyzeExistingWithAi: false},
   ['folderPath', 'analyzeExistingWithAi']],
  ['list_memory_objects', {limit: 5, collectionId: 'c', sortBy: 'title', sortDirection: 'asc'},
   ['limit', 'collectionId', 'sortBy', 'sortDirection']],
  ['get_memory_object', {memoryObjectId: 'm'}, ['memoryObjectId']],
  ['search_memory_objects', {query: 'q', limit: 5}, ['query', 'limit']],
  ['rename_memory_object', {memoryObjectId: 'm', newTitle: 't'}, ['memoryObjectId', 'newTitle']],
  ['delete_memory_object', {memoryObjectId: 'm'}, ['memoryObjectId']],
  ['delete_memory_objects', {memoryObjectIds: ['m']}, ['memoryObjectIds', 'memoryObjectIds.0']],
  ['list_collections', {}, []],
  ['create_collection', {name: 'n'}, ['name']],
  ['rename_collection', {collectionId: 'c', name: 'n'}, ['collectionId', 'name']],
  ['delete_collection', {collectionId: 'c'}, ['collectionId']],
  ['reorder_collections', {collectionIds: ['c']}, ['collectionIds', 'collectionIds.0']],
  ['add_memory_objects_to_collection', {collectionId: 'c', memoryObjectIds: ['m']},
   ['collectionId', 'memoryObjectIds', 'memoryObjectIds.0']],
  ['remove_memory_objects_from_collection', {collectionId: 'c', memoryObjectIds: ['m']},
   ['collectionId', 'memoryObjectIds', 'memoryObjectIds.0']],
  ['analyze_memory_object', {memoryObjectId: 'm'}, ['memoryObjectId']],
  ['copy_memory_object_image', {memoryObjectId: 'm'}, ['memoryObjectId']],
  ['share_memory_object', {memoryObjectId: 'm', title: 't'}, ['memoryObjectId', 'title']],
  ['start_memory_object_file_drag', {memoryObjectIds: ['m']},
   ['memoryObjectIds', 'memoryObjectIds.0']],
  ['auth_bootstrap', {}, []],
  ['auth_current_account', {}, []],
  ['auth_providers', {}, []],
  ['quorin_ai_status', {}, []],
  ['auth_sign_up', {name: 'n', email: 'e@x.invalid', password: 'p'}, ['name', 'email', 'password']],
  ['auth_sign_in', {email: 'e@x.invalid', password: 'p'}, ['email', 'password']],
  ['auth_sign_out', {}, []],
  ['auth_request_magic_link', {email: 'e@x.invalid'}, ['email']],
  ['auth_send_verification_email', {email: 'e@x.invalid'}, ['email']],
  ['auth_request_password_reset', {email: 'e@x.invalid'}, ['email']],
  ['auth_start_social_login', {provider: 'none'}, ['provider'], ['string']],

  ...['version', 'name', 'shell_version', 'identifier', 'bundle_type', 'supports_multiple_windows',
      'register_listener', 'remove_listener'].map((name) => ['plugin:app|' + name, {}, []]),
  ['plugin:event|listen', {event: 'e', handler: 1}, ['event', 'handler']],
  ['plugin:event|unlisten', {event: 'e', eventId: 1}, ['event', 'eventId']],
  ['plugin:event|emit', {event: 'e', payload: 1}, ['event', 'payload']],
  ['plugin:event|emit_to', {event: 'e', target: {kind: 'Window', label: 'main'}, payload: 1},
   ['event', 'target', 'target.kind', 'target.label', 'payload']],
  ['plugin:image|new', {rgba: [0, 0, 0, 0], width: 1, height: 1},
   ['rgba', 'rgba.0', 'width', 'height']],
  ['plugin:image|from_bytes', {bytes: [137, 80]}, ['bytes', 'bytes.0']],
  ['plugin:image|from_path', {path: S}, ['path']],
  ['plugin:image|rgba', {rid: image}, ['rid']],
  ['plugin:image|size', {rid: image}, ['rid']],
  ['plugin:path|resolve_directory', {directory: 'Home', path: 'a'}, ['directory', 'path']],
  ['plugin:path|resolve', {paths: ['a']}, ['paths', 'paths.0']],
  ['plugin:path|normalize', {path: 'a'}, ['path']],
  ['plugin:path|join', {paths: ['a', 'b']}, ['paths', 'paths.1']],
  ['plugin:path|dirname', {path: '/a/b'}, ['path']],
  ['plugin:path|extname', {path: 'a.png'}, ['path']],
  ['plugin:path|basename', {path: 'a.png', ext: '.png'}, ['path', 'ext']],
  ['plugin:path|is_absolute', {path: 'a'}, ['path']],
  ['plugin:resources|close', {rid: 999999}, ['rid']],
  ['plugin:webview|get_all_webviews', {}, []],
  ['plugin:webview|webview_position', {label: 'main'}, ['label']],
  ['plugin:webview|webview_size', {label: 'main'}, ['label']],
  ['plugin:webview|internal_toggle_devtools', {label: 'x'}, ['label'], ['null']],
  ['plugin:window|get_all_windows', {}, []],
  ...['scale_factor', 'inner_position', 'outer_position', 'inner_size', 'outer_size',
      'current_monitor', 'primary_monitor', 'available_monitors', 'cursor_position',
      'is_fullscreen', 'is_minimized', 'is_maximized', 'is_focused', 'is_decorated',
      'is_resizable', 'is_maximizable', 'is_minimizable', 'is_closable', 'is_visible',
      'is_enabled', 'is_always_on_top', 'is_always_on_bottom', 'is_visible_on_all_workspaces',
      'theme', 'title'].map((name) => ['plugin:window|' + name, {label: 'main'}, ['label']]),
  ['plugin:window|monitor_from_point', {label: 'main', x: 1, y: 1}, ['label', 'x', 'y']],
  ['plugin:window|internal_toggle_maximize', {label: 'x'}, ['label'], ['null']],
  ['plugin:dialog|message', {message: 'm', title: 't', kind: 'info', buttons: 'OkCancel',
    okLabel: 'o', cancelLabel: 'c'},
   ['message', 'title', 'kind', 'buttons', 'okLabel', 'cancelLabel']],
  ['plugin:dialog|open', {title: 't', defaultPath: S, directory: false, multiple: false,
    filters: [{name: 'Images', extensions: ['png']}]},
   ['title', 'defaultPath', 'directory', 'multiple', 'filters', 'filters.0', 'filters.0.name',
    'filters.0.extensions', 'filters.0.extensions.0']],
  ['plugin:dialog|save', {title: 't', defaultPath: S, filters: [{name: 'Images',
    extensions: ['png']}]},
   ['title', 'defaultPath', 'filters', 'filters.0', 'filters.0.name', 'filters.0.extensions',
    'filters.0.extensions.0']],
  ['plugin:opener|open_url', {url: 'ftp://x.invalid/'}, ['url', 'with']],
  ['plugin:opener|reveal_item_in_dir', {path: S}, ['path', 'paths']],
  ['plugin:opener|reveal_item_in_dir', {paths: [S]}, ['paths.0']],
  ['plugin:deep-link|get_current', {}, []],
  ['plugin:process|exit', {code: 'not a code'}, ['code'], ['number', 'null']],

  ['plugin:menu|new', {kind: 'Menu', options: {id: 'n', text: 't', enabled: true,
    accelerator: 'Ctrl+A', items: [{text: 'a', checked: false}, {item: 'Copy'},
    {text: 'i', icon}]}},
   ['kind', 'options', 'options.id', 'options.text', 'options.enabled', 'options.accelerator',
    'options.items', 'options.items.0', 'options.items.0.text', 'options.items.0.checked',
    'options.items.0.kind', 'options.items.1.item', 'options.items.2.icon',
    'options.items.2.icon.rgba', 'options.items.2.icon.rgba.0', 'options.items.2.icon.width',
    'options.items.2.icon.height']],
  ['plugin:menu|append', {rid: M, items: [{text: 'a'}]}, ['rid', 'items', 'items.0', 'items.0.text']],
  ['plugin:menu|prepend', {rid: M, items: [[item, 'MenuItem']]},
   ['rid', 'items', 'items.0', 'items.0.0']],
  ['plugin:menu|insert', {rid: M, items: [{rid: check}], position: 0},
   ['rid', 'items', 'items.0.rid', 'position']],
  ['plugin:menu|remove', {rid: sub, item: 999999}, ['rid', 'item']],
  ['plugin:menu|remove_at', {rid: sub, position: 99}, ['rid', 'position']],
  ['plugin:menu|items', {rid: M, kind: 'Menu'}, ['rid', 'kind']],
  ['plugin:menu|get', {rid: M, id: 'item'}, ['rid', 'id']],
  ['plugin:menu|popup', {rid: M, window: 'main', at: {x: 1, y: 1}},
   ['rid', 'window', 'at', 'at.x', 'at.y']],
  ['plugin:menu|create_default', {}, []],
  ['plugin:menu|set_as_app_menu', {rid: M}, ['rid']],
  ['plugin:menu|set_as_window_menu', {rid: M, window: 'main'}, ['rid', 'window']],
  ['plugin:menu|text', {rid: item}, ['rid']],
  ['plugin:menu|set_text', {rid: item, text: 't'}, ['rid', 'text']],
  ['plugin:menu|is_enabled', {rid: item}, ['rid']],
  ['plugin:menu|set_enabled', {rid: item, enabled: true}, ['rid', 'enabled']],
  ['plugin:menu|set_accelerator', {rid: item, accelerator: 'Ctrl+B'}, ['rid', 'accelerator']],
  ['plugin:menu|set_as_windows_menu_for_nsapp', {rid: sub}, ['rid']],
  ['plugin:menu|set_as_help_menu_for_nsapp', {rid: sub}, ['rid']],
  ['plugin:menu|is_checked', {rid: check}, ['rid']],
  ['plugin:menu|set_checked', {rid: check, checked: true}, ['rid', 'checked']],
  ['plugin:menu|set_icon', {rid: iconItem, icon},
   ['rid', 'icon', 'icon.rgba', 'icon.rgba.0', 'icon.width', 'icon.height']],

  ['plugin:tray|new', {options: {icon, menu: M, tooltip: 't', title: 't', tempDirPath: S,
    iconAsTemplate: false, showMenuOnLeftClick: true}},
   ['options', 'options.id', 'options.icon', 'options.icon.rgba', 'options.icon.rgba.0',
    'options.icon.width', 'options.icon.height', 'options.menu', 'options.tooltip',
    'options.title', 'options.tempDirPath', 'options.iconAsTemplate',
    'options.showMenuOnLeftClick']],
  ['plugin:tray|get_by_id', {id: 'fixture'}, ['id']],
  ['plugin:tray|remove_by_id', {id: 'none'}, ['id']],
  ['plugin:tray|set_icon', {rid: T, icon}, ['rid', 'icon', 'icon.rgba', 'icon.width']],
  ['plugin:tray|set_menu', {rid: T, menu: M}, ['rid', 'menu']],
  ['plugin:tray|set_tooltip', {rid: T, tooltip: 't'}, ['rid', 'tooltip']],
  ['plugin:tray|set_title', {rid: T, title: 't'}, ['rid', 'title']],
  ['plugin:tray|set_visible', {rid: T, visible: true}, ['rid', 'visible']],
  ['plugin:tray|set_temp_dir_path', {rid: T, path: S}, ['rid', 'path']],
  ['plugin:tray|set_icon_as_template', {rid: T, asTemplate: true}, ['rid', 'asTemplate']],
  ['plugin:tray|set_icon_with_as_template', {rid: T, asTemplate: true, icon},
   ['rid', 'asTemplate', 'icon', 'icon.rgba']],
  ['plugin:tray|set_show_menu_on_left_click', {rid: T, onLeft: true}, ['rid', 'onLeft']],
];
const kinds = {number: 5, string: S, null: null, boolean: true, array: [1], object: {a: 1}};
const calls = [];
for (const [cmd, valid, keys, leftOut = []] of table) {
  calls.push([cmd, valid, 'valid']);
  for (const path of keys) {
    for (const [kind, value] of Object.entries(kinds)) {
      if (leftOut.includes(kind)) continue;
      const args = JSON.parse(JSON.stringify(valid));
      const parts = path.split('.');
      let at = args;
      for (const part of parts.slice(0, -1)) at = at[part];
      at[parts[parts.length - 1]] = value;
      calls.push([cmd, args, path + ' ' + kind]);
    }
  }
  if (!cmd.startsWith('plugin:')) {
    for (const [kind, value] of Object.entries(kinds)) {
      if (kind !== 'object') calls.push([cmd, value, 'arguments ' + kind]);
    }
  }
}
const answers = await Promise.all(calls.map(([cmd, args, what]) => quorin.invoke(cmd, args).then(
    () => null,
    (err) => typeof err === 'string' && err !== '' && !/^Command \S+ failed/.test(err) ? null :
        cmd + ' (' + what + '): ' + JSON.stringify(err))));
return JSON.stringify({calls: calls.length, commands: new Set(table.map((row) => row[0])).size,
                       faults: answers.filter((fault) => fault !== null),
                       status: typeof (await quorin.invoke('app_status'))});
)";

// A call counts as a fault when its promise rejects with anything other than a non-empty string
// that does not start with "Command <name> failed". A resolved call is never a fault. For example,
// get_memory_object has one key, so it yields 1 valid call, 6 kinds for memoryObjectId and 5
// non-object argument calls, which is 12. auth_start_social_login leaves out 'string', so it
// yields 11.
TEST(CommandInputs, EveryCommandAnswersEveryKindOfValueForEachKeyAndTheProgramStaysUp) {
  REQUIRE_OWN_PROCESS();
  // The site serves only the empty index page; everything the test does happens through
  // quorin.invoke in that page.
  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  const auto watcher = test_support::own_tray_watcher();
  // ASSERT_NE ends the test here, before any shell is started, if no watcher could be had.
  ASSERT_NE(watcher, nullptr);
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    // The toplevel of the view is the window whose attached menus the timer pops down.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    // The timer runs on the main loop every 50 ms for as long as page_eval waits for the whole
    // batch.
    const guint dismissing = g_timeout_add(50, dismiss_dialogs_and_menus, window);
    // The third argument is larger than any other page_eval here, since every call in the table is
    // awaited through a single Promise.all.
    const Json result = page_eval(view, kCallTable, 120000);
    // The nested calls below are all expected to be refused on their arguments or to open nothing,
    // so the dismissing timer is removed first.
    g_source_remove(dismissing);
    // If the script threw, the result has no "calls" key; the dump shows what came back, and
    // ASSERT stops the lambda before the lookups below.
    ASSERT_TRUE(result.contains("calls")) << result.dump();
    // Every back-end command (32) and every command the grant allows but the updater's (4) and
    // the restart.
    EXPECT_EQ(result["commands"], 32 + 99);
    // This is a floor, not an exact total. It only guards against the expansion loops silently
    // producing few calls.
    EXPECT_GT(result["calls"].get<int>(), 1000);
    // Each fault names the command, the key path and kind, and the rejected value, so dump(1)
    // shows exactly which variant escaped as a non-string or a bare "Command … failed".
    EXPECT_EQ(result["faults"], Json::array()) << result["faults"].dump(1);
    // app_status is invoked after every other call has settled; getting an object back shows the
    // back end still answers.
    EXPECT_EQ(result["status"], "object");

    // Nested values are named by their path.
    const Json nested = page_eval(view, R"(
      const settle = (p) => p.then((ok) => ({ok}), (err) => ({err}));
      return JSON.stringify({
        label: await settle(quorin.invoke('plugin:event|emit_to', {event: 'e', target: {label: 5}})),
        kind: await settle(quorin.invoke('plugin:event|emit_to', {event: 'e', target: {kind: null, label: 'main'}})),
        filter: await settle(quorin.invoke('plugin:dialog|open', {filters: [{name: 5, extensions: ['png']}]})),
        extension: await settle(quorin.invoke('plugin:dialog|save', {filters: [{name: 'a', extensions: ['png', true]}]})),
        exit: await settle(quorin.invoke('plugin:process|exit', {code: 4294967295})),
      });)");
    // The message names the nested key by its dotted path within the target object.
    EXPECT_EQ(nested["label"]["err"],
              "invalid args `target.label` for command `plugin:event|emit_to`: invalid type: "
              "integer `5`, expected a string");
    // A null target.kind beside a valid label is accepted and emit_to answers null, unlike the
    // wrongly typed label above.
    EXPECT_EQ(nested["kind"], Json::parse(R"({"ok":null})"));
    // Inside an array, the path is written with the index in brackets, filters[0].name, not in the
    // dotted form the table uses.
    EXPECT_EQ(nested["filter"]["err"],
              "invalid args `filters[0].name` for command `plugin:dialog|open`: invalid type: "
              "integer `5`, expected a string");
    // The bad value is the second element, true, yet the path stops at the array,
    // filters[0].extensions, without an index for the element.
    EXPECT_EQ(nested["extension"]["err"],
              "invalid args `filters[0].extensions` for command `plugin:dialog|save`: invalid "
              "type: boolean `true`, expected a string");
    // 4294967295 is 2^32 − 1, above the i32 maximum of 2147483647. The answer is a refusal on the
    // argument, so exit never runs with a wrapped code.
    EXPECT_EQ(nested["exit"]["err"],
              "invalid args `code` for command `plugin:process|exit`: expected i32");
  });
}

// Fixture files are made in the home folder and in a sibling of it. The test expects Pictures to
// lie inside the asset scope and the sibling folder, outside-icons, to lie outside it.
TEST(CommandInputs, IconsByPathAreReadThroughTheAssetScopeAndTrayFilesStayInTheProgramsFolder) {
  REQUIRE_OWN_PROCESS();
  const fs::path home = g_get_home_dir();
  const fs::path pictures = home / "Pictures";
  // parent_path of home makes outside-icons a sibling of home, not a folder beneath it.
  const fs::path outside = home.parent_path() / "outside-icons";
  fs::create_directories(pictures);
  fs::create_directories(outside);
  write_png(pictures / "icon.png", 4);
  write_png(outside / "secret.png", 4);
  // The FIFO gets no writer from the test until the very end, so any read of it would block; 0600
  // makes it owner-only.
  ASSERT_EQ(mkfifo((pictures / "fifo.png").c_str(), 0600), 0);
  // The link sits inside Pictures, but its target is a missing file in the outside folder; the
  // test expects the target, not the link's own place, to decide the refusal.
  fs::create_symlink(outside / "none.png", pictures / "dangling.png");
  // Tray icon files are expected in this folder under the user runtime directory, whatever
  // tempDirPath a page gives.
  const fs::path icons = fs::path(g_get_user_runtime_dir()) / "quorin-tray-icons";
  // Builds the exact rejection the page should see: "Asset", the path, then the reason, wrapped as
  // {err: …} to match what call returns.
  const auto refusal = [](const fs::path& path, const char* why) {
    return Json{{"err", fmt::format("Asset {} {}", path.string(), why)}};
  };
  TestSite site(std::map<std::string, std::string>{{"/index.html", kIndex}});
  const auto watcher = test_support::own_tray_watcher();
  ASSERT_NE(watcher, nullptr);
  run_shell(test_options(site.origin()), [&](const AppHandle&, WebKitWebView* view) {
    // The arguments are spliced in as JavaScript source text. Paths therefore go through js_text
    // so that quotes or backslashes in them cannot change the script.
    const auto call = [&](const std::string& command, const std::string& args) {
      return page_eval(view, "return JSON.stringify(await quorin.invoke('" + command + "', " +
                                 args + ").then((ok) => ({ok}), (err) => ({err})));");
    };
    // Menu item options carry the icon as a path string here, where the first test passes it as an
    // rgba object.
    const auto menu_icon = [&](const fs::path& path) {
      return call("plugin:menu|new",
                  "{kind: 'Icon', options: {text: 'i', icon: " + js_text(path.string()) + "}}");
    };
    // A path inside the scope is read and yields an item whose kind is Icon.
    EXPECT_EQ(menu_icon(pictures / "icon.png")["ok"]["kind"], "Icon");
    // Outside, an image there or not, or through a link: the one refusal.
    EXPECT_EQ(menu_icon(outside / "secret.png"),
              refusal(outside / "secret.png", "is outside the allowed scope."));
    EXPECT_EQ(menu_icon(outside / "none.png"),
              refusal(outside / "none.png", "is outside the allowed scope."));
    EXPECT_EQ(menu_icon(pictures / "dangling.png"),
              refusal(pictures / "dangling.png", "is outside the allowed scope."));
    // Inside the scope, a missing file gets its own reason, "was not found.", distinct from the
    // refusal given outside.
    EXPECT_EQ(menu_icon(pictures / "none.png"), refusal(pictures / "none.png", "was not found."));
    // A FIFO is not opened for reading, so nothing waits on a writer.
    EXPECT_EQ(menu_icon(pictures / "fifo.png"), refusal(pictures / "fifo.png", "is not a file."));
    // A fresh valid item is made so that set_icon is tested on a live rid, with only the icon path
    // out of scope.
    const Json item = menu_icon(pictures / "icon.png")["ok"];
    EXPECT_EQ(call("plugin:menu|set_icon", "{rid: " + item["rid"].dump() + ", icon: " +
                                               js_text((outside / "secret.png").string()) + "}"),
              refusal(outside / "secret.png", "is outside the allowed scope."));

    // The tray writes its icon files into its own folder, whatever folder the page names.
    EXPECT_EQ(call("plugin:tray|new", "{options: {id: 'out', icon: " +
                                          js_text((outside / "secret.png").string()) + "}}"),
              refusal(outside / "secret.png", "is outside the allowed scope."));
    // tempDirPath names a folder in home; the checks below expect it never to be created.
    const Json tray =
        call("plugin:tray|new",
             "{options: {id: 'in', icon: " + js_text((pictures / "icon.png").string()) +
                 ", tempDirPath: " + js_text((home / "tray-folder").string()) + "}}");
    ASSERT_TRUE(tray.contains("ok")) << tray.dump();
    // dump gives the rid as JSON text, which serves both as a literal in the JavaScript arguments
    // and inside the file name.
    const std::string rid = tray["ok"]["rid"].dump();
    // The first icon written for this tray carries the number 1 after its rid.
    const fs::path first = icons / fmt::format("quorin-tray-{}-1.png", rid);
    EXPECT_TRUE(fs::is_regular_file(first)) << first;
    // Naming a folder is not enough to have it created.
    EXPECT_FALSE(fs::exists(home / "tray-folder"));
    // Setting a new temp dir path is accepted with null, yet the checks after set_icon show the
    // file still goes to the icons folder.
    EXPECT_EQ(call("plugin:tray|set_temp_dir_path",
                   "{rid: " + rid + ", path: " + js_text((home / "elsewhere").string()) + "}"),
              Json::parse(R"({"ok":null})"));
    EXPECT_EQ(call("plugin:tray|set_icon",
                   "{rid: " + rid + ", icon: " + js_text((pictures / "icon.png").string()) + "}"),
              Json::parse(R"({"ok":null})"));
    // The renamed path is likewise never created.
    EXPECT_FALSE(fs::exists(home / "elsewhere"));
    // Setting a new icon removes the previous file, so only the newest icon file remains for the
    // tray.
    EXPECT_FALSE(fs::exists(first));
    // The second write takes number 2; numbers climb per tray instead of reusing the name.
    const fs::path second = icons / fmt::format("quorin-tray-{}-2.png", rid);
    // Decoding with gdk-pixbuf checks that a real image was written. The expected width of 4
    // matches the 4 given to write_png for icon.png.
    GdkPixbuf* written = gdk_pixbuf_new_from_file(second.c_str(), nullptr);
    ASSERT_NE(written, nullptr) << second;
    EXPECT_EQ(gdk_pixbuf_get_width(written), 4);
    g_object_unref(written);
    // stat on the icons folder itself, not a file in it.
    struct stat folder {};
    ASSERT_EQ(::stat(icons.c_str(), &folder), 0);
    // Masking with 0777 drops the file-type bits; 0700 means only the owner can list or write the
    // folder.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);

    // The image area's reading of a path with a NUL, and of the dangling link: refused whole,
    // never read as the part before the NUL.
    EXPECT_EQ(call("plugin:image|from_path",
                   "{path: " + js_text((pictures / "icon.png").string()) + " + '\\u0000x'}"),
              Json({{"err", "The asset path contains a NUL byte."}}));
    // image|from_path applies the same scope rule to the link as the menu path does.
    EXPECT_EQ(call("plugin:image|from_path",
                   "{path: " + js_text((pictures / "dangling.png").string()) + "}"),
              refusal(pictures / "dangling.png", "is outside the allowed scope."));

    // A plain command still answers after all these refusals, showing the back end is still
    // running.
    EXPECT_EQ(call("app_status", "{}")["ok"]["name"], "Quorin");
    // Under POSIX, a nonblocking write-only open of a FIFO fails when no process has it open for
    // reading. A result of -1 therefore shows that nothing in the program was left holding it open
    // for reading.
    const int writer = ::open((pictures / "fifo.png").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // On this failure, errno is not checked; any failure to open counts as proof that no reader is
    // holding the FIFO.
    EXPECT_EQ(writer, -1) << "the FIFO was opened for reading";
    // The descriptor is closed only in the failing case, so the test does not leak it.
    if (writer >= 0) ::close(writer);
  });
}

}  // namespace
}  // namespace quorin::desktop
