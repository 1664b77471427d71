// Text requests on an image request handler and on a shared sequence request handler session.

#include <atomic>

#include "further/entry_points.h"
#include "further/text_observations.h"
#include "decoding/image_loading.h"

namespace quorin::vision_bridge::further {
namespace {

// Prefixes put before every failure message from the image request handler's text request, so the
// caller can tell which handler produced it.
constexpr std::string_view kImageHandlerFailed = "VNImageRequestHandler.perform(text) failed: ";
constexpr std::string_view kSequenceHandlerFailed =
    "VNSequenceRequestHandler.perform(text) failed: ";

// Text recognition carries nothing from one image to the next, so a sequence handler performs
// each request on its own, like an image request handler.
struct SequenceRequestHandler {
  // Forwards the image and options unchanged to the recognition shared with the image request
  // handler, so both handlers give the same observations for the same file.
  bool perform_text(PixPtr grey, EngineOptions options,
                    std::vector<CollectedTextObservation>& observations, std::string& error) const {
    return recognize_observations(std::move(grey), options, observations, error);
  }
};

// Shared between the handle and every call that runs with it, each holding one reference.
struct TextSequenceRequestHandlerSession {
  // Starts at 1 for the reference the handle owns; each running call adds one through
  // SessionReference, and the session is deleted when the count reaches 0.
  std::atomic<int64_t> references{1};
  SequenceRequestHandler handler;
};

// The handle is the session pointer itself, cast back with no check.
TextSequenceRequestHandlerSession* session_of(VNSequenceRequestHandlerRaw* handle) {
  return reinterpret_cast<TextSequenceRequestHandlerSession*>(handle);
}

void release(TextSequenceRequestHandlerSession* session) {
  // fetch_sub returns the count before the decrement, so 1 means this was the last reference. For
  // example, if the handle is freed during a call, the count goes 2 to 1 there and 1 to 0 when the
  // call ends, and the call deletes the session. acq_rel makes every other holder's writes visible
  // before the delete.
  if (session->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete session;
}

// The reference a running call holds on its session.
class SessionReference {
 public:
  explicit SessionReference(TextSequenceRequestHandlerSession* session) : session_(session) {
    // A relaxed increment is enough because the caller already holds the handle's reference, so
    // the count cannot reach 0 meanwhile; the handle must not have been freed yet.
    session_->references.fetch_add(1, std::memory_order_relaxed);
  }
  // May delete the session if the handle was freed while this call ran.
  ~SessionReference() { release(session_); }
  SessionReference(const SessionReference&) = delete;
  SessionReference& operator=(const SessionReference&) = delete;
  const TextSequenceRequestHandlerSession& operator*() const { return *session_; }

 private:
  TextSequenceRequestHandlerSession* session_;
};

int32_t image_handler_text_request(const char* path, EngineOptions options,
                                   VNRequestObservationRaw** out_array, int64_t* out_count,
                                   char** out_error_message) {
  // load_request_image writes its own error message, so a load failure only returns the status
  // here.
  PixPtr grey = load_request_image(path, out_error_message);
  if (!grey) return VN_ERROR_IMAGE_LOAD;
  std::vector<CollectedTextObservation> observations;
  std::string error;
  if (!recognize_observations(std::move(grey), options, observations, error)) {
    set_prefixed_message(out_error_message, kImageHandlerFailed, error);
    return VN_ERROR_REQUEST;
  }
  // The packing result and this handler's prefix go to handed_over, which decides the final
  // status.
  return handed_over(pack_collected_text_observations(observations, out_array, out_count),
                     kImageHandlerFailed, out_error_message);
}

int32_t sequence_handler_text_request(TextSequenceRequestHandlerSession* session, const char* path,
                                      EngineOptions options, VNRequestObservationRaw** out_array,
                                      int64_t* out_count, char** out_error_message) {
  // Taken before any other work, so the session and its handler outlive this call even if the
  // handle is freed during it.
  SessionReference reference(session);
  // Uses load_image_file rather than load_request_image, so the load error is rebuilt from
  // load_message(path) under the sequence prefix.
  PixPtr grey = load_image_file(path);
  if (!grey) {
    // A load failure ends like a failed request, with the load's own description.
    set_prefixed_message(out_error_message, kSequenceHandlerFailed, load_message(path));
    return VN_ERROR_IMAGE_LOAD;
  }
  std::vector<CollectedTextObservation> observations;
  std::string error;
  if (!(*reference).handler.perform_text(std::move(grey), options, observations, error)) {
    set_prefixed_message(out_error_message, kSequenceHandlerFailed, error);
    return VN_ERROR_REQUEST;
  }
  return handed_over(pack_collected_text_observations(observations, out_array, out_count),
                     kSequenceHandlerFailed, out_error_message);
}

}  // namespace
}  // namespace quorin::vision_bridge::further

using namespace quorin::vision_bridge;
using namespace quorin::vision_bridge::further;

extern "C" {

// The four ignored settings change nothing here; only the recognition level and language
// correction reach the engine.
int32_t vn_image_request_handler_perform_text_request(
    const char* path, int32_t recognition_level, bool uses_language_correction,
    bool prefer_background_processing, bool uses_cpu_only, int64_t revision, bool set_revision,
    VNRequestObservationRaw** out_array, int64_t* out_count, char** out_error_message) {
  // The engine has no background mode, no other processor and a single revision.
  (void)prefer_background_processing;
  (void)uses_cpu_only;
  (void)revision;
  (void)set_revision;
  // Built once, before array_request. Level 1 selects the accurate engine, and any other value,
  // such as 0 or 2, selects the fast one.
  const EngineOptions options = text_request_options(recognition_level, uses_language_correction);
  return array_request(ArrayOutputs{out_array, out_count, out_error_message}, kImageHandlerFailed,
                       vn_request_observations_free, [&] {
                         return image_handler_text_request(path, options, out_array, out_count,
                                                           out_error_message);
                       });
}

int32_t vn_sequence_request_handler_create(VNSequenceRequestHandlerRaw** out_handle,
                                           char** out_error_message) {
  // Cleared first so that a success leaves no stale message behind.
  if (out_error_message != nullptr) *out_error_message = nullptr;
  if (out_handle == nullptr) {
    set_error_message(out_error_message, "out_handle is required");
    return VN_ERROR_INVALID_ARGUMENT;
  }
  *out_handle = nullptr;
  // The nothrow form returns null on allocation failure instead of throwing, so this C entry point
  // can return an error code. The new session holds one reference, owned by the handle returned
  // below.
  auto* session = new (std::nothrow) TextSequenceRequestHandlerSession();
  if (session == nullptr) {
    set_error_message(out_error_message,
                      "could not create a sequence request handler: out of memory");
    return VN_ERROR_REQUEST;
  }
  *out_handle = reinterpret_cast<VNSequenceRequestHandlerRaw*>(session);
  return VN_OK;
}

int32_t vn_sequence_request_handler_perform_text_request(
    VNSequenceRequestHandlerRaw* handle, const char* path, int32_t recognition_level,
    bool uses_language_correction, bool prefer_background_processing, bool uses_cpu_only,
    int64_t revision, bool set_revision, VNRequestObservationRaw** out_array, int64_t* out_count,
    char** out_error_message) {
  (void)prefer_background_processing;
  (void)uses_cpu_only;
  (void)revision;
  (void)set_revision;
  const EngineOptions options = text_request_options(recognition_level, uses_language_correction);
  return array_request(
      ArrayOutputs{out_array, out_count, out_error_message}, kSequenceHandlerFailed,
      vn_request_observations_free, [&]() -> int32_t {
        // Checked inside the lambda, so a null handle goes through array_request like every other
        // failure.
        if (handle == nullptr) {
          set_error_message(out_error_message, "null sequence request handler handle");
          return VN_ERROR_INVALID_ARGUMENT;
        }
        return sequence_handler_text_request(session_of(handle), path, options, out_array,
                                             out_count, out_error_message);
      });
}

void vn_sequence_request_handler_free(VNSequenceRequestHandlerRaw* handle) {
  // Drops only the handle's reference; a call still running keeps the session alive until it
  // returns. A null handle is ignored.
  if (handle != nullptr) release(session_of(handle));
}

}  // extern "C"
