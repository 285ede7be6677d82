/*
 * Generates the RecordTraits readers that turn a caller's data into the document records, by
 * expanding the field lists of records.hpp once more, this time into reading statements. The lists
 * spell record types without a namespace, so the using-directive for pdf must come before the
 * expansions.
 */
#include "pdf/records.hpp"

namespace tarvelin::bridge {

using namespace pdf;

// `type` goes unused here. F(std::string, text, cnp) becomes `out.cnp = r.text("cnp");`, a
// statement of its own, so the fields are read strictly in list order.
#define TARVELIN_PDF_READ(type, reading, name) out.name = r.reading(#name);
#define TARVELIN_PDF_READER(Type, FIELDS)                                      \
  std::expected<Type, std::string> RecordTraits<Type>::read(RecordReader& r) { \
    Type out;                                                                  \
    FIELDS(TARVELIN_PDF_READ)                                                  \
    return out;                                                                \
  }

TARVELIN_PDF_READER(StudentInfo, TARVELIN_PDF_STUDENT_INFO_FIELDS)
TARVELIN_PDF_READER(SchoolInfo, TARVELIN_PDF_SCHOOL_INFO_FIELDS)
TARVELIN_PDF_READER(ContractData, TARVELIN_PDF_CONTRACT_DATA_FIELDS)
TARVELIN_PDF_READER(CertificateData, TARVELIN_PDF_CERTIFICATE_DATA_FIELDS)
TARVELIN_PDF_READER(ReceiptData, TARVELIN_PDF_RECEIPT_DATA_FIELDS)
TARVELIN_PDF_READER(InvoiceLineItem, TARVELIN_PDF_INVOICE_LINE_ITEM_FIELDS)
TARVELIN_PDF_READER(InvoicePdfData, TARVELIN_PDF_INVOICE_DATA_FIELDS)
TARVELIN_PDF_READER(ExamRequestData, TARVELIN_PDF_EXAM_REQUEST_DATA_FIELDS)
TARVELIN_PDF_READER(CriminalRecordConsentData, TARVELIN_PDF_CRIMINAL_RECORD_CONSENT_DATA_FIELDS)

#undef TARVELIN_PDF_READER
#undef TARVELIN_PDF_READ

}  // namespace tarvelin::bridge
