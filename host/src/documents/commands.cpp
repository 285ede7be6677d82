#include "documents/commands.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/text.hpp"
#include "app/app.hpp"
#include "app/log.hpp"
#include "documents/builtin_templates.hpp"
#include "documents/data_map.hpp"
#include "documents/folders.hpp"
#include "documents/template_fill.hpp"
#include "platform/platform.hpp"

namespace tarvelin::documents {

namespace {

// The school's own folder of the image cache (canonical), or none when the request names no
// usable school or the folder does not exist.
std::optional<fs::path> school_image_folder(const app::App& app, const OptText& school_id) {
  if (!school_id || !is_single_name(*school_id)) return std::nullopt;
  auto data = app.data_dir();
  if (!data) return std::nullopt;
  std::error_code ec;
  fs::path folder = fs::canonical(*data / "image_cache" / *school_id, ec);
  if (ec) return std::nullopt;
  return folder;
}

// A cached image is embedded only when its path leads (after links) to a file inside the
// school's own image folder: the page names the path, and it must not be able to put any other
// readable file into a document.
std::optional<std::string> cached_image(const std::optional<fs::path>& folder, const std::optional<std::string>& path) {
  if (!folder || !path) return std::nullopt;
  std::error_code ec;
  const fs::path file = fs::canonical(*path, ec);
  if (ec || !is_under(file, *folder) || !fs::is_regular_file(file, ec)) return std::nullopt;
  auto bytes = platform::read_file(file);
  if (!bytes) return std::nullopt;
  return base64_encode(*bytes);
}

bool has_pdf_extension(const fs::path& path) { return common::lower(path.extension().string()) == ".pdf"; }

}  // namespace

bool is_pdf_file_name(std::string_view name) {
  return is_single_name(name) && has_pdf_extension(fs::path(std::string(name)));
}

bool is_pdf_file(const fs::path& path) {
  if (!is_pdf_file_name(path.filename().string())) return false;
  std::ifstream in(path, std::ios::binary);
  char head[5] = {};
  in.read(head, sizeof head);
  return in.gcount() == 5 && std::string_view(head, 5) == "%PDF-";
}

std::expected<std::string, std::string> generate_document_pdf(const app::App& app, const GenerateDocumentRequest& req,
                                                              const Effects& effects) {
  // The interface's map, HTML text already: nothing here escapes it again (data_map.hpp).
  const auto map = data_map_of(req.dataMap);
  const auto slash = req.templatePath.rfind('/');
  const std::string template_name = slash == std::string::npos ? req.templatePath : req.templatePath.substr(slash + 1);
  auto tmpl = load_builtin_template(template_name);
  if (!tmpl) return std::unexpected(tmpl.error());

  const auto image_folder = school_image_folder(app, req.school.id);
  SchoolImages images{cached_image(image_folder, req.school.logo_cached_path),
                      cached_image(image_folder, req.school.director_signature_cached_path),
                      cached_image(image_folder, req.school.manager_signature_cached_path),
                      cached_image(image_folder, req.school.secretary_signature_cached_path),
                      cached_image(image_folder, req.school.stamp_cached_path)};
  const std::string html = fill_template(expand_repeats(insert_image_placeholders(*tmpl, images), map), map);

  if (req.outputPath.find("..") != std::string::npos) return std::unexpected(std::string("Invalid output path"));
  if (req.outputPath.find('\0') != std::string::npos) return std::unexpected(std::string("Invalid output path"));
  const fs::path relative(req.outputPath);
  if (relative.is_absolute() || relative.has_root_name() || relative.has_root_directory()) {
    return std::unexpected(std::string("Path traversal detected"));
  }
  std::vector<std::string> parts;
  for (const auto& part : relative) {
    if (!part.empty() && part != ".") parts.push_back(part.string());
  }
  if (parts.empty()) return std::unexpected(std::string("Invalid output path"));
  const std::string file_name = parts.back();
  parts.pop_back();
  // The same rule as for every document the host writes: only a PDF name, so that nothing else
  // (a text, a script) is made and later copied into Downloads under the user's own name.
  if (!is_pdf_file_name(file_name)) return std::unexpected(std::string("Invalid output filename"));

  // Every folder on the way is opened without following links, so neither a linked student
  // folder nor a link among the output's folders can lead the write elsewhere.
  auto student_folder = student_documents_dir(app, req.student.id);
  if (!student_folder) return std::unexpected(student_folder.error());
  const fs::path student_path = student_folder->path();
  std::expected<platform::Dir, std::error_code> folder = std::move(*student_folder);
  for (const auto& part : parts) {
    if (folder) folder = folder->child(part);
  }
  if (!folder) {
    if (platform::is_link_refusal(folder.error())) return std::unexpected(std::string("Path traversal detected"));
    return std::unexpected("Failed to create output directory: " + folder.error().message());
  }
  auto converted = convert_html_to_pdf(*effects.converter, html, *folder, file_name, template_name);
  if (!converted) return std::unexpected(converted.error());
  return path_text(student_path / relative);
}

// Every write into Downloads keeps what is there: a file of the user's (or a link) with the
// document's name stays as it was, and the document takes the next free name, "Nume (1).pdf".
// When the written file cannot be shown, the failure says so and, on a line of its own, which
// file was written ("File: " and its path), since that need not be the name asked for.
namespace {
std::string not_opened(const std::string& why, const fs::path& written) {
  return "Failed to open PDF: " + why + "\nFile: " + path_text(written);
}
}  // namespace

std::expected<std::string, std::string> generate_pdf_from_html(const app::App& app, std::string_view html,
                                                               std::string_view template_filename,
                                                               std::string_view output_filename, const Effects& effects) {
  auto downloads = downloads_folder(app);
  if (!downloads) return std::unexpected(downloads.error());
  // Only a PDF is written into Downloads and handed to the opener: any other name (a script, a
  // desktop entry, a page) could be started by it, or replace the user's file of that name.
  if (!is_pdf_file_name(output_filename)) return std::unexpected(std::string("Invalid output filename"));
  auto converted =
      convert_html_to_pdf(*effects.converter, html, *downloads, output_filename, template_filename, Existing::Keep);
  if (!converted) return std::unexpected(converted.error());
  const fs::path output = downloads->path() / *converted;
  if (auto opened = effects.open(output); !opened) return std::unexpected(not_opened(opened.error(), output));
  return path_text(output);
}

std::expected<std::vector<std::string>, std::string> list_template_files(const app::App& app) {
  auto dir = templates_dir(app);
  if (!dir) return std::unexpected(dir.error());
  std::error_code ec;
  fs::directory_iterator it(dir->path(), ec);
  if (ec) return std::unexpected("Failed to read templates directory: " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = it->path().filename().string();
    if (utf8_lossy(name) == name) names.push_back(std::move(name));
  }
  return names;
}

std::expected<void, std::string> delete_document_file(const app::App& app, std::string_view file_path) {
  auto path = guard_file_path(app, file_path);
  if (!path) return std::unexpected(path.error());
  std::error_code ec;
  if (fs::is_directory(*path, ec)) return std::unexpected(std::string("Failed to delete document: Is a directory"));
  if (!fs::remove(*path, ec) || ec) return std::unexpected("Failed to delete document: " + ec.message());
  return {};
}

namespace {

// The guarded PDF document at `file_path` handed to `effect` (opened, printed); `failure` begins
// the message of each refusal and of the effect's failure.
[[nodiscard]] std::expected<void, std::string> hand_over_document(
    const app::App& app, std::string_view file_path,
    const std::function<std::expected<void, std::string>(const fs::path&)>& effect, std::string_view failure) {
  auto path = guard_file_path(app, file_path);
  if (!path) return std::unexpected(path.error());
  if (!is_pdf_file(*path)) return std::unexpected(std::string(failure) + ": not a PDF document");
  if (auto done = effect(*path); !done) return std::unexpected(std::string(failure) + ": " + done.error());
  return {};
}

}  // namespace

std::expected<void, std::string> print_document(const app::App& app, std::string_view file_path, const Effects& effects) {
  return hand_over_document(app, file_path, effects.print, "Failed to print");
}

std::expected<std::string, std::string> download_document(const app::App& app, std::string_view file_path) {
  auto source = guard_file_path(app, file_path);
  if (!source) return std::unexpected(source.error());
  std::error_code ec;
  if (!fs::exists(*source, ec)) return std::unexpected("Source file does not exist: " + std::string(file_path));
  const fs::path name = source->filename();
  if (name.empty()) return std::unexpected(std::string("Could not extract filename from path"));
  auto downloads = downloads_folder(app);
  if (!downloads) return std::unexpected(downloads.error());
  // Only a document is copied: a PDF by name and content, under its own name or the next free
  // one. Read whole, then written under a private name and moved to a free one: a link standing
  // in Downloads is never written through, and a copy of the file onto itself is whole.
  if (!is_pdf_file(*source)) return std::unexpected(std::string("Failed to copy file to Downloads: not a PDF document"));
  auto bytes = platform::read_regular_file(*source);
  if (!bytes) return std::unexpected("Failed to copy file to Downloads: " + bytes.error().message());
  auto written = downloads->create_file_under_free_name(name.string(), *bytes);
  if (!written) return std::unexpected("Failed to copy file to Downloads: " + written.error().message());
  return path_text(downloads->path() / *written);
}

std::expected<std::string, std::string> save_and_open_pdf(const app::App& app, std::string_view pdf_base64,
                                                          std::string_view filename, const Effects& effects) {
  auto bytes = base64_decode(pdf_base64);
  if (!bytes) return std::unexpected("Failed to decode base64: " + bytes.error());
  if (!app.downloads_dir()) return std::unexpected(std::string("Could not find Downloads folder"));
  if (!is_single_name(filename)) return std::unexpected(std::string("Invalid filename"));
  if (!is_pdf_file_name(filename) || !bytes->starts_with("%PDF-")) {
    return std::unexpected(std::string("Failed to write PDF to Downloads: not a PDF document"));
  }
  auto downloads = downloads_folder(app);
  if (!downloads) return std::unexpected(downloads.error());
  auto written = downloads->create_file_under_free_name(filename, *bytes);
  if (!written) return std::unexpected("Failed to write PDF to Downloads: " + written.error().message());
  const fs::path target = downloads->path() / *written;
  if (auto opened = effects.open(target); !opened) return std::unexpected(not_opened(opened.error(), target));
  return path_text(target);
}

std::expected<void, std::string> open_document(const app::App& app, std::string_view file_path, const Effects& effects) {
  return hand_over_document(app, file_path, effects.open, "Failed to open document");
}

std::expected<std::string, std::string> save_template_file(const app::App& app, std::string_view file_name,
                                                           std::string_view file_data, std::string_view template_type) {
  auto dir = templates_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto bytes = base64_decode(file_data);
  if (!bytes) return std::unexpected("Failed to decode file data: " + bytes.error());
  if (!is_single_name(template_type)) return std::unexpected(std::string("Invalid filename"));

  // The extension: after the last full stop of the last component, unless that stop starts it.
  std::string_view last = file_name;
  if (auto sep = last.find_last_of("/\\"); sep != std::string_view::npos) last.remove_prefix(sep + 1);
  std::string extension = "docx";
  if (auto dot = last.rfind('.'); dot != std::string_view::npos && dot != 0) extension = std::string(last.substr(dot + 1));
  const bool plain = !extension.empty() && std::all_of(extension.begin(), extension.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  });
  if (!plain) return std::unexpected(std::string("Invalid filename"));

  std::string uuid = temp_html_name().substr(14, 36);
  const std::string name = std::string(template_type) + "_" + uuid + "." + extension;
  if (auto written = dir->create_file(name, *bytes); !written) {
    return std::unexpected("Failed to save template file: " + written.error().message());
  }
  return name;
}

const Effects& system_effects() {
  static const Effects effects = [] {
    Effects e;
    e.converter = &system_converter();
    e.open = [](const fs::path& path) { return platform::open_with_system(path.string()); };
    e.print = [](const fs::path& path) -> std::expected<void, std::string> {
      auto lp = platform::helper_program("lp");
      if (!lp) return platform::open_with_system(path.string());
      // lp takes the path as one argument (no shell); the spooler's answer is not awaited.
      std::thread([program = lp->string(), file = path.string()] {
        auto printed = platform::run_process({program, file});
        if (!printed)
          log::warn("app_lib::documents", "the file was not handed to the printer: " + printed.error());
        else if (printed->exit_code != 0)
          log::warn("app_lib::documents",
                    "lp refused the file (exit " + std::to_string(printed->exit_code) + "): " + printed->stderr_text);
      }).detach();
      return {};
    };
    return e;
  }();
  return effects;
}

}  // namespace tarvelin::documents
