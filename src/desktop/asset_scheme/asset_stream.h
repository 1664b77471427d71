#pragma once
// The body of an asset response: a GInputStream that opens its file only when its turn comes.
//
// WebKit reads a response's stream to its end as fast as the stream answers, and every answered
// read goes on to the web process at once; so open responses cost the UI process memory and one
// descriptor each, whatever the page does with them. Responses therefore take turns: at most
// `max_open` files are open and being read at once; the other streams wait, in the order of
// their first read, and none is dropped. A stream gives its turn back at its end, on a read error
// (a cancelled read included: the page navigated or dropped the element), when it is closed and
// when it is freed. A stream cancelled while it waits leaves the queue without opening anything.
// Reads also pause while too much of what they handed over waits for the web process.
//
// Main thread only: WebKit reads scheme responses on the main loop.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "asset_scheme/asset_scope.h"

namespace quorin::desktop {

// Browsers open at most six connections to one host; the same bound keeps a page of thumbnails
// loading at full speed.
inline constexpr int kMaxOpenAssetResponses = 6;

// WebKit also queues what it read for the web process without waiting for it, in the UI
// process. So reads pause while more than this has been handed over and not yet confirmed by
// the web process (a confirmation is asked for at half of it).
inline constexpr int64_t kAssetBytesUnconfirmed = 8LL * 1024 * 1024;

// Calls `confirmed` once the web process has taken in everything sent to it before the call
// (or at once when there is no web process to wait for).
using AssetConfirm = std::function<void(std::function<void()> confirmed)>;

class AssetTurns;

// The queue of turns for the files of `scope`, which must outlive every stream made with it.
std::shared_ptr<AssetTurns> make_asset_turns(const AssetScope* scope, int max_open);

// A stream of the file of `url`: opened through the scope when its turn comes, and failing its
// first read with the scope's message when the scope refuses it; `confirm` reaches the web
// process that reads it. Full transfer.
GInputStream* asset_stream_new(std::shared_ptr<AssetTurns> turns, std::string url,
                               AssetConfirm confirm);

}  // namespace quorin::desktop
