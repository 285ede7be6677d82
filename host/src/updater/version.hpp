#pragma once
// Semantic versions as the update server publishes them: MAJOR.MINOR.PATCH, an optional
// pre-release part after "-" and an optional build part after "+".
//
// Order: the three numbers, then the pre-release part (a version without one ranks above a
// version with one; identifiers compared one by one, numeric ones numerically and below
// alphanumeric ones, a shorter list below a longer one it starts), then the build part (absent
// ranks below present; identifiers compared the same way). So 2.4.3-beta.1 < 2.4.3 < 2.4.3+1.
#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // identifiers after "-"
  std::vector<std::string> build;  // identifiers after "+"

  std::string text() const;  // rendered again: "2.5.0", "2.4.3-beta.1", "2.4.3+1"
};

std::strong_ordering compare(const Version& a, const Version& b);
inline bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
inline bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }

// Strict parse of a semantic version (no leading "v"). Failure: a short English reason.
[[nodiscard]] std::expected<Version, std::string> parse_version(std::string_view text);

// The manifest's form: leading "v" characters are dropped first ("v2.5.0" -> 2.5.0).
[[nodiscard]] std::expected<Version, std::string> parse_published_version(std::string_view text);

}  // namespace tarvelin::updater
