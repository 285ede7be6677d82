/*
 * Downloads a school's images from permitted addresses into a cache folder of its own and reports
 * where the usable copies lie. `cache_school_images` opens the folder and handles the images one
 * after another through `download_image`, which checks the address before any request and the
 * answer before any write. A failed image does not stop the others: its earlier copy is reported
 * if there is one, otherwise none.
 */
#include "commands/image_cache.hpp"

#include <cctype>
#include <system_error>

#include "common/text.hpp"
#include "app/app.hpp"
#include "documents/folders.hpp"

namespace tarvelin::images {

namespace fs = std::filesystem;

namespace {

struct Origin {
  std::string scheme, host, port;
};

using common::lower;

// Scheme, host and port of an absolute hierarchical URL, lower-cased; nothing when it does not
// parse as one.
std::optional<Origin> parse_origin(std::string_view url) {
  auto colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  Origin o;
  o.scheme = lower(url.substr(0, colon));
  for (char c : o.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string_view rest = url.substr(colon + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // What stands before the last "@" is user information. It must go before the host is read, or it
  // would be compared as if it were the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  if (authority.empty() || authority.front() == '[') return std::nullopt;  // no host, or an IPv6 literal
  auto port_sep = authority.find(':');
  o.host = lower(authority.substr(0, port_sep));
  if (port_sep != std::string_view::npos) {
    o.port = std::string(authority.substr(port_sep + 1));
    for (char c : o.port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  if (o.host.empty()) return std::nullopt;
  for (char c : o.host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return std::nullopt;
  }
  // A final dot marks a fully qualified name of the same host, so it is dropped to let suffix and
  // equality tests match.
  if (o.host.ends_with('.')) o.host.pop_back();
  return o;
}

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::size_t kMaxImageBytes = 4 * 1024 * 1024;  // the bucket itself takes at most 2 MiB

}  // namespace

bool is_allowed_storage_url(std::string_view url, const config::Settings& settings) {
  auto o = parse_origin(url);
  if (!o) return false;
  if (o->scheme == "https") {
    for (const auto& suffix : settings.storage_hosts) {
      const std::string s = lower(suffix);
      // The leading dot keeps the match on a label boundary: with ".supabase.co",
      // "abc.supabase.co" passes but "notsupabase.co" does not. A configured suffix without that
      // dot matches nothing.
      if (s.starts_with('.') && o->host.size() > s.size() && o->host.ends_with(s)) return true;
    }
  }
  if (settings.backend_origin_admitted()) {
    auto local = parse_origin(settings.backend_origin());
    // Ports are compared as text, so an origin with an explicit ":80" differs from one that leaves
    // the port out.
    if (local && o->scheme == local->scheme && o->host == local->host && o->port == local->port) return true;
  }
  return false;
}

std::expected<std::string, std::string> download_image(const HttpFn& http, const config::Settings& settings,
                                                       std::string_view url, const platform::Dir& folder,
                                                       std::string_view file_name) {
  if (!is_allowed_storage_url(url, settings)) {
    return std::unexpected(std::string("URL not allowed: must be a Supabase storage URL"));
  }
  platform::HttpRequest request;
  request.url = std::string(url);
  request.timeout = std::chrono::seconds(30);
  // Only the given address was checked, and a redirect could lead to a host outside the permitted
  // ones. A 3xx answer therefore ends as a failure at the status test.
  request.follow_redirects = false;
  request.max_body = kMaxImageBytes;
  auto response = http(request);
  if (!response) return std::unexpected("Download failed: " + response.error());
  if (response->status < 200 || response->status >= 300) {
    return std::unexpected("Download failed: HTTP status " + std::to_string(response->status));
  }
  // Tests the eight signature bytes at the start; the rest of the image is not decoded. The file
  // is replaced only after this, so a bad answer leaves the earlier copy alone.
  if (!response->body.starts_with(kPngSignature)) return std::unexpected(std::string("Read failed: not a PNG image"));
  if (auto written = folder.replace_file(file_name, response->body); !written) {
    return std::unexpected("Cache write failed: " + written.error().message());
  }
  return documents::path_text(folder.path() / std::string(file_name));
}

nlohmann::ordered_json to_json(const CachedImagePaths& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  auto put = [&](const char* key, const std::optional<std::string>& v) { j[key] = v ? nlohmann::ordered_json(*v) : nullptr; };
  put("logo_path", p.logo_path);
  put("director_signature_path", p.director_signature_path);
  put("manager_signature_path", p.manager_signature_path);
  put("secretary_signature_path", p.secretary_signature_path);
  put("stamp_path", p.stamp_path);
  return j;
}

std::expected<CachedImagePaths, std::string> cache_school_images(const app::App& app, std::string_view school_id,
                                                                 const ImageUrls& urls, const HttpFn& http) {
  // The id becomes a folder name below, so it must be a single path component before the folder is
  // opened.
  if (!documents::is_single_name(school_id)) return std::unexpected(std::string("Path traversal detected"));
  auto data = app.data_dir();
  if (!data) return std::unexpected("Failed to get app data dir: " + data.error());
  auto folder = platform::Dir::open(*data, {"image_cache", std::string(school_id)});
  if (!folder) return std::unexpected("Failed to create cache dir: " + folder.error().message());

  const auto& settings = app.config().settings;
  // Without a URL the answer is none, even if an older copy exists. With one, a fresh download
  // comes first, then the copy already in the folder; the download's error text is dropped, so the
  // caller cannot tell a fresh copy from an old one.
  auto one = [&](const std::optional<std::string>& url, const char* file) -> std::optional<std::string> {
    if (!url) return std::nullopt;
    if (auto saved = download_image(http, settings, *url, *folder, file)) return *saved;
    if (folder->has_regular_file(file)) return documents::path_text(folder->path() / file);
    return std::nullopt;
  };
  CachedImagePaths out;
  // The fixed file names let a later run overwrite the same image and find it again after a failed
  // download.
  out.logo_path = one(urls.logo, "logo.png");
  out.director_signature_path = one(urls.director_signature, "director_signature.png");
  out.manager_signature_path = one(urls.manager_signature, "manager_signature.png");
  out.secretary_signature_path = one(urls.secretary_signature, "secretary_signature.png");
  out.stamp_path = one(urls.stamp, "stamp.png");
  return out;
}

}  // namespace tarvelin::images
