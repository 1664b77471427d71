#pragma once
// Sharing a file with another application: the desktop's application chooser ("Open with") for
// the file's content type, shown on the window "main" without waiting. The application chosen
// there is started with the file; the caller learns nothing of the choice. Main thread only.

#include <string>

#include "core/result.h"
#include "shell/app_handle.h"

namespace quorin {

// Fails with the window's messages (see native_windows.h) and shows nothing then.
Status share_file(const AppHandle& app, const std::string& path);

}  // namespace quorin
