#pragma once
// The file that keeps when a sign-in that ends in a deep link was last started, so that the
// wait for its callback survives a restart of the program: the e-mailed link often starts it
// again. It holds a calendar time, milliseconds since the Unix epoch in decimal, and nothing
// secret (no token, no address).

#include <filesystem>
#include <optional>

#include "core/env.h"
#include "core/result.h"

namespace quorin {

// Its name in the application data folder.
inline constexpr char kSignInStartFileName[] = "sign-in-started";

// The time the file holds; none when it is missing, cannot be read or holds anything but one
// decimal number (a line feed after it allowed).
std::optional<Env::WallClock::time_point> read_sign_in_start(const std::filesystem::path& file);

// Replaces the file with one holding `started`: written to a temporary file beside it, flushed
// to the disk and renamed over it, so a reader finds the old time or the new one, never a part.
Status write_sign_in_start(const std::filesystem::path& file, Env::WallClock::time_point started);

// Removes the file; one that is not there is no failure.
Status remove_sign_in_start(const std::filesystem::path& file);

}  // namespace quorin
