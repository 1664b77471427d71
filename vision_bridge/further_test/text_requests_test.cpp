// Text rectangles, text observations with character boxes, and text requests on image and
// sequence request handlers, through the real engine on rendered lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures.h"
#include "vision_bridge.h"

namespace {

using namespace quorin::vision_bridge::further_testing;

const std::vector<std::string> kLines = {"Invoice 2048", "Paid in full"};

// Spaces get no character box, so this gives the expected box count: "Invoice 2048" has 11 and
// "Paid in full" has 10.
size_t non_space_characters(const std::string& text) {
  size_t count = 0;
  for (char c : text) count += c != ' ';
  return count;
}

struct Box {
  double x, y, w, h;
  float confidence;
};

// boxes_null starts true, and text rectangles never change it because their records carry no
// character boxes.
struct FoundLine {
  Box box;
  bool boxes_null = true;
  std::vector<Box> characters;
};

struct Found {
  int32_t code = 0;
  std::vector<FoundLine> lines;
  std::string message;
};

std::string take_message(char* message) {
  std::string text = message != nullptr ? message : "";
  vn_string_free(message);
  return text;
}

Box box_of(const VNSimpleRectRaw& r) { return {r.x, r.y, r.w, r.h, r.confidence}; }

// Starts the outputs at sentinels, so a request that leaves them alone fails the check that a null
// array goes with a zero count.
Found rectangles(const std::string& path, bool report_character_boxes) {
  VNSimpleRectRaw* array = reinterpret_cast<VNSimpleRectRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  Found found;
  found.code = vn_detect_text_rectangles_in_path(path.c_str(), report_character_boxes, &array,
                                                 &count, &message);
  found.message = take_message(message);
  EXPECT_EQ(array == nullptr, count == 0);
  for (int64_t i = 0; i < count; ++i) {
    EXPECT_EQ(array[i]._pad, 0.0f);
    // Only the line box is filled; the characters stay empty.
    found.lines.push_back({box_of(array[i])});
  }
  vn_simple_rects_free(array, count);
  return found;
}

// A region of interest in normalised coordinates with the origin at the bottom left.
struct Region {
  double x, y, w, h;
};

// Only the character-box flag and the region vary here; every other request setting is the same
// for every case.
Found observations(const std::string& path, bool report_character_boxes, bool use_region,
                   Region region) {
  VNTextObservationRaw* array = reinterpret_cast<VNTextObservationRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  Found found;
  found.code = vn_detect_text_observations_in_path(path.c_str(), report_character_boxes, region.x,
                                                   region.y, region.w, region.h, use_region, true,
                                                   true, 3, true, &array, &count, &message);
  found.message = take_message(message);
  EXPECT_EQ(array == nullptr, count == 0);
  for (int64_t i = 0; i < count; ++i) {
    const VNTextObservationRaw& r = array[i];
    EXPECT_EQ(r._pad, 0.0f);
    FoundLine line{{r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h, r.confidence},
                   r.character_boxes == nullptr};
    // A null character-box pointer must come with a zero count, and a non-null one with a nonzero
    // count.
    EXPECT_EQ(r.character_boxes == nullptr, r.character_box_count == 0);
    for (int64_t c = 0; c < r.character_box_count; ++c) {
      EXPECT_EQ(r.character_boxes[c]._pad, 0.0f);
      line.characters.push_back(box_of(r.character_boxes[c]));
    }
    found.lines.push_back(std::move(line));
  }
  // Everything has been copied out first, since the character boxes are reached only through this
  // array.
  vn_text_observations_free(array, count);
  return found;
}

// Requires a non-empty box inside the unit square, with a slack of 1e-9 for rounding, and a
// confidence in (0, 1].
void expect_normalised(const Box& box) {
  EXPECT_GE(box.x, 0.0);
  EXPECT_GE(box.y, 0.0);
  EXPECT_GT(box.w, 0.0);
  EXPECT_GT(box.h, 0.0);
  EXPECT_LE(box.x + box.w, 1.0 + 1e-9);
  EXPECT_LE(box.y + box.h, 1.0 + 1e-9);
  EXPECT_GT(box.confidence, 0.0f);
  EXPECT_LE(box.confidence, 1.0f);
}

TEST(VisionBridgeTextObservations, FindsRenderedLinesWithTheirCharactersAndRegion) {
  TempDir dir;
  const std::string path = render_lines(dir / "lines.png", kLines);
  // Used only in the case where the region is switched off, to show that its values are then not
  // checked.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  enum Kind { kRectangles, kObservations };
  struct Case {
    const char* name;
    Kind kind;
    bool character_boxes;
    bool use_region;
    Region region;
    std::vector<size_t> expected_lines;  // indexes into kLines
  };
  const Case cases[] = {
      {"rectangles", kRectangles, false, false, {}, {0, 1}},
      {"rectangles never carry character boxes", kRectangles, true, false, {}, {0, 1}},
      {"observations without character boxes", kObservations, false, false, {}, {0, 1}},
      {"observations with character boxes", kObservations, true, false, {}, {0, 1}},
      {"region of the lower half", kObservations, true, true, {0.0, 0.0, 1.0, 0.5}, {1}},
      {"region of the upper half", kObservations, false, true, {0.0, 0.5, 1.0, 0.5}, {0}},
      {"region values ignored when off", kObservations, false, false, {-3, nan, 9, -1}, {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Found found = c.kind == kRectangles
                      ? rectangles(path, c.character_boxes)
                      : observations(path, c.character_boxes, c.use_region, c.region);
    ASSERT_EQ(found.code, 0) << found.message;
    EXPECT_EQ(found.message, "");
    // Lines come back in the order of expected_lines, the upper line first.
    ASSERT_EQ(found.lines.size(), c.expected_lines.size());
    for (size_t i = 0; i < found.lines.size(); ++i) {
      const FoundLine& line = found.lines[i];
      const size_t which = c.expected_lines[i];
      expect_normalised(line.box);
      // The first line is the upper half of the image, the second the lower (origin bottom left).
      if (which == 0) {
        EXPECT_GT(line.box.y, 0.5);
      } else {
        EXPECT_LT(line.box.y + line.box.h, 0.5);
      }
      // Only text observations asked for character boxes carry any; every other case must give a
      // null pointer and no boxes.
      const bool want_characters = c.kind == kObservations && c.character_boxes;
      if (!want_characters) {
        EXPECT_TRUE(line.boxes_null);
        EXPECT_TRUE(line.characters.empty());
        continue;
      }
      ASSERT_EQ(line.characters.size(), non_space_characters(kLines[which]));
      double previous_x = -1.0;
      for (const Box& character : line.characters) {
        expect_normalised(character);
        // Strictly increasing x: the character boxes are ordered left to right.
        EXPECT_GT(character.x, previous_x);
        previous_x = character.x;
        // Every character box must lie within its line box, with a slack of 0.01.
        EXPECT_GE(character.x, line.box.x - 0.01);
        EXPECT_LE(character.x + character.w, line.box.x + line.box.w + 0.01);
        EXPECT_GE(character.y, line.box.y - 0.01);
        EXPECT_LE(character.y + character.h, line.box.y + line.box.h + 0.01);
      }
    }
  }
}

// A blank image gives success with no records from both text requests, even when character boxes
// are asked for.
TEST(VisionBridgeTextObservations, ImagesWithoutTextGiveNoRecords) {
  TempDir dir;
  const std::string path = blank_image(dir / "blank.png");
  Found found = rectangles(path, true);
  EXPECT_EQ(found.code, 0);
  EXPECT_TRUE(found.lines.empty());
  found = observations(path, true, false, {});
  EXPECT_EQ(found.code, 0);
  EXPECT_TRUE(found.lines.empty());
}

TEST(VisionBridgeTextObservations, ARegionOutsideTheImageFailsTheRequest) {
  TempDir dir;
  const std::string path = render_lines(dir / "lines.png", kLines);
  // Each region breaks a different rule: it runs past the right edge (0.5 + 0.6), starts at a
  // negative x, has zero width, or has an infinite y.
  const Region outside[] = {{0.5, 0.5, 0.6, 0.2},
                            {-0.1, 0, 0.5, 0.5},
                            {0.2, 0.2, 0, 0.3},
                            {0.1, std::numeric_limits<double>::infinity(), 0.1, 0.1}};
  for (const Region& region : outside) {
    Found found = observations(path, false, true, region);
    EXPECT_EQ(found.code, VN_ERROR_REQUEST);
    EXPECT_EQ(found.message,
              "text observations request failed: the region of interest is not a rectangle "
              "within the image");
    EXPECT_TRUE(found.lines.empty());
  }
}

struct Observation {
  std::string uuid;
  std::string text;
  float confidence;
  bool has_time_range;
  double start, duration;
  Box box;
};

struct Performed {
  int32_t code = 0;
  std::vector<Observation> observations;
  std::string message;
};

// Shared by both handler helpers; it substitutes "<null>" for missing strings so a failure prints
// instead of crashing, and releases the array after copying.
Performed take_observations(int32_t code, VNRequestObservationRaw* array, int64_t count,
                            char* message) {
  Performed performed{code, {}, take_message(message)};
  EXPECT_EQ(array == nullptr, count == 0);
  for (int64_t i = 0; i < count; ++i) {
    const VNRequestObservationRaw& r = array[i];
    performed.observations.push_back({r.uuid ? r.uuid : "<null>",
                                      r.text ? r.text : "<null>",
                                      r.confidence,
                                      r.has_time_range,
                                      r.time_range_start_seconds,
                                      r.time_range_duration_seconds,
                                      {r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h, r.confidence}});
  }
  vn_request_observations_free(array, count);
  return performed;
}

// The handler's other settings are fixed, and they differ from the ones the sequence helper uses.
Performed image_handler_text(const std::string& path, int32_t level, bool correction) {
  VNRequestObservationRaw* array = reinterpret_cast<VNRequestObservationRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  int32_t code = vn_image_request_handler_perform_text_request(
      path.c_str(), level, correction, false, false, 0, false, &array, &count, &message);
  return take_observations(code, array, count, message);
}

// Level 1 with correction is the default; the remaining settings are fixed.
Performed sequence_text(VNSequenceRequestHandlerRaw* handle, const std::string& path,
                        int32_t level = 1, bool correction = true) {
  VNRequestObservationRaw* array = reinterpret_cast<VNRequestObservationRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  int32_t code = vn_sequence_request_handler_perform_text_request(
      handle, path.c_str(), level, correction, true, true, 2, true, &array, &count, &message);
  return take_observations(code, array, count, message);
}

std::vector<std::string> texts_of(const Performed& performed) {
  std::vector<std::string> texts;
  for (const Observation& o : performed.observations) texts.push_back(o.text);
  return texts;
}

// The same lines and boxes as vn_recognize_text_in_path at that level.
void expect_like_recognition(const std::string& path, int32_t level, bool correction,
                             const Performed& performed) {
  VNRecognizedTextRaw* lines = nullptr;
  int64_t count = 0;
  // ASSERT can be used here because the function returns void.
  ASSERT_EQ(vn_recognize_text_in_path(path.c_str(), level, correction, &lines, &count, nullptr), 0);
  ASSERT_EQ(performed.observations.size(), static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    const Observation& o = performed.observations[i];
    EXPECT_EQ(o.text, lines[i].text);
    EXPECT_FLOAT_EQ(o.confidence, lines[i].confidence);
    EXPECT_DOUBLE_EQ(o.box.x, lines[i].bbox_x);
    EXPECT_DOUBLE_EQ(o.box.y, lines[i].bbox_y);
    EXPECT_DOUBLE_EQ(o.box.w, lines[i].bbox_w);
    EXPECT_DOUBLE_EQ(o.box.h, lines[i].bbox_h);
  }
  vn_recognized_text_free(lines, count);
}

TEST(VisionBridgeTextRequests, ImageHandlerGivesObservationsWithFreshUuidsAndNoTimeRange) {
  TempDir dir;
  const std::string path = render_lines(dir / "lines.png", kLines);
  // An uppercase version-4 UUID: the third group starts with 4, and the fourth group starts with
  // 8, 9, A or B.
  const std::regex uuid_form(
      "^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$");
  // Shared across all cases, so every UUID must also differ from those of earlier calls.
  std::set<std::string> uuids;
  struct Case {
    int32_t level;
    bool correction;
  };
  // Level 7 is accepted as well as 0 and 1.
  for (const Case c : {Case{1, true}, Case{0, false}, Case{7, true}}) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << ", correction " << c.correction);
    Performed performed = image_handler_text(path, c.level, c.correction);
    ASSERT_EQ(performed.code, 0) << performed.message;
    EXPECT_EQ(texts_of(performed), kLines);
    for (const Observation& o : performed.observations) {
      EXPECT_TRUE(std::regex_match(o.uuid, uuid_form)) << o.uuid;
      EXPECT_TRUE(uuids.insert(o.uuid).second) << "a UUID came back twice: " << o.uuid;
      EXPECT_FALSE(o.has_time_range);
      EXPECT_EQ(o.start, 0.0);
      EXPECT_EQ(o.duration, 0.0);
      expect_normalised(o.box);
    }
    expect_like_recognition(path, c.level, c.correction, performed);
  }
  // A blank image gives success with no observations.
  Performed none = image_handler_text(blank_image(dir / "blank.png"), 1, true);
  EXPECT_EQ(none.code, 0);
  EXPECT_TRUE(none.observations.empty());
}

TEST(VisionBridgeTextRequests, OneSequenceHandleServesSeveralThreadsAtOnce) {
  TempDir dir;
  const std::vector<std::string> texts = {"Invoice 2048", "Meeting at noon", "Order 5521",
                                          "Paid in full"};
  std::vector<std::string> paths;
  for (size_t i = 0; i < texts.size(); ++i) {
    paths.push_back(render_lines(dir / ("line" + std::to_string(i) + ".png"), {texts[i]}));
  }
  VNSequenceRequestHandlerRaw* handle = nullptr;
  // A non-null sentinel that a successful create must reset to NULL.
  char* message = reinterpret_cast<char*>(0x1);
  ASSERT_EQ(vn_sequence_request_handler_create(&handle, &message), 0);
  EXPECT_EQ(message, nullptr);
  ASSERT_NE(handle, nullptr);

  std::vector<std::vector<std::string>> seen(texts.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < texts.size(); ++t) {
    // Each thread captures t by value and writes only seen[t], so the threads need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        // round % 2 runs the levels 0, 1, 0.
        Performed performed = sequence_text(handle, paths[t], round % 2);
        EXPECT_EQ(performed.code, 0) << performed.message;
        for (const std::string& text : texts_of(performed)) seen[t].push_back(text);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < texts.size(); ++t) {
    // Each thread must read only its own text, once per round, with nothing from the other
    // threads.
    EXPECT_EQ(seen[t], std::vector<std::string>(3, texts[t]));
  }
  vn_sequence_request_handler_free(handle);
}

TEST(VisionBridgeTextRequests, ASequenceHandleReleasedDuringACallLivesUntilTheCallEnds) {
  TempDir dir;
  const std::string path = render_lines(dir / "held.png", kLines);
  // The call opens its image only after it has taken its reference to the session, so the
  // image's open event says the call is running and holds it.
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The image's IN_OPEN event is the only signal that the call has started.
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_OPEN), 0);
  VNSequenceRequestHandlerRaw* handle = nullptr;
  ASSERT_EQ(vn_sequence_request_handler_create(&handle, nullptr), 0);

  Performed performed;
  std::thread call([&] { performed = sequence_text(handle, path); });
  pollfd opened{watch, POLLIN, 0};
  // Waits at most 30 seconds; seen is false if the image was never opened in that time.
  const bool seen = poll(&opened, 1, 30'000) == 1;
  vn_sequence_request_handler_free(handle);  // the running call now holds the last reference
  // Joined before the assertion below, so an early return never destroys a joinable std::thread,
  // which would call std::terminate.
  call.join();
  close(watch);
  ASSERT_TRUE(seen) << "the call never opened its image";
  // The call ends normally on the session it held, and releases it itself.
  EXPECT_EQ(performed.code, 0) << performed.message;
  EXPECT_EQ(texts_of(performed), kLines);
}

TEST(VisionBridgeTextRequests, SequenceHandlerArgumentFailures) {
  // A null handle is rejected before the path is looked at, so the missing file does not matter.
  Performed performed = sequence_text(nullptr, "/nonexistent/image.png");
  EXPECT_EQ(performed.code, VN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(performed.message, "null sequence request handler handle");
  EXPECT_TRUE(performed.observations.empty());

  char* message = nullptr;
  // Creation without an out_handle fails and says which argument is required.
  EXPECT_EQ(vn_sequence_request_handler_create(nullptr, &message), VN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(take_message(message), "out_handle is required");
  vn_sequence_request_handler_free(nullptr);
}

}  // namespace
