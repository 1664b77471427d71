#pragma once
// The harness protocol on standard input, one compact JSON object per line:
//   {"id":N,"cmd":"name","args":{...}}  calls a command; answered {"id":N,"ok":R} /
//   {"id":N,"err":M}
//   {"id":N,"deepLink":["url",...]}      delivers a deep-link event as the shell would; then
//                                        answered {"id":N,"ok":null}
//   {"id":N,"deepLinkPayload":"TEXT"}    delivers TEXT itself as the event's payload (for
//                                        payloads that are not arrays); answered the same way
// A line that is no such request is answered {"id":N-or-null,"err":M} and changes nothing.

#include <istream>

#include "line_writer.h"
#include "shell/app_handle.h"

namespace quorin::harness {

// Serves requests until the end of input, then waits until every call (tasks included) has been
// answered.
void serve_requests(const AppHandle& app, std::istream& in, LineWriter& out);

}  // namespace quorin::harness
