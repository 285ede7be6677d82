/*
 * Ties the document records to the bridge's generic decoder: each specialization gives a record's
 * name and a read that builds the struct from a RecordReader. The reader is passed by reference,
 * so nested records are taken from the same one as the request around them. Include this header
 * wherever one of these types is decoded, since a specialization must be declared before its first
 * use.
 */
#pragma once
// How the bridge's record decoder reads the document request and its records.
#include "bridge/record.hpp"
#include "documents/records.hpp"

namespace tarvelin::bridge {

template <>
struct RecordTraits<documents::StudentData> {
  static constexpr std::string_view name = "StudentData";
  [[nodiscard]] static std::expected<documents::StudentData, std::string> read(RecordReader& r);
};
template <>
struct RecordTraits<documents::SchoolData> {
  static constexpr std::string_view name = "SchoolData";
  [[nodiscard]] static std::expected<documents::SchoolData, std::string> read(RecordReader& r);
};
template <>
struct RecordTraits<documents::InvoiceData> {
  static constexpr std::string_view name = "InvoiceData";
  [[nodiscard]] static std::expected<documents::InvoiceData, std::string> read(RecordReader& r);
};
template <>
struct RecordTraits<documents::InstructorData> {
  static constexpr std::string_view name = "InstructorData";
  [[nodiscard]] static std::expected<documents::InstructorData, std::string> read(RecordReader& r);
};
template <>
struct RecordTraits<documents::ProfessorData> {
  static constexpr std::string_view name = "ProfessorData";
  [[nodiscard]] static std::expected<documents::ProfessorData, std::string> read(RecordReader& r);
};
// Serves both the vehicle and the trailer of a request.
template <>
struct RecordTraits<documents::VehicleData> {
  static constexpr std::string_view name = "VehicleData";
  [[nodiscard]] static std::expected<documents::VehicleData, std::string> read(RecordReader& r);
};
// The outermost record: its read asks the reader for the other records, so it relies on their
// specializations above.
template <>
struct RecordTraits<documents::GenerateDocumentRequest> {
  static constexpr std::string_view name = "GenerateDocumentRequest";
  [[nodiscard]] static std::expected<documents::GenerateDocumentRequest, std::string> read(RecordReader& r);
};

}  // namespace tarvelin::bridge
