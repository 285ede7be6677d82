#pragma once
// A school's e-Factura tokens, kept as the back end keeps its other secrets: one file per school
// in the secrets folder (<secrets>/efactura/<school id>.json, folder 0700, file 0600), never in
// the database, never in a backup, never in a log. Written whole under a private name and renamed
// into place (synced), so an instance reading it never sees half a file.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "efactura/anaf.hpp"

namespace tarvelin::efactura {

class TokenStore {
 public:
  explicit TokenStore(std::filesystem::path secrets_dir) : dir_(std::move(secrets_dir) / "efactura") {}
  [[nodiscard]] std::optional<Tokens> load(const std::string& school_id) const;
  [[nodiscard]] std::expected<void, std::string> save(const std::string& school_id, const Tokens& tokens) const;
  void remove(const std::string& school_id) const;

 private:
  std::filesystem::path file_of(const std::string& school_id) const;
  std::filesystem::path dir_;
};

}  // namespace tarvelin::efactura
