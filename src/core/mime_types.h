#pragma once
// The one table from a file extension to its MIME type.

#include <optional>
#include <string_view>

namespace quorin {

// The MIME type of a lower-case extension without its dot; absent when the table has none.
constexpr std::optional<std::string_view> mime_type_for_extension(std::string_view extension) {
  if (extension == "md") return "text/markdown";
  if (extension == "png") return "image/png";
  if (extension == "jpg" || extension == "jpeg") return "image/jpeg";
  if (extension == "tif" || extension == "tiff") return "image/tiff";
  if (extension == "gif") return "image/gif";
  if (extension == "bmp") return "image/bmp";
  if (extension == "heic") return "image/heic";
  if (extension == "webp") return "image/webp";
  if (extension == "pdf") return "application/pdf";
  if (extension == "txt") return "text/plain";
  if (extension == "docx") {
    return "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
  }
  return std::nullopt;
}

}  // namespace quorin
