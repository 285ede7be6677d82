#pragma once
// The six built-in documents. Each `draw_*` lays its page(s) out on a canvas; each `build_*_pdf`
// draws into a new PDF document and returns the file's bytes, or a failure text.
#include "pdf/canvas.hpp"
#include "pdf/records.hpp"

#include <expected>
#include <string>

namespace tarvelin::pdf {

void draw_receipt(const ReceiptData& data, Canvas& canvas);
void draw_contract(const ContractData& data, Canvas& canvas);
void draw_certificate(const CertificateData& data, Canvas& canvas);
void draw_invoice(const InvoicePdfData& data, Canvas& canvas);
void draw_exam_request(const ExamRequestData& data, Canvas& canvas);
void draw_criminal_record_consent(const CriminalRecordConsentData& data, Canvas& canvas);

[[nodiscard]] std::expected<std::string, std::string> build_receipt_pdf(const ReceiptData& data);
[[nodiscard]] std::expected<std::string, std::string> build_contract_pdf(const ContractData& data);
[[nodiscard]] std::expected<std::string, std::string> build_certificate_pdf(const CertificateData& data);
[[nodiscard]] std::expected<std::string, std::string> build_invoice_pdf(const InvoicePdfData& data);
[[nodiscard]] std::expected<std::string, std::string> build_exam_request_pdf(const ExamRequestData& data);
[[nodiscard]] std::expected<std::string, std::string> build_criminal_record_consent_pdf(
    const CriminalRecordConsentData& data);

// Draws a centred line: at x = estimate_centered_x of the text.
void draw_centred(Canvas& canvas, std::string_view text, float size, float y, Font font);

// The school's name, address and registration numbers centred at the head of the receipt and the
// certificate, wrapped within the margins. Answers how far wrapped lines move the rest down.
float draw_school_heading(Flow& flow, const SchoolInfo& school);

// The head of a numbered school document (the receipt, the certificate): the school's heading, the
// title centred in bold at `title_y` and "Nr. <number> din <date>" 10 mm under it, both moved down
// by the heading's wrapped lines. Answers how far wrapped lines move the rest down.
float draw_numbered_heading(Flow& flow, const SchoolInfo& school, std::string_view title, float title_size,
                            float title_y, const std::string& number, const std::string& date);

}  // namespace tarvelin::pdf
