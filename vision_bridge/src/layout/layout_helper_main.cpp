// quorin-ocr-layout: the page layout of the bridge's images, in a process of its own so that
// the bridge can end it when an image's time is up (the engine cannot interrupt its layout).
//
// Usage: quorin-ocr-layout SOCKET_FD PARENT_PID. Reads requests from the socket (layout_wire.h)
// and answers each with its layout, one after the other, with one engine made at start. Ends at
// the end of its socket's input, and with its parent.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "layout/layout_wire.h"
#include "layout/page_layout.h"
#include "recognition/tesseract_engine.h"

namespace {

using namespace quorin::vision_bridge;

// Reads exactly `size` bytes; false at the end of input or on an error.
bool read_exact(int fd, void* data, size_t size) {
  auto* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t got = ::read(fd, at, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    at += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool write_all(int fd, const void* data, size_t size) {
  const auto* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(fd, at, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    at += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

// Set up for layout alone: without the recognition model, which the layout does not use (it
// gives the same lines and pieces as the bridge's recognition engines, and starts at once).
EnginePtr create_engine() {
  EnginePtr engine(new tesseract::TessBaseAPI());
  engine->InitForAnalysePage();
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  // As the recognition engines: no fixed-pitch tests of the rows, which only cost time.
  if (!engine->SetVariable("textord_all_prop", "1")) return nullptr;
  return engine;
}

// The image of a request whose header has been read, or null when the request is malformed
// or its rows do not arrive.
PixPtr read_image(int fd, const layout_wire::RequestHeader& header) {
  if (header.magic != layout_wire::kRequestMagic ||
      !quorin::decoded_size_allowed(header.width, header.height) ||
      header.words_per_line != (header.width + 31) / 32) {
    return nullptr;
  }
  PixPtr pix(pixCreateNoInit(static_cast<int>(header.width), static_cast<int>(header.height), 1));
  if (!pix || static_cast<uint32_t>(pixGetWpl(pix.get())) != header.words_per_line) return nullptr;
  const size_t bytes = size_t{header.words_per_line} * header.height * sizeof(l_uint32);
  if (!read_exact(fd, pixGetData(pix.get()), bytes)) return nullptr;
  return pix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: quorin-ocr-layout SOCKET_FD PARENT_PID\n");
    return 2;
  }
  const int fd = std::atoi(argv[1]);
  const pid_t parent = static_cast<pid_t>(std::atoll(argv[2]));
  // Never outlive the bridge's thread that started this, even if it cannot end it itself.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) return 0;
  setMsgSeverity(L_SEVERITY_NONE);

  EnginePtr engine = create_engine();
  if (!engine) {
    std::fprintf(stderr,
                 "quorin-ocr-layout: the text recognition engine could not be initialised\n");
    return 1;
  }
  while (true) {
    layout_wire::RequestHeader header;
    if (!read_exact(fd, &header, sizeof header)) return 0;  // the bridge is done with us
    PixPtr image = read_image(fd, header);
    if (!image) return 1;  // the bridge sees the socket close and reports the failure
    const std::vector<std::byte> answer =
        layout_wire::encode_layout(analyse_layout(*engine, image.get()));
    if (!write_all(fd, answer.data(), answer.size())) return 0;
  }
}
