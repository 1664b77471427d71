#pragma once
// The update feed: one JSON document at the updater endpoint that describes the newest release
// (docs/updates.md has the format).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "updater/semver.h"

namespace quorin::updater {

struct PlatformRelease {
  std::string url;                       // http or https URL of the artifact
  std::optional<std::string> signature;  // the text of its .minisig file; absent when unsigned
};

struct UpdateFeed {
  SemanticVersion version;
  std::string version_text;  // as the feed writes it
  std::string notes;
  std::string pub_date;                              // RFC 3339, as the feed writes it
  std::map<std::string, PlatformRelease> platforms;  // "linux-x86_64", "linux-aarch64", ...
};

// The platform name of this build in the feed ("linux-x86_64", "linux-aarch64").
std::string_view current_platform();

// Fails with a fragment for the caller's sentence ("the update feed is not JSON: ...").
Result<UpdateFeed> parse_update_feed(std::string_view text);

}  // namespace quorin::updater
