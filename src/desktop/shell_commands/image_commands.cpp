// The image area: images that the page makes from RGBA pixels, from the bytes of an image file or
// from a file that the asset scope lets it load, held for it in PageImages (page_images.h).
//
// Files and bytes are decoded by the program's image decoder (image_decoding/rgba_image.h), the
// one the text recognition reads with, which refuses an image beyond the decoded-size limits
// from its header, before any pixel memory is taken. The commands that make images run off the
// main loop (their table entries say so), and so does `rgba` of all but small images; their work
// takes turns.
#include <fmt/format.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "asset_scheme/asset_scope.h"
#include "core/json_writer.h"
#include "core/text.h"
#include "gtk_shell/page_lifetime.h"
#include "image_decoding/rgba_image.h"
#include "shell/command_args.h"
#include "shell_commands/page_images.h"
#include "shell_commands/shell_command_bodies.h"

namespace quorin::desktop {
namespace {

constexpr uint32_t kMaxNewImageSide = 16384;

// Made on the page's first image call; its images go with the page that opened them.
std::shared_ptr<PageImages> page_images(const AppHandle& app) {
  bool made = false;
  auto images = app.state_or<PageImages>([&made] {
    made = true;
    return std::make_shared<PageImages>();
  });
  if (made) {
    app.state_or_default<PageLifetime>()->on_page_gone(
        [held = std::weak_ptr<PageImages>(images)] {
          if (auto images = held.lock()) images->close_all();
        });
  }
  return images;
}

// A list of whole numbers from 0 to 255, in the back end's words for a wrong value.
Result<std::vector<uint8_t>> read_bytes(const OrderedJson& value) {
  if (!value.is_array()) return fail(invalid_type(value, "a sequence of bytes"));
  std::vector<uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& item : value) {
    const auto number = whole_number(item);
    if (!number) return fail(invalid_type(item, "u8"));
    if (*number > 255) return fail("invalid value: integer `{}`, expected u8", *number);
    bytes.push_back(static_cast<uint8_t>(*number));
  }
  return bytes;
}

// The page reads as images what it may load through the asset scheme; without a shell's scope
// nothing is in it.
std::shared_ptr<const AssetScope> image_scope(const AppHandle& app) {
  if (auto scope = app.state<AssetScope>()) return scope;
  return std::make_shared<const AssetScope>(std::vector<std::string>{}, "", "");
}

// Runs `work` in the image area's turn and answers what it gives; a failure to allocate (or
// anything else the work throws) is the call's message, never the end of the program.
void answer_in_turn(const std::shared_ptr<PageImages>& images, CommandReply reply,
                    std::function<Result<JsonText>()> work) {
  images->in_turn([reply = std::move(reply), work = std::move(work)] {
    Result<JsonText> answer = fail("The image command did not answer.");
    try {
      answer = work();
    } catch (const std::exception& error) {
      answer = fail("The image command failed: {}", error.what());
    }
    reply(std::move(answer));
  });
}

// Every byte of the image, written straight as text (no tree of numbers first), or why not.
Result<JsonText> rgba_text(const RgbaImage& image) {
  if (image.pixels.size() > kMaxRgbaAnswerBytes) {
    return fail(
        "The image is too large for rgba: its {} x {} pixels take {} bytes, and one answer "
        "carries at most {} bytes ({} MiB).",
        image.width, image.height, image.pixels.size(), kMaxRgbaAnswerBytes,
        kMaxRgbaAnswerBytes / (1024 * 1024));
  }
  const size_t row_bytes = static_cast<size_t>(image.width) * 4;
  return byte_rows_json(image.pixels.data(), row_bytes, static_cast<size_t>(image.height),
                        row_bytes);
}

Result<JsonText> kept(PageImages& images, Result<RgbaImage> image) {
  if (!image) return pass_error(image);
  auto rid = images.keep(std::move(*image));
  if (!rid) return pass_error(rid);
  return JsonText::of(OrderedJson(*rid));
}

}  // namespace

void image_new_command(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto rgba = read.value<std::vector<uint8_t>>("rgba", read_bytes);
  if (!rgba) return reply(pass_error(rgba));
  const auto width = read.count("width");
  if (!width) return reply(pass_error(width));
  const auto height = read.count("height");
  if (!height) return reply(pass_error(height));
  if (*width > kMaxNewImageSide || *height > kMaxNewImageSide) {
    return reply(fail("The image may be at most {} pixels wide and {} pixels high.",
                      kMaxNewImageSide, kMaxNewImageSide));
  }
  if (*width == 0 || *height == 0 ||
      rgba->size() != static_cast<size_t>(*width) * *height * 4) {
    return reply(
        fail("The image needs a width and height and exactly width * height * 4 bytes of RGBA."));
  }
  auto images = page_images(context.app);
  reply(kept(*images, RgbaImage{static_cast<int>(*width), static_cast<int>(*height),
                                std::move(*rgba)}));
}

void image_from_bytes_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply) {
  const CommandArgs read = context.read(args);
  auto bytes = read.value<std::vector<uint8_t>>("bytes", read_bytes);
  if (!bytes) return reply(pass_error(bytes));
  auto images = page_images(context.app);
  answer_in_turn(images, std::move(reply),
                 [images, bytes = std::move(*bytes)]() -> Result<JsonText> {
                   auto image = decode_rgba_data(bytes);
                   if (!image) return fail("Could not decode the image: {}", image.error());
                   return kept(*images, std::move(image));
                 });
}

void image_from_path_command(const CommandContext& context, const OrderedJson& args,
                             CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  auto images = page_images(context.app);
  answer_in_turn(images, std::move(reply),
                 [images, scope = image_scope(context.app),
                  path = std::move(*path)]() -> Result<JsonText> {
                   // The scope's refusal as it stands: it tells nothing of files outside.
                   auto file = scope->open_path(path);
                   if (!file) return pass_error(file);
                   auto image = decode_rgba_open_file(file->fd.get());
                   if (!image) {
                     return fail("Could not read the image {}: {}", path_text(path),
                                 image.error());
                   }
                   return kept(*images, std::move(image));
                 });
}

void image_rgba_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto rid = context.read(args).rid();
  if (!rid) return reply(pass_error(rid));
  auto images = page_images(context.app);
  auto image = images->find(*rid);
  if (!image) return reply(pass_error(image));
  // A small image's text takes a few milliseconds: answered now, in the order it was asked.
  if ((*image)->pixels.size() <= kRgbaAnswerNowBytes) return reply(rgba_text(**image));
  image->reset();
  // A larger one is written off the main loop, in the image area's turn; the image is looked up
  // again then, so that a call waiting for its turn holds no closed image.
  const auto write = [images, rid = *rid]() -> Result<JsonText> {
    auto image = images->find(rid);
    if (!image) return pass_error(image);
    return rgba_text(**image);
  };
  try {
    context.app.runtime().spawn(
        [images, reply, write] { answer_in_turn(images, reply, write); });
  } catch (const std::exception& error) {
    reply(fail("Command {} could not be started: {}", context.command, error.what()));
  }
}

void image_size_command(const CommandContext& context, const OrderedJson& args,
                        CommandReply reply) {
  auto rid = context.read(args).rid();
  if (!rid) return reply(pass_error(rid));
  auto image = page_images(context.app)->find(*rid);
  if (!image) return reply(pass_error(image));
  reply(OrderedJson{{"width", (*image)->width}, {"height", (*image)->height}});
}

Status close_image(const AppHandle& app, const OrderedJson& args, std::string_view command) {
  auto rid = CommandArgs(command, args).rid();
  if (!rid) return pass_error(rid);
  auto closed = page_images(app)->close(*rid);
  if (!closed) return pass_error(closed);
  // Giving back the pages of an image at the decoder's limit takes tens of milliseconds: done on
  // the runtime, not on the main loop.
  if ((*closed)->pixels.size() > kRgbaAnswerNowBytes) {
    try {
      app.runtime().spawn([image = std::move(*closed)]() mutable { image.reset(); });
    } catch (const std::exception&) {
      // Not started: the image is freed here instead.
    }
  }
  return {};
}

}  // namespace quorin::desktop
