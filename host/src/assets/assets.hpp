#pragma once
// The embedded interface: a table of brotli-compressed files built from ui/build and templates/
// by host/tools/embed-assets.mjs, and the rules by which the web view's requests are answered
// (path normalisation, fallbacks to the start page, content types, the per-answer
// content-security policy with fresh nonces and the stored hashes). Nothing here touches GTK or
// the file system.
#include "config/config.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::assets {

// The custom URI scheme under which the window loads the interface, and the origin of its pages.
// A page counts as the stored interface exactly when its URL is kLocalOrigin or begins with
// kLocalOrigin + "/". The window opens the start page at the origin's root (the configured page
// "index.html" is the root's answer), so the client-side router starts on "/".
inline constexpr std::string_view kScheme = "tarvelin-app";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "tarvelin-app://localhost";
inline constexpr std::string_view kStartUrl = "tarvelin-app://localhost/";

bool is_local_url(std::string_view url);

// The placeholder tokens the build step writes into nonce attributes; replaced per answer.
inline constexpr std::string_view kStyleNonceToken = "__TARVELIN_STYLE_NONCE__";
inline constexpr std::string_view kScriptNonceToken = "__TARVELIN_SCRIPT_NONCE__";

// One stored file: its exact key ("/index.html") and its brotli stream.
struct Entry {
  std::string_view key;
  std::string_view compressed;
};

// Hash sources stored for one HTML file (the digests of its inline scripts).
struct HtmlHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

class Table {
 public:
  // entries sorted by key (byte order); the spans must outlive the table.
  Table(std::span<const Entry> entries, std::span<const std::string_view> script_hashes,
        std::span<const HtmlHashes> html_hashes);

  // The decompressed file, or nothing for an unknown key or a stream that does not decompress.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const;
  // The script hashes for every page, then those of the given HTML file.
  std::vector<std::string_view> csp_hashes(std::string_view key) const;
  std::size_t size() const { return entries_.size(); }
  std::vector<std::string_view> keys() const;

 private:
  const Entry* find(std::string_view key) const;
  std::span<const Entry> entries_;
  std::span<const std::string_view> script_hashes_;
  std::span<const HtmlHashes> html_hashes_;
};

// The table compiled into the program (generated source, linked into the executable only).
const Table& embedded();
// The application icon (icons/32x32.png), compiled in the same way; empty when none was built.
std::string_view app_icon_png();

// "text/html", "text/javascript", "text/css", "application/json", "image/png", ... by extension.
std::string_view mime_type(std::string_view key);

// "/a/b/" -> "/a/b", percent-escapes decoded, "" -> "index.html".
std::string normalise_request_path(std::string_view raw_path);

struct Answer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> csp;  // the Content-Security-Policy header of an HTML answer
  std::string served_key;          // the key that answered (empty for a failure)
};

// Source of fresh 64-bit numbers for nonces (the system's randomness by default).
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

// Answers one request path (as the web view gives it, without query).
Answer serve(const Table& table, const config::Csp& policy, std::string_view raw_path,
             const NonceSource& nonce = random_nonce);

// The policy of one HTML answer: each placeholder of a directive's kind in body is replaced by a
// fresh number, and the directive gains 'self' (if missing), one 'nonce-N' per number, and the
// hashes of that kind. Returns the header text.
std::string apply_policy(const config::Csp& policy, std::string& body,
                         std::span<const std::string_view> script_hashes, const NonceSource& nonce);

}  // namespace tarvelin::assets
