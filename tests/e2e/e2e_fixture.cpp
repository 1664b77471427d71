/*
 * Implements the shared end-to-end fixture. Its constructor creates the watched folder and data
 * directory under the test's temporary root, and start launches the harness there. Screenshots are
 * rendered aside and then moved into place with an age, and configure_and_wait points the harness
 * at the folder and waits for a ready event for each file in it.
 */
#include "e2e_fixture.h"

#include "vision_bridge.h"

namespace quorin::e2e {

E2eTest::E2eTest() {
  std::filesystem::create_directories(shots());
  std::filesystem::create_directories(data_home());
}

HarnessProcess& E2eTest::start(std::vector<std::string> options) {
  // The old harness is destroyed first, which finishes and reaps it, before a new one opens the
  // same data directory.
  harness_.reset();
  harness_ = std::make_unique<HarnessProcess>(home(), data_home(), std::move(options));
  return *harness_;
}

std::filesystem::path E2eTest::drop_screenshot(const std::filesystem::path& folder,
                                               const std::string& file_name,
                                               const std::string& text, std::chrono::seconds age) {
  // Rendering happens outside the watched folder and is finished with a rename, so the watcher
  // only ever sees a complete file.
  std::filesystem::create_directories(temp_ / "renders");
  const auto rendered = temp_ / "renders" / file_name;
  EXPECT_EQ(vn_test_helper_render_text_png(text.c_str(), 900, 160, rendered.c_str()), 0);
  std::filesystem::last_write_time(rendered, std::filesystem::file_time_type::clock::now() - age);
  const auto target = folder / file_name;
  std::filesystem::rename(rendered, target);
  return target;
}

OrderedJson E2eTest::wait_ready(const std::filesystem::path& path) {
  // Canonicalised so it compares equal to the localPath the harness reports in its event payload.
  const std::string local_path = std::filesystem::weakly_canonical(path).string();
  auto record = harness().wait_event("memory-object-updated", [&](const OrderedJson& payload) {
    return payload["localPath"] == local_path && payload["processingStatus"] == "ready";
  });
  EXPECT_TRUE(record.has_value()) << "no ready object for " << local_path;
  return record.value_or(OrderedJson());
}

std::vector<OrderedJson> E2eTest::configure_and_wait(size_t count) {
  const Answer configured =
      harness().call("configure_watched_folder", {{"folderPath", shots().string()}});
  EXPECT_TRUE(configured.ok) << configured.error();
  std::vector<OrderedJson> ready;
  // Waits once for each file actually in the folder, so a stray or missing file shows up as a
  // count mismatch.
  for (const auto& entry : std::filesystem::directory_iterator(shots())) {
    ready.push_back(wait_ready(entry.path()));
  }
  EXPECT_EQ(ready.size(), count);
  return ready;
}

std::vector<std::string> titles(const OrderedJson& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record["title"].get<std::string>());
  return out;
}

}  // namespace quorin::e2e
