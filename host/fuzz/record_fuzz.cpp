// Coverage-guided fuzzing of how the host reads a call's arguments: the page's JSON text becomes
// a payload (bounded in depth), every record type the commands take is decoded from it in both
// its forms, and a decoded document request is filled into a template as generate_document_pdf
// does. Built only by scripts/fuzz.
//
// Input: the JSON text of one call's arguments, e.g. {"data": {...}} or {"request": {...}}.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/args.hpp"
#include "bridge/payload.hpp"
#include "bridge/record.hpp"
#include "documents/data_map.hpp"
#include "documents/request_decoding.hpp"
#include "documents/template_fill.hpp"
#include "pdf/records.hpp"

using namespace tarvelin;

namespace {

// Each record decoded from the "data" argument (as the built-in PDF commands read it) and from
// the whole payload; a failure must come with a text.
template <class R>
void decode_everywhere(const bridge::Payload& payload) {
  auto read = bridge::read_record<R>(payload, "fuzz_command", "data");
  if (!read && read.error().empty()) std::abort();
  if (const auto* value = payload.json()) {
    auto whole = bridge::decode_record<R>(*value);
    if (!whole && whole.error().empty()) std::abort();
  }
}


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bridge::Payload payload =
      bridge::payload_from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!payload.refusal.empty()) return 0;  // answered as an argument fault, never decoded

  decode_everywhere<pdf::StudentInfo>(payload);
  decode_everywhere<pdf::SchoolInfo>(payload);
  decode_everywhere<pdf::ContractData>(payload);
  decode_everywhere<pdf::CertificateData>(payload);
  decode_everywhere<pdf::ReceiptData>(payload);
  decode_everywhere<pdf::InvoiceLineItem>(payload);
  decode_everywhere<pdf::InvoicePdfData>(payload);
  decode_everywhere<pdf::ExamRequestData>(payload);
  decode_everywhere<pdf::CriminalRecordConsentData>(payload);
  decode_everywhere<documents::StudentData>(payload);
  decode_everywhere<documents::SchoolData>(payload);
  decode_everywhere<documents::InvoiceData>(payload);
  decode_everywhere<documents::InstructorData>(payload);
  decode_everywhere<documents::ProfessorData>(payload);
  decode_everywhere<documents::VehicleData>(payload);

  auto request = bridge::read_record<documents::GenerateDocumentRequest>(payload, "generate_document_pdf", "request");
  if (!request) {
    if (request.error().empty()) std::abort();
    return 0;
  }
  const auto& r = *request;
  const auto map = documents::data_map_of(r.dataMap);
  // A template naming every key the map holds, in both placeholder forms, and some that it lacks.
  std::string tmpl = "<html><head></head><body>{{school.logo_img}}{{school.stamp_img}}{{unknown.key}}{{ {{}} }";
  for (const auto& [key, entry] : map.entries) tmpl += "<p>{{" + key + "}} {" + key + "}</p>";
  tmpl += "</body></html>";
  (void)documents::fill_template(documents::insert_image_placeholders(tmpl, {}), map);
  return 0;
}
