#pragma once
// The request and answer every back-end module works with, independent of the HTTP library.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::http {

// Header names compare case-insensitively.
struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};
using Headers = std::multimap<std::string, std::string, CaseInsensitiveLess>;

// One part of a multipart/form-data body (already split by the HTTP server).
struct FormPart {
  std::string name;          // may be empty (the storage client's file part)
  std::string filename;      // empty for plain fields
  std::string content_type;  // the part's own Content-Type, or empty
  std::string content;
};

struct Request {
  std::string method;        // "GET", "HEAD", "POST", "PATCH", "PUT", "DELETE", "OPTIONS"
  std::string path;          // decoded path, without the query ("/rest/v1/students")
  std::string query;         // raw query string after '?', still percent-encoded
  Headers headers;
  std::string body;                 // empty for multipart/form-data bodies: see form_parts
  std::vector<FormPart> form_parts;  // filled only for multipart/form-data bodies
  std::string remote_addr;

  // First value of a header, or "" when absent.
  std::string header(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;

  static Response json(int status, std::string body);
};

}  // namespace tarvelin::http
