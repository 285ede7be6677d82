#pragma once
// Sample records of the built-in PDF documents, shared by the pdf_* tests and the benchmark.
#include "pdf/records.hpp"

namespace tarvelin::pdf::testing {

inline SchoolInfo sample_school() {
  SchoolInfo s;
  s.name = "Școala de Șoferi Ăvântul Țării";
  s.address = "Str. Mihai Viteazu nr. 12, Brașov";
  s.phone = "0268 123 456";
  s.email = "contact@avantul.ro";
  s.cui = "RO123456";
  s.reg_com = "J08/123/2010";
  return s;
}

inline StudentInfo sample_student() {
  StudentInfo s;
  s.first_name = "Ștefan";
  s.last_name = "Țăranu";
  s.cnp = "1990101123456";
  s.id_document_type = "carte_identitate";
  s.id_series = "BV";
  s.id_number = "123456";
  s.address = "Str. Înălțării nr. 3";
  s.city = "Brașov";
  s.county = "Brașov";
  s.birth_date = "1999-01-01";
  s.birth_place = "Râșnov";
  s.phone = "0722 000 111";
  return s;
}

inline ReceiptData sample_receipt() {
  ReceiptData d;
  d.school = sample_school();
  d.student_name = "Ștefan Țăranu";
  d.receipt_number = "CH-0042";
  d.amount = 1234.56;
  d.payment_method = "Numerar";
  d.description = "Rata a doua pentru cursul de pregătire categoria B, conform planului de plată stabilit la înscriere";
  d.date = "2024-03-05";
  return d;
}

inline ContractData sample_contract() {
  ContractData d;
  d.school = sample_school();
  d.student = sample_student();
  d.category = "B";
  d.theory_hours = 24;
  d.practical_hours = 30;
  d.total_price = 3500.75;
  d.payment_terms = "în trei rate lunare";
  d.contract_date = "2024-09-02";
  d.enrollment_number = "ÎN-17";
  return d;
}

inline CertificateData sample_certificate() {
  CertificateData d;
  d.school = sample_school();
  d.student = sample_student();
  d.category = "B";
  d.theory_hours_completed = 24;
  d.practical_hours_completed = 30;
  d.issue_date = "2025-03-07";
  d.certificate_number = "A-15";
  return d;
}

inline InvoicePdfData sample_invoice() {
  InvoicePdfData d;
  d.school = sample_school();
  d.student = sample_student();
  d.invoice_number = "TV-2025-0007";
  d.invoice_date = "2025-03-07";
  d.line_items = {
      {"Curs teoretic și practic categoria B", 1, 3000, 3000},
      {"Ore suplimentare de conducere în trafic urban, cu instructor autorizat și autoturism școală", 2, 250, 500},
  };
  d.subtotal = 3500;
  d.discount = 12.5;
  d.total = 3487.5;
  d.payment_schedule = "Avans 1000 RON la înscriere; restul în două rate egale, până la 30 aprilie și 31 mai.";
  return d;
}

inline ExamRequestData sample_exam_request() {
  ExamRequestData d;
  d.school = sample_school();
  d.student = sample_student();
  d.category = "B";
  d.exam_type = "theory";
  d.request_date = "2025-03-07";
  return d;
}

inline CriminalRecordConsentData sample_consent() {
  CriminalRecordConsentData d;
  d.school = sample_school();
  d.student = sample_student();
  d.student.father_name = "Ion";
  d.student.mother_name = "Maria";
  d.county = "Argeș";
  return d;
}

}  // namespace tarvelin::pdf::testing
