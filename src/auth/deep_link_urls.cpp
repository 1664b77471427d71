// Reading a deep-link delivery: URLs of the schemes that are not special (the application's own)
// as the URL Standard reads them; the special web schemes with libcurl's URL parser.

#include <curl/curl.h>

#include <memory>

#include "auth/absolute_url.h"
#include "auth/callback_token.h"
#include "core/json.h"

namespace quorin {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
  void operator()(char* text) const { curl_free(text); }
};

// A URL of a special scheme as libcurl writes it back, or none when libcurl refuses it.
std::optional<std::string> normalised_special_url(const std::string& text) {
  // A NUL inside would end the text early for the parser.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::unique_ptr<CURLU, UrlHandleFree> url(curl_url());
  if (!url) return std::nullopt;
  // No default scheme and no guessing: only absolute URLs.
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  char* written = nullptr;
  if (curl_url_get(url.get(), CURLUPART_URL, &written, 0) != CURLUE_OK || written == nullptr) {
    return std::nullopt;
  }
  std::unique_ptr<char, CurlTextFree> owned(written);
  return std::string(written);
}

// The URL in its normalised form, or none when it is not an absolute URL.
std::optional<std::string> normalised_absolute_url(const std::string& text) {
  AbsoluteUrl url = read_absolute_url(text);
  switch (url.kind) {
    case AbsoluteUrl::Kind::kNormalised:
      return std::move(url.text);
    case AbsoluteUrl::Kind::kSpecialScheme:
      return normalised_special_url(text);
    case AbsoluteUrl::Kind::kRefused:
      break;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> parse_deep_link_urls(std::string_view payload) {
  // An array of strings is one level deep; anything nested is refused before it is parsed.
  if (!json_nesting_within(payload, 1)) return std::nullopt;
  auto parsed = parse_json(payload);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> urls;
  urls.reserve(parsed->size());
  for (const auto& element : *parsed) {
    if (!element.is_string()) return std::nullopt;
    const auto& text = element.get_ref<const std::string&>();
    auto url = normalised_absolute_url(text);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
  }
  return urls;
}

}  // namespace quorin
