#pragma once
// Filling a built-in template: first the school's images, then the data map's placeholders.
#include <optional>
#include <string>
#include <string_view>

#include "documents/data_map.hpp"

namespace tarvelin::documents {

// The school's five images as Base64 PNG data, each absent when there is no readable copy.
struct SchoolImages {
  std::optional<std::string> logo;
  std::optional<std::string> director_signature;
  std::optional<std::string> manager_signature;
  std::optional<std::string> secretary_signature;
  std::optional<std::string> stamp;
};

// Replaces the five "{{school.*_img}}" placeholders with embedded images, or with the blank of
// each kind (nothing for the logo, an underline for a signature or the stamp).
std::string insert_image_placeholders(std::string_view tmpl, const SchoolImages& images);

// Replaces "{{key}}" and "{key}" of every map key with its value, HTML text inserted as it stands
// (the interface escaped it; see data_map.hpp). One pass over the text: an inserted value is never scanned for placeholders
// again, so data can never inject a placeholder of its own. Unknown keys stay as written.
std::string fill_template(std::string_view html, const DocumentDataMap& map);

// Writes out the repeated blocks "<!--repeat:NAME:MIN-->…<!--/repeat:NAME-->": as many copies as
// the map's "NAME.count" says (a whole number), at least MIN, at most kRepeatLimit. In the k-th
// copy "{{#}}" is k and "{{NAME.#.FIELD}}" is "{{NAME.k.FIELD}}" when the map has that key, else
// nothing, so a row without data prints blank. The markers go; a block without its end, or with
// a name or minimum that cannot be read, stays as written.
inline constexpr int kRepeatLimit = 500;
std::string expand_repeats(std::string_view html, const DocumentDataMap& map);

}  // namespace tarvelin::documents
