// Reads each image given on the command line (or, without arguments, each path read from standard
// input, one a line, so a driver can interleave it with other programs) with
// OcrService::extract_text on one thread, and prints one JSON object per image: its path, the
// wall time of the call and the segments as the service gives them. The screens bench scores this
// output against the tesseract program's.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "ocr/ocr_service.h"

namespace {

bool read_one(const std::string& path) {
  const auto start = std::chrono::steady_clock::now();
  auto result = quorin::OcrService::extract_text(path);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  quorin::OrderedJson out = quorin::OrderedJson::object();
  out["path"] = path;
  out["ms"] = ms;
  if (result) {
    out["segments"] = result->to_json()["segments"];
  } else {
    out["error"] = result.error();
  }
  std::printf("%s\n", out.dump().c_str());
  std::fflush(stdout);
  return result.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  bool all_read = true;
  for (int i = 1; i < argc; ++i) all_read = read_one(argv[i]) && all_read;
  if (argc == 1) {
    for (std::string path; std::getline(std::cin, path);) all_read = read_one(path) && all_read;
  }
  return all_read ? 0 : 1;
}
