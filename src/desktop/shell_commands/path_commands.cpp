// Path commands: the application's and the user's folders, and path arithmetic.
#include <glib.h>

#include <filesystem>

#include "shell/command_args.h"
#include "shell_commands/shell_command_bodies.h"
#include "shell_commands/shell_process.h"

namespace quorin::desktop {
namespace {

namespace fs = std::filesystem;

// Maps a directory name to a base path. App-prefixed names other than AppData and AppLocalData add
// the configured identifier beneath the user's config, cache or state directory, so AppLog becomes
// <state dir>/<identifier>/logs. Other names give the plain glib directories, and any unknown name
// fails.
Result<fs::path> directory_named(std::string_view name, const CommandContext& context) {
  const std::string& id = shell_process(context.app).config.identifier;
  // g_get_user_special_dir gives null when the user has no such directory set, and that is
  // answered as a failure rather than an empty path.
  const auto special = [](GUserDirectory which) -> Result<fs::path> {
    const char* dir = g_get_user_special_dir(which);
    if (dir == nullptr) return fail("unknown path");
    return fs::path(dir);
  };
  if (name == "AppData" || name == "AppLocalData") return context.app.path().app_data_dir();
  if (name == "AppConfig") return fs::path(g_get_user_config_dir()) / id;
  if (name == "AppCache") return fs::path(g_get_user_cache_dir()) / id;
  if (name == "AppLog") return fs::path(g_get_user_state_dir()) / id / "logs";
  if (name == "Home") return fs::path(g_get_home_dir());
  if (name == "Cache") return fs::path(g_get_user_cache_dir());
  if (name == "Config") return fs::path(g_get_user_config_dir());
  if (name == "Data" || name == "LocalData") return fs::path(g_get_user_data_dir());
  if (name == "Temp") return fs::path(g_get_tmp_dir());
  if (name == "Runtime") return fs::path(g_get_user_runtime_dir());
  if (name == "Desktop") return special(G_USER_DIRECTORY_DESKTOP);
  if (name == "Document") return special(G_USER_DIRECTORY_DOCUMENTS);
  if (name == "Download") return special(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "Audio") return special(G_USER_DIRECTORY_MUSIC);
  if (name == "Picture") return special(G_USER_DIRECTORY_PICTURES);
  if (name == "Video") return special(G_USER_DIRECTORY_VIDEOS);
  if (name == "Public") return special(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "Template") return special(G_USER_DIRECTORY_TEMPLATES);
  return fail("Unknown directory {}.", name);
}

// Normalised without a trailing separator, as the page expects a file-like path.
std::string normal_text(const fs::path& path) {
  // Example: "a/./b/../c/" normalises to "a/c/" and the loop trims it to "a/c". A lone "/" is kept
  // because the loop stops at one character, and an empty normal form becomes ".".
  std::string text = path.lexically_normal().string();
  while (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text.empty() ? "." : text;
}

}  // namespace

void path_resolve_directory_command(const CommandContext& context, const OrderedJson& args,
                                    CommandReply reply) {
  auto directory = context.read(args).text("directory");
  if (!directory) return reply(pass_error(directory));
  auto path = context.read(args).optional_text("path");
  if (!path) return reply(pass_error(path));
  auto base = directory_named(*directory, context);
  if (!base) return reply(pass_error(base));
  fs::path out = *base;
  // An absent path and an empty one both answer the base itself. An absolute path is refused
  // because appending it would discard the base.
  if (*path && !(*path)->empty()) {
    const fs::path relative(**path);
    if (relative.is_absolute()) return reply(fail("The path must be relative to the directory."));
    out /= relative;
  }
  reply(OrderedJson(normal_text(out)));
}

void path_resolve_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  auto paths = context.read(args).text_list("paths");
  if (!paths) return reply(pass_error(paths));
  std::error_code error;
  // On failure the error is left unread and current_path gives an empty path, so the parts are
  // then resolved from nothing rather than from the working directory.
  fs::path out = fs::current_path(error);
  for (const auto& path : *paths) out /= path;  // an absolute part starts over
  reply(OrderedJson(normal_text(out)));
}

void path_normalize_command(const CommandContext& context, const OrderedJson& args,
                            CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  // An empty path answers an empty string, where normal_text alone would give ".".
  reply(OrderedJson(path->empty() ? std::string() : normal_text(*path)));
}

void path_join_command(const CommandContext& context, const OrderedJson& args, CommandReply reply) {
  auto paths = context.read(args).text_list("paths");
  if (!paths) return reply(pass_error(paths));
  fs::path out;
  for (const auto& path : *paths) {
    // Joining appends: a later absolute part does not start over.
    const fs::path part(path);
    // The first part is kept whole so a leading root survives, and later parts lose their root, so
    // ["/a", "/b"] joins to "/a/b". An empty list answers ".".
    out /= out.empty() ? part : part.relative_path();
  }
  reply(OrderedJson(normal_text(out)));
}

void path_dirname_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  // Trailing separators go before the parent is taken, so "a/b/" gives "a". A bare name such as
  // "file" has an empty parent and fails.
  const fs::path parent = fs::path(normal_text(*path)).parent_path();
  if (parent.empty()) return reply(fail("Path {} has no parent.", *path));
  reply(OrderedJson(parent.string()));
}

void path_extname_command(const CommandContext& context, const OrderedJson& args,
                          CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  const std::string extension = fs::path(*path).extension().string();
  // extension() keeps the dot, so "x.tar.gz" gives ".gz" and the answer is "gz". A name ending in
  // a lone dot gives ".", which is refused along with a name that has no extension.
  if (extension.size() < 2) return reply(fail("Path {} has no extension.", *path));
  reply(OrderedJson(extension.substr(1)));
}

void path_basename_command(const CommandContext& context, const OrderedJson& args,
                           CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  auto ext = context.read(args).optional_text("ext");
  if (!ext) return reply(pass_error(ext));
  std::string base = fs::path(normal_text(*path)).filename().string();
  // An empty path normalises to "." and so also fails here.
  if (base.empty() || base == "." || base == "..")
    return reply(fail("Path {} has no base name.", *path));
  // The suffix is cut only when something would remain, so "notes.txt" with ext ".txt" gives
  // "notes", but ".txt" with the same ext stays ".txt".
  if (*ext && !(*ext)->empty() && base.ends_with(**ext) && base.size() > (*ext)->size()) {
    base.resize(base.size() - (*ext)->size());
  }
  reply(OrderedJson(base));
}

void path_is_absolute_command(const CommandContext& context, const OrderedJson& args,
                              CommandReply reply) {
  auto path = context.read(args).text("path");
  if (!path) return reply(pass_error(path));
  reply(OrderedJson(fs::path(*path).is_absolute()));
}

}  // namespace quorin::desktop
