/*
 * Checks a template's name against the fixed list, then asks a replaceable lookup function for its
 * text. Until set_template_source has been called, every load fails with the unknown-template
 * message.
 */
#include "documents/builtin_templates.hpp"

#include <algorithm>
#include <mutex>

namespace tarvelin::documents {

namespace {
std::mutex source_mutex;
TemplateSource current_source;
}  // namespace

void set_template_source(TemplateSource source) {
  std::lock_guard lock(source_mutex);
  current_source = std::move(source);
}

std::expected<std::string, std::string> load_builtin_template(std::string_view file_name) {
  auto unknown = [&] { return std::unexpected("Unknown template: " + std::string(file_name)); };
  if (std::find(kBuiltinTemplates.begin(), kBuiltinTemplates.end(), file_name) == kBuiltinTemplates.end()) {
    return unknown();
  }
  TemplateSource source;
  {
    // The lookup is copied under the lock but called outside it, so it cannot hold up
    // set_template_source.
    std::lock_guard lock(source_mutex);
    source = current_source;
  }
  if (!source) return unknown();
  auto text = source("/templates/" + std::string(file_name));
  if (!text) return unknown();
  return std::move(*text);
}

}  // namespace tarvelin::documents
