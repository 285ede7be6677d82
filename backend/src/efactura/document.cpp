#include "efactura/document.hpp"

namespace tarvelin::efactura {

std::expected<std::vector<Problem>, BuildError> check_invoice(db::Connection&, std::string_view, std::string_view,
                                                              DocumentKind) {
  return std::unexpected(BuildError{BuildError::Code::database, {}, {"0A000", "not built yet", "", "", ""}});
}

std::expected<Document, BuildError> build_document(db::Connection&, std::string_view, std::string_view, DocumentKind,
                                                   const BuildOptions&) {
  return std::unexpected(BuildError{BuildError::Code::database, {}, {"0A000", "not built yet", "", "", ""}});
}

}  // namespace tarvelin::efactura
