/* Compiled as C: the header must stand alone in C, and a C caller can run the whole cycle of
 * render, recognise and release. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "vision_bridge.h"

/* Counts failed checks. Every check runs before main turns a nonzero count into exit status 1. */
static int failures = 0;

static void check(int condition, const char* what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* The further requests from C: records, nested blocks, the sequence handle and the releases. */
static void check_further_requests(const char* path) {
  /* Each release function is called with NULL and a nonzero count, which must be accepted. */
  vn_recognized_animals_free(NULL, 1);
  vn_classifications_free(NULL, 1);
  vn_text_observations_free(NULL, 1);
  vn_simple_rects_free(NULL, 1);
  vn_saliency_regions_free(NULL, 1);
  vn_trajectories_free(NULL, 1);
  vn_animal_joints_free(NULL, 1);
  vn_human_joints_3d_free(NULL, 1);
  vn_request_observations_free(NULL, 1);
  vn_mask_buffer_free(NULL, 1);
  vn_sequence_request_handler_free(NULL);

  VNTextObservationRaw* observations = NULL;
  int64_t count = -1;
  char* message = NULL;
  int32_t code = vn_detect_text_observations_in_path(path, true, 0, 0, 0, 0, false, false, false, 0,
                                                     false, &observations, &count, &message);
  check(code == VN_OK && message == NULL, "text observations succeed");
  check(count == 1 && observations != NULL, "one text observation");
  if (count == 1 && observations != NULL) {
    /* 11 boxes, one per non-space character of the 12-character text. */
    check(observations[0].character_box_count == 11, "a box per character of \"Invoice 2048\"");
    check(observations[0].character_boxes != NULL, "character boxes present");
  }
  vn_text_observations_free(observations, count);

  VNSequenceRequestHandlerRaw* handle = NULL;
  /* The handle is created, used for one text request, then freed only after the records it
     produced have been released. */
  check(vn_sequence_request_handler_create(&handle, NULL) == VN_OK && handle != NULL,
        "sequence handle");
  VNRequestObservationRaw* lines = NULL;
  code = vn_sequence_request_handler_perform_text_request(handle, path, 1, true, false, false, 0,
                                                          false, &lines, &count, &message);
  check(code == VN_OK && count == 1 && lines != NULL, "sequence text request");
  if (count == 1 && lines != NULL) {
    check(strcmp(lines[0].text, "Invoice 2048") == 0, "sequence request reads the text");
    /* The UUID must be in its 36-character textual form, and a still image has no time range. */
    check(strlen(lines[0].uuid) == 36 && !lines[0].has_time_range, "uuid, no time range");
  }
  vn_request_observations_free(lines, count);
  vn_sequence_request_handler_free(handle);

  /* The outputs are preset to values the call must leave alone. Unlike vn_recognize_text_in_path,
     a load failure here keeps array and count, and its message begins with a capital letter. */
  VNSaliencyRegionRaw* regions = (VNSaliencyRegionRaw*)&count;
  count = 5;
  code = vn_attention_saliency_in_path("/nonexistent/image.png", &regions, &count, &message);
  check(code == VN_ERROR_IMAGE_LOAD, "attention saliency of a missing file gives -2");
  check(regions == (VNSaliencyRegionRaw*)&count && count == 5, "attention leaves its outputs");
  check(message != NULL && strcmp(message, "Could not load image at /nonexistent/image.png") == 0,
        "attention load message");
  vn_string_free(message);
}

int main(void) {
  VNRecognitionLevelRaw level = VNRecognitionLevelRawFast;
  check(vn_recognition_level_from_raw(1, &level) && level == VNRecognitionLevelRawAccurate,
        "raw 1 is the accurate level");
  /* A failed conversion returns false and keeps the level set by the previous call. */
  check(!vn_recognition_level_from_raw(7, &level) && level == VNRecognitionLevelRawAccurate,
        "raw 7 is no level and leaves the output alone");

  vn_recognized_text_free(NULL, 3);
  vn_string_free(NULL);

  char path[] = "/tmp/vision-bridge-c-XXXXXX.png";
  /* mkstemps replaces the XXXXXX while keeping the 4-character .png suffix. The file is closed at
     once so the render helper can overwrite it. */
  int fd = mkstemps(path, 4);
  check(fd >= 0, "temporary file");
  if (fd >= 0) close(fd);
  check(vn_test_helper_render_text_png("Invoice 2048", 900, 160, path) == VN_OK, "render");

  VNRecognizedTextRaw* lines = NULL;
  int64_t count = -1;
  char* message = NULL;
  int32_t code = vn_recognize_text_in_path(path, VNRecognitionLevelRawAccurate, true, &lines,
                                           &count, &message);
  check(code == VN_OK, "recognition succeeds");
  check(message == NULL, "no message on success");
  check(count == 1 && lines != NULL, "one line");
  if (count == 1 && lines != NULL) {
    check(strcmp(lines[0].text, "Invoice 2048") == 0, "the rendered text comes back");
    check(lines[0].confidence > 0.5f && lines[0].confidence <= 1.0f, "confidence in 0..1");
  }
  vn_recognized_text_free(lines, count);
  check_further_requests(path);

  /* lines and count still hold the released array and 1 from the first call, so the checks below
     see the bridge clear them. */
  code = vn_recognize_text_in_path("/nonexistent/image.png", 0, false, &lines, &count, &message);
  check(code == VN_ERROR_IMAGE_LOAD, "missing file gives -2");
  check(lines == NULL && count == 0, "array and count cleared");
  check(message != NULL && strcmp(message, "could not load image at /nonexistent/image.png") == 0,
        "load message");
  vn_string_free(message);

  unlink(path);
  if (failures == 0) printf("C interface: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
