// Writes the import bench's rendered screenshots (the same seed, 7) into a folder, each with its
// words beside it (NAME.png and NAME.words, one word a line), so that the screens bench can read
// the project's own fixtures with every reader in one run.
//
//   write_fixture_screens <folder> [count, default 200] [seed, default 7]

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "screenshot_fixtures.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <folder> [count] [seed]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  const int count = argc > 2 ? std::atoi(argv[2]) : 200;
  const unsigned seed = argc > 3 ? static_cast<unsigned>(std::atoi(argv[3])) : 7;
  for (const auto& shot : quorin::bench::render_screenshots(folder, count, seed)) {
    std::ofstream words(std::filesystem::path(shot.path).replace_extension(".words"));
    for (const std::string& word : shot.words) words << word << '\n';
  }
  return 0;
}
