#pragma once
// Bounds on what one request may send: the nesting depth of any JSON value the back end reads
// (bodies, the x-metadata header, multipart metadata, token parts) and the body size per route.
//
// The depth is measured on the text, without recursion, before a JSON value is built: the
// parser itself copes with any depth, but serialising or copying a value recurses once per
// level, so a value a few thousand levels deep would end the process.
#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tarvelin::http {

inline constexpr int kDefaultJsonMaxDepth = 64;

struct RequestLimits {
  int json_max_depth = kDefaultJsonMaxDepth;
  // Largest bodies per route, in bytes. Storage uploads are bounded by the bucket's own limit.
  std::size_t auth_body_bytes = 1024 * 1024;
  std::size_t rest_body_bytes = 32 * 1024 * 1024;
  std::size_t functions_body_bytes = 1024 * 1024;
  std::size_t storage_json_bytes = 1024 * 1024;  // list and remove requests, metadata
};

// The process-wide depth bound, set once at start from the settings (default 64).
int json_max_depth();
void set_json_max_depth(int depth);

// True when no array or object in `text` is nested deeper than `max_depth` (a scalar or an
// empty document has depth 0, [] and {} depth 1). Text that is not JSON is not judged here.
bool json_depth_within(std::string_view text, int max_depth);

enum class JsonFault { Invalid, TooDeep };

// Parses a JSON text whose depth is within `max_depth` (default: json_max_depth()).
[[nodiscard]] std::expected<nlohmann::json, JsonFault> parse_json(std::string_view text,
                                                                  std::optional<int> max_depth = std::nullopt);

}  // namespace tarvelin::http
