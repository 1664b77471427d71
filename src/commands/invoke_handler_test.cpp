/*
 * Tests invoke_handler on a headless app whose runtime has two threads. The app manages a
 * database-backed AppState and a VisionAnalysisService. call wraps each call in a promise, so the
 * test blocks until the responder runs, on whatever thread that is, and can record that thread.
 * The tests cover exact name matching, handler commands answered inline versus tasks answered from
 * a worker, and app_status after the watcher lock is poisoned.
 */
#include "commands/invoke_handler.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>

#include "secrets/memory_keychain.h"
#include "shell/headless_event_sink.h"
#include "state/app_state.h"
#include "support/temp_dir.h"

namespace quorin {
namespace {

class InvokeHandlerTest : public ::testing::Test {
 protected:
  InvokeHandlerTest()
      : data_home_("XDG_DATA_HOME", temp_.path().c_str()),
        app_(std::make_shared<HeadlessEventSink>(), std::make_shared<Runtime>(2),
             PathResolver("com.quorin.desktop")) {
    auto database = QuorinDatabase::initialize(app_.path());
    EXPECT_TRUE(database.has_value()) << database.error();
    VisionAnalysisService ai("http://127.0.0.1:9", SecretStore(std::make_shared<MemoryKeychain>()));
    state_ = std::make_shared<AppState>(*database, ai);
    app_.manage(state_);
    // The analysis service is managed on its own as well as being passed into the state.
    app_.manage(std::make_shared<VisionAnalysisService>(ai));
  }

  // Calls the handler and waits for the answer, read back from its text; nullopt when the name
  // is unknown.
  std::optional<Result<OrderedJson>> call(std::string_view name, const OrderedJson& args,
                                          std::thread::id* answered_on = nullptr) {
    // The responder fills the promise, so future.get() waits for a task answered later from a
    // worker thread.
    std::promise<Result<JsonText>> answer;
    auto future = answer.get_future();
    const bool known =
        invoke_handler(app_, name, args, [&answer, answered_on](Result<JsonText> result) {
          if (answered_on != nullptr) *answered_on = std::this_thread::get_id();
          answer.set_value(std::move(result));
        });
    // An unknown name returns false without calling the responder, so the future would never be
    // set. Returning here avoids waiting forever.
    if (!known) return std::nullopt;
    const auto text = future.get();
    if (!text) return pass_error(text);
    // The answer's JSON text is parsed back so the tests can index its fields.
    return parse_ordered_json(text->str());
  }

  test_support::TempDir temp_;
  test_support::ScopedEnv data_home_;
  AppHandle app_;
  std::shared_ptr<AppState> state_;
};

TEST_F(InvokeHandlerTest, NamesAreMatchedExactlyAndUnknownOnesAreLeftToTheShell) {
  // Names match only exactly: a different case, a trailing space or an empty name each give false.
  EXPECT_FALSE(call("App_Status", OrderedJson::object()).has_value());
  EXPECT_FALSE(call("app_status ", OrderedJson::object()).has_value());
  EXPECT_FALSE(call("", OrderedJson::object()).has_value());
  EXPECT_EQ(command_not_found_message("App_Status"), "Command App_Status not found");
  EXPECT_TRUE(call("app_status", OrderedJson::object()).has_value());
}

TEST_F(InvokeHandlerTest, HandlerCommandsAnswerInlineAndTasksFromARuntimeWorker) {
  std::thread::id handler_thread;
  // watcher_status is a handler command, so its responder runs on the test's own thread.
  ASSERT_TRUE(call("watcher_status", OrderedJson::object(), &handler_thread)->has_value());
  EXPECT_EQ(handler_thread, std::this_thread::get_id());

  std::thread::id task_thread;
  const auto status = call("quorin_ai_status", OrderedJson::object(), &task_thread);
  ASSERT_TRUE(status->has_value()) << status->error();
  EXPECT_EQ((**status)["configured"], false);
  // quorin_ai_status is a task, so it is answered from a runtime worker rather than the calling
  // thread.
  EXPECT_NE(task_thread, std::this_thread::get_id());
}

TEST_F(InvokeHandlerTest, AppStatusAnswersWithTheWatcherNotRunningWhenItsLockIsPoisoned) {
  try {
    // The guard is released while the exception unwinds, which by the test's name poisons the
    // watcher lock.
    auto guard = state_->watcher.lock();
    throw std::runtime_error("a holder of the watcher lock fails");
  } catch (const std::runtime_error&) {
  }
  // app_status still succeeds and reports the watcher as not running. watcher_status fails with a
  // message instead.
  const auto status = call("app_status", OrderedJson::object());
  ASSERT_TRUE(status->has_value()) << status->error();
  EXPECT_EQ((**status)["folder_watcher_running"], false);
  EXPECT_EQ(call("watcher_status", OrderedJson::object())->error(),
            "Folder watcher state is unavailable.");
}

}  // namespace
}  // namespace quorin
