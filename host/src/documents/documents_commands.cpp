// The document commands as the bridge sees them: arguments read in the table's order, then the
// body with the real converter, opener and printer.
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "documents/commands.hpp"
#include "documents/request_decoding.hpp"

namespace tarvelin::bridge {

namespace {

using documents::system_effects;

// Carries a body's outcome over to the bridge: an error text stays the error, and a value becomes
// JSON, so T must be a type that Json can be built from.
template <class T>
[[nodiscard]] CommandResult answer(std::expected<T, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Json(std::move(*r));
}

// For bodies that yield no value. This plain overload wins over the template on an equal match,
// and the template could not serve here because there is no value to dereference.
[[nodiscard]] CommandResult answer(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nullptr;
}

// Reads the text arguments `keys` of `command` in order; the first failure is returned.
template <std::size_t N>
[[nodiscard]] std::expected<std::array<std::string, N>, std::string> texts(
    const Payload& p, std::string_view command, const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto v = read_text(p, command, keys[i]);
    if (!v) return std::unexpected(std::move(v.error()));
    out[i] = std::move(*v);
  }
  return out;
}

// A command taking one `filePath`.
template <class Body>
Command file_command(std::string_view name, Body body) {
  // The lambda copies the view, not the characters, so the name must outlive the command; the
  // callers below pass string literals.
  return {name, Answered::Task, [name, body](const Payload& p, app::App& app) -> CommandResult {
            auto path = read_text(p, name, "filePath");
            if (!path) return std::unexpected(path.error());
            // The body's return type picks the overload of answer, so one helper serves bodies
            // with a value and bodies without.
            return answer(body(app, *path));
          }};
}

}  // namespace

// No entry captures an App: it arrives with each call, as does system_effects(), which is
// evaluated when the command runs and not while this list is built. Several entries write their
// name twice, once to register and once for the argument reader, so a rename must change both.
std::vector<Command> documents_commands() {
  std::vector<Command> commands;
  commands.push_back({"generate_document_pdf", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
                        // Decoding comes first, so a request that cannot be read returns its error
                        // before any conversion starts.
                        auto request = read_record<documents::GenerateDocumentRequest>(p, "generate_document_pdf", "request");
                        if (!request) return std::unexpected(request.error());
                        return answer(documents::generate_document_pdf(app, *request, system_effects()));
                      }});
  commands.push_back({"generate_pdf_from_html", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
                        // The 3 must be spelled out, since N cannot be deduced from a braced list.
                        // Listing fewer keys would still compile and leave an empty key at the
                        // end. Results follow the key order: index 1 is the template name, 2 the
                        // output name.
                        auto a = texts<3>(p, "generate_pdf_from_html", {"htmlContent", "templateFilename", "outputFilename"});
                        if (!a) return std::unexpected(a.error());
                        return answer(documents::generate_pdf_from_html(app, (*a)[0], (*a)[1], (*a)[2], system_effects()));
                      }});
  commands.push_back({"list_template_files", Answered::Task, [](const Payload&, app::App& app) -> CommandResult {
                        return answer(documents::list_template_files(app));
                      }});
  commands.push_back(file_command("delete_document_file", [](app::App& app, const std::string& path) {
    return documents::delete_document_file(app, path);
  }));
  commands.push_back(file_command("print_document", [](app::App& app, const std::string& path) {
    return documents::print_document(app, path, system_effects());
  }));
  commands.push_back(file_command("download_document", [](app::App& app, const std::string& path) {
    return documents::download_document(app, path);
  }));
  commands.push_back({"save_and_open_pdf", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
                        auto a = texts<2>(p, "save_and_open_pdf", {"pdfBase64", "filename"});
                        if (!a) return std::unexpected(a.error());
                        return answer(documents::save_and_open_pdf(app, (*a)[0], (*a)[1], system_effects()));
                      }});
  commands.push_back(file_command("open_document", [](app::App& app, const std::string& path) {
    return documents::open_document(app, path, system_effects());
  }));
  commands.push_back({"save_template_file", Answered::Task, [](const Payload& p, app::App& app) -> CommandResult {
                        // The order of the keys is the order of the body's parameters; all three
                        // are strings, so the compiler would not notice a swap.
                        auto a = texts<3>(p, "save_template_file", {"fileName", "fileData", "templateType"});
                        if (!a) return std::unexpected(a.error());
                        return answer(documents::save_template_file(app, (*a)[0], (*a)[1], (*a)[2]));
                      }});
  return commands;
}

}  // namespace tarvelin::bridge
