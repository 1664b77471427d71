/*
 * Turns an icon given as JSON into a shared GdkPixbuf. load_icon picks the route by the value's
 * JSON type: a string is a path read whole through the application's PageFileScope, an array holds
 * encoded image bytes, and an object with an "rgba" array holds raw pixels copied into a new
 * pixbuf. Bytes from a file or an array both go through decode_icon, which refuses an image over
 * 1024 pixels a side as soon as its header is read.
 */
#include "menu_tray/icon_image.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "shell/page_file_scope.h"

namespace quorin {
namespace {

// Icons are small: these bounds keep a wrong argument from taking the process's memory.
constexpr int kMaxIconSide = 1024;
constexpr size_t kMaxIconFileBytes = 8 * 1024 * 1024;

// Both sides must lie in 1 to 1024: 1024 x 1 passes, while 0 x 16 and 1025 x 16 fail.
bool side_allowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxIconSide && height <= kMaxIconSide;
}

std::unexpected<std::string> too_large(const CommandArgs& args, std::string_view key) {
  return args.invalid(key, fmt::format("the icon is larger than {} x {} pixels or {} bytes",
                                       kMaxIconSide, kMaxIconSide, kMaxIconFileBytes));
}

// The bytes of an image file, decoded; an image whose header claims more than an icon's size is
// refused as soon as the header is read, before its pixels take any memory.
Result<SharedPixbuf> decode_icon(const CommandArgs& args, std::string_view key,
                                 const std::vector<guchar>& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  bool oversized = false;
  // The flag is a local passed as user data; the handler only runs inside the write and close
  // calls below, while this frame is alive.
  g_signal_connect(loader, "size-prepared",
                   G_CALLBACK(+[](GdkPixbufLoader* self, gint width, gint height, gpointer data) {
                     if (side_allowed(width, height)) return;
                     *static_cast<bool*>(data) = true;
                     gdk_pixbuf_loader_set_size(self, 0, 0);  // the loader stops there
                   }),
                   &oversized);
  GError* error = nullptr;
  // Close runs only after a successful write, so the GError holds whichever of the two failed
  // first.
  const bool loaded = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                      gdk_pixbuf_loader_close(loader, &error);
  std::string reason = error != nullptr ? error->message : "unreadable image";
  g_clear_error(&error);
  // A failed write skipped that close, so the loader is closed here before it is released.
  if (!loaded) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = loaded && !oversized ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf it returns, so a reference is taken first; the icon then outlives
  // the loader's unref.
  SharedPixbuf icon = pixbuf != nullptr ? adopt_pixbuf(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
  g_object_unref(loader);
  // An image refused in size-prepared may also fail to load, so its size is reported first.
  if (oversized) return too_large(args, key);
  if (!loaded) return args.invalid(key, reason);
  if (!icon) return args.invalid(key, "the bytes hold no image");
  if (!side_allowed(gdk_pixbuf_get_width(icon.get()), gdk_pixbuf_get_height(icon.get()))) {
    return too_large(args, key);
  }
  return icon;
}

// The file the page names, read whole through its scope: a regular file, so reading it cannot
// wait on anyone.
Result<SharedPixbuf> icon_from_path(const MenuRegistry& registry, const CommandArgs& args,
                                    std::string_view key, const std::string& path) {
  const auto app = registry.app();
  const auto scope = app ? app->state<PageFileScope>() : nullptr;
  if (!scope) return args.invalid(key, "icon files cannot be read here: no file is in scope");
  auto file = scope->open_page_file(path);
  if (!file) return pass_error(file);
  struct stat info {};
  // The size comes from the opened descriptor, not the path, and is checked before any buffer
  // exists.
  if (::fstat(file->get(), &info) != 0) return args.invalid(key, "the icon file cannot be read");
  if (static_cast<uint64_t>(info.st_size) > kMaxIconFileBytes) return too_large(args, key);
  std::vector<guchar> bytes(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = ::read(file->get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the file shrank meanwhile: what was read is decoded
    done += static_cast<size_t>(got);
  }
  // Keeps what was read: a file that fstat called 1000 bytes, which yields 600 and then end of
  // file, is decoded as 600 bytes.
  bytes.resize(done);
  return decode_icon(args, key, bytes);
}

Result<SharedPixbuf> icon_from_bytes(const CommandArgs& args, std::string_view key,
                                     const OrderedJson& value) {
  if (value.size() > kMaxIconFileBytes) return too_large(args, key);
  std::vector<guchar> bytes;
  bytes.reserve(value.size());
  for (const auto& byte : value) {
    const auto number = whole_number(byte);
    if (!number || *number > 255) return args.invalid(key, "expected the bytes of an image file");
    bytes.push_back(static_cast<guchar>(*number));
  }
  return decode_icon(args, key, bytes);
}

// {"rgba": [...], "width": w, "height": h}
Result<SharedPixbuf> icon_from_pixels(const CommandArgs& args, std::string_view key,
                                      const OrderedJson& value) {
  // load_icon only calls this when "rgba" is an array, so the find needs no check.
  const OrderedJson& rgba = *value.find("rgba");
  // Missing or non-whole sides become -1, and any side over 1024 becomes 1025, so a width of 10^12
  // is refused and never reaches the product below.
  const auto side = [&](const char* name) -> long long {
    const auto found = value.find(name);
    const auto number = found != value.end() ? whole_number(*found) : std::nullopt;
    if (!number) return -1;
    return *number > static_cast<uint64_t>(kMaxIconSide) ? kMaxIconSide + 1LL
                                                         : static_cast<long long>(*number);
  };
  const long long w = side("width"), h = side("height");
  if (w < 0 || h < 0) return args.invalid(key, "expected the width and height of the pixels");
  if (!side_allowed(w, h)) return too_large(args, key);
  if (rgba.size() != static_cast<size_t>(w * h * 4)) {
    return args.invalid(key, "expected 4 bytes (RGBA) for every pixel");
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w), static_cast<int>(h));
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // Rows may be padded, so rows are placed by the rowstride, not by w * 4.
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (long long i = 0; i < w * h * 4; ++i) {
    const auto number = whole_number(rgba[static_cast<size_t>(i)]);
    if (!number || *number > 255) {
      g_object_unref(pixbuf);
      return args.invalid(key, "expected bytes from 0 to 255");
    }
    const long long pixel = i / 4;
    // With w = 3, entry 13 is channel 1 of pixel 3, which is row 1, column 0: offset stride + 1.
    pixels[(pixel / w) * stride + (pixel % w) * 4 + i % 4] = static_cast<guchar>(*number);
  }
  return adopt_pixbuf(pixbuf);
}

}  // namespace

Result<SharedPixbuf> load_icon(const MenuRegistry& registry, const CommandArgs& args,
                               std::string_view key, const OrderedJson& value) {
  if (value.is_string()) return icon_from_path(registry, args, key, value.get<std::string>());
  if (value.is_array()) return icon_from_bytes(args, key, value);
  if (value.is_object() && value.contains("rgba") && value.find("rgba")->is_array()) {
    return icon_from_pixels(args, key, value);
  }
  return args.invalid(key, "expected an image file path, the bytes of an image or RGBA pixels");
}

}  // namespace quorin
