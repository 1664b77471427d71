// The image commands' work without a display, the path before against the path in use, in the
// same run, each case in a child process of its own (its peak resident size over its start):
// - a 1-bit PNG of 12000 x 12000 (a few KiB; 550 MiB as RGBA) asked for by path: before, the
//   toolkit's loader and its alpha channel (`gdk_pixbuf_new_from_file`, as `from_path` was);
//   now, the asset scope's opening and the program's decoder, which refuses it from its header;
// - `rgba` of a 3000 x 3000 image: before, a tree of 36,000,000 numbers, then its text; now,
//   the text written straight (JsonWriter::byte_values).
// Run: build/bench/shell/quorin-image-decode-bench [ROUNDS]
#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <leptonica/allheaders.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "asset_scheme/asset_scope.h"
#include "image_decoding/rgba_image.h"
#include "core/json.h"
#include "core/json_text.h"
#include "core/json_writer.h"
#include "process_figures.h"

namespace {

using namespace quorin;
namespace fs = std::filesystem;

// Runs the case in a child and prints its time and its peak resident size over its start.
void in_child(const char* name, const std::function<std::string()>& work) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    const long start_kib = bench::status_kib(getpid(), "VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const std::string result = work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    const long peak_kib = bench::status_kib(getpid(), "VmHWM:");
    fmt::print("{:<30} {:9.1f} ms  peak {:+9} KiB  {}\n", name, took.count(), peak_kib - start_kib,
               result);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  char pattern[] = "/tmp/quorin-image-bench-XXXXXX";
  const fs::path folder = fs::canonical(mkdtemp(pattern));
  const fs::path huge = folder / "huge.png";
  Pix* bilevel = pixCreate(12000, 12000, 1);
  if (pixWrite(huge.c_str(), bilevel, IFF_PNG) != 0) return 1;
  pixDestroy(&bilevel);
  GdkPixbuf* large = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 3000, 3000);
  gdk_pixbuf_fill(large, 0x3366ccff);
  const int width = gdk_pixbuf_get_width(large), height = gdk_pixbuf_get_height(large);
  const int stride = gdk_pixbuf_get_rowstride(large);
  const guint8* pixels = gdk_pixbuf_read_pixels(large);

  fmt::print("nproc {}, load average {}\n", sysconf(_SC_NPROCESSORS_ONLN), bench::load_average());
  for (int round = 0; round < rounds; ++round) {
    in_child("12000^2 by path, before", [&] {
      GError* error = nullptr;
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(huge.c_str(), &error);
      if (pixbuf == nullptr) {
        std::string message = error->message;
        g_error_free(error);
        return "refused: " + message;
      }
      GdkPixbuf* rgba = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
      g_object_unref(pixbuf);
      g_object_unref(rgba);
      return std::string("decoded");
    });
    in_child("12000^2 by path, now", [&] {
      const desktop::AssetScope scope({"$HOME/**"}, folder.string(), "");
      auto file = scope.open_path(huge.string());
      if (!file) return "refused: " + file.error();
      auto image = decode_rgba_open_file(file->fd.get());
      return image ? std::string("decoded") : "refused: " + image.error();
    });
    in_child("rgba of 3000^2, before", [&] {
      OrderedJson values = OrderedJson::array();
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 4; ++x) values.push_back(pixels[y * stride + x]);
      }
      return fmt::format("{} bytes of text", JsonText::of(values).str().size());
    });
    in_child("rgba of 3000^2, now", [&] {
      const JsonText text =
          byte_rows_json(pixels, static_cast<size_t>(width) * 4, static_cast<size_t>(height),
                         static_cast<size_t>(stride));
      return fmt::format("{} bytes of text", text.str().size());
    });
  }
  fmt::print("load average at the end {}\n", bench::load_average());
  g_object_unref(large);
  fs::remove_all(folder);
}
