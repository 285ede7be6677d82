#pragma once
// The self-update component: asks the update server for the manifest, decides whether it offers
// a newer version, downloads the package, verifies its minisign signature against the
// configured key (the trusted comment must name the announced version) and installs it.
//
// Exchange with the update server:
//   check     GET <endpoint> (accept: application/json). 204: no update. Other non-2xx:
//             "Could not fetch a valid release JSON from the remote". A 2xx body must be the
//             manifest (see parse_manifest).
//   download  GET <url> (accept: application/octet-stream). Non-2xx:
//             "`Download request failed with status: 404 Not Found`". Held in memory, capped,
//             written to disk only after the signature was verified.
// Every request is https only, with a time-out and a size cap, and follows redirects only
// within the same origin.
#include "updater/options.hpp"
#include "updater/pending_update.hpp"
#include "updater/version.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::updater {

struct ManifestEntry {
  std::string url;
  std::string signature;
};

struct Manifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, ManifestEntry>> platforms;
  std::optional<std::string> url;        // only used without platforms
  std::optional<std::string> signature;  // only used without platforms
};

// Reads the manifest object. Failure texts: "missing field `version`", "invalid value for
// `pub_date`: {}", "the `url` field was not set on the updater response", "the `signature`
// field was not set on the updater response", and the like.
[[nodiscard]] std::expected<Manifest, std::string> parse_manifest(const nlohmann::json& body);

// "linux-x86_64-<kind>", then "linux-x86_64".
std::vector<std::string> platform_keys(const UpdaterOptions& options, const InstallLayout& layout);

class Updater {
 public:
  // Failure (the "Failed to initialize updater: {}" part): no endpoint, or one not https.
  [[nodiscard]] static std::expected<Updater, std::string> create(UpdaterOptions options);

  // No update when nothing newer is published.
  [[nodiscard]] std::expected<std::shared_ptr<const Update>, std::string> check() const;

 private:
  explicit Updater(UpdaterOptions options) : options_(std::move(options)) {}
  UpdaterOptions options_;
};

// Downloads, verifies and installs; failure texts are the component's own (the caller adds
// "Failed to install update: ").
[[nodiscard]] std::expected<void, std::string> download_and_install(const Update& update);

// Downloads and verifies only; the verified package bytes.
[[nodiscard]] std::expected<std::string, std::string> download_verified(const Update& update);

// Checks the signature over the package and the version its trusted comment names.
[[nodiscard]] std::expected<void, std::string> verify_package(const Update& update, const std::string& package);

}  // namespace tarvelin::updater
