// The image area: images that the page makes from RGBA pixels, from the bytes of an image file or
// from a file that the asset scope lets it load, kept in the application's resource table.
//
// Files and bytes are decoded by the program's image decoder, which refuses an image beyond the
// decoded-size limits (core/image_limits.h) from its header, before any pixel memory is taken.
// So every image held here is within them, and `rgba`, which answers every byte of one, is too.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "asset_scheme/asset_scope.h"
#include "clipboard/clipboard.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "shell/command_args.h"
#include "shell/invalid_args.h"
#include "shell_commands/shell_command_bodies.h"

namespace quorin::desktop {
namespace {

// The application's images: they live in its resource table until the page closes them. Main
// thread only.
struct ImageTable {
  std::map<uint32_t, GdkPixbuf*> images;
  uint32_t next_resource = 1;
  ~ImageTable() {
    for (const auto& [_, pixbuf] : images) g_object_unref(pixbuf);
  }
};

std::map<uint32_t, GdkPixbuf*>& images(const AppHandle& app) {
  return app.state_or_default<ImageTable>()->images;
}

uint32_t keep_image(const AppHandle& app, GdkPixbuf* pixbuf) {
  GdkPixbuf* rgba = gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf)
                                                     : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  g_object_unref(pixbuf);
  auto table = app.state_or_default<ImageTable>();
  const uint32_t rid = table->next_resource++;
  table->images[rid] = rgba;
  return rid;
}

Result<GdkPixbuf*> image_arg(const AppHandle& app, const OrderedJson& args,
                             std::string_view command) {
  const auto rid = CommandArgs(command, args).optional_count("rid");
  if (!rid) return pass_error(rid);
  if (!*rid) return invalid_args(command, "rid", "missing required key rid");
  const auto found = images(app).find(**rid);
  if (found == images(app).end()) return fail("Resource {} does not exist.", **rid);
  return found->second;
}

Result<std::vector<uint8_t>> byte_array(const OrderedJson& args, std::string_view key,
                                        std::string_view command) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_array()) {
    return invalid_args(command, key, "expected an array of bytes");
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(found->size());
  for (const auto& value : *found) {
    if (!value.is_number_unsigned() || value.get<uint64_t>() > 255) {
      return invalid_args(command, key, "expected an array of bytes");
    }
    bytes.push_back(static_cast<uint8_t>(value.get<uint64_t>()));
  }
  return bytes;
}

// The page reads as images what it may load through the asset scheme; without a shell's scope
// nothing is in it.
const AssetScope& image_scope(const AppHandle& app) {
  static const AssetScope kNothing({}, "", "");
  const auto scope = app.state<AssetScope>();
  return scope ? *scope : kNothing;
}

}  // namespace

void image_new_command(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  constexpr std::string_view kName = "plugin:image|new";
  auto rgba = byte_array(args, "rgba", kName);
  if (!rgba) return reply(pass_error(rgba));
  const auto width = CommandArgs(kName, args).optional_count("width");
  const auto height = CommandArgs(kName, args).optional_count("height");
  if (!width || !height || !*width || !*height || **width == 0 || **height == 0 ||
      **width > 16384 || **height > 16384 ||
      rgba->size() != static_cast<size_t>(**width) * **height * 4) {
    return reply(
        fail("The image needs a width and height and exactly width * height * 4 bytes of RGBA."));
  }
  GBytes* bytes = g_bytes_new(rgba->data(), rgba->size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, **width,
                                                **height, static_cast<int>(**width * 4));
  g_bytes_unref(bytes);
  reply(OrderedJson(keep_image(context.app, pixbuf)));
}

void image_from_bytes_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply) {
  auto bytes = byte_array(args, "bytes", "plugin:image|from_bytes");
  if (!bytes) return reply(pass_error(bytes));
  auto image = decode_rgba_data(*bytes);
  if (!image) return reply(fail("Could not decode the image: {}", image.error()));
  reply(OrderedJson(keep_image(context.app, pixbuf_for(std::move(*image)))));
}

void image_from_path_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  auto path = CommandArgs("plugin:image|from_path", args).text("path");
  if (!path) return reply(pass_error(path));
  // The scope's refusal as it stands: it tells nothing of files outside.
  auto file = image_scope(context.app).open_path(*path);
  if (!file) return reply(pass_error(file));
  auto image = decode_rgba_open_file(file->fd.get());
  if (!image) {
    return reply(fail("Could not read the image {}: {}", path_text(*path), image.error()));
  }
  reply(OrderedJson(keep_image(context.app, pixbuf_for(std::move(*image)))));
}

void image_rgba_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto image = image_arg(context.app, args, "plugin:image|rgba");
  if (!image) return reply(pass_error(image));
  GdkPixbuf* pixbuf = *image;
  const int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  // Written straight as text: no tree of numbers first.
  reply(byte_rows_json(pixels, static_cast<size_t>(width) * 4, static_cast<size_t>(height),
                       static_cast<size_t>(stride)));
}

void image_size_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto image = image_arg(context.app, args, "plugin:image|size");
  if (!image) return reply(pass_error(image));
  reply(OrderedJson{{"width", gdk_pixbuf_get_width(*image)},
                    {"height", gdk_pixbuf_get_height(*image)}});
}

Status close_image(const AppHandle& app, const OrderedJson& args, std::string_view command) {
  auto image = image_arg(app, args, command);
  if (!image) return pass_error(image);
  const auto rid = args["rid"].get<uint32_t>();
  g_object_unref(images(app)[rid]);
  images(app).erase(rid);
  return {};
}

}  // namespace quorin::desktop
