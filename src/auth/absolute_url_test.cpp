/*
 * Table-driven tests for read_absolute_url in three groups. Inputs that must normalise are checked
 * against their expected text, and each result is read again to show normalising changes nothing
 * further. Inputs the parser must refuse are checked for the refused kind. Special schemes must be
 * named without being parsed.
 */
#include "auth/absolute_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorin {
namespace {

TEST(AbsoluteUrl, NormalisesWhatTheStandardAccepts) {
  struct Case {
    std::string input;
    std::string normalised;
  };
  // The cases also show what the parser leaves alone: "%zz", a backslash, a single quote and a
  // repeated '?' or '#' come through unchanged, since only the encode sets alter bytes.
  const std::vector<Case> cases = {
      {"quorin://auth/callback?token=abc", "quorin://auth/callback?token=abc"},
      {"QuoRin://Auth/Callback?Token=A", "quorin://Auth/Callback?Token=A"},
      // An opaque path: no "//" after the scheme.
      {"quorin:auth/callback?token=a", "quorin:auth/callback?token=a"},
      {"quorin:", "quorin:"},
      {"mailto:a@b", "mailto:a@b"},
      {"quorin:auth call/back?token=x", "quorin:auth call/back?token=x"},
      {"quorin:auth/callback ?token=x", "quorin:auth/callback%20?token=x"},
      {"quorin:a\x01\xC3\xA9", "quorin:a%01%C3%A9"},
      // Spaces and what else a part may not hold, percent-encoded.
      {"quorin://auth/callback?token=sp ace", "quorin://auth/callback?token=sp%20ace"},
      {"quorin://auth/call back?token=a", "quorin://auth/call%20back?token=a"},
      {"quorin://auth/callback?t=\"<>`'\xC3\xA9", "quorin://auth/callback?t=%22%3C%3E`'%C3%A9"},
      {"quorin://h/p{}^`?q#f g`<", "quorin://h/p%7B%7D%5E%60?q#f%20g%60%3C"},
      {"quorin://h/a?b?c#d#e?f", "quorin://h/a?b?c#d#e?f"},
      {"quorin://h/%zz%2e/x", "quorin://h/%zz%2e/x"},
      {"quorin://h/a\\b", "quorin://h/a\\b"},
      // Leading and trailing controls and spaces go, and so does every tab and line break.
      {" \t\x01quorin://auth/callback?token=a \n", "quorin://auth/callback?token=a"},
      {"quo\trin://au\nth/call\rback?tok\ten=a", "quorin://auth/callback?token=a"},
      {std::string("quorin://auth/callback?token=a\0b", 32), "quorin://auth/callback?token=a%00b"},
      // Hosts, ports and credentials.
      {"quorin:///auth/callback", "quorin:///auth/callback"},
      {"quorin://", "quorin://"},
      {"quorin://h", "quorin://h"},
      {"quorin://h/", "quorin://h/"},
      {"quorin://h?x", "quorin://h?x"},
      {"quorin://h:0080/x", "quorin://h:80/x"},
      {"quorin://h:/x", "quorin://h/x"},
      {"quorin://H%zz\xC3\xA9/x", "quorin://H%zz%C3%A9/x"},
      {"quorin://u:p:w@h/x", "quorin://u:p%3Aw@h/x"},
      {"quorin://a@b@h/x", "quorin://a%40b@h/x"},
      {"quorin://@h/x", "quorin://h/x"},
      {"quorin://:p@h/x", "quorin://:p@h/x"},
      {"quorin://[0:0:0:0:0:0:0:1]:9/x", "quorin://[::1]:9/x"},
      {"quorin://[1:0:0:2:0:0:0:3]", "quorin://[1:0:0:2::3]"},
      {"quorin://[::ffff:192.168.0.1]", "quorin://[::ffff:c0a8:1]"},
      {"quorin://[ABCD::]", "quorin://[abcd::]"},
      // Dot segments, and a path that would read back as a host.
      {"quorin://h/a/./b/../c/%2E%2e/d", "quorin://h/a/d"},
      {"quorin://h/a/..", "quorin://h/"},
      {"quorin://h/..", "quorin://h/"},
      {"quorin:/a/b", "quorin:/a/b"},
      {"quorin:/.//auth/callback", "quorin:/.//auth/callback"},
      {"quorin:/a/..//auth", "quorin:/.//auth"},
      {"a+b-c.d9:x", "a+b-c.d9:x"},
  };
  for (const auto& c : cases) {
    const AbsoluteUrl url = read_absolute_url(c.input);
    EXPECT_EQ(url.kind, AbsoluteUrl::Kind::kNormalised) << c.input;
    EXPECT_EQ(url.text, c.normalised) << c.input;
    // The normalised form reads back as itself.
    EXPECT_EQ(read_absolute_url(c.normalised).text, c.normalised) << c.input;
  }
}

TEST(AbsoluteUrl, RefusesWhatTheStandardRefuses) {
  // Refusals cover empty input after trimming, scheme errors, forbidden host bytes, an '@' with no
  // host, a port with no host, and ports with letters, above 65535 or with two colons. They also
  // include the IPv6 forms the address parser rejects.
  for (const std::string input :
       {"", " ", "not a url", "auth/callback?token=abc", "quorin", "://auth/callback",
        "1quorin://x", "+quorin:x", "quo rin://x", "quo_rin://x", "quorín://x",
        // Hosts with a forbidden byte, a missing host, and bad ports.
        "quorin://a b/x", "quorin://a<b", "quorin://a^b", "quorin://a|b", "quorin://a[b",
        "quorin://u@", "quorin://u@/x", "quorin://u@:1", "quorin://:80/x", "quorin://h:8a/x",
        "quorin://h:65536/x", "quorin://h:99999999999999999999/x", "quorin://h:1:2/x",
        // IPv6 addresses the standard's parser does not take.
        "quorin://[::1/x", "quorin://[1:2:3]/", "quorin://[::1]x/", "quorin://[1::2::3]",
        "quorin://[12345::]", "quorin://[::1.2.3]", "quorin://[::1.2.3.256]",
        "quorin://[::01.2.3.4]", "quorin://[1:2:3:4:5:6:7:8:9]", "quorin://[::1:]"}) {
    EXPECT_EQ(read_absolute_url(input).kind, AbsoluteUrl::Kind::kRefused) << input;
  }
}

TEST(AbsoluteUrl, NamesTheSpecialSchemes) {
  // Recognised in any letter case and whether or not "//" follows, because the check comes right
  // after the scheme.
  for (const char* input :
       {"https://x.test/a", "HTTP://x", "file:///etc", "ws:x", "wss://a", "ftp://a"}) {
    EXPECT_EQ(read_absolute_url(input).kind, AbsoluteUrl::Kind::kSpecialScheme) << input;
  }
}

}  // namespace
}  // namespace quorin
