/*
 * Exercises the shell with gtest: path lookup under set, empty and unset variables, the runtime's
 * workers and blocking wait, the app handle's events and managed state, the opener's URL patterns,
 * and how run_command_entry turns throwing or repeated replies into one answer. Each test builds
 * its own AppHandle around a HeadlessEventSink and a Runtime.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <stdexcept>
#include <vector>

#include "shell/app_handle.h"
#include "shell/command_entry.h"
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
    // With both variables set, XDG_DATA_HOME wins and HOME is not consulted.
    EXPECT_EQ(*paths.app_data_dir(), "/data/com.quorin.desktop");
  }
  {
    // An empty XDG_DATA_HOME fails app_data_dir's '\0' check and counts as unset, so HOME's
    // .local/share is used.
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
  // The spawned task runs on one of the two workers, so its thread id differs from the test
  // thread's.
  EXPECT_TRUE(a.get() != std::this_thread::get_id());
}

TEST(AppHandle, DeliversEventsInOrderAndSharesManagedState) {
  auto sink = std::make_shared<HeadlessEventSink>();
  AppHandle app(sink, std::make_shared<Runtime>(1), PathResolver("id"));
  app.emit("first", OrderedJson{{"n", 1}});
  // As the checks below show, the copy reaches the same sink and the same managed state as app.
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
  // With no opener configured, even a URL that check_openable_url allows is refused.
  EXPECT_FALSE(app.opener().open_url("https://x.test"));
}

// Bodies that throw, before or after answering, and bodies that answer twice: the table's edge
// answers every call exactly once, on the main loop and on the runtime alike.
void throws_at_once(const CommandContext&, const OrderedJson&, CommandReply) {
  throw std::runtime_error("type must be string, but is number");
}
void throws_unknown(const CommandContext&, const OrderedJson&, CommandReply) { throw 5; }
void answers_then_throws(const CommandContext&, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson("first"));
  throw std::runtime_error("after the answer");
}
void answers_twice(const CommandContext&, const OrderedJson&, CommandReply reply) {
  reply(OrderedJson("first"));
  reply(OrderedJson("second"));
}

TEST(CommandEntry, WhatABodyThrowsBecomesItsOneAnswerWhereverItRuns) {
  // One worker: a task queued after a call's runs once that call's body has ended.
  AppHandle app(std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(1),
                PathResolver("id"));
  const CommandArea area{"test", "", kBackEndWording};
  const struct {
    CommandBody body;
    std::string answer;
  } cases[] = {
      {throws_at_once, "Command c failed: type must be string, but is number"},
      {throws_unknown, "Command c failed: an unknown error"},
      {answers_then_throws, "\"first\""},
      {answers_twice, "\"first\""},
  };
  // Every body is run both on the main loop and as a task, so both paths must give the same single
  // answer.
  for (const auto runs : {CommandRuns::kMainLoop, CommandRuns::kTask}) {
    for (const auto& c : cases) {
      const CommandEntry entry{"c", &area, runs, CommandNeeds::kNothing, c.body};
      auto answers = std::make_shared<std::vector<std::string>>();
      std::promise<void> first;
      run_command_entry(entry, CommandContext{app, "c", area, "", nullptr, nullptr},
                        OrderedJson::object(), [answers, &first](Result<JsonText> answer) {
                          answers->push_back(answer ? answer->str() : answer.error());
                          // Only the first answer fulfils the promise; a second set_value on it
                          // would throw.
                          if (answers->size() == 1) first.set_value();
                        });
      first.get_future().wait();
      // With one worker, this no-op runs only after a task-run body has ended, so any second reply
      // has already been recorded.
      app.runtime().block_on([] { return 0; });  // the body has ended, on the runtime too
      // Expect exactly one answer: an exception's message after "Command c failed: ", "an unknown
      // error" for a thrown int, or the first reply alone.
      EXPECT_EQ(*answers, std::vector<std::string>{c.answer}) << c.answer;
    }
  }
}

}  // namespace
}  // namespace quorin
