#pragma once
// The records from which the built-in documents are drawn, and how the bridge's record decoder
// reads them (object by field name or array in declaration order).
#include "bridge/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::pdf {

struct StudentInfo {
  std::string first_name;
  std::string last_name;
  std::optional<std::string> previous_name;
  std::optional<std::string> father_initial;
  std::optional<std::string> father_name;
  std::optional<std::string> mother_name;
  std::string cnp;
  std::string id_document_type;
  std::string id_series;
  std::string id_number;
  std::string address;
  std::optional<std::string> address_number;
  std::optional<std::string> bloc;
  std::optional<std::string> apartament;
  std::string city;
  std::string county;
  std::string birth_date;
  std::string birth_place;
  std::optional<std::string> birth_county;
  std::string phone;
};

struct SchoolInfo {
  std::string name;
  std::string address;
  std::string phone;
  std::string email;
  std::string cui;
  std::string reg_com;
  std::optional<std::string> logo_cached_path;
  std::optional<std::string> director_signature_cached_path;
  std::optional<std::string> manager_signature_cached_path;
  std::optional<std::string> secretary_signature_cached_path;
  std::optional<std::string> stamp_cached_path;
};

struct ContractData {
  SchoolInfo school;
  StudentInfo student;
  std::string category;
  std::int32_t theory_hours = 0;
  std::int32_t practical_hours = 0;
  double total_price = 0;
  std::string payment_terms;
  std::string contract_date;
  std::optional<std::string> enrollment_number;
};

struct CertificateData {
  SchoolInfo school;
  StudentInfo student;
  std::string category;
  std::int32_t theory_hours_completed = 0;
  std::int32_t practical_hours_completed = 0;
  std::string issue_date;
  std::string certificate_number;
};

struct ReceiptData {
  SchoolInfo school;
  std::string student_name;
  std::string receipt_number;
  double amount = 0;
  std::string payment_method;
  std::string description;
  std::string date;
};

struct InvoiceLineItem {
  std::string description;
  std::int32_t quantity = 0;
  double unit_price = 0;
  double total = 0;
};

struct InvoicePdfData {
  SchoolInfo school;
  StudentInfo student;
  std::string invoice_number;
  std::string invoice_date;
  std::vector<InvoiceLineItem> line_items;
  double subtotal = 0;
  double discount = 0;
  double total = 0;
  std::optional<std::string> payment_schedule;
};

struct ExamRequestData {
  SchoolInfo school;
  StudentInfo student;
  std::string category;
  std::string exam_type;
  std::string request_date;
};

struct CriminalRecordConsentData {
  SchoolInfo school;
  StudentInfo student;
  std::string county;
};

}  // namespace tarvelin::pdf

namespace tarvelin::bridge {

#define TARVELIN_PDF_RECORD(Type, Name)                                               \
  template <>                                                                         \
  struct RecordTraits<pdf::Type> {                                                    \
    static constexpr std::string_view name = Name;                                    \
    [[nodiscard]] static std::expected<pdf::Type, std::string> read(RecordReader& r); \
  };
TARVELIN_PDF_RECORD(StudentInfo, "StudentInfo")
TARVELIN_PDF_RECORD(SchoolInfo, "SchoolInfo")
TARVELIN_PDF_RECORD(ContractData, "ContractData")
TARVELIN_PDF_RECORD(CertificateData, "CertificateData")
TARVELIN_PDF_RECORD(ReceiptData, "ReceiptData")
TARVELIN_PDF_RECORD(InvoiceLineItem, "InvoiceLineItem")
// Its texts say InvoiceData, as the callers know it.
TARVELIN_PDF_RECORD(InvoicePdfData, "InvoiceData")
TARVELIN_PDF_RECORD(ExamRequestData, "ExamRequestData")
TARVELIN_PDF_RECORD(CriminalRecordConsentData, "CriminalRecordConsentData")
#undef TARVELIN_PDF_RECORD

}  // namespace tarvelin::bridge
