/*
 * Builds test fixtures on disk by running minisign and tar through the shell, and runs programs
 * through popen. Keys and signatures come from the minisign command line. Artifacts pack a tree
 * holding release.json and an executable bin/quorin. Installations lay out ROOT/versions/VERSION
 * with a current symlink.
 */
#include "updater/testing/release_kit.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base64.h"
#include "core/file_read.h"

namespace quorin::updater::test_support {
namespace fs = std::filesystem;
namespace {

// Wraps a path in single quotes for the shell, so paths with spaces stay one word.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Any nonzero status from the shell, including a program that cannot be found, throws, so the test
// stops at the failing step.
void run(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("command failed: " + command);
}

std::string release_manifest(const std::string& version, const std::string& platform) {
  return "{\"version\":\"" + version + "\",\"platform\":\"" + platform + "\"}\n";
}

}  // namespace

// A missing or unreadable file reads as empty.
std::string read_file(const fs::path& file) { return read_whole_file(file).value_or(""); }

void write_file(const fs::path& file, const std::string& content) {
  fs::create_directories(file.parent_path());
  // Opened in binary, truncating mode, so the content replaces any existing file byte for byte.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

SigningKey make_signing_key(const fs::path& folder) {
  fs::create_directories(folder);
  SigningKey key{folder / "key.pub", folder / "key.sec", {}};
  // -W makes a key without a password, so signing later needs no input, and stdin from /dev/null
  // keeps minisign from waiting on a terminal.
  run("minisign -G -W -p " + quoted(key.public_key_file) + " -s " + quoted(key.secret_key_file) +
      " >/dev/null 2>&1 </dev/null");
  // The setting is the Base64 of the whole key file, the form parse_public_key_setting reads.
  key.setting = base64_encode(read_file(key.public_key_file));
  return key;
}

std::string sign_file(const SigningKey& key, const fs::path& file,
                      const std::string& trusted_comment, SignatureForm form) {
  const fs::path signature = file.string() + ".minisig";
  // Removed first, so the text read back comes from this signing.
  fs::remove(signature);
  // -l chooses the legacy form, which signs the file itself rather than its BLAKE2b-512 hash. The
  // trusted comment is passed in single quotes.
  run("minisign -S " + std::string(form == SignatureForm::kLegacy ? "-l " : "") + "-s " +
      quoted(key.secret_key_file) + " -m " + quoted(file) + " -t '" + trusted_comment +
      "' >/dev/null 2>&1 </dev/null");
  return read_file(signature);
}

std::string version_script(const std::string& version) {
  return "#!/bin/sh\necho \"quorin " + version + "\" \"$@\"\n";
}

fs::path make_artifact(const fs::path& work, const std::string& version,
                       const std::string& platform, const std::string& program,
                       const std::map<std::string, std::string>& extra_files) {
  const fs::path tree = work / ("tree-" + version);
  // The tree is rebuilt from scratch on each call, so files from an earlier artifact of the same
  // version are not packed again.
  fs::remove_all(tree);
  write_file(tree / "release.json", release_manifest(version, platform));
  write_file(tree / "bin" / "quorin", program);
  // Mode 0755, so bin/quorin can be run after extraction.
  fs::permissions(tree / "bin" / "quorin", fs::perms::owner_all | fs::perms::group_read |
                                               fs::perms::group_exec | fs::perms::others_read |
                                               fs::perms::others_exec);
  for (const auto& [name, content] : extra_files) write_file(tree / name, content);
  const fs::path artifact = work / ("quorin-" + version + "-" + platform + ".tar.gz");
  fs::remove(artifact);
  // "-C tree ." packs the tree's contents at the archive root, so release.json and bin/ are
  // top-level entries.
  run("tar -czf " + quoted(artifact) + " -C " + quoted(tree) + " .");
  return artifact;
}

fs::path make_installation(const fs::path& root, const std::string& version,
                           const fs::path& program) {
  const fs::path folder = root / "versions" / version;
  fs::create_directories(folder / "bin");
  // The platform in release.json is fixed to linux-x86_64 here, whereas make_artifact takes it as
  // a parameter.
  write_file(folder / "release.json", release_manifest(version, "linux-x86_64"));
  const fs::path installed = folder / "bin" / "quorin";
  if (program.empty()) {
    write_file(installed, version_script(version));
  } else {
    fs::copy_file(program, installed, fs::copy_options::overwrite_existing);
  }
  fs::permissions(installed, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
  // Any earlier current link is replaced. The new link's target is relative, so it resolves inside
  // root.
  fs::remove(root / "current");
  fs::create_directory_symlink(fs::path("versions") / version, root / "current");
  return installed;
}

std::string run_and_read(const std::string& command_line) {
  FILE* pipe = ::popen(command_line.c_str(), "r");
  // A failed popen returns empty output, the same as a command that prints nothing.
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

}  // namespace quorin::updater::test_support
