// The builders: a new document with its title and fonts, the drawing, the bytes.
#include "pdf/documents.hpp"
#include "pdf/writer.hpp"

namespace tarvelin::pdf {

namespace {

// The draw function gets the data and the document as its canvas, and only afterwards does save
// turn the document into bytes. A failure to set up the document or its fonts returns its text
// before anything is drawn.
template <class Data, class Draw>
[[nodiscard]] std::expected<std::string, std::string> build(std::string title, const Data& data, Draw draw) {
  auto doc = new_pdf_document_with_fonts(std::move(title));
  if (!doc) return std::unexpected(std::move(doc.error()));
  draw(data, *doc);
  return doc->save();
}

}  // namespace

void draw_centred(Canvas& canvas, std::string_view text, float size, float y, Font font) {
  canvas.draw_text(text, size, estimate_centered_x(text, font, size), y, font);
}

float draw_school_heading(Flow& f, const SchoolInfo& s) {
  // Each call adds the height of its own wrapped lines to dy, and the next one starts that much
  // lower. With a name on two lines, dy becomes 7 and the address moves from 262 to 255.
  float dy = f.centred(s.name, 18, 270, Font::Bold, 7);
  dy += f.centred(s.address + " | Tel: " + s.phone + " | Email: " + s.email, 9, 262 - dy, Font::Regular, 4.5f);
  dy += f.centred("CUI: " + s.cui + " | Reg. Com.: " + s.reg_com, 9, 256 - dy, Font::Regular, 4.5f);
  return dy;
}

float draw_numbered_heading(Flow& f, const SchoolInfo& s, std::string_view title, float title_size, float title_y,
                            const std::string& number, const std::string& date) {
  float dy = draw_school_heading(f, s);
  // The title is drawn as one unwrapped line, so it adds nothing to dy and must be short enough
  // for the page. With title_y 236 and dy 7 it stands at 229 and the number line at 219.
  f.text(title, title_size, estimate_centered_x(title, Font::Bold, title_size), title_y - dy, Font::Bold);
  dy += f.centred("Nr. " + number + " din " + date, 11, title_y - 10 - dy, Font::Regular, 5.5f);
  return dy;
}

std::expected<std::string, std::string> build_receipt_pdf(const ReceiptData& data) {
  return build("Chitanță", data, draw_receipt);
}
std::expected<std::string, std::string> build_contract_pdf(const ContractData& data) {
  return build("Contract de Înscriere", data, draw_contract);
}
std::expected<std::string, std::string> build_certificate_pdf(const CertificateData& data) {
  return build("Adeverință", data, draw_certificate);
}
std::expected<std::string, std::string> build_invoice_pdf(const InvoicePdfData& data) {
  return build("Factură", data, draw_invoice);
}
std::expected<std::string, std::string> build_exam_request_pdf(const ExamRequestData& data) {
  return build("Cerere Examen", data, draw_exam_request);
}
std::expected<std::string, std::string> build_criminal_record_consent_pdf(const CriminalRecordConsentData& data) {
  return build("Formular Consimțământ Cazier Judiciar", data, draw_criminal_record_consent);
}

}  // namespace tarvelin::pdf
