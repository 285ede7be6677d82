/*
 * Stores, serves, lists and deletes objects whose bytes lie in files and whose names, owners and
 * metadata lie in storage.objects. handle() picks the operation from method and path, and the work
 * on rows runs in a transaction acting as the caller, so the database decides what is allowed;
 * public downloads skip the caller and rely on the bucket's flag. A row points to its file through
 * a version made afresh for each upload. An upload writes its file first, then the row, and the
 * replaced file goes after the commit; a removal commits the deleted rows before it unlinks.
 * Keeping that order means a committed row is not left pointing to a file these steps have
 * deleted.
 */
#include "storage/storage.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "auth/db_util.hpp"
#include "auth/jwt.hpp"
#include "auth/password.hpp"
#include "http/util.hpp"
#include "common/ignore.hpp"
#include "common/text.hpp"
#include "common/sha256.hpp"

namespace tarvelin::storage {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds a piece of SQL by joining string literals, so `col` must be a literal and not a variable.
// The result is UTC text such as 2026-12-17T08:00:00.000Z, the same shape iso_now() produces.
#define TS(col) "to_char(" col " at time zone 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"

// The status in the body and the HTTP status are separate: unless a caller passes another, the
// answer goes out as HTTP 400 while statusCode may say "404" or "413". Clients that look at the
// HTTP status alone cannot tell these apart.
http::Response error(std::string status_code, std::string error, std::string message, int http_status = 400) {
  return http::json_response(http_status,
                             {{"statusCode", std::move(status_code)}, {"error", std::move(error)}, {"message", std::move(message)}});
}

// Translates SQLSTATEs: 42501 is insufficient privilege, which a row-level security refusal also
// raises, and 23505 is a unique violation. Other failures are answered with a real HTTP 500 and
// the database's message.
http::Response db_error(const db::PgError& e) {
  if (e.sqlstate == "42501")
    return error("403", "Unauthorized", "new row violates row-level security policy");
  if (e.sqlstate == "23505") return error("409", "Duplicate", "The resource already exists");
  return error("500", "internal", "Internal Server Error: " + e.message, 500);
}

http::Response not_found() { return error("404", "not_found", "Object not found"); }
http::Response no_bucket() { return error("404", "Bucket not found", "Bucket not found"); }

using common::lower;

std::string trim(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// Writes two lower-case digits per byte, the high half first: the byte 0xAF gives "af". The result
// serves as the object's eTag.
std::string md5_hex(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_md5(), nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; ++i) {
    s.push_back(hex[out[i] >> 4]);
    s.push_back(hex[out[i] & 15]);
  }
  return s;
}

// No size_limit leaves just the global bound, and an empty `allowed` list admits every type.
struct Bucket {
  std::string id;
  bool is_public = false;
  std::optional<long long> size_limit;
  std::vector<std::string> allowed;
};

// Has three outcomes that callers must tell apart: a database error, an empty optional when the
// bucket does not exist, and the bucket.
[[nodiscard]] std::expected<std::optional<Bucket>, db::PgError> load_bucket(db::Connection& conn,
                                                                            const std::string& id) {
  // The array of types is converted to JSON by the database, so it can be read with the JSON
  // parser instead of PostgreSQL's own array notation. A null list arrives as [].
  auto res = conn.exec(
      "select id, public, file_size_limit::text, coalesce(array_to_json(allowed_mime_types), '[]'::json)::text "
      "from storage.buckets where id = $1",
      {id});
  if (!res) return std::unexpected(res.error());
  if (res->rows.empty()) return std::optional<Bucket>();
  Bucket b;
  b.id = *res->rows[0][0];
  b.is_public = res->rows[0][1] == "t";
  if (res->rows[0][2]) b.size_limit = std::stoll(*res->rows[0][2]);
  auto arr = json::parse(res->rows[0][3].value_or("[]"), nullptr, false);
  if (arr.is_array())
    for (auto& v : arr)
      if (v.is_string()) b.allowed.push_back(v.get<std::string>());
  return std::optional<Bucket>(b);
}

// Where the bucket exists: the transaction begun, acting as the caller. Otherwise the answer to
// give (no such bucket, or the database's failure).
std::optional<http::Response> enter_bucket(db::Connection& conn, auth::Txn& tx, const auth::Caller& caller,
                                           const std::string& bucket_id) {
  // The bucket is read before act_as, so "Bucket not found" does not depend on what the caller's
  // role may see. When this function returns nothing, the transaction is open and the caller must
  // commit it.
  auto bucket = load_bucket(conn, bucket_id);
  if (!bucket) return db_error(bucket.error());
  if (!*bucket) return no_bucket();
  if (auto b = tx.begin(); !b) return db_error(b.error());
  if (auto as = auth::act_as(conn, caller); !as) return db_error(as.error());
  return std::nullopt;
}

// Splits "<bucket>/<name>" into its two parts; the name may hold further slashes.
std::optional<std::pair<std::string, std::string>> split_bucket_path(std::string_view rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  // "/docs//a//b/" gives bucket "docs" and name "a/b". "docs/" gives an empty name, which
  // valid_object_name() refuses, and "docs" alone gives no pair at all.
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string name(rest.substr(slash + 1));
  // As the client does: collapse repeated slashes and drop a trailing one.
  std::string clean;
  for (char c : name) {
    if (c == '/' && (clean.empty() || clean.back() == '/')) continue;
    clean.push_back(c);
  }
  while (!clean.empty() && clean.back() == '/') clean.pop_back();
  return std::make_pair(std::string(rest.substr(0, slash)), clean);
}

// Writes beside the target and renames at the end, so a reader finds either no file at `path` or a
// complete one. The file is readable and writable by its owner alone.
bool write_file(const fs::path& path, std::string_view data) {
  fs::path tmp = path;
  tmp += ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t off = 0;
  // write() may take fewer bytes than asked, so the loop goes on from the offset reached.
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  // Flushed before the rename, so the final name is not given to content that has not reached the
  // disk.
  bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Loads the whole file into memory; nothing is returned when it cannot be opened.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives an owner only for a signed-in user whose token has a text "sub". Uploads under another
// role are recorded without an owner.
std::optional<std::string> owner_of(const auth::Caller& caller) {
  if (caller.role != "authenticated") return std::nullopt;
  auto it = caller.claims.find("sub");
  if (it == caller.claims.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// "2026-12-17T08:00:00.000Z": to the whole second, with the milliseconds the hosted service shows
std::string iso_now() {
  std::string text = http::iso_utc(std::chrono::system_clock::now());
  // Inserted before the last character, which relies on iso_utc() ending in a single "Z".
  return text.insert(text.size() - 1, ".000");
}

// Identifies the caller, answering the storage service's error shape when that fails.
[[nodiscard]] std::expected<auth::Caller, http::Response> storage_caller(const http::Request& request,
                                                                         const auth::AuthSettings& settings) {
  auto caller = auth::identify(request, settings);
  if (caller) return caller;
  // The message is lifted out of the JSON that identify() answered with. The status it chose is
  // dropped: the client gets this service's InvalidJWT form, with HTTP 400.
  auto body = json::parse(caller.error().body, nullptr, false);
  std::string message = body.is_object() && body.contains("message") && body["message"].is_string()
                            ? body["message"].get<std::string>() : "Invalid JWT";
  return std::unexpected(error("400", "InvalidJWT", message));
}

}  // namespace

bool mime_allowed(std::string_view mime, const std::vector<std::string>& allowed) {
  if (allowed.empty()) return true;
  std::string base = lower(trim(std::string(mime.substr(0, mime.find(';')))));
  for (const auto& a : allowed) {
    std::string rule = lower(trim(a));
    if (rule == base || rule == "*/*") return true;
    if (rule.size() > 2 && rule.ends_with("/*") && base.rfind(rule.substr(0, rule.size() - 1), 0) == 0) return true;
  }
  return false;
}

namespace {
constexpr std::string_view kMaxAge = "max-age=";
constexpr std::string_view kNoCache = "no-cache";

// 1 to 10 decimal digits: up to some three centuries of seconds, nothing else.
bool seconds_text(std::string_view s) {
  return !s.empty() && s.size() <= 10 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// The header form "max-age=3600" and the form field "3600" both give "max-age=3600", and an empty
// value gives "no-cache". Anything else, including "max-age=3600, public", returns nothing, which
// upload() answers with 400.
std::optional<std::string> upload_cache_control(std::string_view value, bool header_form) {
  if (value.empty()) return std::string(kNoCache);
  if (header_form) {
    if (!value.starts_with(kMaxAge)) return std::nullopt;
    value.remove_prefix(kMaxAge.size());
  }
  if (!seconds_text(value)) return std::nullopt;
  return std::string(kMaxAge) + std::string(value);
}

// The recorded value is checked again on the way out, so metadata holding anything but the
// "max-age=" form is served as "no-cache" and is not copied into a header.
std::string served_cache_control(std::string_view recorded) {
  if (recorded.starts_with(kMaxAge) && seconds_text(recorded.substr(kMaxAge.size()))) return std::string(recorded);
  return std::string(kNoCache);
}

// Accepts 1 to 1024 bytes without control characters, in which no segment between slashes is
// empty, "." or "..".
bool valid_object_name(std::string_view name) {
  if (name.empty() || name.size() > 1024 || name.front() == '/') return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  std::size_t start = 0;
  // The bound is <= so that a trailing slash is caught: for "a/" the second round starts at 2, the
  // size of the name, and finds an empty segment.
  while (start <= name.size()) {
    auto end = name.find('/', start);
    std::string_view seg = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// The order of the tests matters: the public and list paths also start with "/object/", so the
// general branch would read "public" or "list" as a bucket name.
http::Response StorageService::handle(const http::Request& request, std::string_view path) {
  const std::string& m = request.method;
  auto starts = [&](std::string_view p) { return path.rfind(p, 0) == 0; };

  // No caller is identified here. The null caller tells download() to require a public bucket.
  if ((m == "GET" || m == "HEAD") && starts("/object/public/")) {
    auto parts = split_bucket_path(path.substr(std::strlen("/object/public/")));
    if (!parts || !valid_object_name(parts->second)) return not_found();
    return download(request, nullptr, parts->first, parts->second);
  }
  if (m == "POST" && starts("/object/list/")) {
    auto caller = storage_caller(request, auth_);
    if (!caller) return caller.error();
    std::string bucket(path.substr(std::strlen("/object/list/")));
    while (!bucket.empty() && bucket.back() == '/') bucket.pop_back();
    return list(request, *caller, bucket);
  }
  if (starts("/object/")) {
    auto caller = storage_caller(request, auth_);
    if (!caller) return caller.error();
    std::string_view rest = path.substr(std::strlen("/object/"));
    if (m == "GET" || m == "HEAD") {
      // "/object/authenticated/docs/a" and "/object/docs/a" are the same request; both are read
      // under the caller's role.
      if (rest.rfind("authenticated/", 0) == 0) rest.remove_prefix(std::strlen("authenticated/"));
      auto parts = split_bucket_path(rest);
      if (!parts || !valid_object_name(parts->second)) return not_found();
      return download(request, &*caller, parts->first, parts->second);
    }
    if (m == "DELETE") {
      std::string bucket(rest);
      while (!bucket.empty() && bucket.back() == '/') bucket.pop_back();
      // Without a slash left, the path names just the bucket and the names to delete come from the
      // body.
      if (bucket.find('/') == std::string::npos) return remove(request, *caller, bucket);
      // DELETE /object/<bucket>/<name>: one object.
      auto parts = split_bucket_path(rest);
      if (!parts) return not_found();
      // The request is copied with a body naming one object, so single and bulk deletion share the
      // same checks, SQL and answer.
      http::Request one = request;
      one.body = json{{"prefixes", json::array({parts->second})}}.dump();
      return remove(one, *caller, parts->first);
    }
    if (m == "POST" || m == "PUT") {
      auto parts = split_bucket_path(rest);
      if (!parts || !valid_object_name(parts->second))
        return error("400", "InvalidKey", "Invalid key: " + std::string(rest));
      return upload(request, *caller, parts->first, parts->second, m == "PUT");
    }
  }
  // Reached by an unknown path and also by a known one with an unsupported method. This answer
  // carries HTTP 404, unlike not_found().
  return error("404", "not_found", "Route " + m + ":/storage/v1" + std::string(path) + " not found", 404);
}

// Lets the program itself store a file without a token, by building a request and handing it to
// upload(). The bucket must exist, and its size and type rules still apply. An object already
// stored under the name is replaced, because of x-upsert.
std::expected<void, std::string> StorageService::store_as_service(const std::string& bucket, const std::string& name,
                                                                 const std::string& content,
                                                                 const std::string& mime_type) {
  if (!valid_object_name(name)) return std::unexpected("invalid object name " + name);
  http::Request request;
  request.method = "POST";
  request.body = content;
  request.headers.emplace("Content-Type", mime_type);
  request.headers.emplace("x-upsert", "true");
  auth::Caller service{"service_role", {{"role", "service_role"}}};
  http::Response answer = upload(request, service, bucket, name, false);
  if (answer.status != 200) return std::unexpected("storing " + bucket + "/" + name + " failed: " + answer.body);
  return {};
}

// Works in three stages: read the content and its headers from either body form, check them
// against the bucket, then write file and row. Up to write_file() a refusal leaves nothing behind;
// after it, a failure must call drop_new() before returning.
http::Response StorageService::upload(const http::Request& request, const auth::Caller& caller,
                                      const std::string& bucket_id, const std::string& name, bool update) {
  std::string content, content_type;
  std::optional<std::string> cache_control;
  json user_metadata = nullptr;
  std::optional<std::string> metadata_text;
  // A multipart upload carries its settings as form fields; a plain body carries them in request
  // headers. Both branches fill the same variables.
  if (!request.form_parts.empty()) {
    const http::FormPart* file = nullptr;
    // Set before the loop, so a form without a cacheControl field gets "no-cache" and is not
    // refused as invalid further down.
    cache_control = upload_cache_control("", false);
    for (const auto& p : request.form_parts) {
      if (p.name == "cacheControl") cache_control = upload_cache_control(p.content, false);
      else if (p.name == "metadata") metadata_text = p.content;
      else if (!file && (!p.filename.empty() || p.name.empty())) file = &p;
    }
    if (!file) return error("400", "InvalidRequest", "The upload holds no file");
    content = file->content;
    content_type = file->content_type.empty() ? "application/octet-stream" : file->content_type;
  } else {
    content = request.body;
    content_type = request.header("Content-Type");
    if (content_type.empty()) content_type = "application/octet-stream";
    cache_control = upload_cache_control(request.header("Cache-Control"), true);
    if (auto meta = request.header("x-metadata"); !meta.empty()) {
      std::string b64 = meta;
      // Maps the standard base64 alphabet to the URL one that the decoder reads. A value that
      // cannot be decoded is ignored, and the object is stored without user metadata.
      for (char& c : b64) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
      }
      if (auto decoded = auth::base64url_decode(b64)) metadata_text = std::move(*decoded);
    }
  }
  if (metadata_text) {
    // Measured on the decoded text, so the header and form variants share one bound.
    if (metadata_text->size() > max_json_bytes_)
      return error("413", "Payload too large", "The object's metadata exceeded the maximum allowed size");
    // Metadata nested too deeply is refused, but text that is not valid JSON, or not an object, is
    // dropped and the upload goes on.
    auto parsed = http::parse_json(*metadata_text);
    if (!parsed && parsed.error() == http::JsonFault::TooDeep)
      return error("400", "InvalidRequest",
                   "The object's metadata is nested deeper than " + std::to_string(http::json_max_depth()) + " levels");
    if (parsed) user_metadata = std::move(*parsed);
  }
  if (!cache_control) return error("400", "InvalidRequest", "cacheControl must be a number of seconds");
  // The type is served back as the object's Content-Type.
  if (!http::header_text_sendable(content_type))
    return error("415", "invalid_mime_type", "mime type is not supported");
  // The caller's own metadata (x-metadata / the metadata field) is kept beside the system's.
  if (!user_metadata.is_object()) user_metadata = nullptr;
  // PUT sets `update`, which is tested first below, so the header makes a difference on POST
  // alone.
  bool upsert = update || lower(request.header("x-upsert")) == "true";

  auto conn = pool_.acquire();
  if (!conn) return db_error(conn.error());
  auto bucket = load_bucket(**conn, bucket_id);
  if (!bucket) return db_error(bucket.error());
  if (!*bucket) return no_bucket();
  std::size_t limit = kGlobalSizeLimit;
  // The smaller of the two bounds applies. A negative bucket limit is skipped, because the cast to
  // an unsigned type would turn it into a huge number.
  if ((*bucket)->size_limit && *(*bucket)->size_limit >= 0)
    limit = std::min<std::size_t>(limit, static_cast<std::size_t>(*(*bucket)->size_limit));
  if (content.size() > limit)
    return error("413", "Payload too large", "The object exceeded the maximum allowed size");
  if (!mime_allowed(content_type, (*bucket)->allowed))
    return error("415", "invalid_mime_type", "mime type " + content_type + " is not supported");

  // A fresh random version of 32 hex digits means the new content gets its own file, and the one
  // currently served is not overwritten while the transaction is open.
  std::string version = common::sha256_hex(auth::random_token(16)).substr(0, 32);
  std::error_code ec;
  // The error code is not inspected: if the folder cannot be made, write_file() fails on the next
  // line and answers 500.
  fs::create_directories(dir_, ec);
  if (!write_file(file_of(version), content)) return error("500", "internal", "Could not store the object", 500);
  // Removes the file just written. The returns below call it through the comma operator, which
  // runs it first and then yields the error answer.
  auto drop_new = [&] { ::unlink(file_of(version).c_str()); };

  // Kept in the row as JSON; download() takes its response headers from these keys and list()
  // returns the whole object.
  json metadata = {{"eTag", "\"" + md5_hex(content) + "\""},
                   {"size", content.size()},
                   {"mimetype", content_type},
                   {"cacheControl", *cache_control},
                   {"lastModified", iso_now()},
                   {"contentLength", content.size()},
                   {"httpStatusCode", 200}};
  if (!user_metadata.is_null()) metadata["userMetadata"] = user_metadata;
  auto owner = owner_of(caller);
  auth::Txn tx(**conn);
  if (auto b = tx.begin(); !b) return drop_new(), db_error(b.error());
  // Read before act_as, so the replaced version is known even if the caller's role could not
  // select the row. The row lock makes a second upload over the same object wait until this
  // transaction ends.
  auto old = (*conn)->exec("select version from storage.objects where bucket_id = $1 and name = $2 for update",
                           {bucket_id, name});
  if (!old) return drop_new(), db_error(old.error());
  std::optional<std::string> old_version;
  if (!old->rows.empty()) old_version = old->rows[0][0];
  // From here the statements run as the caller, so row-level security judges the write below.
  if (auto as = auth::act_as(**conn, caller); !as) return drop_new(), db_error(as.error());

  db::Params params{bucket_id, name, owner, metadata.dump(), version};
  std::expected<db::Result, db::PgError> res;
  // The three statements share one parameter list but differ on existing names: the update needs
  // the row to exist, the upsert takes either case, and the plain insert runs into the unique
  // constraint, which db_error() reports as a duplicate.
  if (update) {
    res = (*conn)->exec(
        "update storage.objects set owner = $3::uuid, metadata = $4::jsonb, version = $5, updated_at = now(), "
        "last_accessed_at = now() where bucket_id = $1 and name = $2 returning id::text",
        params);
  } else if (upsert) {
    res = (*conn)->exec(
        "insert into storage.objects (bucket_id, name, owner, metadata, version) "
        "values ($1, $2, $3::uuid, $4::jsonb, $5) on conflict (bucket_id, name) do update set "
        "owner = excluded.owner, metadata = excluded.metadata, version = excluded.version, updated_at = now(), "
        "last_accessed_at = now() returning id::text",
        params);
  } else {
    res = (*conn)->exec(
        "insert into storage.objects (bucket_id, name, owner, metadata, version) "
        "values ($1, $2, $3::uuid, $4::jsonb, $5) returning id::text",
        params);
  }
  if (!res) return drop_new(), db_error(res.error());
  // For PUT, no returned row means there was no object of that name the caller may update.
  if (res->rows.empty()) return drop_new(), not_found();
  std::string id = *res->rows[0][0];
  if (auto c = tx.commit(); !c) return drop_new(), db_error(c.error());
  // Runs after the commit: until then the old row, and so the old file, would still be in force
  // after a rollback.
  if (old_version && *old_version != version) remove_files(**conn, {*old_version});
  return http::json_response(200, {{"Id", id}, {"Key", bucket_id + "/" + name}});
}

// Opens a transaction of its own on the connection, so the caller's must have ended before the
// call. Failure is not reported, since by then the rows are already committed.
void StorageService::remove_files(db::Connection& conn, const std::vector<std::string>& versions) const {
  if (versions.empty()) return;
  // A backup taking its files holds the lock for that moment; the removal waits for it. Without
  // the lock (the database gone) the files stay: an unused file costs less than a lost one.
  auto locked = conn.exec("begin");
  // The shared form lets several removals run side by side, while a holder of the exclusive form
  // of the same lock keeps them all out.
  if (locked) locked = conn.exec("select pg_advisory_xact_lock_shared($1::bigint)", {std::to_string(kStoredFilesLock)});
  if (!locked) {
    ignore_result(conn.exec("rollback"), "the connection's own failure is reported by its next use");
    return;
  }
  // The files are unlinked before the commit because the lock lasts just as long as the
  // transaction.
  for (const auto& v : versions) ::unlink(file_of(v).c_str());
  ignore_result(conn.exec("commit"), "the lock ends with the transaction either way");
}

// Finds the row, then serves the file its version names. A missing object, a private bucket asked
// for without a caller, a row the caller may not see and a missing file all get the same "Object
// not found".
http::Response StorageService::download(const http::Request& request, const auth::Caller* caller,
                                        const std::string& bucket_id, const std::string& name) {
  auto conn = pool_.acquire();
  if (!conn) return db_error(conn.error());
  std::expected<db::Result, db::PgError> res;
  if (!caller) {
    // The condition on b.public is the access check for this branch, since no caller's role is
    // taken on.
    res = (*conn)->exec(
        "select o.metadata::text, o.version from storage.objects o join storage.buckets b on b.id = o.bucket_id "
        "where b.public and o.bucket_id = $1 and o.name = $2",
        {bucket_id, name});
  } else {
    auth::Txn tx(**conn);
    if (auto b = tx.begin(); !b) return db_error(b.error());
    if (auto as = auth::act_as(**conn, *caller); !as) return db_error(as.error());
    res = (*conn)->exec("select metadata::text, version from storage.objects where bucket_id = $1 and name = $2",
                        {bucket_id, name});
    if (res) ignore_result(tx.commit(), "a read: its rows stand whether or not COMMIT answers");
  }
  if (!res) return db_error(res.error());
  // A row without a version has no file to read, so it counts as not found.
  if (res->rows.empty() || !res->rows[0][1]) return not_found();
  auto meta = json::parse(res->rows[0][0].value_or("{}"), nullptr, false);
  // Unreadable metadata does not block the download: the headers fall back to the defaults given
  // below.
  if (!meta.is_object()) meta = json::object();
  auto bytes = read_file(file_of(*res->rows[0][1]));
  if (!bytes) return not_found();
  http::Response r;
  r.status = 200;
  auto text = [&](const char* key, const char* fallback) {
    auto it = meta.find(key);
    return it != meta.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
  };
  r.headers.emplace("Content-Type", text("mimetype", "application/octet-stream"));
  r.headers.emplace("Cache-Control", served_cache_control(text("cacheControl", "no-cache")));
  if (meta.contains("eTag") && meta["eTag"].is_string()) r.headers.emplace("ETag", meta["eTag"].get<std::string>());
  // A HEAD answer has no body to measure, so its length is set by hand. The file is read in full
  // for HEAD as well, and the length is that of the real bytes.
  if (request.method != "HEAD") r.body = std::move(*bytes);
  else r.headers.emplace("Content-Length", std::to_string(bytes->size()));
  return r;
}

// Called by remove() and list() before they parse the body. The size is tested first, so the
// nesting scan is bounded.
std::optional<http::Response> StorageService::refuse_json_body(std::string_view body) const {
  if (body.size() > max_json_bytes_)
    return error("413", "Payload too large", "The request body exceeded the maximum allowed size");
  if (!http::json_depth_within(body, http::json_max_depth()))
    return error("400", "InvalidRequest",
                 "The request body is nested deeper than " + std::to_string(http::json_max_depth()) + " levels");
  return std::nullopt;
}

// The entries of "prefixes" are matched as whole object names: "a" does not delete "a/b". The
// answer lists the rows really deleted, so a name that does not exist or that the caller may not
// delete is simply absent from it.
http::Response StorageService::remove(const http::Request& request, const auth::Caller& caller,
                                      const std::string& bucket_id) {
  if (auto refused = refuse_json_body(request.body)) return *refused;
  auto body = http::parse_json_object(request.body);
  if (!body || !body->contains("prefixes") || !(*body)["prefixes"].is_array())
    return error("400", "InvalidRequest", "body must have a prefixes array");
  // Entries that are not text are skipped. If none remain, the statement deletes nothing and the
  // answer is an empty array.
  json names = json::array();
  for (auto& p : (*body)["prefixes"])
    if (p.is_string()) names.push_back(p);
  auto conn = pool_.acquire();
  if (!conn) return db_error(conn.error());
  auth::Txn tx(**conn);
  if (auto refused = enter_bucket(**conn, tx, caller, bucket_id)) return *refused;
  // The names travel as one JSON array parameter, so their number does not change the statement
  // and no name becomes part of the SQL text.
  auto res = (*conn)->exec(
      "delete from storage.objects where bucket_id = $1 and name in (select jsonb_array_elements_text($2::jsonb)) "
      "returning version, json_build_object('name', name, 'bucket_id', bucket_id, 'owner', owner, 'id', id, "
      "'updated_at', " TS("updated_at") ", 'created_at', " TS("created_at") ", "
      "'last_accessed_at', " TS("last_accessed_at") ", 'metadata', metadata)::text",
      {bucket_id, names.dump()});
  if (!res) return db_error(res.error());
  if (auto c = tx.commit(); !c) return db_error(c.error());
  json out = json::array();
  std::vector<std::string> gone;
  for (auto& row : res->rows) {
    if (row[0]) gone.push_back(*row[0]);
    out.push_back(json::parse(row[1].value_or("{}"), nullptr, false));
  }
  // The unlinking waits for the commit, so a failed deletion keeps both rows and files.
  remove_files(**conn, gone);
  return http::json_response(200, out);
}

// Shows one level of a folder tree that exists only in the slashes of object names. All rows under
// the prefix are read and folded into files and folders, and sorting and paging come after that,
// because a folder is not a row the database could count.
http::Response StorageService::list(const http::Request& request, const auth::Caller& caller,
                                    const std::string& bucket_id) {
  if (auto refused = refuse_json_body(request.body)) return *refused;
  auto body = http::parse_json_object(request.body);
  if (!body) return error("400", "InvalidRequest", "body must be a JSON object");
  auto str = [&](const json& obj, const char* key, std::string fallback) {
    auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? it->get<std::string>() : fallback;
  };
  // Brings the prefix to the form "a/b/": leading slashes go and one is added at the end, so
  // listing "ab" does not take in "abc/x". An empty prefix lists the top level.
  std::string prefix = str(*body, "prefix", "");
  while (!prefix.empty() && prefix.front() == '/') prefix.erase(prefix.begin());
  if (!prefix.empty() && prefix.back() != '/') prefix.push_back('/');
  std::string search = body->contains("search") && (*body)["search"].is_string() ? (*body)["search"].get<std::string>() : "";
  long long limit = 100, offset = 0;
  // Negative numbers are raised to 0; a limit of 0 gives an empty page.
  if (auto it = body->find("limit"); it != body->end() && it->is_number_integer()) limit = std::max<long long>(0, *it);
  if (auto it = body->find("offset"); it != body->end() && it->is_number_integer()) offset = std::max<long long>(0, *it);
  std::string column = "name", order = "asc";
  if (auto it = body->find("sortBy"); it != body->end() && it->is_object()) {
    column = str(*it, "column", "name");
    order = lower(str(*it, "order", "asc"));
  }
  // An unknown column falls back to the name. The column steers the sort in memory and does not
  // enter the SQL.
  if (column != "name" && column != "created_at" && column != "updated_at" && column != "last_accessed_at")
    column = "name";
  bool desc = order == "desc";

  // Escapes the LIKE wildcards: "a_b/" becomes "a\_b/%". Unescaped, the underscore would also
  // match "axb/" and bring in objects of another folder.
  std::string pattern;
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '\\') pattern.push_back('\\');
    pattern.push_back(c);
  }
  pattern += "%";

  auto conn = pool_.acquire();
  if (!conn) return db_error(conn.error());
  auth::Txn tx(**conn);
  if (auto refused = enter_bucket(**conn, tx, caller, bucket_id)) return *refused;
  auto res = (*conn)->exec(
      "select name, id::text, " TS("created_at") ", " TS("updated_at") ", " TS("last_accessed_at") ", metadata::text "
      "from storage.objects where bucket_id = $1 and name like $2 escape '\\' order by name collate \"C\"",
      {bucket_id, pattern});
  if (!res) return db_error(res.error());
  ignore_result(tx.commit(), "a read: its rows stand whether or not COMMIT answers");

  // For a folder the sort_key is empty, so when sorting by a date the folders come first in
  // ascending order and last in descending order.
  struct Entry {
    std::string name;
    json value;
    std::string sort_key;
  };
  std::vector<Entry> entries;
  std::vector<std::string> seen_folders;
  std::string search_l = lower(search);
  for (auto& row : res->rows) {
    // Each matching name starts with the prefix, so cutting its length is valid. With prefix "a/",
    // the name "a/b/c.pdf" leaves "b/c.pdf" and shows folder "b", while "a/d.pdf" shows file
    // "d.pdf".
    std::string rest = row[0]->substr(prefix.size());
    auto slash = rest.find('/');
    std::string child = slash == std::string::npos ? rest : rest.substr(0, slash);
    // Happens when an object's name is the prefix itself, which leaves nothing to show.
    if (child.empty()) continue;
    // The search tests the start of the entry's own name, ignoring case, and does not look inside
    // subfolders.
    if (!search_l.empty() && lower(child).rfind(search_l, 0) != 0) continue;
    if (slash != std::string::npos) {
      // Many objects can share a folder; the first one adds the entry and the others are skipped.
      if (std::find(seen_folders.begin(), seen_folders.end(), child) != seen_folders.end()) continue;
      seen_folders.push_back(child);
      entries.push_back({child, {{"name", child}, {"id", nullptr}, {"updated_at", nullptr}, {"created_at", nullptr},
                                 {"last_accessed_at", nullptr}, {"metadata", nullptr}}, ""});
    } else {
      json meta = json::parse(row[5].value_or("null"), nullptr, false);
      if (meta.is_discarded()) meta = nullptr;
      // The dates are fixed-width UTC text, so comparing them as strings puts them in time order.
      std::string key = column == "created_at" ? row[2].value_or("") : column == "updated_at" ? row[3].value_or("")
                      : column == "last_accessed_at" ? row[4].value_or("") : child;
      entries.push_back({child, {{"name", child}, {"id", *row[1]}, {"created_at", row[2].value_or("")},
                                 {"updated_at", row[3].value_or("")}, {"last_accessed_at", row[4].value_or("")},
                                 {"metadata", meta}}, key});
    }
  }
  // A stable sort keeps entries with equal keys in the byte order of names that the query
  // delivered.
  std::stable_sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    const std::string& ka = column == "name" ? a.name : a.sort_key;
    const std::string& kb = column == "name" ? b.name : b.sort_key;
    // Descending order swaps the operands and does not negate the result, because equal keys must
    // compare false both ways for the sort to be valid.
    return desc ? kb < ka : ka < kb;
  });
  json out = json::array();
  // With offset 2 and limit 2, five entries give positions 2 and 3. An offset past the end gives
  // an empty array.
  for (long long i = offset; i < static_cast<long long>(entries.size()) && i < offset + limit; ++i)
    out.push_back(entries[static_cast<std::size_t>(i)].value);
  return http::json_response(200, out);
}

}  // namespace tarvelin::storage
