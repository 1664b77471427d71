#pragma once
// Absolute URLs read as the WHATWG URL Standard's basic URL parser reads them without a base URL,
// for the schemes that are not special (the application's own "quorin" among them). Such a URL
// has either an opaque path right after "scheme:" ("quorin:auth/callback?token=a"), or a path of
// segments, with an opaque host after "//" ("quorin://auth/callback?token=a"). The normalised
// form is the standard's serialisation: the scheme in lower case, "." and ".." segments
// resolved, a port without its leading zeros, and every byte that a part may not hold
// percent-encoded (a space in a query or in a path of segments becomes "%20").
//
// The special schemes (ftp, file, http, https, ws, wss) have host rules of their own (domain
// names, IPv4) that this reader does not implement: it names them and leaves them to the caller.
//
// Pure; safe from any thread.

#include <string>
#include <string_view>

namespace quorin {

struct AbsoluteUrl {
  enum class Kind {
    kNormalised,     // text: the serialisation
    kRefused,        // no scheme, an invalid scheme or host, a bad port: not a URL
    kSpecialScheme,  // a scheme with rules of its own; text is empty
  };
  Kind kind = Kind::kRefused;
  std::string text;
};

AbsoluteUrl read_absolute_url(std::string_view input);

}  // namespace quorin
