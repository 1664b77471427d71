#pragma once
// Internal: the icons that menu items and tray icons are given, as a GdkPixbuf. An icon is a
// file path (text), the bytes of an encoded image file (an array of numbers) or raw pixels
// ({"rgba": [...], "width": w, "height": h}).
//
// A path is read as the page reads images: through the application's page file scope, so only a
// regular file inside it, never anything that could block, with the scope's refusal otherwise.

#include "core/json.h"
#include "core/result.h"
#include "menu_tray/menu_registry.h"
#include "shell/command_args.h"

namespace quorin {

Result<SharedPixbuf> load_icon(const MenuRegistry& registry, const CommandArgs& args,
                               std::string_view key, const OrderedJson& value);

}  // namespace quorin
