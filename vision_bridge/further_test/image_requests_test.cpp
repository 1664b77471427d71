// Saliency, animals, trajectories, the requests without a model here, and what every further
// request does with missing and damaged files and with NULL.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures.h"
#include "vision_bridge.h"

namespace {

using namespace quorin::vision_bridge::further_testing;

// Copies a message the bridge allocated into a std::string and hands the pointer to
// vn_string_free, so callers never hold bridge memory; a null pointer gives an empty string.
std::string take_message(char* message) {
  std::string text = message != nullptr ? message : "";
  vn_string_free(message);
  return text;
}

// One shape for the records of both saliency requests, so a single loop can check either: a
// normalised box plus its confidence.
struct Region {
  double x, y, w, h;
  float confidence;
};

// The outcome of one saliency call: the return code, copies of the regions taken before the
// bridge's array is released, and the message.
struct Salient {
  int32_t code = 0;
  std::vector<Region> regions;
  std::string message;
};

// Starts the outputs at sentinels (0x1 and -1), so a request that leaves them alone fails the
// check that a null array goes with a zero count.
Salient objectness(const std::string& path) {
  VNSimpleRectRaw* array = reinterpret_cast<VNSimpleRectRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  Salient salient;
  salient.code = vn_objectness_saliency_in_path(path.c_str(), &array, &count, &message);
  salient.message = take_message(message);
  EXPECT_EQ(array == nullptr, count == 0);
  for (int64_t i = 0; i < count; ++i) {
    // The padding field of every record must come back zeroed.
    EXPECT_EQ(array[i]._pad, 0.0f);
    salient.regions.push_back(
        {array[i].x, array[i].y, array[i].w, array[i].h, array[i].confidence});
  }
  // Released with the count the call reported, after every region has been copied out.
  vn_simple_rects_free(array, count);
  return salient;
}

// Starts from NULL and 0 rather than sentinels: attention saliency leaves its outputs alone when
// it fails, so whatever it leaves is handed straight to vn_saliency_regions_free.
Salient attention(const std::string& path) {
  VNSaliencyRegionRaw* array = nullptr;
  int64_t count = 0;
  char* message = nullptr;
  Salient salient;
  salient.code = vn_attention_saliency_in_path(path.c_str(), &array, &count, &message);
  salient.message = take_message(message);
  EXPECT_EQ(array == nullptr, count == 0);
  for (int64_t i = 0; i < count; ++i) {
    const VNSaliencyRegionRaw& r = array[i];
    salient.regions.push_back({r.bbox_x, r.bbox_y, r.bbox_w, r.bbox_h, r.confidence});
  }
  vn_saliency_regions_free(array, count);
  return salient;
}

// Both saliency requests must find exactly one region around a single bright disc, and succeed
// with no regions on a blank image.
TEST(VisionBridgeSaliency, OneBrightObjectIsTheSalientRegion) {
  TempDir dir;
  // A 640 x 480 dark image with a disc of radius 50 at (420, 150) from the top left: normalised
  // with the origin at the bottom left, its centre is (0.656, 0.6875).
  const std::string disc = bright_disc(dir / "disc.png", 640, 480, 420, 150, 50);
  const std::string blank = blank_image(dir / "blank.png");
  struct Case {
    const char* name;
    std::function<Salient(const std::string&)> request;
  };
  // std::function lets the two helpers share one table of cases and one loop.
  const Case cases[] = {{"objectness", objectness}, {"attention", attention}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Salient salient = c.request(disc);
    ASSERT_EQ(salient.code, 0) << salient.message;
    ASSERT_EQ(salient.regions.size(), 1u);
    const Region& r = salient.regions[0];
    // A tolerance of 0.03 is about 19 pixels across (0.03 × 640) and 14 pixels down (0.03 × 480).
    EXPECT_NEAR(r.x + r.w / 2, 420.0 / 640, 0.03);
    EXPECT_NEAR(r.y + r.h / 2, 1.0 - 150.0 / 480, 0.03);
    // About the disc's size: not a speck, not the whole image.
    EXPECT_GT(r.w, 60.0 / 640);
    // The disc is 100 pixels across, so the bounds of 60 and 250 pixels bracket it in both
    // directions.
    EXPECT_LT(r.w, 250.0 / 640);
    EXPECT_GT(r.h, 60.0 / 480);
    EXPECT_LT(r.h, 250.0 / 480);
    // Confidence must lie in (0.2, 1].
    EXPECT_GT(r.confidence, 0.2f);
    EXPECT_LE(r.confidence, 1.0f);

    // An image with nothing salient is still a success, just with no regions.
    Salient none = c.request(blank);
    EXPECT_EQ(none.code, 0) << none.message;
    EXPECT_TRUE(none.regions.empty());
  }
}

// Animal recognition succeeds on images without animals, sets the array to NULL and the count to
// 0, and writes no message.
TEST(VisionBridgeAnimals, ImagesWithoutAnimalsGiveNoRecords) {
  TempDir dir;
  const std::string images[] = {
      blank_image(dir / "blank.png"),
      bright_disc(dir / "disc.png", 640, 480, 320, 240, 80),
      render_lines(dir / "text.png", {"Invoice 2048", "Paid in full"}),
      scene(dir / "scene.png"),
  };
  for (const std::string& path : images) {
    SCOPED_TRACE(path);
    // Sentinels that the call must overwrite even when it finds nothing.
    VNRecognizedAnimalRaw* array = reinterpret_cast<VNRecognizedAnimalRaw*>(0x1);
    int64_t count = -1;
    char* message = nullptr;
    EXPECT_EQ(vn_recognize_animals_in_path(path.c_str(), &array, &count, &message), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message, nullptr);
    // Released with NULL and 0, the values the call just gave.
    vn_recognized_animals_free(array, count);
  }
}

// These three requests answer VN_ERROR_REQUEST for a readable image and for a nonexistent path
// alike, so their unavailability is reported before any image is loaded.
TEST(VisionBridgeUnavailableRequests, AnswerAsRequestsTheSystemDoesNotOffer) {
  TempDir dir;
  const std::string image = render_lines(dir / "text.png", {"Invoice 2048"});
  for (const std::string& path : {image, std::string("/nonexistent/image.png")}) {
    SCOPED_TRACE(path);
    // Every output starts at 7 and must be reset to 0.
    int64_t width = 7, height = 7, bytes_per_row = 7;
    uint8_t* mask = reinterpret_cast<uint8_t*>(0x1);
    char* message = nullptr;
    EXPECT_EQ(vn_person_instance_mask_in_path(path.c_str(), &width, &height, &bytes_per_row, &mask,
                                              &message),
              VN_ERROR_REQUEST);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    EXPECT_EQ(bytes_per_row, 0);
    // No message is written for these requests, even though they fail.
    EXPECT_EQ(message, nullptr);

    VNAnimalJointRaw* joints = reinterpret_cast<VNAnimalJointRaw*>(0x1);
    int64_t count = -1;
    EXPECT_EQ(vn_detect_animal_body_pose_in_path(path.c_str(), &joints, &count, &message),
              VN_ERROR_REQUEST);
    EXPECT_EQ(joints, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message, nullptr);

    VNHumanJoint3DRaw* joints_3d = reinterpret_cast<VNHumanJoint3DRaw*>(0x1);
    // Reset to the sentinel because the previous call set it to 0.
    count = -1;
    EXPECT_EQ(vn_detect_human_body_pose_3d_in_path(path.c_str(), &joints_3d, &count, &message),
              VN_ERROR_REQUEST);
    EXPECT_EQ(joints_3d, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message, nullptr);
  }

  // Classification is checked only on the readable image: on a missing file it reports
  // VN_ERROR_IMAGE_LOAD, as the missing-file test shows, so it loads the image before finding no
  // model.
  VNClassificationRaw* classes = reinterpret_cast<VNClassificationRaw*>(0x1);
  int64_t count = -1;
  char* message = nullptr;
  EXPECT_EQ(vn_classify_image_in_path(image.c_str(), &classes, &count, &message), VN_ERROR_REQUEST);
  EXPECT_EQ(classes, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(take_message(message),
            "classify request failed: no image classification model is available on this system");
}

TEST(VisionBridgeTrajectories, AStillImageHasNone) {
  TempDir dir;
  const std::string image = bright_disc(dir / "disc.png", 320, 240, 100, 100, 30);
  // A length of 0 is accepted as well; a single still image gives no trajectory for any of these
  // lengths.
  for (int64_t length : {5, 10, 0}) {
    VNTrajectoryRaw* array = reinterpret_cast<VNTrajectoryRaw*>(0x1);
    int64_t count = -1;
    char* message = nullptr;
    EXPECT_EQ(vn_detect_trajectories_in_path(image.c_str(), length, &array, &count, &message), 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(message, nullptr);
  }
}

// The load-failure wording shared by most requests; attention saliency capitalises it, and the
// sequence handler puts its own prefix in front of it.
std::string lower_load(const std::string& path) { return "could not load image at " + path; }

// Calls a standard request with sentinel outputs; checks that they come back NULL and 0, or
// untouched where `keeps_outputs` says so.
template <typename Record, typename Call, typename Free>
void call_standard(Call call, Free release, bool keeps_outputs, int32_t& code,
                   std::string& message) {
  // A non-null sentinel and a count of 42 that the call must either reset or keep.
  Record* sentinel = reinterpret_cast<Record*>(0x10);
  Record* array = sentinel;
  int64_t count = 42;
  char* text = nullptr;
  // The lambda binds the path and any request settings, so only the three output pointers differ
  // between requests.
  code = call(&array, &count, &text);
  message = take_message(text);
  // Nothing is released when the outputs were kept, because the sentinel is not an allocation.
  if (keeps_outputs) {
    EXPECT_EQ(array, sentinel);
    EXPECT_EQ(count, 42);
  } else {
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(count, 0);
    release(array, count);
  }
}

// A missing file and a file holding text both fail with VN_ERROR_IMAGE_LOAD, and every request
// reports the path in its own wording.
TEST(VisionBridgeFurtherRequests, MissingAndDamagedFilesGiveEachRequestsOwnMessage) {
  TempDir dir;
  const std::string damaged = write_file(dir / "damaged.png", "this is not an image at all");
  // Never written, so it names a file that does not exist inside the temporary directory.
  const std::string missing = (dir / "missing.png").string();
  // A readable partner, so each registration call has exactly one bad file, first in one call and
  // second in the other.
  const std::string good = render_lines(dir / "good.png", {"Invoice 2048"});

  for (const std::string& path : {missing, damaged}) {
    SCOPED_TRACE(path);
    // Overwritten by each call_standard call before it is checked.
    int32_t code = 0;
    std::string message;
    // Points into path, which outlives every lambda that captures it.
    const char* p = path.c_str();

    call_standard<VNRecognizedAnimalRaw>(
        [&](auto a, auto c, auto m) { return vn_recognize_animals_in_path(p, a, c, m); },
        vn_recognized_animals_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    call_standard<VNClassificationRaw>(
        [&](auto a, auto c, auto m) { return vn_classify_image_in_path(p, a, c, m); },
        vn_classifications_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    call_standard<VNSimpleRectRaw>(
        [&](auto a, auto c, auto m) { return vn_detect_text_rectangles_in_path(p, true, a, c, m); },
        vn_simple_rects_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    call_standard<VNTextObservationRaw>(
        [&](auto a, auto c, auto m) {
          return vn_detect_text_observations_in_path(p, true, 0, 0, 1, 1, true, false, false, 0,
                                                     false, a, c, m);
        },
        vn_text_observations_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    call_standard<VNSimpleRectRaw>(
        [&](auto a, auto c, auto m) { return vn_objectness_saliency_in_path(p, a, c, m); },
        vn_simple_rects_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    // Attention saliency has its own message and leaves the outputs alone when it fails.
    call_standard<VNSaliencyRegionRaw>(
        [&](auto a, auto c, auto m) { return vn_attention_saliency_in_path(p, a, c, m); },
        vn_saliency_regions_free, true, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, "Could not load image at " + path);

    call_standard<VNRequestObservationRaw>(
        [&](auto a, auto c, auto m) {
          return vn_image_request_handler_perform_text_request(p, 1, true, false, false, 0, false,
                                                               a, c, m);
        },
        vn_request_observations_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    VNSequenceRequestHandlerRaw* handle = nullptr;
    // Creation on its own needs no message, so none is asked for.
    ASSERT_EQ(vn_sequence_request_handler_create(&handle, nullptr), 0);
    call_standard<VNRequestObservationRaw>(
        [&](auto a, auto c, auto m) {
          return vn_sequence_request_handler_perform_text_request(handle, p, 0, false, false, false,
                                                                  0, false, a, c, m);
        },
        vn_request_observations_free, false, code, message);
    // Released before the checks, so a failed expectation still frees the handle.
    vn_sequence_request_handler_free(handle);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, "VNSequenceRequestHandler.perform(text) failed: " + lower_load(path));

    call_standard<VNTrajectoryRaw>(
        [&](auto a, auto c, auto m) { return vn_detect_trajectories_in_path(p, 10, a, c, m); },
        vn_trajectories_free, false, code, message);
    EXPECT_EQ(code, VN_ERROR_IMAGE_LOAD);
    EXPECT_EQ(message, lower_load(path));

    // Registration names both files, in the order given, and leaves the record alone.
    for (const auto& [first, second] : {std::pair{path, good}, std::pair{good, path}}) {
      // Sentinel values that a failed registration must leave in place.
      VNTranslationalAlignmentRaw translation{.tx = 7, .ty = 9};
      char* text = nullptr;
      EXPECT_EQ(
          vn_register_translational_in_paths(first.c_str(), second.c_str(), &translation, &text),
          VN_ERROR_IMAGE_LOAD);
      // The message names the files in argument order, whichever of the two failed to load.
      EXPECT_EQ(take_message(text), "could not load images " + first + " / " + second);
      EXPECT_EQ(translation.tx, 7);
      EXPECT_EQ(translation.ty, 9);

      // m00 set to 3 is the sentinel for the homography record.
      VNHomographicAlignmentRaw homography{};
      homography.m00 = 3;
      EXPECT_EQ(vn_register_homographic_in_paths(first.c_str(), second.c_str(), &homography, &text),
                VN_ERROR_IMAGE_LOAD);
      EXPECT_EQ(take_message(text), "could not load images " + first + " / " + second);
      EXPECT_EQ(homography.m00, 3);
    }
  }
}

// With a null message pointer, failures must not build a message.
TEST(VisionBridgeFurtherRequests, WithoutAMessagePointerFailuresAllocateNothing) {
  // Run under LeakSanitizer, a message built for nobody would show as a leak.
  VNSimpleRectRaw* rects = nullptr;
  int64_t count = 0;
  EXPECT_EQ(vn_objectness_saliency_in_path("/nonexistent.png", &rects, &count, nullptr),
            VN_ERROR_IMAGE_LOAD);
  VNRecognizedAnimalRaw* animals = nullptr;
  // A null path is reported as a load failure, not as an invalid argument.
  EXPECT_EQ(vn_recognize_animals_in_path(nullptr, &animals, &count, nullptr), VN_ERROR_IMAGE_LOAD);
  VNTranslationalAlignmentRaw translation{};
  EXPECT_EQ(vn_register_translational_in_paths("/a.png", "/b.png", &translation, nullptr),
            VN_ERROR_IMAGE_LOAD);
}

// A missing required output gives VN_ERROR_INVALID_ARGUMENT with a message naming the outputs that
// were left out.
TEST(VisionBridgeFurtherRequests, RequiredOutputsLeftOutGiveInvalidArgument) {
  char* message = nullptr;
  int64_t count = 5;
  EXPECT_EQ(vn_detect_text_rectangles_in_path("/x.png", false, nullptr, &count, &message),
            VN_ERROR_INVALID_ARGUMENT);
  // The count is still reset even though the array pointer was missing.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(take_message(message), "out_array and out_count are required");
  EXPECT_EQ(vn_register_homographic_in_paths("/a.png", "/b.png", nullptr, &message),
            VN_ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(take_message(message), "out_alignment is required");
}

// Each release function receives NULL with a nonzero count, and also the NULL handle; the test
// passes if none of them crashes.
TEST(VisionBridgeFurtherRequests, EveryReleaseFunctionIgnoresNull) {
  vn_recognized_animals_free(nullptr, 3);
  vn_classifications_free(nullptr, 3);
  vn_text_observations_free(nullptr, 3);
  vn_simple_rects_free(nullptr, 3);
  vn_saliency_regions_free(nullptr, 3);
  vn_trajectories_free(nullptr, 3);
  vn_animal_joints_free(nullptr, 3);
  vn_human_joints_3d_free(nullptr, 3);
  vn_request_observations_free(nullptr, 3);
  vn_mask_buffer_free(nullptr, 3);
  vn_sequence_request_handler_free(nullptr);
}

}  // namespace
