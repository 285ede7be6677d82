/*
 * Carries an update from the server's manifest to an installed package. Updater::create validates
 * the options once, check() walks the endpoints until one yields a usable manifest and turns it
 * into an Update, and download_and_install fetches, verifies and installs that Update. The Update
 * carries a copy of the options, so the later steps need no Updater and use the same key, limits
 * and layout as the check. A null Update means that there is nothing to install, while failures
 * travel as text in std::expected.
 */
#include "updater/updater.hpp"

#include "updater/http.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

#include <regex>

namespace tarvelin::updater {

namespace {

// Names the JSON type for failure texts; signed, unsigned and floating-point values all reach the
// default and read as "number".
const char* json_type(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "number";
  }
}

// Keeps three outcomes apart: an absent or null field gives an empty optional, a string gives its
// text, and any other type is a failure. Callers therefore test the result first and the optional
// second.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> optional_string(const nlohmann::json& obj,
                                                                                     const std::string& key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return std::unexpected("invalid type: " + std::string(json_type(*it)) + ", expected a string for `" + key + "`");
  return std::optional<std::string>{it->get<std::string>()};
}

// RFC 3339 date-time: 2026-01-02T03:04:05(.fraction)?(Z|+hh:mm|-hh:mm).
[[nodiscard]] std::expected<void, std::string> check_rfc3339(const std::string& text) {
  // Groups 1 to 6 are the date and time fields. Groups 9 and 10, the offset's hours and minutes,
  // match only for a numeric offset, so they must be tested before conversion when the text ends
  // in Z.
  static const std::regex pattern(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::unexpected(std::string("the input is not an RFC 3339 date-time"));
  int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]), minute = std::stoi(m[5]),
      second = std::stoi(m[6]);
  int year = std::stoi(m[1]);
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month < 1 || month > 12) return std::unexpected(std::string("the month is out of range"));
  // The table gives February 29 days and one is taken off outside leap years: 2026 allows 28, 2028
  // allows 29. The month has to be checked first, since it indexes the table.
  int max_day = days[month - 1] - (month == 2 && !leap ? 1 : 0);
  if (day < 1 || day > max_day) return std::unexpected(std::string("the day is out of range"));
  // Second 60 is accepted because RFC 3339 allows it for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return std::unexpected(std::string("the time is out of range"));
  if (m[9].matched && (std::stoi(m[9]) > 23 || std::stoi(m[10]) > 59))
    return std::unexpected(std::string("the offset is out of range"));
  return {};
}

// The version named by a trusted comment ("timestamp:...\tversion:2.5.0\tfile:..."), if any.
std::optional<std::string> signed_version(const std::string& comment) {
  // Walks the tab-separated parts and takes the first that starts with "version:". For
  // "timestamp:1\tversion:v2.5.0" the first tab is at 11, so the next part starts at 12; dropping
  // its 8-character prefix and the leading v leaves "2.5.0".
  std::size_t start = 0;
  while (start <= comment.size()) {
    std::size_t tab = comment.find('\t', start);
    std::string part = comment.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
    if (part.starts_with("version:")) {
      std::string v = part.substr(8);
      std::size_t i = v.find_first_not_of('v');
      // A part with nothing after the prefix, or only v's, returns an empty string rather than
      // nullopt, so verify_package treats it as a named version and compares it.
      return i == std::string::npos ? std::string() : v.substr(i);
    }
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return std::nullopt;
}

std::string user_agent(const UpdaterOptions& options) { return "tarvelin-updater/" + options.current_version; }

// Manifest and package requests share these rules and differ only in time-out and size cap, so a
// change to the redirect or https policy here affects both.
FetchOptions fetch_options(const UpdaterOptions& options, std::chrono::milliseconds timeout, std::size_t cap) {
  FetchOptions f;
  f.connect_timeout = options.connect_timeout;
  f.timeout = timeout;
  f.max_body = cap;
  f.max_redirects = options.max_redirects;
  f.https_only = true;
  f.loopback_test_ca = options.loopback_test_ca;
  return f;
}

}  // namespace

std::expected<Manifest, std::string> parse_manifest(const nlohmann::json& body) {
  if (!body.is_object())
    return std::unexpected("invalid type: " + std::string(json_type(body)) + ", expected a release manifest object");
  Manifest m;

  const nlohmann::json* version = nullptr;
  // "name" is consulted only when "version" is absent; a "version" of the wrong type is a failure
  // even if "name" would be usable.
  if (auto it = body.find("version"); it != body.end()) version = &*it;
  else if (auto it2 = body.find("name"); it2 != body.end()) version = &*it2;
  if (!version) return std::unexpected(std::string("missing field `version`"));
  if (!version->is_string())
    return std::unexpected("invalid type: " + std::string(json_type(*version)) + ", expected a version string");
  auto parsed = parse_published_version(version->get<std::string>());
  if (!parsed) return std::unexpected(parsed.error());
  m.version = std::move(*parsed);

  auto notes = optional_string(body, "notes");
  if (!notes) return std::unexpected(notes.error());
  m.notes = *notes;

  auto pub_date = optional_string(body, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  if (*pub_date) {
    if (auto ok = check_rfc3339(**pub_date); !ok) return std::unexpected("invalid value for `pub_date`: " + ok.error());
    // The date is only validated; the manifest keeps the text exactly as it was published.
    m.pub_date = *pub_date;
  }

  // An absent or null "platforms" selects the flat form below. An empty object still counts as
  // present, so the top-level url is ignored and check() later finds no matching platform.
  if (auto it = body.find("platforms"); it != body.end() && !it->is_null()) {
    if (!it->is_object())
      return std::unexpected("invalid type: " + std::string(json_type(*it)) + ", expected a map for `platforms`");
    std::map<std::string, ManifestEntry> platforms;
    for (auto p = it->begin(); p != it->end(); ++p) {
      if (!p->is_object())
        return std::unexpected("invalid type: " + std::string(json_type(*p)) + ", expected a platform entry");
      ManifestEntry entry;
      // Both fields are required in every entry, so one incomplete entry rejects the whole
      // manifest, even if it belongs to a platform this machine does not use.
      for (const char* key : {"url", "signature"}) {
        auto f = p->find(key);
        if (f == p->end()) return std::unexpected("missing field `" + std::string(key) + "`");
        if (!f->is_string())
          return std::unexpected("invalid type: " + std::string(json_type(*f)) + ", expected a string for `" + key + "`");
        (std::string_view(key) == "url" ? entry.url : entry.signature) = f->get<std::string>();
      }
      platforms.emplace(p.key(), std::move(entry));
    }
    m.platforms = std::move(platforms);
  } else {
    // Without platforms, both fields must be present. check() relies on this when it dereferences
    // them without testing.
    auto url = optional_string(body, "url");
    if (!url) return std::unexpected(url.error());
    if (!*url) return std::unexpected(std::string("the `url` field was not set on the updater response"));
    auto signature = optional_string(body, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return std::unexpected(std::string("the `signature` field was not set on the updater response"));
    m.url = *url;
    m.signature = *signature;
  }
  return m;
}

std::vector<std::string> platform_keys(const UpdaterOptions& options, const InstallLayout& layout) {
  // The order is the order of preference: an AppImage on x86_64 tries "linux-x86_64-appimage"
  // before the general "linux-x86_64".
  std::string base = options.os + "-" + options.arch;
  return {base + "-" + layout.kind, base};
}

std::expected<Updater, std::string> Updater::create(UpdaterOptions options) {
  if (options.endpoints.empty()) return std::unexpected(std::string("Updater does not have any endpoints set."));
  // Every endpoint is checked up front, so a single bad address makes creation fail instead of
  // surfacing only when the earlier endpoints have failed.
  for (const auto& endpoint : options.endpoints) {
    auto parts = parse_url(endpoint);
    if (!parts || parts->scheme != "https")
      return std::unexpected(std::string("The configured updater endpoint must use a secure protocol like `https`."));
  }
  if (!parse_version(options.current_version))
    return std::unexpected("the running version " + options.current_version + " is not a semantic version");
  return Updater(std::move(options));
}

std::expected<std::shared_ptr<const Update>, std::string> Updater::check() const {
  std::string last_error = "Could not fetch a valid release JSON from the remote";
  std::optional<Manifest> manifest;
  // Endpoints are tried in order. A failed fetch, a status outside 2xx or an unusable manifest
  // moves on to the next one; with a single endpoint, the fetch or manifest error is returned
  // directly.
  for (const auto& endpoint : options_.endpoints) {
    platform::HttpRequest request;
    request.url = endpoint;
    request.headers = {{"accept", "application/json"}, {"user-agent", user_agent(options_)}};
    auto response = fetch(std::move(request), fetch_options(options_, options_.check_timeout, options_.max_manifest_bytes));
    if (!response) {
      last_error = response.error();
      if (options_.endpoints.size() == 1) return std::unexpected(last_error);
      continue;
    }
    // A 204 is a complete answer, so the remaining endpoints are not asked.
    if (response->status == 204) return std::shared_ptr<const Update>();
    if (response->status < 200 || response->status > 299) continue;
    nlohmann::json body = nlohmann::json::parse(response->body, nullptr, false);
    // A 2xx body that is not JSON ends the check at once, unlike a JSON body that parse_manifest
    // rejects.
    if (body.is_discarded()) return std::unexpected(std::string("error decoding response body"));
    auto parsed = parse_manifest(body);
    if (!parsed) {
      last_error = parsed.error();
      if (options_.endpoints.size() == 1) return std::unexpected(last_error);
      continue;
    }
    manifest = std::move(*parsed);
    break;
  }
  if (!manifest) return std::unexpected(options_.endpoints.size() == 1 ? std::string("Could not fetch a valid release JSON from the remote") : last_error);

  auto running = parse_version(options_.current_version);
  if (!running) return std::unexpected(running.error());
  // Only a strictly newer version counts: running 2.5.0 against a published 2.5.0 or 2.4.3 gives a
  // null update, not a failure.
  if (!(*running < manifest->version)) return std::shared_ptr<const Update>();

  auto update = std::make_shared<Update>();
  update->version = manifest->version.text();
  update->current_version = options_.current_version;
  update->notes = manifest->notes;
  update->pub_date = manifest->pub_date;
  update->options = options_;
  if (manifest->platforms) {
    InstallLayout layout;
    if (options_.layout) {
      layout = *options_.layout;
    } else {
      auto detected = detect_install_layout();
      if (!detected) return std::unexpected(detected.error());
      layout = *detected;
    }
    // Storing the layout makes the installation replace what the package was chosen for, without
    // detecting it a second time.
    update->options.layout = layout;
    auto keys = platform_keys(options_, layout);
    const ManifestEntry* entry = nullptr;
    for (const auto& key : keys) {
      if (auto it = manifest->platforms->find(key); it != manifest->platforms->end()) {
        entry = &it->second;
        update->target = key;
        break;
      }
    }
    if (!entry) {
      std::string list = "[";
      // Quotes and joins the keys tried, giving for example ["linux-x86_64-tar", "linux-x86_64"].
      for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
      list += "]";
      return std::unexpected("None of the fallback platforms `" + list + "` were found in the response `platforms` object");
    }
    update->download_url = entry->url;
    update->signature = entry->signature;
  } else {
    // The flat form has no platform key, so target stays empty, and the layout is not looked up
    // until installation unless the options already gave one.
    update->download_url = *manifest->url;
    update->signature = *manifest->signature;
  }
  return std::shared_ptr<const Update>(std::move(update));
}

std::expected<void, std::string> verify_package(const Update& update, const std::string& package) {
  // The signature comes first because the trusted comment means nothing until it has been
  // verified.
  auto verified = verify_minisign_base64(update.options.public_key, update.signature, package);
  if (!verified) return std::unexpected(verified.error());
  // The trusted comment is covered by the signature: a package signed for another release
  // (an older one offered as a downgrade, or a substitute) is refused here.
  auto named = signed_version(verified->trusted_comment);
  if (!named)
    return std::unexpected("The update's signature does not name the version it was signed for, so it cannot be matched "
                           "to the version " + update.version + " the update endpoint announced.");
  auto a = parse_version(*named);
  auto b = parse_version(update.version);
  // Versions are compared as parsed values when both parse; otherwise the texts must be identical.
  bool same = (a && b) ? *a == *b : *named == update.version;
  if (!same)
    return std::unexpected("The update was signed for version " + *named + " but the update endpoint announced version " +
                           update.version +
                           ". The endpoint response may have been tampered with to force installing a different release.");
  return {};
}

std::expected<std::string, std::string> download_verified(const Update& update) {
  const auto& options = update.options;
  platform::HttpRequest request;
  request.url = update.download_url;
  request.headers = {{"accept", "application/octet-stream"}, {"user-agent", user_agent(options)}};
  auto response = fetch(std::move(request), fetch_options(options, options.download_timeout, options.max_package_bytes));
  if (!response) return std::unexpected(response.error());
  if (response->status < 200 || response->status > 299)
    return std::unexpected("`Download request failed with status: " + status_text(response->status) + "`");
  // The bytes are handed out only after verification, so download_and_install never passes an
  // unverified package to install_package.
  if (auto ok = verify_package(update, response->body); !ok) return std::unexpected(ok.error());
  return std::move(response->body);
}

std::expected<void, std::string> download_and_install(const Update& update) {
  auto package = download_verified(update);
  if (!package) return std::unexpected(package.error());
  InstallLayout layout;
  // An update from a flat manifest may carry no layout, so it is detected here, after the download
  // has been verified.
  if (update.options.layout) {
    layout = *update.options.layout;
  } else {
    auto detected = detect_install_layout();
    if (!detected) return std::unexpected(detected.error());
    layout = *detected;
  }
  return install_package(*package, layout, update.options);
}

}  // namespace tarvelin::updater
