/*
 * Decides whether a caller may run a command, by looking the command key up in the denied and then
 * the allowed entries of a grant table. Each grant found is compared with the caller's origin and
 * labels, the labels through a small recursive glob matcher. A call passes only with at least one
 * matching allowed grant and no matching denied one.
 */
#include "bridge/permissions.hpp"

#include <algorithm>

namespace tarvelin::bridge::permissions {
namespace {

const GrantEntry* find_entry(std::span<const GrantEntry> entries, std::string_view key) {
  // Binary search: it relies on the entries being sorted by key in byte order, and would miss keys
  // in a table that is not.
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const GrantEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries.end() || it->key != key) return nullptr;
  return &*it;
}

bool any_match(std::span<const std::string_view> patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](std::string_view p) { return glob_match(p, label); });
}

bool grant_matches(const Grant& grant, const Caller& caller) {
  if (grant.local != caller.local) return false;
  // One matching label is enough, the window's or the web view's. An empty web-view label is still
  // compared, and the pattern "*" matches it.
  return any_match(grant.windows, caller.window) || any_match(grant.webviews, caller.webview);
}

// One character class at pattern[p] == '['; sets `end` past the closing bracket.
bool class_match(std::string_view pattern, std::size_t p, unsigned char c, std::size_t& end, bool& ok) {
  std::size_t i = p + 1;
  bool negate = false;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    negate = true;
    ++i;
  }
  bool matched = false;
  bool first = true;
  // `first` lets a closing bracket stand as a member when it comes first: "[]a]" matches ']' or
  // 'a', and "[]" alone has no end, so it is no class.
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    unsigned char lo = static_cast<unsigned char>(pattern[i]);
    // A '-' makes a range only between two members; in "[a-]" it stands for itself.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      unsigned char hi = static_cast<unsigned char>(pattern[i + 2]);
      if (lo <= c && c <= hi) matched = true;
      i += 3;
    } else {
      if (lo == c) matched = true;
      ++i;
    }
  }
  if (i >= pattern.size()) {  // no closing bracket: not a class
    ok = false;
    return false;
  }
  ok = true;
  end = i + 1;
  return matched != negate;
}

bool glob_from(std::string_view pattern, std::size_t p, std::string_view text, std::size_t t) {
  while (p < pattern.size()) {
    const char pc = pattern[p];
    if (pc == '*') {
      while (p < pattern.size() && pattern[p] == '*') ++p;
      if (p == pattern.size()) return true;
      // Tries every length for the run, from empty to the whole rest. For "ma*n" on "main" the
      // rest "n" fails at 'i' (k = 2) and matches at k = 3.
      for (std::size_t k = t; k <= text.size(); ++k) {
        if (glob_from(pattern, p, text, k)) return true;
      }
      return false;
    }
    if (t >= text.size()) return false;
    if (pc == '?') {
      ++p;
      ++t;
      continue;
    }
    if (pc == '[') {
      std::size_t end = 0;
      bool ok = false;
      const bool m = class_match(pattern, p, static_cast<unsigned char>(text[t]), end, ok);
      // An unclosed '[' falls through and is compared as an ordinary character.
      if (ok) {
        if (!m) return false;
        p = end;
        ++t;
        continue;
      }
    }
    char literal = pc;
    // A backslash at the very end of the pattern has nothing to escape and stands for itself.
    if (pc == '\\' && p + 1 < pattern.size()) literal = pattern[++p];
    if (literal != text[t]) return false;
    ++p;
    ++t;
  }
  return t == text.size();
}

}  // namespace

std::string not_allowed(std::string_view key) {
  std::string out = "Command ";
  out.append(key).append(" not allowed by ACL");
  return out;
}

bool glob_match(std::string_view pattern, std::string_view text) { return glob_from(pattern, 0, text, 0); }

std::expected<std::vector<const Grant*>, std::string> check(const GrantTable& table, std::string_view key,
                                                            const Caller& caller) {
  // Denials come first because a single matching one refuses the call, whatever the allowed
  // entries grant.
  if (const GrantEntry* denied = find_entry(table.denied, key)) {
    for (const Grant& g : denied->grants) {
      if (grant_matches(g, caller)) return std::unexpected(not_allowed(key));
    }
  }
  std::vector<const Grant*> matching;
  if (const GrantEntry* allowed = find_entry(table.allowed, key)) {
    for (const Grant& g : allowed->grants) {
      // These pointers lead into the table's own grants, so the table must outlive the result.
      if (grant_matches(g, caller)) matching.push_back(&g);
    }
  }
  if (matching.empty()) return std::unexpected(not_allowed(key));
  return matching;
}

const Manifest* find_manifest(std::string_view key) {
  for (const Manifest& m : catalogue()) {
    if (m.key == key) return &m;
  }
  return nullptr;
}

const CommandScope* find_scope(const GrantTable& table, int number) {
  for (const CommandScope& s : table.scopes) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

}  // namespace tarvelin::bridge::permissions
