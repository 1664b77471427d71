#pragma once
// Internal: the icons that menu items and tray icons are given, as a GdkPixbuf. An icon is a
// file path (text), the bytes of an encoded image file (an array of numbers) or raw pixels
// ({"rgba": [...], "width": w, "height": h}).

#include "core/json.h"
#include "core/result.h"
#include "menu_tray/menu_registry.h"
#include "shell/command_args.h"

namespace quorin {

Result<SharedPixbuf> load_icon(const CommandArgs& args, std::string_view key,
                               const OrderedJson& value);

}  // namespace quorin
