/*
 * Parses the update feed: a JSON object without duplicate keys whose version, notes and pubDate
 * are strings and whose platforms object maps names to entries with an http or https url and an
 * optional signature. Each check returns at the first problem with a fragment naming where it was
 * found.
 */
#include "updater/update_feed.h"

#include "core/json.h"

namespace quorin::updater {
namespace {

// Fails when key is missing or is not a string; where completes the message, as in "the update
// feed has no "version"".
Result<std::string> string_member(const Json& object, const char* key, std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end()) return fail("{} has no \"{}\"", where, key);
  if (!it->is_string()) return fail("\"{}\" of {} is not a string", key, where);
  return it->get<std::string>();
}

}  // namespace

// Picked at compile time, so an architecture without a name here stops the build instead of asking
// the feed for a wrong entry.
std::string_view current_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
#error "no update platform name for this architecture"
#endif
}

Result<UpdateFeed> parse_update_feed(std::string_view text) {
  auto document = parse_json(text, /*reject_duplicate_keys=*/true);
  if (!document) return fail("the update feed is not JSON: {}", document.error());
  if (!document->is_object()) return fail("the update feed is not a JSON object");
  constexpr std::string_view kFeed = "the update feed";

  UpdateFeed feed;
  auto version = string_member(*document, "version", kFeed);
  if (!version) return fail(version.error());
  // The version must be semantic; its text is kept exactly as written, for messages and for
  // UpdateInfo.
  auto parsed = parse_semantic_version(*version);
  if (!parsed) return fail("the update feed's version {}", parsed.error());
  feed.version = std::move(*parsed);
  feed.version_text = std::move(*version);
  auto notes = string_member(*document, "notes", kFeed);
  if (!notes) return fail(notes.error());
  feed.notes = std::move(*notes);
  auto date = string_member(*document, "pubDate", kFeed);
  if (!date) return fail(date.error());
  feed.pub_date = std::move(*date);

  const auto platforms = document->find("platforms");
  if (platforms == document->end() || !platforms->is_object()) {
    return fail("the update feed has no \"platforms\" object");
  }
  for (const auto& [name, entry] : platforms->items()) {
    const std::string where = fmt::format("the \"{}\" entry of the update feed", name);
    if (!entry.is_object()) return fail("{} is not an object", where);
    PlatformRelease release;
    auto url = string_member(entry, "url", where);
    if (!url) return fail(url.error());
    if (!url->starts_with("https://") && !url->starts_with("http://")) {
      return fail("the \"url\" of {} is not an http or https URL", where);
    }
    release.url = std::move(*url);
    if (entry.contains("signature")) {
      auto signature = string_member(entry, "signature", where);
      if (!signature) return fail(signature.error());
      // An empty signature counts as absent, so the download later refuses the release as
      // unsigned.
      if (!signature->empty()) release.signature = std::move(*signature);
    }
    feed.platforms.emplace(name, std::move(release));
  }
  return feed;
}

}  // namespace quorin::updater
