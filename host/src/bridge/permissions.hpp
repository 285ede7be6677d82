#pragma once
// The permission tables compiled into the program (generated from config/permissions/ by
// host/tools/permissions/generate.mjs) and the check the bridge makes for every call.
//
// - catalogue(): every permission manifest, in byte order of the facility key: the application's
//   own ("__app-acl__") and one per framework facility, each with its permissions (byte order of
//   the identifier), its further sets and its optional default set.
// - main_grant(): the main window's capability resolved against the catalogue: command key ->
//   grants. A command key is the plain name of an application command, or
//   "plugin:<facility>|<command>" (the facility key without its "core:" prefix).
//
// Keys and labels are compared byte for byte; nothing is folded or trimmed.
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::bridge::permissions {

struct Permission {
  std::string_view identifier;
  std::span<const std::string_view> allow;
  std::span<const std::string_view> deny;
};

struct PermissionSet {
  std::string_view identifier;
  std::string_view description;
  std::span<const std::string_view> permissions;  // members in their stored order
};

struct Manifest {
  std::string_view key;
  const PermissionSet* default_set;  // nullptr: none
  std::span<const Permission> permissions;
  std::span<const PermissionSet> sets;
};

struct Grant {
  bool local;                                 // pages of the stored interface (the only origin granted)
  std::span<const std::string_view> windows;  // window-label patterns (glob)
  std::span<const std::string_view> webviews; // web-view-label patterns (glob)
  int scope;                                  // 0: none, else the number of a CommandScope
};

struct GrantEntry {
  std::string_view key;
  std::span<const Grant> grants;
};

struct CommandScope {
  int number;
  std::string_view allow_json;  // a JSON array of entries
  std::string_view deny_json;
};

struct GlobalScope {
  std::string_view facility;
  std::string_view allow_json;
  std::string_view deny_json;
};

struct GrantTable {
  std::span<const GrantEntry> allowed;  // sorted by key (byte order)
  std::span<const GrantEntry> denied;   // sorted by key (byte order)
  std::span<const CommandScope> scopes;
  std::span<const GlobalScope> global_scopes;
  bool app_manifest;  // the application declares its own manifest: its commands are checked too
};

std::span<const Manifest> catalogue();
const GrantTable& main_grant();

// Who is calling.
struct Caller {
  std::string_view window;   // window label
  std::string_view webview;  // web-view label (may be empty)
  bool local;                // the page was served from the stored interface
};

// The text of a refused call: "Command {} not allowed by ACL".
std::string not_allowed(std::string_view key);

// Denied entries first, then the grants of the key whose origin and window (or web-view)
// patterns match. Leave to proceed comes with the matching grants (for their scopes).
[[nodiscard]] std::expected<std::vector<const Grant*>, std::string> check(const GrantTable& table, std::string_view key,
                                                                          const Caller& caller);

// Glob match of a label: '*' any run, '?' one character, [abc] / [!abc] / [a-z] one of a class,
// '\' escapes the next character. Byte-wise, case-sensitive.
bool glob_match(std::string_view pattern, std::string_view text);

const Manifest* find_manifest(std::string_view key);
const CommandScope* find_scope(const GrantTable& table, int number);

}  // namespace tarvelin::bridge::permissions
