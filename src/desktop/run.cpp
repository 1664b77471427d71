/*
 * Starts the product. It builds the desktop configuration on a separate thread with an 8 MiB
 * stack, waits for it, then runs the desktop app and ends the process with its status.
 * build_configuration records any failed result or exception as text in the shared job, and the
 * main thread reads that text only after the join. A thread setup failure or recorded text prints
 * a message and ends with status 101.
 */
#include "desktop/run.h"

#include <fmt/format.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "desktop/desktop_app.h"
#include "quorin/app_config.h"
#include "quorin/build_settings.h"
#include "secrets/secret_service_keychain.h"

namespace quorin {
namespace {

constexpr size_t kConfigurationStack = 8 * 1024 * 1024;

struct ConfigurationJob {
  Result<desktop::DesktopConfig> config = fail("not built");
  std::string panic;
};

void* build_configuration(void* data) {
  auto* job = static_cast<ConfigurationJob*>(data);
  try {
    job->config = desktop::read_desktop_config(app_config::kAppConfigJson);
    // A failed result is copied into panic, so the caller has one text to check for every kind of
    // failure.
    if (!job->config) job->panic = job->config.error();
  } catch (const std::exception& error) {
    job->panic = error.what();
  } catch (...) {
    job->panic = "unknown error";
  }
  return nullptr;
}

[[noreturn]] void end(int status) {
  // Output is flushed by hand because _Exit skips the usual exit handlers and stream flushing.
  std::fflush(nullptr);
  // Nothing of the system's own runs at exit: the watcher's threads end with the process.
  std::_Exit(status);
}

}  // namespace

void run(int argc, char** argv) {
  // The configuration is built on a thread of its own with a stack of 8 MiB.
  ConfigurationJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attributes, kConfigurationStack) != 0 ||
      pthread_create(&thread, &attributes, build_configuration, &job) != 0) {
    fmt::print(stderr, "unable to create thread with 8MiB stack\n");
    end(101);
  }
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  if (!job.panic.empty()) {
    fmt::print(stderr, "the generated configuration panicked during creation: {}\n", job.panic);
    end(101);
  }

  desktop::DesktopOptions options{.config = std::move(*job.config)};
  options.backend = [] {
    return BackendSettings{build_settings::kGatewayBaseUrl, make_secret_service_keychain()};
  };
  end(desktop::run_desktop(std::move(options), argc, argv));
}

}  // namespace quorin
