#pragma once
// Where the application keeps its per-user data.

#include <filesystem>
#include <string>

#include "core/result.h"

namespace quorin {

class PathResolver {
 public:
  explicit PathResolver(std::string app_identifier) : app_identifier_(std::move(app_identifier)) {}

  // $XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier> when XDG_DATA_HOME is unset or
  // empty. "unknown path" when neither it nor HOME is set.
  Result<std::filesystem::path> app_data_dir() const;

  const std::string& app_identifier() const { return app_identifier_; }

 private:
  std::string app_identifier_;
};

}  // namespace quorin
