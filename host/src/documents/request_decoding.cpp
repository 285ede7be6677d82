/*
 * Copies a document request out of a RecordReader into the plain structs, one field per call. Most
 * text fields come from the same X-macro lists that declare the struct members, so reading follows
 * the declaration order the array form depends on. The request's own read reaches the nested
 * records through the same reader. No read here tests a field or returns an error itself.
 */
#include "documents/request_decoding.hpp"

namespace tarvelin::bridge {

using namespace documents;

// Member and key text come from one token, so R(id) becomes out.id = r.text("id"). The place of
// expansion must have a local named out and a reader named r.
#define TARVELIN_READ_REQUIRED(n) out.n = r.text(#n);
#define TARVELIN_READ_OPTIONAL(n) out.n = r.optional_text(#n);

std::expected<StudentData, std::string> RecordTraits<StudentData>::read(RecordReader& r) {
  StudentData out;
  // The listed fields are read first because the array form goes by position: only its tail can be
  // left out, and that is where the two extra fields stand.
  TARVELIN_STUDENT_DATA_FIELDS(TARVELIN_READ_REQUIRED, TARVELIN_READ_OPTIONAL)
  out.category_price = r.optional_text("category_price", bridge::ArrayEnd::MayOmit);
  out.category_practical_hours = r.optional_text("category_practical_hours", bridge::ArrayEnd::MayOmit);
  return out;
}

std::expected<SchoolData, std::string> RecordTraits<SchoolData>::read(RecordReader& r) {
  SchoolData out;
  TARVELIN_SCHOOL_DATA_FIELDS(TARVELIN_READ_REQUIRED, TARVELIN_READ_OPTIONAL)
  out.id = r.optional_text("id", bridge::ArrayEnd::MayOmit);
  return out;
}

// Written out by hand because the field lists know only text, while installments_count is a 32-bit
// integer. The calls must be kept in InvoiceData's declaration order.
std::expected<InvoiceData, std::string> RecordTraits<InvoiceData>::read(RecordReader& r) {
  InvoiceData out;
  out.number = r.optional_text("number");
  out.date = r.optional_text("date");
  out.total = r.optional_text("total");
  out.base_price = r.optional_text("base_price");
  out.discount = r.optional_text("discount");
  out.installments_count = r.optional_i32("installments_count");
  return out;
}

// A record that is its listed fields and nothing more.
#define TARVELIN_READ_LISTED(Type, FIELDS)                                      \
  std::expected<Type, std::string> RecordTraits<Type>::read(RecordReader& r) { \
    Type out;                                                                  \
    FIELDS(TARVELIN_READ_REQUIRED, TARVELIN_READ_OPTIONAL)                     \
    return out;                                                                \
  }

// These lists use X alone, so none of their fields is required.
TARVELIN_READ_LISTED(InstructorData, TARVELIN_INSTRUCTOR_DATA_FIELDS)
TARVELIN_READ_LISTED(ProfessorData, TARVELIN_PROFESSOR_DATA_FIELDS)
TARVELIN_READ_LISTED(VehicleData, TARVELIN_VEHICLE_DATA_FIELDS)

std::expected<GenerateDocumentRequest, std::string> RecordTraits<GenerateDocumentRequest>::read(RecordReader& r) {
  GenerateDocumentRequest out;
  out.templatePath = r.text("templatePath");
  out.outputPath = r.text("outputPath");
  out.student = r.record<StudentData>("student");
  out.school = r.record<SchoolData>("school");
  out.invoice = r.optional_record<InvoiceData>("invoice");
  out.instructor = r.optional_record<InstructorData>("instructor");
  out.professor = r.optional_record<ProfessorData>("professor");
  // A short array may end before the vehicle and the trailer.
  out.vehicle = r.optional_record<VehicleData>("vehicle", ArrayEnd::MayOmit);
  out.trailer = r.optional_record<VehicleData>("trailer", ArrayEnd::MayOmit);
  // Held in a local so that begin() and end() belong to one container; calling text_map for each
  // would read the field twice.
  auto mappings = r.text_map("fieldMappings");
  out.fieldMappings = std::map<std::string, std::string>(mappings.begin(), mappings.end());
  out.dataMap = r.text_map("dataMap");
  return out;
}

#undef TARVELIN_READ_LISTED
#undef TARVELIN_READ_REQUIRED
#undef TARVELIN_READ_OPTIONAL

}  // namespace tarvelin::bridge
