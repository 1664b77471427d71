#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/app_handle.h"
#include "shell/headless_event_sink.h"
#include "shell/opener_scope.h"
#include "shell/path_resolver.h"
#include "shell/runtime.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

using test_support::ScopedEnv;

TEST(PathResolver, PrefersXdgDataHomeThenHomeThenFails) {
  PathResolver paths("com.quorin.desktop");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*paths.app_data_dir(), "/data/com.quorin.desktop");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", "");
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(*paths.app_data_dir(), "/home/u/.local/share/com.quorin.desktop");
  }
  {
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(paths.app_data_dir().error(), "unknown path");
  }
}

TEST(Runtime, RunsTasksOnWorkersAndBlocksForTheirResults) {
  Runtime runtime(2);
  EXPECT_EQ(runtime.block_on([] { return 41 + 1; }), 42);
  auto a = runtime.spawn([] { return std::this_thread::get_id(); });
  EXPECT_TRUE(a.get() != std::this_thread::get_id());
}

TEST(AppHandle, DeliversEventsInOrderAndSharesManagedState) {
  auto sink = std::make_shared<HeadlessEventSink>();
  AppHandle app(sink, std::make_shared<Runtime>(1), PathResolver("id"));
  app.emit("first", OrderedJson{{"n", 1}});
  AppHandle copy = app;
  copy.emit("second", nullptr);
  ASSERT_EQ(sink->events().size(), 2u);
  EXPECT_EQ(sink->events()[0].name, "first");
  EXPECT_EQ(sink->payloads("second").size(), 1u);

  EXPECT_EQ(app.state<int>(), nullptr);
  copy.manage(std::make_shared<int>(7));
  EXPECT_EQ(*app.state<int>(), 7);
}

TEST(OpenerScope, AllowsOnlyTheFourConfiguredPatterns) {
  for (const char* allowed :
       {"https://x.test/a?b", "http://x", "mailto:a@b.c", "tel:+1", "https://", "HTTPS://x.test"}) {
    EXPECT_TRUE(check_openable_url(allowed)) << allowed;
  }
  for (const char* refused :
       {"", "/etc/passwd", "file:///etc/passwd", "javascript:alert(1)", "ftp://x", " https://x"}) {
    EXPECT_FALSE(check_openable_url(refused)) << refused;
  }
}

TEST(AppHandle, WithoutAnOpenerRefusesEveryUrl) {
  AppHandle app(std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(1),
                PathResolver("id"));
  EXPECT_FALSE(app.opener().open_url("https://x.test"));
}

}  // namespace
}  // namespace quorin
