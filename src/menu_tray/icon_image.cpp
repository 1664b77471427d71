#include "menu_tray/icon_image.h"

namespace quorin {
namespace {

// Icons are small: these bounds keep a wrong argument from taking the process's memory.
constexpr int kMaxIconSide = 1024;
constexpr size_t kMaxIconFileBytes = 8 * 1024 * 1024;

bool side_allowed(long long width, long long height) {
  return width > 0 && height > 0 && width <= kMaxIconSide && height <= kMaxIconSide;
}

}  // namespace

Result<SharedPixbuf> load_icon(const CommandArgs& args, std::string_view key,
                               const OrderedJson& value) {
  const auto too_large = [&] {
    return args.invalid(key, fmt::format("the icon is larger than {} x {} pixels or {} bytes",
                                         kMaxIconSide, kMaxIconSide, kMaxIconFileBytes));
  };
  if (value.is_string()) {
    const auto path = value.get<std::string>();
    gint width = 0, height = 0;
    if (gdk_pixbuf_get_file_info(path.c_str(), &width, &height) == nullptr) {
      return args.invalid(key, fmt::format("{} is not an image file", path));
    }
    if (!side_allowed(width, height)) return too_large();
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
    if (pixbuf == nullptr) {
      std::string reason = error != nullptr ? error->message : "unreadable image";
      g_clear_error(&error);
      return args.invalid(key, reason);
    }
    return adopt_pixbuf(pixbuf);
  }
  if (value.is_array()) {
    if (value.size() > kMaxIconFileBytes) return too_large();
    std::vector<guchar> bytes;
    bytes.reserve(value.size());
    for (const auto& byte : value) {
      const auto number = whole_number(byte);
      if (!number || *number > 255) return args.invalid(key, "expected the bytes of an image file");
      bytes.push_back(static_cast<guchar>(*number));
    }
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GError* error = nullptr;
    const bool loaded = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                        gdk_pixbuf_loader_close(loader, &error);
    if (!loaded) {
      std::string reason = error != nullptr ? error->message : "unreadable image";
      g_clear_error(&error);
      gdk_pixbuf_loader_close(loader, nullptr);
      g_object_unref(loader);
      return args.invalid(key, reason);
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    SharedPixbuf icon =
        pixbuf != nullptr ? adopt_pixbuf(GDK_PIXBUF(g_object_ref(pixbuf))) : nullptr;
    g_object_unref(loader);
    if (!icon) return args.invalid(key, "the bytes hold no image");
    if (!side_allowed(gdk_pixbuf_get_width(icon.get()), gdk_pixbuf_get_height(icon.get()))) {
      return too_large();
    }
    return icon;
  }
  if (value.is_object() && value.contains("rgba") && value["rgba"].is_array()) {
    const auto width = whole_number(value.value("width", OrderedJson()));
    const auto height = whole_number(value.value("height", OrderedJson()));
    if (!width || !height) return args.invalid(key, "expected the width and height of the pixels");
    if (*width > kMaxIconSide || *height > kMaxIconSide) return too_large();
    const long long w = static_cast<long long>(*width), h = static_cast<long long>(*height);
    if (!side_allowed(w, h)) return too_large();
    const auto& rgba = value["rgba"];
    if (rgba.size() != static_cast<size_t>(w * h * 4)) {
      return args.invalid(key, "expected 4 bytes (RGBA) for every pixel");
    }
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(w), static_cast<int>(h));
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (long long i = 0; i < w * h * 4; ++i) {
      const auto& byte = rgba[static_cast<size_t>(i)];
      const auto number = whole_number(byte);
      if (!number || *number > 255) {
        g_object_unref(pixbuf);
        return args.invalid(key, "expected bytes from 0 to 255");
      }
      const long long pixel = i / 4;
      pixels[(pixel / w) * stride + (pixel % w) * 4 + i % 4] = static_cast<guchar>(*number);
    }
    return adopt_pixbuf(pixbuf);
  }
  return args.invalid(key, "expected an image file path, the bytes of an image or RGBA pixels");
}

}  // namespace quorin
