#pragma once
// Sign-in callbacks that come back as deep links: which URLs carry a one-time sign-in token, and
// the token itself. Pure functions; safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorin {

// The decoded value of the first "token" query parameter whose value is not empty, when the URL
// contains "auth/callback" and has a query (everything after its first "?"); otherwise none.
// Decoding turns "+" into a space and "%XY" into its byte, keeps a "%" that is not followed by
// two hex digits, and replaces ill-formed UTF-8 with U+FFFD.
std::optional<std::string> parse_callback_token(std::string_view url);

// A deep-link delivery: the JSON text of an array of strings, each an absolute URL (any scheme:
// read_absolute_url for those that are not special, libcurl's parser for the web schemes).
// Answers the URLs in their normalised form, in order, or none when the payload is not such an
// array or any element is not such a URL (the whole delivery is then ignored).
std::optional<std::vector<std::string>> parse_deep_link_urls(std::string_view payload);

}  // namespace quorin
