#pragma once
// The `asset` URI scheme on the web context: local files inside the asset scope, for the page
// on the application's origin. Everything else is answered with an error and no bytes.

#include <webkit2/webkit2.h>

#include <string>

#include "asset_scheme/asset_scope.h"

namespace quorin::desktop {

// Call before the first view of the context is created. scope must outlive the context.
void register_asset_protocol(WebKitWebContext* context, const AssetScope* scope,
                             const std::string& app_origin);

}  // namespace quorin::desktop
