#pragma once
// The local copies of a school's five images (logo, three signatures, stamp) that documents
// embed. Images come only from the back end's storage and are kept only when they really are
// PNG files; a failed download keeps the previous good copy.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/config.hpp"
#include "platform/dir.hpp"
#include "platform/platform.hpp"

namespace tarvelin::app {
class App;
}

namespace tarvelin::images {

// https on a host under one of the configured storage suffixes (".supabase.co"); with the local
// back end, also exactly its loopback origin.
bool is_allowed_storage_url(std::string_view url, const config::Settings& settings);

using HttpFn = std::function<std::expected<platform::HttpResponse, std::string>(const platform::HttpRequest&)>;

// Downloads one image into `folder` as `file_name` (through a fresh name and a rename).
[[nodiscard]] std::expected<std::string, std::string> download_image(const HttpFn& http,
                                                                     const config::Settings& settings,
                                                                     std::string_view url, const platform::Dir& folder,
                                                                     std::string_view file_name);

struct ImageUrls {
  std::optional<std::string> logo, director_signature, manager_signature, secretary_signature, stamp;
};

struct CachedImagePaths {
  std::optional<std::string> logo_path, director_signature_path, manager_signature_path, secretary_signature_path,
      stamp_path;
};

// JSON with the five keys always present, in order, null for none.
nlohmann::ordered_json to_json(const CachedImagePaths& paths);

[[nodiscard]] std::expected<CachedImagePaths, std::string> cache_school_images(const app::App& app,
                                                                               std::string_view school_id,
                                                                               const ImageUrls& urls,
                                                                               const HttpFn& http);

}  // namespace tarvelin::images
