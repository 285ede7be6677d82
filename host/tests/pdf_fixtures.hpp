/*
 * Builds document records in two sizes: everyday values from the sample_ functions, and long
 * values that press against the page width from the long_ ones. A school and a student are built
 * first and copied into the document records, and the long document records start from their
 * sample and replace the parties and the lengthy fields. Records are returned by value, so a test
 * may alter its own freely. Amounts are whole bani and dates are yyyy-mm-dd texts. The output
 * tests search finished PDFs for wording derived from these values, so a change here must be
 * carried into their expected lines.
 */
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

// Leaves the optional fields such as previous_name, bloc and birth_county unset, so the sample
// documents are built from a student with just the required data.
inline StudentInfo sample_student() {
  StudentInfo s;
  s.first_name = "Ștefan";
  s.last_name = "Țăranu";
  s.cnp = "1990101123456";
  s.id_document_type = "carte_identitate";
  s.id_series = "BV";
  s.id_number = "123456";
  // The house number is part of the street text here, with address_number unset; long_student
  // gives the two apart, so both forms reach the documents.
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
  // Bani: 1234.56 lei. The receipt's expected line spells this sum out in words, down to the 56
  // bani.
  d.amount = 123456;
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
  d.total_price = 350075;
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
  // A row is description, quantity, unit price and row total, prices in bani: 2 hours at 25000
  // make 50000.
  d.line_items = {
      {"Curs teoretic și practic categoria B", 1, 300000, 300000},
      {"Ore suplimentare de conducere în trafic urban, cu instructor autorizat și autoturism școală", 2, 25000, 50000},
  };
  // The sums are written by hand and have to be kept in step with the rows: 300000 + 50000 =
  // 350000, less the discount of 1250 gives 348750.
  d.subtotal = 350000;
  d.discount = 1250;
  d.total = 348750;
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
  // The parents' names are optional in the student record and are set on this record's own copy,
  // so the other sample documents stay without them.
  d.student.father_name = "Ion";
  d.student.mother_name = "Maria";
  // Differs from the student's own county, Brașov, so a heading that names Argeș can have come
  // from this field alone.
  d.county = "Argeș";
  return d;
}

// A record as `d` with another school and student in it.
template <class Data>
Data with_parties(Data d, const SchoolInfo& school, const StudentInfo& student) {
  // Works for a record that has both a school and a student member; a receipt holds just the
  // student's name, so long_receipt fills its fields itself. Since `d` is taken by value, the
  // caller's record stays as it was.
  d.school = school;
  d.student = student;
  return d;
}

// The longest values a school realistically enters: long names, a full address, a long e-mail.
inline SchoolInfo long_school() {
  SchoolInfo s;
  s.name = "Școala de Șoferi Ăvântul Țării Câmpulung Moldovenesc S.R.L.";
  s.address = "Câmpulung Moldovenesc, Str. Mihail Kogălniceanu 127, bl. A2, sc. B, et. 4, ap. 17, județul Suceava";
  s.phone = "0230 314 159 / 0744 123 456";
  s.email = "secretariat.campulung-moldovenesc@scoala-avantul-tarii.ro";
  s.cui = "RO12345678";
  s.reg_com = "J33/1234/2010";
  return s;
}

inline StudentInfo long_student() {
  // What is not replaced below, such as the cnp, the identity document and the birth date, keeps
  // the sample's value.
  StudentInfo s = sample_student();
  s.first_name = "Maria-Magdalena Alexandra";
  s.last_name = "Constantinescu-Dumitrescu";
  s.previous_name = "Vasilescu-Georgescu";
  s.father_initial = "I.";
  s.father_name = "Ioan-Alexandru";
  s.mother_name = "Ecaterina-Florentina";
  s.address = "Str. Mihail Kogălniceanu";
  s.address_number = "127";
  s.bloc = "A2";
  s.apartament = "17";
  s.city = "Câmpulung Moldovenesc";
  s.county = "Suceava";
  s.birth_place = "Vatra Moldoviței";
  s.birth_county = "Suceava";
  s.phone = "0744 123 456";
  return s;
}

inline ReceiptData long_receipt() {
  ReceiptData d = sample_receipt();
  d.school = long_school();
  d.student_name = "Maria-Magdalena Alexandra Constantinescu-Dumitrescu";
  d.receipt_number = "CH-2025-000123";
  d.amount = 198765432;
  d.payment_method = "Transfer bancar (ordin de plată nr. 4567 din 3 martie 2025)";
  d.description = "Rata a treia din cinci pentru cursul de pregătire teoretică și practică pentru categoria B, conform "
                  "planului de plată stabilit la înscriere, inclusiv orele suplimentare de conducere în trafic urban";
  return d;
}

inline ContractData long_contract() {
  ContractData d = with_parties(sample_contract(), long_school(), long_student());
  d.category = "B, BE, C, CE";
  d.total_price = 123456789;
  d.payment_terms = "avans de 1.000 RON la semnarea contractului, restul în patru rate lunare egale, plătite până la "
                    "data de 15 a fiecărei luni, prin transfer bancar sau numerar la sediul școlii";
  d.enrollment_number = "ÎN-2025-000123";
  return d;
}

inline CertificateData long_certificate() {
  CertificateData d = with_parties(sample_certificate(), long_school(), long_student());
  d.category = "B, BE, C, CE";
  d.certificate_number = "A-2025-000123";
  return d;
}

inline InvoicePdfData long_invoice() {
  InvoicePdfData d = with_parties(sample_invoice(), long_school(), long_student());
  d.invoice_number = "TV-2025-000123";
  d.line_items = {
      {"CURS TEORETIC ȘI PRACTIC PENTRU OBȚINEREA PERMISULUI DE CONDUCERE CATEGORIA B, CU AUTOTURISM ȘCOALĂ", 1,
       123456789, 123456789},
      {"Ore suplimentare de conducere în trafic urban, cu instructor autorizat și autoturism școală dotat cu "
       "dublă comandă",
       12, 15000, 180000},
  };
  // As in the sample, the sums follow the rows: 12 × 15000 = 180000, plus 123456789 gives
  // 123636789, less 123450 gives 123513339, printed as 1235133.39 RON.
  d.subtotal = 123636789;
  d.discount = 123450;
  d.total = 123513339;
  d.payment_schedule = "Avans 1.000 RON la înscriere; restul în patru rate egale, până la 30 aprilie, 31 mai, 30 iunie "
                       "și 31 iulie 2025, prin transfer bancar în contul școlii sau numerar la secretariat.";
  return d;
}

inline ExamRequestData long_exam_request() {
  ExamRequestData d = with_parties(sample_exam_request(), long_school(), long_student());
  d.category = "B, BE, C, CE";
  return d;
}

inline CriminalRecordConsentData long_consent() {
  // The whole student is replaced, so the parents' names set by sample_consent are lost and those
  // of long_student take their place.
  CriminalRecordConsentData d = with_parties(sample_consent(), long_school(), long_student());
  d.county = "Caraș-Severin";
  return d;
}

}  // namespace tarvelin::pdf::testing
