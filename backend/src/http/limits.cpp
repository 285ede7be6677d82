/*
 * Holds one process-wide depth bound and applies it in parse_json, which counts brackets in the
 * raw text first and builds the value only when the count stays within the bound.
 */
#include "http/limits.hpp"

#include <atomic>

namespace tarvelin::http {

namespace {
std::atomic<int> g_max_depth{kDefaultJsonMaxDepth};
}

int json_max_depth() { return g_max_depth.load(std::memory_order_relaxed); }

void set_json_max_depth(int depth) { g_max_depth.store(depth < 1 ? 1 : depth, std::memory_order_relaxed); }

bool json_depth_within(std::string_view text, int max_depth) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped character cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        // With a bound of 2, "[[[" is refused at its third bracket.
        if (++depth > max_depth) return false;
        break;
      case ']':
      case '}':
        // Stray closing brackets must not take the count below zero, or they would make room for
        // deeper nesting after them.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return true;
}

std::expected<nlohmann::json, JsonFault> parse_json(std::string_view text, std::optional<int> max_depth) {
  if (!json_depth_within(text, max_depth.value_or(json_max_depth()))) return std::unexpected(JsonFault::TooDeep);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return std::unexpected(JsonFault::Invalid);
  return parsed;
}

}  // namespace tarvelin::http
