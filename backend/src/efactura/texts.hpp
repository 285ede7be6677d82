#pragma once
// Small text helpers of the e-Factura documents: the format counts characters (not octets) and
// keeps every text within a length; the counties are written as their ISO 3166-2:RO codes.
#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace tarvelin::efactura {

std::string trim(std::string_view s);
std::string upper_ascii(std::string_view s);
// Only the ASCII letters and digits of a text (an IBAN typed with blanks or dashes).
std::string digits_and_letters(std::string_view s);
// Characters (UTF-8 code points) of a text.
std::size_t utf8_length(std::string_view s);
// The text split after at most `most` characters, between words where a blank allows it,
// never inside a character.
std::pair<std::string, std::string> split_at_word(std::string_view s, std::size_t most);
// The text within `most` characters: cut between words and ended with "…" when longer.
std::string cut_text(std::string_view s, std::size_t most);
// A name compared as a person types it: lower case, without Romanian diacritics, dashes and runs
// of blanks as one blank ("Bistrița-Năsăud" → "bistrita nasaud").
std::string fold_name(std::string_view s);
// The text as an XML 1.0 document may carry it: without the characters XML 1.0 does not allow
// (the control characters but tab, line feed and carriage return; U+FFFE, U+FFFF; surrogates)
// nor octets that are not UTF-8. Such a character between two words leaves one blank
// ("Str. Lungă\vnr. 3" → "Str. Lungă nr. 3").
std::string xml_text(std::string_view s);
// A file name made of the letters, digits and dashes of a text ("INV/7" → "INV_7").
std::string file_name_of(std::string_view s);

// A CUI as the national system takes it: digits only, without "RO" ("RO 12345678" → "12345678");
// empty when it is not one.
[[nodiscard]] std::string cui_digits(std::string_view cui);

// The 41 counties and București with their ISO 3166-2:RO codes.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 42> kCounties{{
    {"Alba", "RO-AB"},          {"Arad", "RO-AR"},         {"Argeș", "RO-AG"},      {"Bacău", "RO-BC"},
    {"Bihor", "RO-BH"},         {"Bistrița-Năsăud", "RO-BN"}, {"Botoșani", "RO-BT"}, {"Brăila", "RO-BR"},
    {"Brașov", "RO-BV"},        {"București", "RO-B"},     {"Buzău", "RO-BZ"},      {"Călărași", "RO-CL"},
    {"Caraș-Severin", "RO-CS"}, {"Cluj", "RO-CJ"},         {"Constanța", "RO-CT"},  {"Covasna", "RO-CV"},
    {"Dâmbovița", "RO-DB"},     {"Dolj", "RO-DJ"},         {"Galați", "RO-GL"},     {"Giurgiu", "RO-GR"},
    {"Gorj", "RO-GJ"},          {"Harghita", "RO-HR"},     {"Hunedoara", "RO-HD"},  {"Ialomița", "RO-IL"},
    {"Iași", "RO-IS"},          {"Ilfov", "RO-IF"},        {"Maramureș", "RO-MM"},  {"Mehedinți", "RO-MH"},
    {"Mureș", "RO-MS"},         {"Neamț", "RO-NT"},        {"Olt", "RO-OT"},        {"Prahova", "RO-PH"},
    {"Sălaj", "RO-SJ"},         {"Satu Mare", "RO-SM"},    {"Sibiu", "RO-SB"},      {"Suceava", "RO-SV"},
    {"Teleorman", "RO-TR"},     {"Timiș", "RO-TM"},        {"Tulcea", "RO-TL"},     {"Vâlcea", "RO-VL"},
    {"Vaslui", "RO-VS"},        {"Vrancea", "RO-VN"},
}};

}  // namespace tarvelin::efactura
