#pragma once
// The document commands' bodies, with their outside effects (the converter, opening a file with
// the system, printing) passed in so tests can replace them. documents_commands.cpp registers
// them with the bridge using the real ones.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/html_to_pdf.hpp"
#include "documents/records.hpp"

namespace tarvelin::app {
class App;
}

namespace tarvelin::documents {

struct Effects {
  const ConverterSetup* converter = nullptr;
  // Opens a file with the desktop's default handler.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> open;
  // Hands a file to the system's print path.
  std::function<std::expected<void, std::string>(const std::filesystem::path&)> print;
};

// The real effects: wkhtmltopdf, GIO, lp.
const Effects& system_effects();

// The one rule for the name of every document the host writes (generate_document_pdf,
// generate_pdf_from_html, save_and_open_pdf) or copies (download_document): one file name
// (is_single_name) ending in ".pdf", in any case.
bool is_pdf_file_name(std::string_view name);

// Whether a file is a PDF: its name passes is_pdf_file_name and it starts with "%PDF-".
//
// The commands that write into Downloads never replace what is there: the document takes the
// next free name ("Contract (1).pdf") and their answer is the path actually written.
bool is_pdf_file(const std::filesystem::path& path);

[[nodiscard]] std::expected<std::string, std::string> generate_document_pdf(const app::App& app,
                                                                            const GenerateDocumentRequest& request,
                                                                            const Effects& effects);
[[nodiscard]] std::expected<std::string, std::string> generate_pdf_from_html(const app::App& app, std::string_view html,
                                                                             std::string_view template_filename,
                                                                             std::string_view output_filename,
                                                                             const Effects& effects);
[[nodiscard]] std::expected<std::vector<std::string>, std::string> list_template_files(const app::App& app);
[[nodiscard]] std::expected<void, std::string> delete_document_file(const app::App& app, std::string_view file_path);
[[nodiscard]] std::expected<void, std::string> print_document(const app::App& app, std::string_view file_path,
                                                              const Effects& effects);
[[nodiscard]] std::expected<std::string, std::string> download_document(const app::App& app,
                                                                        std::string_view file_path);
[[nodiscard]] std::expected<std::string, std::string> save_and_open_pdf(const app::App& app,
                                                                        std::string_view pdf_base64,
                                                                        std::string_view filename,
                                                                        const Effects& effects);
[[nodiscard]] std::expected<void, std::string> open_document(const app::App& app, std::string_view file_path,
                                                             const Effects& effects);
[[nodiscard]] std::expected<std::string, std::string> save_template_file(const app::App& app,
                                                                         std::string_view file_name,
                                                                         std::string_view file_data,
                                                                         std::string_view template_type);

}  // namespace tarvelin::documents
