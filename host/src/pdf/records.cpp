#include "pdf/records.hpp"

namespace tarvelin::bridge {

using namespace pdf;

std::expected<StudentInfo, std::string> RecordTraits<StudentInfo>::read(RecordReader& r) {
  StudentInfo s;
  s.first_name = r.text("first_name");
  s.last_name = r.text("last_name");
  s.previous_name = r.optional_text("previous_name");
  s.father_initial = r.optional_text("father_initial");
  s.father_name = r.optional_text("father_name");
  s.mother_name = r.optional_text("mother_name");
  s.cnp = r.text("cnp");
  s.id_document_type = r.text("id_document_type");
  s.id_series = r.text("id_series");
  s.id_number = r.text("id_number");
  s.address = r.text("address");
  s.address_number = r.optional_text("address_number");
  s.bloc = r.optional_text("bloc");
  s.apartament = r.optional_text("apartament");
  s.city = r.text("city");
  s.county = r.text("county");
  s.birth_date = r.text("birth_date");
  s.birth_place = r.text("birth_place");
  s.birth_county = r.optional_text("birth_county");
  s.phone = r.text("phone");
  return s;
}

std::expected<SchoolInfo, std::string> RecordTraits<SchoolInfo>::read(RecordReader& r) {
  SchoolInfo s;
  s.name = r.text("name");
  s.address = r.text("address");
  s.phone = r.text("phone");
  s.email = r.text("email");
  s.cui = r.text("cui");
  s.reg_com = r.text("reg_com");
  s.logo_cached_path = r.optional_text("logo_cached_path");
  s.director_signature_cached_path = r.optional_text("director_signature_cached_path");
  s.manager_signature_cached_path = r.optional_text("manager_signature_cached_path");
  s.secretary_signature_cached_path = r.optional_text("secretary_signature_cached_path");
  s.stamp_cached_path = r.optional_text("stamp_cached_path");
  return s;
}

std::expected<ContractData, std::string> RecordTraits<ContractData>::read(RecordReader& r) {
  ContractData d;
  d.school = r.record<SchoolInfo>("school");
  d.student = r.record<StudentInfo>("student");
  d.category = r.text("category");
  d.theory_hours = r.i32("theory_hours");
  d.practical_hours = r.i32("practical_hours");
  d.total_price = r.f64("total_price");
  d.payment_terms = r.text("payment_terms");
  d.contract_date = r.text("contract_date");
  d.enrollment_number = r.optional_text("enrollment_number");
  return d;
}

std::expected<CertificateData, std::string> RecordTraits<CertificateData>::read(RecordReader& r) {
  CertificateData d;
  d.school = r.record<SchoolInfo>("school");
  d.student = r.record<StudentInfo>("student");
  d.category = r.text("category");
  d.theory_hours_completed = r.i32("theory_hours_completed");
  d.practical_hours_completed = r.i32("practical_hours_completed");
  d.issue_date = r.text("issue_date");
  d.certificate_number = r.text("certificate_number");
  return d;
}

std::expected<ReceiptData, std::string> RecordTraits<ReceiptData>::read(RecordReader& r) {
  ReceiptData d;
  d.school = r.record<SchoolInfo>("school");
  d.student_name = r.text("student_name");
  d.receipt_number = r.text("receipt_number");
  d.amount = r.f64("amount");
  d.payment_method = r.text("payment_method");
  d.description = r.text("description");
  d.date = r.text("date");
  return d;
}

std::expected<InvoiceLineItem, std::string> RecordTraits<InvoiceLineItem>::read(RecordReader& r) {
  InvoiceLineItem d;
  d.description = r.text("description");
  d.quantity = r.i32("quantity");
  d.unit_price = r.f64("unit_price");
  d.total = r.f64("total");
  return d;
}

std::expected<InvoicePdfData, std::string> RecordTraits<InvoicePdfData>::read(RecordReader& r) {
  InvoicePdfData d;
  d.school = r.record<SchoolInfo>("school");
  d.student = r.record<StudentInfo>("student");
  d.invoice_number = r.text("invoice_number");
  d.invoice_date = r.text("invoice_date");
  d.line_items = r.list<InvoiceLineItem>("line_items");
  d.subtotal = r.f64("subtotal");
  d.discount = r.f64("discount");
  d.total = r.f64("total");
  d.payment_schedule = r.optional_text("payment_schedule");
  return d;
}

std::expected<ExamRequestData, std::string> RecordTraits<ExamRequestData>::read(RecordReader& r) {
  ExamRequestData d;
  d.school = r.record<SchoolInfo>("school");
  d.student = r.record<StudentInfo>("student");
  d.category = r.text("category");
  d.exam_type = r.text("exam_type");
  d.request_date = r.text("request_date");
  return d;
}

std::expected<CriminalRecordConsentData, std::string> RecordTraits<CriminalRecordConsentData>::read(RecordReader& r) {
  CriminalRecordConsentData d;
  d.school = r.record<SchoolInfo>("school");
  d.student = r.record<StudentInfo>("student");
  d.county = r.text("county");
  return d;
}

}  // namespace tarvelin::bridge
