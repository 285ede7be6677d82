#include "documents/template_fill.hpp"

namespace tarvelin::documents {

namespace {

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

std::string image_element(const std::string& base64, std::string_view style) {
  return "<img src=\"data:image/png;base64," + base64 + "\" style=\"" + std::string(style) + "\" />";
}

constexpr std::string_view signature_line =
    "<span style=\"display:inline-block; width:180px; border-bottom:1px solid #000; margin-top:10px;\">&nbsp;</span>";
constexpr std::string_view stamp_line =
    "<span style=\"display:inline-block; width:80px; border-bottom:1px solid #000; margin-top:10px;\">&nbsp;</span>";

// A key may hold no blanks and no braces.
bool plausible_key(std::string_view key) {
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
  const Row rows[] = {
      {"{{school.logo_img}}", &images.logo, "", "display:block; margin:0 auto 8px auto; max-height:72px;"},
      {"{{school.director_signature_img}}", &images.director_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.manager_signature_img}}", &images.manager_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.secretary_signature_img}}", &images.secretary_signature, signature_line, "display:block; max-height:120px;"},
      {"{{school.stamp_img}}", &images.stamp, stamp_line, "display:block; max-height:108px;"},
  };
  std::string text(tmpl);
  for (const auto& row : rows) {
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
            out += it->second.markup ? it->second.value : html_escape(it->second.value);
            pos = close + 2;
            continue;
          }
        }
      }
    }
    auto close = html.find('}', open + 1);
    if (close != std::string_view::npos) {
      auto key = html.substr(open + 1, close - open - 1);
      if (plausible_key(key)) {
        if (auto it = map.entries.find(std::string(key)); it != map.entries.end()) {
          out += it->second.markup ? it->second.value : html_escape(it->second.value);
          pos = close + 1;
          continue;
        }
      }
    }
    out += '{';
    pos = open + 1;
  }
  if (pos < html.size()) out.append(html.substr(pos));
  return out;
}

}  // namespace tarvelin::documents
