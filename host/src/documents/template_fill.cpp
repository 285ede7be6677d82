/*
 * Turns a template into a filled page by text replacement alone, without parsing the HTML. Images
 * replace their own fixed placeholders, repeated blocks are written out as numbered placeholders,
 * and the data map's values then replace whatever keys it knows. Expansion has to come before
 * filling, because the copies it writes still hold placeholders such as "{{NAME.2.FIELD}}".
 * Inserting images before filling also keeps a data value that happens to contain an image
 * placeholder from being replaced.
 */
#include "documents/template_fill.hpp"
#include "documents/data_map.hpp"

#include <algorithm>

namespace tarvelin::documents {

namespace {

// Searches the old text while building a new one, so an inserted replacement is never searched
// again. `what` must not be empty: an empty match would not move pos forward and the loop would
// not end.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    auto hit = text.find(what, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos).append(with);
    pos = hit + what.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// Nothing is escaped: the Base64 alphabet has no quotes, and a style passed here must not contain
// a double quote either.
std::string image_element(const std::string& base64, std::string_view style) {
  return "<img src=\"data:image/png;base64," + base64 + "\" style=\"" + std::string(style) + "\" />";
}

constexpr std::string_view signature_line =
    "<span style=\"display:inline-block; width:180px; border-bottom:1px solid #000; margin-top:10px;\">&nbsp;</span>";
constexpr std::string_view stamp_line =
    "<span style=\"display:inline-block; width:80px; border-bottom:1px solid #000; margin-top:10px;\">&nbsp;</span>";

// A key may hold no blanks and no braces.
bool plausible_key(std::string_view key) {
  // Blanks and braces rule out most style sheet text early. A compact rule such as "{color:red}"
  // still passes, and stays as written because the map has no such key.
  if (key.empty()) return false;
  for (char c : key) {
    if (c == '{' || c == '}' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

}  // namespace

std::string insert_image_placeholders(std::string_view tmpl, const SchoolImages& images) {
  struct Row {
    std::string_view placeholder;
    const std::optional<std::string>* image;
    std::string_view absent;
    std::string_view style;
  };
  // The rows point into `images` rather than copying the large Base64 texts. An absent image falls
  // back to the row's blank.
  const Row rows[] = {
      {"{{school.logo_img}}", &images.logo, "", "display:block; margin:0 auto 8px auto; max-height:72px;"},
      {"{{school.director_signature_img}}", &images.director_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.manager_signature_img}}", &images.manager_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.secretary_signature_img}}", &images.secretary_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.stamp_img}}", &images.stamp, stamp_line, "display:block; max-height:108px;"},
  };
  std::string text(tmpl);
  for (const auto& row : rows) {
    // A later row also searches the images already inserted; Base64 has no braces, so it cannot
    // match there. Both branches give a std::string, which lives until the call returns.
    replace_all(text, row.placeholder, *row.image ? image_element(**row.image, row.style) : std::string(row.absent));
  }
  return text;
}

std::string fill_template(std::string_view html, const DocumentDataMap& map) {
  std::string out;
  out.reserve(html.size() + html.size() / 4);
  std::size_t pos = 0;
  while (pos < html.size()) {
    auto open = html.find('{', pos);
    if (open == std::string_view::npos) break;
    out.append(html.substr(pos, open - pos));
    // Double-brace form first, so "{{key}}" yields the value alone.
    if (open + 1 < html.size() && html[open + 1] == '{') {
      auto close = html.find("}}", open + 2);
      if (close != std::string_view::npos) {
        auto key = html.substr(open + 2, close - open - 2);
        if (plausible_key(key)) {
          if (auto it = map.entries.find(std::string(key)); it != map.entries.end()) {
            out += it->second;  // HTML text already (see data_map.hpp)
            pos = close + 2;
            continue;
          }
        }
      }
    }
    // Reached by a single brace, and by a double one whose key is implausible or unknown. For an
    // unknown "{{x}}" the key here is "{x", which plausible_key refuses.
    auto close = html.find('}', open + 1);
    if (close != std::string_view::npos) {
      auto key = html.substr(open + 1, close - open - 1);
      if (plausible_key(key)) {
        if (auto it = map.entries.find(std::string(key)); it != map.entries.end()) {
          out += it->second;
          pos = close + 1;
          continue;
        }
      }
    }
    // Only one brace is given up, so the next one gets its own try: "{{{x}}}" with a known x
    // becomes "{", the value, "}".
    out += '{';
    pos = open + 1;
  }
  if (pos < html.size()) out.append(html.substr(pos));
  return out;
}

namespace {

// One copy of a block's body: "{{#}}" and "{{NAME.#.FIELD}}" written for copy k.
std::string block_copy(std::string_view body, std::string_view name, int k, const DocumentDataMap& map) {
  const std::string index = std::to_string(k);
  const std::string field_prefix = "{{" + std::string(name) + ".#.";
  std::string out;
  std::size_t pos = 0;
  while (pos < body.size()) {
    auto open = body.find("{{", pos);
    if (open == std::string_view::npos) break;
    out.append(body.substr(pos, open - pos));
    if (body.substr(open, 5) == "{{#}}") {
      out += index;
      pos = open + 5;
      continue;
    }
    // substr shortens itself near the end of the body, so a cut-off placeholder compares unequal
    // instead of reading past the end.
    if (body.substr(open, field_prefix.size()) == field_prefix) {
      auto close = body.find("}}", open + field_prefix.size());
      auto field = close == std::string_view::npos ? std::string_view() : body.substr(open + field_prefix.size(), close - open - field_prefix.size());
      if (close != std::string_view::npos && is_placeholder_key(field)) {
        const std::string key = std::string(name) + "." + index + "." + std::string(field);
        // Writes the numbered placeholder, not its value. A value put in here would be scanned by
        // fill_template and could then act as a placeholder.
        if (map.get(key)) out += "{{" + key + "}}";
        pos = close + 2;
        continue;
      }
    }
    // Other placeholders are copied as they stand, for fill_template to resolve.
    out += "{{";
    pos = open + 2;
  }
  if (pos < body.size()) out.append(body.substr(pos));
  return out;
}

}  // namespace

std::string expand_repeats(std::string_view html, const DocumentDataMap& map) {
  constexpr std::string_view start_mark = "<!--repeat:";
  std::string out;
  std::size_t pos = 0;
  while (true) {
    auto start = html.find(start_mark, pos);
    if (start == std::string_view::npos) break;
    auto head_end = html.find("-->", start);
    if (head_end == std::string_view::npos) break;
    auto head = html.substr(start + start_mark.size(), head_end - start - start_mark.size());
    // Splits at the last colon: "<!--repeat:rows:3-->" gives the name "rows" and the minimum "3".
    auto colon = head.rfind(':');
    const std::string_view name = colon == std::string_view::npos ? std::string_view() : head.substr(0, colon);
    const std::string_view min_text = colon == std::string_view::npos ? std::string_view() : head.substr(colon + 1);
    const std::string end_mark = "<!--/repeat:" + std::string(name) + "-->";
    // The first matching end marker closes the block. Copies are not searched for further blocks,
    // so repeat markers inside a body are not expanded.
    auto body_end = is_placeholder_key(name) ? html.find(end_mark, head_end + 3) : std::string_view::npos;
    // At most three digits, so std::stoi below can neither throw nor overflow.
    bool min_ok = !min_text.empty() && min_text.size() <= 3;
    for (char c : min_text) min_ok = min_ok && c >= '0' && c <= '9';
    if (body_end == std::string_view::npos || !min_ok) {
      // Passes over the opening marker alone, so blocks further on are still expanded.
      out.append(html.substr(pos, head_end + 3 - pos));
      pos = head_end + 3;
      continue;
    }
    out.append(html.substr(pos, start - pos));
    int count = std::stoi(std::string(min_text));
    // With a minimum of 3, a count of "12" gives 12 copies, while "2", "12a" or an empty text
    // gives 3.
    if (const std::string* wanted = map.get(std::string(name) + ".count")) {
      int n = 0;
      bool digits = !wanted->empty() && wanted->size() <= 4;
      for (char c : *wanted) {
        digits = digits && c >= '0' && c <= '9';
        if (digits) n = n * 10 + (c - '0');
      }
      if (digits) count = std::max(count, n);
    }
    // The limit binds the template's minimum as well as the map's count: "999" in either gives 500
    // copies.
    count = std::min(count, kRepeatLimit);
    const auto body = html.substr(head_end + 3, body_end - head_end - 3);
    // Copies count from 1, so the map's keys must too. A count of 0 drops the block with its
    // markers.
    for (int k = 1; k <= count; ++k) out += block_copy(body, name, k, map);
    pos = body_end + end_mark.size();
  }
  // Also copies the rest unchanged when an opening marker has no "-->".
  out.append(html.substr(pos));
  return out;
}

}  // namespace tarvelin::documents
