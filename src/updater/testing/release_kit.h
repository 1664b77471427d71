#pragma once
// What the updater's tests make for themselves: minisign keys and signatures (the minisign
// command-line program), artifacts (tar), installations, and a way to run the installed program.

#include <filesystem>
#include <map>
#include <string>

namespace quorin::updater::test_support {

struct SigningKey {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  std::string setting;  // Base64 of the public key file, as the build setting holds it
};

SigningKey make_signing_key(const std::filesystem::path& folder);

enum class SignatureForm { kPrehashed, kLegacy };

// The text of the .minisig file for file.
std::string sign_file(const SigningKey& key, const std::filesystem::path& file,
                      const std::string& trusted_comment,
                      SignatureForm form = SignatureForm::kPrehashed);

// A shell script that prints "quorin VERSION" and its arguments.
std::string version_script(const std::string& version);

// A gzip-compressed tar of release.json (version, platform), bin/quorin (the program text,
// executable) and the extra files given, made under work and returned.
std::filesystem::path make_artifact(const std::filesystem::path& work, const std::string& version,
                                    const std::string& platform, const std::string& program,
                                    const std::map<std::string, std::string>& extra_files = {});

// ROOT/versions/VERSION with release.json and bin/quorin (a copy of program, or the version
// script when empty), and ROOT/current pointing at it. Returns the installed program's path.
std::filesystem::path make_installation(const std::filesystem::path& root,
                                        const std::string& version,
                                        const std::filesystem::path& program = {});

// Runs a program with arguments (already quoted) and returns what it printed on stdout.
std::string run_and_read(const std::string& command_line);

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& content);

}  // namespace quorin::updater::test_support
