/*
 * Turns an answer's ZIP into its error reasons or the number, date, kind and seller of its
 * document. read_answer has zip_files unpack the matching entries into memory, parses each with
 * XmlDocument and decides by the root element what to look up. An XmlDocument owns one libxml2
 * tree, and its lookups return copies, so the strings outlive the tree. An entry that cannot be
 * read or parsed is passed over, while a ZIP that breaks a limit gives nothing at all.
 */
#include "efactura/xml_read.hpp"

#include "efactura/texts.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <zip.h>

#include <algorithm>
#include <cstring>

namespace tarvelin::efactura {

namespace {
xmlDocPtr as_doc(void* p) { return static_cast<xmlDocPtr>(p); }

// libxml2 keeps the prefix apart from n->name, so "ID" matches cbc:ID too, whatever its namespace.
bool named(xmlNodePtr n, std::string_view name) {
  return n && n->type == XML_ELEMENT_NODE && n->name && std::string_view(reinterpret_cast<const char*>(n->name)) == name;
}

std::string attribute(xmlNodePtr n, std::string_view name) {
  for (xmlAttrPtr a = n->properties; a; a = a->next) {
    if (std::string_view(reinterpret_cast<const char*>(a->name)) != name) continue;
    xmlChar* v = xmlNodeGetContent(reinterpret_cast<xmlNodePtr>(a));
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
  }
  return {};
}

// Visits an element, then its children, then its next sibling, which gives document order. An
// element without the attribute adds an empty string, which the caller has to filter out.
void collect(xmlNodePtr n, std::string_view element, std::string_view attr, std::vector<std::string>& out) {
  for (; n; n = n->next) {
    if (named(n, element)) out.push_back(attribute(n, attr));
    if (n->type == XML_ELEMENT_NODE) collect(n->children, element, attr, out);
  }
}
}  // namespace

std::optional<XmlDocument> XmlDocument::parse(std::string_view text) {
  // XML_PARSE_NONET: never fetch anything; no entity substitution, no DTD loading.
  xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "answer.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return std::nullopt;
  // root_child_text and path_text follow the root's children without a null check, so a tree
  // without a root is refused here.
  if (!xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return std::nullopt;
  }
  return XmlDocument(doc);
}

// The source gives up its pointer so that the tree is freed once. A moved-from object should only
// be destroyed or assigned to.
XmlDocument::XmlDocument(XmlDocument&& o) noexcept : doc_(o.doc_) { o.doc_ = nullptr; }
XmlDocument& XmlDocument::operator=(XmlDocument&& o) noexcept {
  if (this != &o) {
    if (doc_) xmlFreeDoc(as_doc(doc_));
    doc_ = o.doc_;
    o.doc_ = nullptr;
  }
  return *this;
}
XmlDocument::~XmlDocument() {
  if (doc_) xmlFreeDoc(as_doc(doc_));
}

std::string XmlDocument::root_name() const {
  xmlNodePtr root = xmlDocGetRootElement(as_doc(doc_));
  return root && root->name ? reinterpret_cast<const char*>(root->name) : "";
}

std::string XmlDocument::root_attribute(std::string_view name) const {
  return attribute(xmlDocGetRootElement(as_doc(doc_)), name);
}

std::vector<std::string> XmlDocument::attributes_of(std::string_view element, std::string_view attr) const {
  std::vector<std::string> out;
  collect(xmlDocGetRootElement(as_doc(doc_)), element, attr, out);
  return out;
}

std::string XmlDocument::root_child_text(std::string_view element) const {
  for (xmlNodePtr n = xmlDocGetRootElement(as_doc(doc_))->children; n; n = n->next) {
    if (!named(n, element)) continue;
    xmlChar* v = xmlNodeGetContent(n);
    std::string out = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return out;
  }
  return {};
}

// Backtracks when a branch yields no text: if the first PartyTaxScheme has no CompanyID, the next
// one is tried. Within one parent the first element of the last name decides, even when it is
// empty.
std::string XmlDocument::path_text(std::initializer_list<std::string_view> path) const {
  // Depth first: the first element whose ancestors carry the names in order.
  auto walk = [&](auto& self, xmlNodePtr parent, const std::string_view* at, const std::string_view* end) -> std::string {
    for (xmlNodePtr n = parent->children; n; n = n->next) {
      if (!named(n, *at)) continue;
      if (at + 1 == end) {
        xmlChar* v = xmlNodeGetContent(n);
        std::string out = v ? reinterpret_cast<const char*>(v) : "";
        xmlFree(v);
        return out;
      }
      if (auto found = self(self, n, at + 1, end); !found.empty()) return found;
    }
    return {};
  };
  if (path.size() == 0) return {};
  return walk(walk, xmlDocGetRootElement(as_doc(doc_)), path.begin(), path.end());
}

std::optional<std::map<std::string, std::string>> zip_files(const std::string& zip, const ZipLimits& limits) {
  if (zip.size() > limits.zip_bytes) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads from `zip` itself, which must stay alive
  // until close().
  zip_source_t* source = zip_source_buffer_create(zip.data(), zip.size(), 0, &error);
  if (!source) return std::nullopt;
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  // The archive takes over the source only when opening succeeds, so on failure it is still ours
  // to free.
  if (!archive) {
    zip_source_free(source);
    zip_error_fini(&error);
    return std::nullopt;
  }
  auto close = [&] {
    zip_close(archive);
    zip_error_fini(&error);
  };
  zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0 || static_cast<std::size_t>(count) > limits.entries) {
    close();
    return std::nullopt;
  }
  // The sizes the archive declares, all of them within the bound before anything is read.
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
    // Clamping each size to one past the bound keeps the sum from overflowing: with the default 24
    // MiB, an entry declaring 2^60 octets adds 25165825 and the ZIP is refused at once.
    total += static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, limits.total_bytes + 1));
    if (total > limits.total_bytes) {
      close();
      return std::nullopt;
    }
  }
  std::map<std::string, std::string> files;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string_view name(st.name);
    if (!limits.suffix.empty() && !name.ends_with(limits.suffix)) continue;
    zip_file_t* f = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    if (!f) continue;
    std::string content(st.size, '\0');
    // Reads at most the declared size, which keeps the content within the total checked above; an
    // entry that yields less is left out.
    zip_int64_t got = zip_fread(f, content.data(), st.size);
    zip_fclose(f);
    if (got != static_cast<zip_int64_t>(st.size)) continue;
    // The name is copied before close() releases it; of two entries with the same name the first
    // stays.
    files.emplace(st.name, std::move(content));
  }
  close();
  return files;
}

std::optional<AnswerContents> read_answer(const std::string& zip) {
  auto files = zip_files(zip, ZipLimits{});
  if (!files) return std::nullopt;
  AnswerContents out;
  for (const auto& [name, content] : *files) {
    auto doc = XmlDocument::parse(content);
    if (!doc) continue;
    std::string root = doc->root_name();
    if (root == "Invoice" || root == "CreditNote") {
      out.document_root = root;
      out.document_number = doc->root_child_text("ID");
      out.document_date = doc->root_child_text("IssueDate");
      // The seller's VAT or tax registration ("RO12345678", or the CUI alone), else its legal one.
      std::string cif = doc->path_text({"AccountingSupplierParty", "Party", "PartyTaxScheme", "CompanyID"});
      // A missing tax registration, or one that holds no CUI, gives empty digits and leads to the
      // legal entity's identifier. If that fails as well, seller_cif stays empty.
      if (cui_digits(cif).empty()) cif = doc->path_text({"AccountingSupplierParty", "Party", "PartyLegalEntity", "CompanyID"});
      out.seller_cif = cui_digits(cif);
    } else {
      for (auto& r : doc->attributes_of("Error", "errorMessage"))
        if (!r.empty()) out.reasons.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace tarvelin::efactura
