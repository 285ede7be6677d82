#pragma once
// The document data map the host fills its built-in templates with: placeholder key
// ("student.full_name") -> the text that replaces "{{student.full_name}}" in a template.
//
// The map is built in one place only, the interface's `buildDocumentDataMap`
// (ui/src/lib/documents/dataMap.ts), which is also what a document's snapshot records and what a
// plain browser fills the template with; `generate_document_pdf` receives it whole as the
// request's `dataMap`. The host derives no value of its own from the request's records.
//
// Line of trust: the interface escapes. Every text taken from a record is HTML-escaped once, as
// it enters the map (& < > " ' as character references); the only markup in a value is the one
// the map itself puts around escaped parts (student.previous_name_section,
// student.address_full_labels). The values arrive as HTML text, and the host inserts them as they
// stand: it never escapes a map value again, and it never un-escapes one. The only markup the
// host adds to a page is its own, the school's images. (A page could hand whole HTML to
// generate_pdf_from_html anyway; what keeps any page from reaching outside is the converter's
// options: no scripts, no local files, no address but the page's own.)
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/text.hpp"

namespace tarvelin::documents {

struct DocumentDataMap {
  std::unordered_map<std::string, std::string> entries;  // key -> HTML text

  // The value of a key, or nullptr when the key is not set.
  const std::string* get(std::string_view key) const;
};

// A placeholder's key: a letter or "_", then letters, digits, "_" or ".".
bool is_placeholder_key(std::string_view key);

// The request's `dataMap` as the host fills it: every entry whose key is a placeholder's key,
// its value unchanged; any other entry is left out.
DocumentDataMap data_map_of(const std::map<std::string, std::string>& request_map);

// Five successive whole-text replacements: & < > " '.
using common::html_escape;

}  // namespace tarvelin::documents
