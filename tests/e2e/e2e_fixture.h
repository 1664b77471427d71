#pragma once
// The common ground of the end-to-end tests: a fresh home, data directory and watched folder per
// test, rendered screenshots, and the harness driven through them.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "harness_process.h"
#include "support/temp_dir.h"

namespace quorin::e2e {

class E2eTest : public ::testing::Test {
 protected:
  E2eTest();

  std::filesystem::path home() const { return temp_ / "home"; }
  std::filesystem::path data_home() const { return temp_ / "data"; }
  std::filesystem::path shots() const { return temp_ / "home" / "Screenshots"; }
  std::filesystem::path database_file() const {
    return data_home() / "com.quorin.desktop" / "quorin.sqlite3";
  }

  // Starts (or restarts) the harness on this test's home and data directory.
  HarnessProcess& start(std::vector<std::string> options = {});
  HarnessProcess& harness() { return *harness_; }

  // Renders a PNG showing `text` and moves it into `folder` complete, with its modification time
  // `age` in the past (so the worker finds it settled at once and capture times are ordered).
  std::filesystem::path drop_screenshot(const std::filesystem::path& folder,
                                        const std::string& file_name, const std::string& text,
                                        std::chrono::seconds age);

  // Configures the watched folder and waits until `count` objects are ready; returns them.
  std::vector<OrderedJson> configure_and_wait(size_t count);
  // Waits for "memory-object-updated" of the file at `path` with processingStatus "ready".
  OrderedJson wait_ready(const std::filesystem::path& path);

  test_support::TempDir temp_;
  std::unique_ptr<HarnessProcess> harness_;
};

// The titles of a list of records, in order.
std::vector<std::string> titles(const OrderedJson& records);

}  // namespace quorin::e2e
