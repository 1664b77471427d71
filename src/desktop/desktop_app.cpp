#include "desktop/desktop_app.h"

#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "asset_scheme/asset_protocol.h"
#include "commands/invoke_handler.h"
#include "core/system_error.h"
#include "gtk_shell/byte_answers.h"
#include "gtk_shell/call_road.h"
#include "gtk_shell/front_end_reload.h"
#include "gtk_shell/main_window.h"
#include "gtk_shell/main_window_slot.h"
#include "gtk_shell/navigation_policy.h"
#include "gtk_shell/page_events.h"
#include "gtk_shell/sandbox_probe.h"
#include "gtk_shell/web_view_editing.h"
#include "lib/deep_link_facility.h"
#include "lib/exit_hook.h"
#include "quorin/app_icons.h"
#include "shell_commands/gtk_opener.h"
#include "shell_commands/shell_commands.h"
#include "shell_commands/shell_process.h"
#include "updater/installation.h"
#include "updater/restart.h"
#include "updater/updater.h"

namespace quorin::desktop {
namespace {

constexpr char kShellFailure[] = "failed to run Quorin desktop shell";

// Everything the running shell holds. Lives until the process ends.
struct Desktop {
  DesktopOptions options;
  std::string page_url;
  std::string app_origin;
  std::shared_ptr<PageEvents> events;
  std::shared_ptr<DeepLinkFacility> deep_links = std::make_shared<DeepLinkFacility>();
  std::shared_ptr<ShellProcess> process = std::make_shared<ShellProcess>();
  std::optional<AppHandle> app;
  std::shared_ptr<AssetScope> scope;  // the asset scheme's, the image commands' and the icons'
  NavigationPolicy navigation;
  ByteAnswers byte_answers;
  std::optional<CallRoad> calls;
  std::optional<FrontEndReload> reload;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool ready = false;
  bool setup_failed = false;
};

void dispatch_call(Desktop& desktop, const std::string& command, OrderedJson args,
                   BridgeReply reply) {
  const CommandEntry* entry = find_command_entry(command_table(), command);
  if (entry == nullptr) {
    reply(fail(command_not_found_message(command)));
    return;
  }
  const std::string& label = desktop.options.config.window.label;
  const CommandContext context{*desktop.app, command,        *entry->area,
                               label,        desktop.window, desktop.view};
  call_command(desktop.options.config, ShellCaller{label, true}, *entry, std::move(args), context,
               std::move(reply));
}

GdkPixbuf* window_icon() {
  const int size = app_icons::kWindowIconSize;
  return gdk_pixbuf_new_from_data(app_icons::kWindowIconRgba, GDK_COLORSPACE_RGB, TRUE, 8, size,
                                  size, size * 4, nullptr, nullptr);
}

void prepare_web_context(Desktop& desktop) {
  WebKitWebContext* context = webkit_web_context_get_default();
  if (auto sandbox = probe_web_sandbox(); sandbox) {
    webkit_web_context_set_sandbox_enabled(context, TRUE);
  } else {
    fmt::print(stderr, "Web content runs without its sandbox: {}.\n", sandbox.error());
  }
  desktop.byte_answers.prepare(context, desktop.options.web_extension_folder);
  register_asset_protocol(context, desktop.scope.get(), desktop.app_origin);
}

void create_window(Desktop& desktop, GtkApplication* application) {
  const WindowConfig& config = desktop.options.config.window;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  desktop.calls->install(content);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(), "user-content-manager",
      content, "default-content-security-policy", desktop.options.config.csp.c_str(), nullptr));
  g_object_unref(content);
  if (desktop.options.console_to_stdout) {
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
  }
  if (desktop.options.enforce_navigation) enforce_navigation_policy(view, &desktop.navigation);
  desktop.byte_answers.attach(view);
  desktop.calls->attach(view);
  // Only where the policy keeps foreign pages out is a page of another origin not the front end.
  desktop.reload->attach(view, desktop.options.enforce_navigation);

  GtkWidget* window = gtk_application_window_new(application);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GdkPixbuf* icon = window_icon();
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  desktop.window = GTK_WINDOW(window);
  desktop.view = view;
  set_main_window(*desktop.app, desktop.window, view);
  desktop.events->attach(view);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* shell = static_cast<Desktop*>(data);
                     shell->events->attach(nullptr);
                     set_main_window(*shell->app, nullptr, nullptr);
                     shell->window = nullptr;
                     shell->view = nullptr;
                   }),
                   &desktop);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, desktop.page_url.c_str());
}

void on_startup(GApplication* application, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  const DesktopConfig& config = desktop.options.config;
  desktop.events = std::make_shared<PageEvents>(desktop.app_origin);
  desktop.app.emplace(desktop.events, std::make_shared<Runtime>(), PathResolver(config.identifier),
                      std::make_shared<GtkOpener>());
  desktop.app->manage(desktop.deep_links);
  desktop.app->manage(desktop.events);  // the page's listeners claim what it kept
  desktop.app->manage(desktop.process);
  desktop.app->manage(std::make_shared<EditingCommands>(web_view_editing_commands()));

  desktop.calls.emplace(
      *desktop.app, desktop.app_origin,
      [shell = &desktop](const std::string& command, OrderedJson args, BridgeReply reply) {
        dispatch_call(*shell, command, std::move(args), std::move(reply));
      },
      &desktop.byte_answers, desktop.events.get());

  const auto app_data = desktop.app->path().app_data_dir();
  desktop.scope = std::make_shared<AssetScope>(config.asset_scope, g_get_home_dir(),
                                               app_data ? app_data->string() : "");
  desktop.app->manage(desktop.scope);
  // The menu and tray icons that the page names by path are read through the same scope.
  desktop.app->manage<PageFileScope>(desktop.scope);
  prepare_web_context(desktop);
  create_window(desktop, GTK_APPLICATION(application));

  const auto setup = setup_hook(*desktop.app, desktop.options.backend());
  if (!setup) {
    fmt::print(stderr, "Failed to setup app: error encountered during setup hook: {}\n",
               setup.error());
    std::fflush(stderr);
    desktop.setup_failed = true;
    return;
  }
  desktop.app->manage(std::make_shared<updater::Updater>(updater::build_updater_settings()));
  // This version has started: the one it replaced is no longer needed.
  if (auto finished = updater::finish_started_update(); !finished) {
    fmt::print(stderr, "Could not finish the update that started this version: {}\n",
               finished.error());
  }
  desktop.ready = true;
  if (desktop.options.on_ready) desktop.options.on_ready(*desktop.app);
}

void on_activate(GApplication*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (desktop.window != nullptr) gtk_window_present(desktop.window);
}

bool is_deep_link(const std::string& url, const DesktopConfig& config) {
  gchar* scheme = g_uri_parse_scheme(url.c_str());
  if (scheme == nullptr) return false;
  gchar* lower = g_ascii_strdown(scheme, -1);
  g_free(scheme);
  bool known = false;
  for (const auto& candidate : config.deep_link_schemes) known = known || candidate == lower;
  g_free(lower);
  return known;
}

void on_open(GApplication* application, GFile** files, gint count, const gchar*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  on_activate(application, data);
  if (!desktop.ready) return;
  // Anyone on the session bus can send URLs: only the application's own scheme is taken.
  std::vector<std::string> urls;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    if (uri != nullptr && is_deep_link(uri, desktop.options.config)) urls.emplace_back(uri);
    g_free(uri);
  }
  if (urls.empty()) return;
  desktop.process->current_deep_links = urls;
  const OrderedJson payload(urls);
  desktop.app->emit(kDeepLinkEvent, payload);
  desktop.deep_links->deliver(to_json_text(payload));
}

void restart(const std::vector<std::string>& argv) {
  // The old process image goes with exec, and with it the bus name, so the new one is primary.
  // URLs it was started with were delivered already and are not handed over again.
  std::vector<char*> args;
  for (size_t i = 0; i < argv.size(); ++i) {
    gchar* scheme = i == 0 ? nullptr : g_uri_parse_scheme(argv[i].c_str());
    if (scheme == nullptr) args.push_back(const_cast<char*>(argv[i].c_str()));
    g_free(scheme);
  }
  args.push_back(nullptr);
  std::fflush(nullptr);
  // After an install, the installation's current version is what runs.
  const std::string program = updater::program_to_restart().string();
  execv(program.c_str(), args.data());
  fmt::print(stderr, "Could not restart Quorin: {}\n", errno_text(errno));
}

// A second start with no display: a plain GApplication under the same identifier forwards the
// URLs (or an activation) to the primary. Becoming the primary here means there is no shell.
int forward_without_display(const std::string& identifier, int argc, char** argv,
                            const std::string& reason) {
  GApplication* forwarder = g_application_new(identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* error = nullptr;
  const bool registered = g_application_register(forwarder, nullptr, &error);
  if (error != nullptr) g_error_free(error);
  if (!registered || !g_application_get_is_remote(forwarder)) {
    fmt::print(stderr, "{}: {}\n", kShellFailure, reason);
    return 101;
  }
  const int status = g_application_run(forwarder, argc, argv);
  g_object_unref(forwarder);
  return status;
}

}  // namespace

int run_desktop(DesktopOptions options, int argc, char** argv) {
  auto* desktop = new Desktop{.options = std::move(options)};  // lives until the process ends
  ShellProcess& process = *desktop->process;
  process.config = desktop->options.config;
  process.argv.assign(argv, argv + argc);
  if (!desktop->options.restart_arguments.empty())
    process.argv = desktop->options.restart_arguments;
  desktop->page_url = window_page_url(process.config);
  desktop->app_origin = origin_of(desktop->page_url.c_str());
  desktop->reload.emplace(desktop->page_url, desktop->app_origin, desktop->options.env);
  desktop->navigation = NavigationPolicy{desktop->app_origin, frame_origins_of(process.config.csp)};
  if (desktop->app_origin.empty()) {
    fmt::print(stderr, "{}: the front-end URL {} has no origin\n", kShellFailure,
               desktop->page_url);
    return 101;
  }

  // Without a display the process can still be a second start that only hands over its URLs,
  // which needs the bus but no display; only a primary without one fails.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    const std::string reason =
        fmt::format("cannot open display: {}", display != nullptr ? display : "");
    return forward_without_display(process.config.identifier, argc, argv, reason);
  }

  GtkApplication* application =
      gtk_application_new(process.config.identifier.c_str(), G_APPLICATION_HANDLES_OPEN);
  process.application = G_APPLICATION(application);
  // Registration emits startup in the primary, so the handlers come first.
  g_signal_connect(application, "startup", G_CALLBACK(on_startup), desktop);
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), desktop);
  g_signal_connect(application, "open", G_CALLBACK(on_open), desktop);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    fmt::print(stderr, "{}: {}\n", kShellFailure, error->message);
    g_error_free(error);
    return 101;
  }
  // The setup step ran during registration; a failure there ends start-up (reported above).
  if (desktop->setup_failed) return 1;
  const int status = g_application_run(G_APPLICATION(application), argc, argv);
  // Every orderly end comes here: the window closed, the exit and restart commands (an installed
  // update's restart among them).
  if (desktop->app) exit_hook(*desktop->app);
  if (process.restart) restart(process.argv);
  return status != 0 ? status : process.exit_code;
}

}  // namespace quorin::desktop
