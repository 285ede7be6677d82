/*
 * Declares the plain records the documents are drawn from and announces each to the bridge's
 * decoder. One field list per record serves twice: here it expands into struct members, and in
 * records.cpp into the statements that read them, so a field added to a list appears in both. The
 * lists therefore stay defined after this header, while the helper macros that expand them are
 * undefined once used. Control then runs from RecordTraits<T>::read to a filled struct, which is
 * handed to the drawing code.
 */
#pragma once
// The records from which the built-in documents are drawn, and how the bridge's record decoder
// reads them (object by field name or array in declaration order).
#include "bridge/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvelin::pdf {

// Each record's fields are listed once, in declaration order, in an X-macro of F(type, reading,
// name): the member `type name`, read as `r.reading("name")`. The order is the order of the array
// form, so it must not be rearranged. Sums of money are whole bani (RecordReader::bani reads the
// amount in lei a caller sends, a JSON number or a decimal text).
#define TARVELIN_PDF_STUDENT_INFO_FIELDS(F)                                                       \
  F(std::string, text, first_name) F(std::string, text, last_name)                                \
  F(std::optional<std::string>, optional_text, previous_name)                                     \
  F(std::optional<std::string>, optional_text, father_initial)                                    \
  F(std::optional<std::string>, optional_text, father_name)                                       \
  F(std::optional<std::string>, optional_text, mother_name) F(std::string, text, cnp)             \
  F(std::string, text, id_document_type) F(std::string, text, id_series)                          \
  F(std::string, text, id_number) F(std::string, text, address)                                   \
  F(std::optional<std::string>, optional_text, address_number)                                    \
  F(std::optional<std::string>, optional_text, bloc)                                              \
  F(std::optional<std::string>, optional_text, apartament) F(std::string, text, city)             \
  F(std::string, text, county) F(std::string, text, birth_date) F(std::string, text, birth_place) \
  F(std::optional<std::string>, optional_text, birth_county) F(std::string, text, phone)

// A type or reading given to F must contain no bare comma: the preprocessor would split something
// like std::map<A, B> into two arguments. The angle brackets do not protect it.
#define TARVELIN_PDF_SCHOOL_INFO_FIELDS(F)                                             \
  F(std::string, text, name) F(std::string, text, address) F(std::string, text, phone) \
  F(std::string, text, email) F(std::string, text, cui) F(std::string, text, reg_com)  \
  F(std::optional<std::string>, optional_text, logo_cached_path)                       \
  F(std::optional<std::string>, optional_text, director_signature_cached_path)         \
  F(std::optional<std::string>, optional_text, manager_signature_cached_path)          \
  F(std::optional<std::string>, optional_text, secretary_signature_cached_path)        \
  F(std::optional<std::string>, optional_text, stamp_cached_path)

// The school and the student every document but the receipt starts with.
#define TARVELIN_PDF_PARTIES(F) F(SchoolInfo, record<SchoolInfo>, school) F(StudentInfo, record<StudentInfo>, student)

// The parties expand first, so in the array form the school is element 0, the student element 1
// and the category element 2. The hours are whole numbers.
#define TARVELIN_PDF_CONTRACT_DATA_FIELDS(F)                                                \
  TARVELIN_PDF_PARTIES(F) F(std::string, text, category) F(std::int32_t, i32, theory_hours) \
  F(std::int32_t, i32, practical_hours) F(std::int64_t, bani, total_price)                         \
  F(std::string, text, payment_terms) F(std::string, text, contract_date)                   \
  F(std::optional<std::string>, optional_text, enrollment_number)

// The array form has seven elements: school, student, category, the two hour counts, issue date
// and certificate number.
#define TARVELIN_PDF_CERTIFICATE_DATA_FIELDS(F)                                                       \
  TARVELIN_PDF_PARTIES(F) F(std::string, text, category) F(std::int32_t, i32, theory_hours_completed) \
  F(std::int32_t, i32, practical_hours_completed) F(std::string, text, issue_date)                    \
  F(std::string, text, certificate_number)

// The receipt carries the payer as one ready text instead of a StudentInfo, so the array form has
// the name at element 1 and the amount at element 3. `date` stays text: draw_receipt formats it,
// and a value that is no year-month-day date is printed as it came.
#define TARVELIN_PDF_RECEIPT_DATA_FIELDS(F)                                                        \
  F(SchoolInfo, record<SchoolInfo>, school) F(std::string, text, student_name)                     \
  F(std::string, text, receipt_number) F(std::int64_t, bani, amount) F(std::string, text, payment_method) \
  F(std::string, text, description) F(std::string, text, date)

// `total` is read from the caller like `unit_price`; nothing here multiplies it out from the
// quantity.
#define TARVELIN_PDF_INVOICE_LINE_ITEM_FIELDS(F)                                              \
  F(std::string, text, description) F(std::int32_t, i32, quantity) F(std::int64_t, bani, unit_price) \
  F(std::int64_t, bani, total)

// `list<InvoiceLineItem>` reads the nested items through their own RecordTraits. Subtotal,
// discount and total are separate inputs, and no rule here ties them to each other or to the
// items.
#define TARVELIN_PDF_INVOICE_DATA_FIELDS(F)                                                       \
  TARVELIN_PDF_PARTIES(F) F(std::string, text, invoice_number) F(std::string, text, invoice_date) \
  F(std::vector<InvoiceLineItem>, list<InvoiceLineItem>, line_items) F(std::int64_t, bani, subtotal)     \
  F(std::int64_t, bani, discount) F(std::int64_t, bani, total)                                                  \
  F(std::optional<std::string>, optional_text, payment_schedule)

// `exam_type` and `request_date` are plain texts, not checked against a set of values or a date
// form at this point.
#define TARVELIN_PDF_EXAM_REQUEST_DATA_FIELDS(F)                                         \
  TARVELIN_PDF_PARTIES(F) F(std::string, text, category) F(std::string, text, exam_type) \
  F(std::string, text, request_date)

// This county is a field of its own, apart from the one inside the student's record, and the two
// may differ.
#define TARVELIN_PDF_CRIMINAL_RECORD_CONSENT_DATA_FIELDS(F) TARVELIN_PDF_PARTIES(F) F(std::string, text, county)

// The `{}` matters: it starts numbers at 0 and optionals empty, so a default-built record holds no
// indeterminate values. `reading` is ignored here.
#define TARVELIN_PDF_MEMBER(type, reading, name) type name{};

// `id_document_type` is a code that identity_document turns into a printed name; an empty one
// counts as an identity card. Required texts may still be blank, which the wording helpers allow
// for.
struct StudentInfo {
  TARVELIN_PDF_STUDENT_INFO_FIELDS(TARVELIN_PDF_MEMBER)
};

// This and StudentInfo must be defined before the records below that hold them by value.
struct SchoolInfo {
  TARVELIN_PDF_SCHOOL_INFO_FIELDS(TARVELIN_PDF_MEMBER)
};

struct ContractData {
  TARVELIN_PDF_CONTRACT_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

struct CertificateData {
  TARVELIN_PDF_CERTIFICATE_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

struct ReceiptData {
  TARVELIN_PDF_RECEIPT_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

struct InvoiceLineItem {
  TARVELIN_PDF_INVOICE_LINE_ITEM_FIELDS(TARVELIN_PDF_MEMBER)
};

// The items live in a vector, which may be empty; their order is kept as read.
struct InvoicePdfData {
  TARVELIN_PDF_INVOICE_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

struct ExamRequestData {
  TARVELIN_PDF_EXAM_REQUEST_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

struct CriminalRecordConsentData {
  TARVELIN_PDF_CRIMINAL_RECORD_CONSENT_DATA_FIELDS(TARVELIN_PDF_MEMBER)
};

#undef TARVELIN_PDF_MEMBER

}  // namespace tarvelin::pdf

namespace tarvelin::bridge {

// Declares an explicit specialisation, which has to stand in the namespace of RecordTraits and be
// visible before code asks for it. `read` is only declared; its body comes from the matching
// expansion in records.cpp, so a record added here needs a line there as well or linking fails
// where it is read.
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
