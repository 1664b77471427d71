#pragma once
// The recognised text of an image: plain data shared by the OCR service, the store and the
// commands.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace quorin {

// One recognised line.
struct OcrTextSegment {
  std::string text;
  std::optional<std::string> language;
  std::optional<double> confidence;
  // The line's box: {"height","width","x","y"} in normalised coordinates, origin bottom left.
  std::optional<OrderedJson> region;
  int32_t sort_order = 0;

  // {"text","language","confidence","region","sortOrder"}; absent values as null.
  OrderedJson to_json() const {
    OrderedJson out = OrderedJson::object();
    out["text"] = text;
    out["language"] = language ? OrderedJson(*language) : OrderedJson(nullptr);
    out["confidence"] = confidence ? OrderedJson(*confidence) : OrderedJson(nullptr);
    out["region"] = region ? *region : OrderedJson(nullptr);
    out["sortOrder"] = sort_order;
    return out;
  }
};

// The lines of one image in recognition order.
struct OcrResult {
  std::vector<OcrTextSegment> segments;

  OrderedJson to_json() const {
    OrderedJson list = OrderedJson::array();
    for (const auto& segment : segments) list.push_back(segment.to_json());
    OrderedJson out = OrderedJson::object();
    out["segments"] = std::move(list);
    return out;
  }
};

}  // namespace quorin
