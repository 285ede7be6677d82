#pragma once
// The records of a document request (`generate_document_pdf`'s `request` argument). Plain data:
// decoding takes the texts unchanged and validates nothing; what the document prints is the
// request's data map, which the interface builds from the same records.
//
// Each record's fields are listed once, in declaration order, in an X-macro: the order is the
// order of the array form and of "missing field" reports, so it must not be rearranged.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace tarvelin::documents {

using OptText = std::optional<std::string>;

// X(name) for optional text fields; R(name) for required text fields.
#define TARVELIN_STUDENT_DATA_FIELDS(R, X)                                                             \
  R(id) R(first_name) R(last_name) X(previous_name) X(father_initial) X(father_name) X(mother_name)    \
  X(citizenship) X(cnp) X(birth_date) X(birth_place) X(birth_county) X(birth_country) X(gender)        \
  X(email) X(phone) X(address) X(address_number) X(city) X(county) X(postal_code) X(id_document_type)  \
  X(id_series) X(id_number) X(id_issued_by) X(id_issue_date) X(id_expiry_date)                         \
  X(emergency_contact_name) X(emergency_contact_phone) X(emergency_contact_relationship)               \
  X(enrollment_date) X(enrollment_number) X(completion_date) X(status) X(category) X(category_code)    \
  X(arr_registry) X(series) X(group) X(medical_certificate_number) X(medical_certificate_date)         \
  X(medical_certificate_expiry) X(medical_facility)

#define TARVELIN_SCHOOL_DATA_FIELDS(R, X)                                                              \
  R(name) X(cui) X(reg_com) X(authorization_number) R(address) R(city) R(county) R(phone) R(email)     \
  X(director_name) X(manager_name) X(secretary_name) X(logo_url) X(director_signature_url)             \
  X(manager_signature_url) X(secretary_signature_url) X(school_stamp_url) X(logo_cached_path)         \
  X(director_signature_cached_path) X(manager_signature_cached_path)                                   \
  X(secretary_signature_cached_path) X(stamp_cached_path)

#define TARVELIN_INSTRUCTOR_DATA_FIELDS(R, X) X(name) X(license) X(license_date)
#define TARVELIN_PROFESSOR_DATA_FIELDS(R, X) \
  X(name) X(certificate_series) X(certificate_number) X(certificate_issue_date) X(certificate_expiry)
#define TARVELIN_VEHICLE_DATA_FIELDS(R, X) X(registration_number)

#define TARVELIN_REQUIRED_MEMBER(n) std::string n;
#define TARVELIN_OPTIONAL_MEMBER(n) OptText n;

struct StudentData {
  TARVELIN_STUDENT_DATA_FIELDS(TARVELIN_REQUIRED_MEMBER, TARVELIN_OPTIONAL_MEMBER)
  // The price and the practical hours of the document's training service (the supplementary-hours
  // contract prints them); after the listed fields, and a short array may end before them.
  OptText category_price;
  OptText category_practical_hours;
};

struct SchoolData {
  TARVELIN_SCHOOL_DATA_FIELDS(TARVELIN_REQUIRED_MEMBER, TARVELIN_OPTIONAL_MEMBER)
  // The school's id: its cached images are taken only from its own folder of the image cache.
  // After the listed fields, and a short array may end before it.
  OptText id;
};

struct InvoiceData {
  OptText number;
  OptText date;
  OptText total;
  OptText base_price;
  OptText discount;
  std::optional<std::int32_t> installments_count;
};

struct InstructorData {
  TARVELIN_INSTRUCTOR_DATA_FIELDS(TARVELIN_REQUIRED_MEMBER, TARVELIN_OPTIONAL_MEMBER)
};

struct ProfessorData {
  TARVELIN_PROFESSOR_DATA_FIELDS(TARVELIN_REQUIRED_MEMBER, TARVELIN_OPTIONAL_MEMBER)
};

struct VehicleData {
  TARVELIN_VEHICLE_DATA_FIELDS(TARVELIN_REQUIRED_MEMBER, TARVELIN_OPTIONAL_MEMBER)
};

struct GenerateDocumentRequest {
  std::string templatePath;
  std::string outputPath;
  StudentData student;
  SchoolData school;
  std::optional<InvoiceData> invoice;
  std::optional<InstructorData> instructor;
  std::optional<ProfessorData> professor;
  std::optional<VehicleData> vehicle;
  std::optional<VehicleData> trailer;
  std::map<std::string, std::string> fieldMappings;
  // The document's data map as the interface built it (fieldMappings included): key -> HTML
  // text, inserted as it stands (documents/data_map.hpp). Of the records above the host reads
  // only the student's id (the folder) and the school's id and cached images.
  std::map<std::string, std::string> dataMap;
};

#undef TARVELIN_REQUIRED_MEMBER
#undef TARVELIN_OPTIONAL_MEMBER

}  // namespace tarvelin::documents
