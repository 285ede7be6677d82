/*
 * Answers a request path of the web view from a sorted table of brotli streams. serve turns the
 * path into candidate keys, takes the first that Table can find and decompress, and labels it by
 * the extension of that key. An HTML answer also passes through apply_policy, which writes fresh
 * numbers into the body and the same numbers into the policy header, so both belong to one answer.
 * Table holds only views, and entries must be sorted by key for lookups to work.
 */
#include "assets/assets.hpp"

#include <brotli/decode.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

#include "common/text.hpp"

namespace tarvelin::assets {

bool is_local_url(std::string_view url) {
  if (!url.starts_with(kLocalOrigin)) return false;
  return url.size() == kLocalOrigin.size() || url[kLocalOrigin.size()] == '/';
}

Table::Table(std::span<const Entry> entries, std::span<const std::string_view> script_hashes,
             std::span<const HtmlHashes> html_hashes)
    : entries_(entries), script_hashes_(script_hashes), html_hashes_(html_hashes) {}

const Entry* Table::find(std::string_view key) const {
  // The binary search relies on the byte order of the keys; in an unsorted table it could miss a
  // key that is there. It yields the first key not less than the wanted one, hence the equality
  // test that follows.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const Entry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

// Does not decompress, so it is true even for a damaged entry for which get returns nothing.
bool Table::contains(std::string_view key) const { return find(key) != nullptr; }

std::vector<std::string_view> Table::keys() const {
  std::vector<std::string_view> out;
  for (const auto& e : entries_) out.push_back(e.key);
  return out;
}

namespace {

// The unpacked size is not known beforehand, so the stream is drained through a fixed 64 KiB
// buffer until the decoder stops asking for room.
std::optional<std::string> decompress(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 64 * 1024> buffer;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  std::size_t avail_in = compressed.size();
  BrotliDecoderResult result;
  do {
    std::uint8_t* next_out = buffer.data();
    std::size_t avail_out = buffer.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the filled part counts: if avail_out is 536 after a pass, 65000 bytes are appended.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - avail_out);
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  // A stream that ends early or carries trailing bytes is damaged.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

// The key form of a path: "/" + its segments joined by "/", empty and "." segments dropped.
std::string to_key(std::string_view path) {
  // For example "a//./b/" becomes "/a/b", and a path without any usable segment becomes "/".
  std::string key;
  std::size_t pos = 0;
  // The bound is inclusive because a path may end in "/": the last pass then sees an empty segment
  // at pos == size, which is dropped, and pos moves past the end.
  while (pos <= path.size()) {
    auto end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    auto segment = path.substr(pos, end - pos);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    pos = end + 1;
  }
  if (key.empty()) key = "/";
  return key;
}

// Only s is lowered, so suffix must be given in lower case.
bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  auto tail = s.substr(s.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

}  // namespace

std::optional<std::string> Table::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (!entry) return std::nullopt;
  return decompress(entry->compressed);
}

std::vector<std::string_view> Table::csp_hashes(std::string_view key) const {
  std::vector<std::string_view> out(script_hashes_.begin(), script_hashes_.end());
  for (const auto& html : html_hashes_) {
    // The key must be the one that answered, such as "/index.html"; a page without an entry of its
    // own gets the shared hashes alone. The returned views point into the table's storage.
    if (html.key == key) {
      out.insert(out.end(), html.hashes.begin(), html.hashes.end());
      break;
    }
  }
  return out;
}

std::string_view mime_type(std::string_view key) {
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html"},         {".htm", "text/html"},
      {".js", "text/javascript"},     {".mjs", "text/javascript"},
      {".css", "text/css"},           {".json", "application/json"},
      {".map", "application/json"},   {".png", "image/png"},
      {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},          {".webp", "image/webp"},
      {".svg", "image/svg+xml"},      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},         {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},           {".otf", "font/otf"},
      {".txt", "text/plain"},         {".csv", "text/csv"},
      {".pdf", "application/pdf"},    {".wasm", "application/wasm"},
      {".xml", "application/xml"},    {".webmanifest", "application/manifest+json"},
  };
  // No extension in the list is the ending of another, so the order of the rows does not matter.
  // "/App.JS" gives text/javascript.
  for (const auto& kind : kinds)
    if (ends_with_ci(key, kind.ext)) return kind.type;
  return "application/octet-stream";
}

std::string normalise_request_path(std::string_view raw_path) {
  std::string path(raw_path);
  // One trailing slash goes before decoding, so "/" becomes empty and then "index.html".
  if (!path.empty() && path.back() == '/') path.pop_back();
  path = common::percent_decode(path, false);
  if (path.empty()) return "index.html";
  return path;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  // A failed or short read falls through to a generator kept per thread, which needs no lock and
  // is seeded once.
  if (getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
  static thread_local std::mt19937_64 fallback{std::random_device{}()};
  return fallback();
}

namespace {

// Replaces every token in body with a fresh number; returns the numbers in order.
std::vector<std::uint64_t> replace_tokens(std::string& body, std::string_view token, const NonceSource& nonce) {
  std::vector<std::uint64_t> numbers;
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto hit = body.find(token, pos);
    if (hit == std::string::npos) break;
    out.append(body, pos, hit - pos);
    auto n = nonce();
    numbers.push_back(n);
    out += std::to_string(n);
    // The search resumes behind the token in the untouched body, so inserted digits are never
    // scanned again.
    pos = hit + token.size();
  }
  // Without a hit out is still empty, so returning here keeps body from being overwritten with
  // nothing.
  if (numbers.empty()) return numbers;
  out.append(body, pos, std::string::npos);
  body = std::move(out);
  return numbers;
}

void extend_directive(config::Csp& csp, std::string_view name, const std::vector<std::uint64_t>& numbers,
                      std::span<const std::string_view> hashes) {
  // With nothing to add the directive is not created, as a new one would replace the default-src
  // fallback for that kind.
  if (numbers.empty() && hashes.empty()) return;
  config::CspDirective* directive = nullptr;
  for (auto& d : csp.directives)
    if (d.name == name) directive = &d;
  if (!directive) {
    csp.directives.push_back({std::string(name), {}});
    // The pointer is taken after push_back, which may move the directives to new storage.
    directive = &csp.directives.back();
  }
  auto& sources = directive->sources;
  // A directive created here no longer inherits from default-src, so without 'self' the
  // interface's own files would be blocked. A missing style-src with the number 7 becomes 'self'
  // 'nonce-7'.
  if (std::find(sources.begin(), sources.end(), "'self'") == sources.end()) sources.push_back("'self'");
  for (auto n : numbers) sources.push_back("'nonce-" + std::to_string(n) + "'");
  for (auto h : hashes) sources.emplace_back(h);
}

}  // namespace

std::string apply_policy(const config::Csp& policy, std::string& body,
                         std::span<const std::string_view> script_hashes, const NonceSource& nonce) {
  // Works on a copy, so the numbers of one answer do not pile up in the shared policy.
  config::Csp csp = policy;
  auto script_numbers = replace_tokens(body, kScriptNonceToken, nonce);
  extend_directive(csp, "script-src", script_numbers, script_hashes);
  auto style_numbers = replace_tokens(body, kStyleNonceToken, nonce);
  extend_directive(csp, "style-src", style_numbers, {});
  return csp.text();
}

Answer serve(const Table& table, const config::Csp& policy, std::string_view raw_path, const NonceSource& nonce) {
  const std::string path = normalise_request_path(raw_path);
  // "/about" is tried as "/about.html" and "/about/index.html" after "/about" itself. The start
  // page comes last, so an address known only to the client-side router still loads the interface,
  // with status 200.
  const std::string candidates[] = {to_key(path), to_key(path + ".html"), to_key(path + "/index.html"),
                                    to_key("index.html")};
  for (const auto& key : candidates) {
    auto bytes = table.get(key);
    // An entry that does not decompress is passed over like an absent one; status 500 is left for
    // when the start page fails too.
    if (!bytes) continue;
    Answer answer;
    answer.served_key = key;
    answer.content_type = std::string(mime_type(key));
    answer.body = std::move(*bytes);
    if (answer.content_type == "text/html") {
      auto hashes = table.csp_hashes(key);
      answer.csp = apply_policy(policy, answer.body, hashes, nonce);
    }
    return answer;
  }
  Answer failure;
  failure.status = 500;
  failure.content_type = "text/plain";
  failure.body = "asset not found: " + path;
  return failure;
}

}  // namespace tarvelin::assets
