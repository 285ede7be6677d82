#pragma once
// The templates the host fills itself: nine of the ten (the receipt is filled by the interface).
// Their text comes from the embedded asset table ("/templates/<name>"), which the executable
// hands in at start-up; nothing is read from disk.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarvelin::documents {

inline constexpr std::array<std::string_view, 9> kBuiltinTemplates{
    "acord-prelucrare-date.html", "caiet-cursant.html",          "cerere-inscriere.html",
    "cerere-sef-serviciu.html",   "contract-ore-suplimentare.html", "contract-scolarizare.html",
    "fisa-penalizare-examen.html", "fise-scolarizare.html",       "formular-cazier.html",
};

// Looks an asset up by its key ("/templates/contract-scolarizare.html").
using TemplateSource = std::function<std::optional<std::string>(std::string_view key)>;
void set_template_source(TemplateSource source);

// The template text; "Unknown template: {}" for a name outside the nine.
[[nodiscard]] std::expected<std::string, std::string> load_builtin_template(std::string_view file_name);

}  // namespace tarvelin::documents
