#pragma once
// Reading the national system's answers: a small libxml2 reader (no network, no entities, no DTD)
// and the files of an answer's ZIP (libzip).
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::efactura {

class XmlDocument {
 public:
  static std::optional<XmlDocument> parse(std::string_view text);
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  std::string root_name() const;  // the root element's local name
  std::string root_attribute(std::string_view name) const;
  // The values of `attribute` on every element of that local name, in document order.
  std::vector<std::string> attributes_of(std::string_view element, std::string_view attribute) const;
  // The text of the first child element of the root with that local name ("ID", "IssueDate").
  std::string root_child_text(std::string_view element) const;
  // The text of the first element reached from the root through these local names, in order
  // ({"AccountingSupplierParty", "Party", "PartyName", "Name"}).
  std::string path_text(std::initializer_list<std::string_view> path) const;

 private:
  explicit XmlDocument(void* doc) : doc_(doc) {}
  void* doc_ = nullptr;
};

// How much of an answer's ZIP is read: a ZIP of more entries, or whose entries hold more in all,
// is not read at all. Only the entries whose name ends with `suffix` are taken out of it.
struct ZipLimits {
  std::size_t zip_bytes = 12u << 20;
  std::size_t entries = 16;
  std::size_t total_bytes = 24u << 20;
  std::string_view suffix = ".xml";
};

// The files of a ZIP by name; nothing when it is not a readable ZIP or passes the limits.
std::optional<std::map<std::string, std::string>> zip_files(const std::string& zip, const ZipLimits& limits);

// What one answer's ZIP says: the reasons of an error file (Error errorMessage="…"), and the
// number, date, kind and seller of the document it holds (when it holds the document itself).
struct AnswerContents {
  std::vector<std::string> reasons;
  std::string document_number;
  std::string document_date;
  std::string document_root;  // "Invoice" or "CreditNote"
  std::string seller_cif;     // the seller's CUI as the document gives it, digits only
};
std::optional<AnswerContents> read_answer(const std::string& zip);

}  // namespace tarvelin::efactura
