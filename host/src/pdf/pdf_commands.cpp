// The built-in PDF documents as commands: six that draw and store a document, three that locate,
// open and delete a stored one. Arguments are read in the order each command lists them; a
// document is drawn completely before anything touches the disk.
#include "bridge/args.hpp"
#include "bridge/command.hpp"
#include "pdf/documents.hpp"
#include "pdf/files.hpp"
#include "platform/platform.hpp"

namespace tarvelin::bridge {

namespace {

// Maps a text result to a command's answer: the string moves into a JSON string, and an error text
// passes on unchanged as the command's error.
[[nodiscard]] CommandResult answer(std::expected<std::string, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Json(std::move(*r));
}

// The overload for work that yields no value. Success is answered with a JSON null, so a caller
// tells it from failure by the error alone.
[[nodiscard]] CommandResult answer(std::expected<void, std::string> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return nullptr;
}

// A generate command: `data`, then the text arguments `ids`; `store` gets the drawn bytes and ids.
template <class Record, std::size_t N, class Build, class Store>
Command generate(std::string_view name, std::array<std::string_view, N> ids, Build build, Store store) {
  // The lambda captures by copy, but `name` and `ids` are views, so the characters behind them
  // must outlive the command. The string literals passed in pdf_commands do.
  return {name, Answered::Task, [=](const Payload& p, app::App& app) -> CommandResult {
            // The record is read before the ids, so when both are bad the caller gets the record's
            // error.
            auto data = read_record<Record>(p, name, "data");
            if (!data) return std::unexpected(std::move(data.error()));
            std::array<std::string, N> values;
            // Ids are read in list order and the first that fails ends the command, before any
            // drawing. values[i] belongs to ids[i], which is what the store callbacks index by.
            for (std::size_t i = 0; i < N; ++i) {
              auto v = read_text(p, name, ids[i]);
              if (!v) return std::unexpected(std::move(v.error()));
              values[i] = std::move(*v);
            }
            auto bytes = build(*data);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            // The return type of `store` picks the `answer` overload.
            return answer(store(app, *bytes, values));
          }};
}

// A command whose one argument is `relativePath`. `body` may return a text or nothing on success;
// its result type selects the matching `answer` overload at compile time.
template <class Body>
Command file_command(std::string_view name, Body body) {
  return {name, Answered::Task, [=](const Payload& p, app::App& app) -> CommandResult {
            auto path = read_text(p, name, "relativePath");
            if (!path) return std::unexpected(std::move(path.error()));
            return answer(body(app, *path));
          }};
}

using Ids1 = std::array<std::string, 1>;
using Ids2 = std::array<std::string, 2>;

}  // namespace

// Record is named explicitly and N is deduced from the id array, which is why the arrays are
// spelled V or V2: a bare braced list would give nothing to deduce from. The array's length must
// equal that of the Ids1 or Ids2 its store callback takes, or the code does not compile.
std::vector<Command> pdf_commands() {
  using namespace pdf;
  using V = std::array<std::string_view, 1>;
  using V2 = std::array<std::string_view, 2>;
  std::vector<Command> out;
  out.push_back(file_command("delete_pdf", [](app::App& app, const std::string& path) { return delete_pdf(app, path); }));
  out.push_back(file_command("get_pdf_path", [](app::App& app, const std::string& path) { return get_pdf_path(app, path); }));
  out.push_back(file_command("open_pdf", [](app::App& app, const std::string& path) {
    return open_pdf(app, path, [](std::string_view p) { return platform::open_with_system(p); });
  }));
  out.push_back(generate<ContractData>("generate_contract_pdf", V2{"studentId", "enrollmentId"}, build_contract_pdf,
                                       [](app::App& app, const std::string& bytes, const Ids2& id) {
                                         // With studentId "s1" and enrollmentId "e7", store_pdf
                                         // gets "s1", "contract_", "e7" and the list {"s1", "e7"}.
                                         return store_pdf(app, bytes, id[0], "contract_", id[1], {id[0], id[1]});
                                       }));
  out.push_back(generate<CertificateData>("generate_certificate_pdf", V{"studentId"}, build_certificate_pdf,
                                          [](app::App& app, const std::string& bytes, const Ids1& id) {
                                            // No second id exists here, so std::nullopt stands
                                            // where the contract passes its enrollment id.
                                            return store_pdf(app, bytes, id[0], "certificate_", std::nullopt, {id[0]});
                                          }));
  out.push_back(generate<ReceiptData>("generate_receipt_pdf", V{"paymentId"}, build_receipt_pdf,
                                      [](app::App& app, const std::string& bytes, const Ids1& id) {
                                        // This command takes no student id, so the fixed text
                                        // "receipts" stands in the place where the other documents
                                        // pass one.
                                        return store_pdf(app, bytes, "receipts", "receipt_", id[0], {id[0]});
                                      }));
  out.push_back(generate<InvoicePdfData>("generate_invoice_pdf", V2{"invoiceId", "studentId"}, build_invoice_pdf,
                                         [](app::App& app, const std::string& bytes, const Ids2& id) {
                                           // The arguments are read invoice first but passed on
                                           // student first, so the indexes are swapped: id[1] is
                                           // the student and id[0] the invoice. Reordering the V2
                                           // list means changing these indexes too.
                                           return store_pdf(app, bytes, id[1], "invoice_", id[0], {id[1], id[0]});
                                         }));
  out.push_back(generate<ExamRequestData>("generate_exam_request_pdf", V{"studentId"}, build_exam_request_pdf,
                                          [](app::App& app, const std::string& bytes, const Ids1& id) {
                                            return store_pdf(app, bytes, id[0], "exam_request_", std::nullopt, {id[0]});
                                          }));
  out.push_back(generate<CriminalRecordConsentData>(
      "generate_criminal_record_consent_pdf", V{"studentId"}, build_criminal_record_consent_pdf,
      [](app::App& app, const std::string& bytes, const Ids1& id) {
        return store_pdf(app, bytes, id[0], "criminal_record_consent_", std::nullopt, {id[0]});
      }));
  return out;
}

}  // namespace tarvelin::bridge
