/*
 * Decodes the primary image of a HEIF file into a Leptonica Pix with libheif. Sizes are checked
 * twice: the stored dimensions before decoding, and the decoded plane's dimensions after. Each
 * libheif object is held by a unique_ptr with its release function, so every early return frees
 * what was made. A picture becomes 32 bits, keeping alpha when the image has it. For text, the RGB
 * plane becomes 8-bit grey.
 */
#include <libheif/heif.h>

#include <memory>

#include "core/image_limits.h"
#include "image_decoding/format_decoders.h"

namespace quorin::image_decoding {
namespace {

struct ContextDeleter {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct HandleDeleter {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct OptionsDeleter {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};

}  // namespace

bool looks_like_heif(std::span<const uint8_t> data) {
  // Shorter data is rejected before libheif inspects it.
  if (data.size() < 12) return false;
  heif_filetype_result kind = heif_check_filetype(data.data(), static_cast<int>(data.size()));
  // A "maybe" counts as a match; decode_heif decides in the end.
  return kind == heif_filetype_yes_supported || kind == heif_filetype_maybe;
}

PixPtr decode_heif(std::span<const uint8_t> data, DecodedFor use) {
  std::unique_ptr<heif_context, ContextDeleter> context(heif_context_alloc());
  if (!context) return nullptr;
  heif_context_set_maximum_image_size_limit(context.get(), static_cast<int>(kMaxDecodedSide));
  // The context reads the caller's bytes in place, so `data` must outlive the context; here both
  // end within this call.
  if (heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr)
          .code != heif_error_Ok) {
    return nullptr;
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image_handle, HandleDeleter> handle(raw_handle);
  // The stored size: rotations and mirrors in the file are not applied.
  if (!decoded_size_allowed(heif_image_handle_get_ispe_width(handle.get()),
                          heif_image_handle_get_ispe_height(handle.get()))) {
    return nullptr;
  }

  std::unique_ptr<heif_decoding_options, OptionsDeleter> options(heif_decoding_options_alloc());
  if (!options) return nullptr;
  // Decoding without rotations or mirrors keeps the output at the stored size that was just
  // checked.
  options->ignore_transformations = 1;
  const bool picture = use == DecodedFor::kPicture;
  // Text never asks for alpha, so its plane is always 3 bytes a pixel.
  const bool alpha = picture && heif_image_handle_has_alpha_channel(handle.get()) != 0;
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        options.get())
          .code != heif_error_Ok) {
    return nullptr;
  }
  std::unique_ptr<heif_image, ImageDeleter> image(raw_image);
  int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The decoded dimensions are checked again, since they are what sizes the Pix and the loop.
  if (plane == nullptr || !decoded_size_allowed(width, height)) return nullptr;

  PixPtr pix(pixCreate(width, height, picture ? 32 : 8));
  if (!pix) return nullptr;
  l_uint32* out = pixGetData(pix.get());
  l_int32 words_per_line = pixGetWpl(pix.get());
  const int channels = alpha ? 4 : 3;
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = plane + static_cast<ptrdiff_t>(row) * stride;
    l_uint32* line = out + static_cast<ptrdiff_t>(row) * words_per_line;
    for (int column = 0; column < width; ++column, in += channels) {
      if (picture) {
        line[column] = uint32_t{in[0]} << 24 | uint32_t{in[1]} << 16 | uint32_t{in[2]} << 8 |
                       (alpha ? in[3] : 255u);
      } else {
        // Integer luma weights summing to 256, with 128 for rounding: white gives (256 × 255 +
        // 128) >> 8 = 255.
        SET_DATA_BYTE(line, column, (77 * in[0] + 150 * in[1] + 29 * in[2] + 128) >> 8);
      }
    }
  }
  // Only the 32-bit picture records its sample count; the grey Pix keeps its default.
  if (picture) pixSetSpp(pix.get(), alpha ? 4 : 3);
  return pix;
}

}  // namespace quorin::image_decoding
