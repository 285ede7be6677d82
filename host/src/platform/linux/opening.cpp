// Opening a file or an address with the desktop's default handler (GIO).
#include "platform/platform.hpp"
#include "platform/linux/parts.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <cctype>

namespace tarvelin::platform {

using namespace linux_parts;

// Decides whether the target is a URI or a path, turns a path into an absolute file URI, and hands
// the result to GIO. A path must exist; a URI is passed on as it stands.
std::expected<void, std::string> open_with_system(std::string_view target) {
  std::string uri;
  std::string t(target);
  bool has_scheme = false;
  if (auto colon = t.find(':'); colon != std::string::npos && colon > 1) {
    has_scheme = std::all_of(t.begin(), t.begin() + colon, [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
  }
  if (has_scheme) {
    uri = t;
  } else {
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(t), ec);
    if (ec) return std::unexpected(ec.message());
    if (!fs::exists(p, ec)) return std::unexpected("No such file or directory: " + p.string());
    GFile* file = g_file_new_for_path(p.c_str());
    char* u = g_file_get_uri(file);
    uri = u;
    g_free(u);
    g_object_unref(file);
  }
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
    std::string message = error ? error->message : "cannot open " + uri;
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

}  // namespace tarvelin::platform
