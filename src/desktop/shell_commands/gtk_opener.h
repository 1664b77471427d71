#pragma once
// The desktop's opener: URLs of the allowed patterns go to the default handler of their scheme
// (the browser for web addresses, the mail program for mailto:); files are never opened, only
// shown in their folder.

#include <functional>
#include <string>

#include "shell/opener.h"

namespace quorin::desktop {

class GtkOpener final : public Opener {
 public:
  // Safe from any thread: GIO finds and starts the handler.
  Status open_url(const std::string& url) override;
};

// Shows the file in the file manager (its folder, with the file selected where the file manager
// can), through org.freedesktop.FileManager1 or else by opening the folder. Main thread; answers
// through done, once.
void reveal_in_file_manager(const std::string& path, std::function<void(Status)> done);

}  // namespace quorin::desktop
