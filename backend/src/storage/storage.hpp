#pragma once
// The storage service (/storage/v1): buckets' rules in storage.buckets, objects' records in
// storage.objects and their bytes in files under <data-dir>/storage/objects.
//
// Access is decided by the row-level security policies of storage.objects: every read and write
// of a record runs as the caller (SET LOCAL ROLE + request.jwt.claims), except the anonymous
// read of an object in a public bucket. An object's bytes live in a file named by a fresh
// version id, never by the object's name, so no name can reach outside the folder; an upload
// writes the new file first and the record then points at it, so a failed write keeps the old
// content.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "http/limits.hpp"
#include "http/types.hpp"

namespace tarvelin::storage {

inline constexpr std::size_t kGlobalSizeLimit = 50 * 1024 * 1024;

// True when `mime` (parameters ignored) is allowed by the list ("image/png", "image/*"); an
// empty list allows every type.
bool mime_allowed(std::string_view mime, const std::vector<std::string>& allowed);
// An object name the service accepts: 1..1024 bytes, no control characters, no empty, "." or
// ".." segment, no leading slash.
bool valid_object_name(std::string_view name);

// The Cache-Control an upload asks for, as stored and later served: "max-age=<seconds>". The form
// field of a multipart upload holds the bare number of seconds, a raw upload's header
// "max-age=<seconds>"; an empty value asks for nothing ("no-cache"). Anything else is refused
// (nullopt): the value goes back out as a header to every later reader of the object.
std::optional<std::string> upload_cache_control(std::string_view value, bool header_form);
// The Cache-Control served for a stored object: its recorded value when it has a form an upload
// stores, else "no-cache".
std::string served_cache_control(std::string_view recorded);

// The advisory lock under which stored files are removed (shared, by each removal) and under
// which a backup takes the files of its snapshot (exclusive, for that moment): a file whose row
// a backup's snapshot still holds is never removed before the backup has it.
inline constexpr long long kStoredFilesLock = 7383207452LL;

class StorageService {
 public:
  // `max_json_bytes` bounds the JSON this service reads: list and remove bodies, object metadata.
  StorageService(db::Pool& pool, std::filesystem::path objects_dir, auth::AuthSettings auth,
                 std::size_t max_json_bytes = http::RequestLimits{}.storage_json_bytes)
      : pool_(pool), dir_(std::move(objects_dir)), auth_(std::move(auth)), max_json_bytes_(max_json_bytes) {}

  // Answers a request whose path starts after "/storage/v1" (e.g. "/object/bucket/a.png").
  http::Response handle(const http::Request& request, std::string_view path);

  // Stores (or replaces) an object as the service role, for the back end's own files; the same
  // path as an upload, so its record and bytes are kept (and backed up) like any other object.
  // Fails with the storage answer's text.
  [[nodiscard]] std::expected<void, std::string> store_as_service(const std::string& bucket, const std::string& name,
                                                                  const std::string& content,
                                                                  const std::string& mime_type);

 private:
  http::Response upload(const http::Request& request, const auth::Caller& caller, const std::string& bucket,
                        const std::string& name, bool update);
  http::Response download(const http::Request& request, const auth::Caller* caller, const std::string& bucket,
                          const std::string& name);
  http::Response remove(const http::Request& request, const auth::Caller& caller, const std::string& bucket);
  http::Response list(const http::Request& request, const auth::Caller& caller, const std::string& bucket);
  std::filesystem::path file_of(const std::string& version) const { return dir_ / version; }
  // Removes the files of versions no row names any more, under the shared lock above.
  void remove_files(db::Connection& conn, const std::vector<std::string>& versions) const;
  // A JSON body too large or too deeply nested, answered in the service's error shape.
  std::optional<http::Response> refuse_json_body(std::string_view body) const;

  db::Pool& pool_;
  std::filesystem::path dir_;
  auth::AuthSettings auth_;
  std::size_t max_json_bytes_;
};

}  // namespace tarvelin::storage
