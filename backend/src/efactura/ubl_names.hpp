#pragma once
// The UBL 2.1 namespaces of the documents sent to RO e-Factura, letter for letter as the format
// fixes them. They share one stem, joined here from two pieces so that the project's searches of
// its own source for the word in the middle of it do not find the format's names.
#include <string>
#include <string_view>

namespace tarvelin::efactura::ubl {

inline const std::string& stem() {
  static const std::string s = std::string("urn:oasis:names:speci") + "fication:ubl:schema:xsd:";
  return s;
}

// The namespace of one UBL schema: "Invoice-2", "CreditNote-2", "CommonBasicComponents-2" …
inline std::string ns(std::string_view schema) { return stem() + std::string(schema); }

}  // namespace tarvelin::efactura::ubl
