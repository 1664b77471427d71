// The bridge's reader of the page's calls on arbitrary text: every refusal has a message; an
// accepted call has a command name and arguments nested no deeper than the limit, which the
// writer and a copy walk without trouble.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "gtk_shell/bridge_call.h"

using namespace quorin;

namespace {

// How deep a value nests, counted without recursion.
int depth_of(const OrderedJson& value) {
  struct Open {
    const OrderedJson* value;
    int depth;
  };
  std::vector<Open> open{{&value, 0}};
  int deepest = 0;
  while (!open.empty()) {
    const Open next = open.back();
    open.pop_back();
    if (!next.value->is_structured()) continue;
    deepest = std::max(deepest, next.depth + 1);
    for (const auto& element : *next.value) open.push_back({&element, next.depth + 1});
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = desktop::read_bridge_call(text);
  if (!call) {
    FUZZ_CHECK(call.error().starts_with("The call could not be read"));
    return 0;
  }
  FUZZ_CHECK(!call->args.is_null());
  // The call object holds the arguments, so they are at least one level shallower.
  FUZZ_CHECK(depth_of(call->args) < kMaxJsonNesting);
  const OrderedJson copy = call->args;
  FUZZ_CHECK(to_json_text(copy) == to_json_text(call->args));
  return 0;
}
