#pragma once
// The one argument of extract_text: an object {localPath, mimeType?} or the array
// [localPath, mimeType-or-null]. mimeType is read but not used.

#include <optional>
#include <string>

#include "core/json.h"
#include "core/result.h"

namespace quorin {

struct ExtractTextCommand {
  std::string local_path;
  std::optional<std::string> mime_type;
};

// For CommandArgs::value: the record, or the reader's explanation.
Result<ExtractTextCommand> read_extract_text_command(const OrderedJson& value);

}  // namespace quorin
