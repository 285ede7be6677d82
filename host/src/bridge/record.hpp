#pragma once
// The one decoder of the records that commands take as arguments (document requests, the
// built-in PDF records, ...). A record is accepted as a JSON object keyed by its field names or as
// a JSON array holding its fields in declaration order, and refused with these texts:
//
//   "missing field `first_name`"
//   "invalid length 19, expected struct StudentInfo with 20 elements"
//   "invalid length 21, expected fewer elements in array"
//   "invalid type: integer `123`, expected a string"
//   "invalid value: integer `3000000000`, expected i32"
//
// A record type describes itself once:
//
//   template <> struct RecordTraits<StudentInfo> {
//     static constexpr std::string_view name = "StudentInfo";   // texts say "struct StudentInfo"
//     static std::expected<StudentInfo, std::string> read(RecordReader& r) {
//       StudentInfo s;
//       s.first_name = r.text("first_name");
//       s.last_name = r.text("last_name");
//       s.previous_name = r.optional_text("previous_name");
//       ...
//       return s;
//     }
//   };
//
// Rules for `read`: call the reader once per field, in declaration order, unconditionally (the
// calls define the field list, the array order and the element count; a call after a fault still
// has to happen and just yields a default value). Whatever `read` returns is discarded when the
// reader has seen a fault. `read` may itself return a failure for a record-specific check.
//
// Which fault is reported:
// - object form: of the faulty values, the one whose key sorts first (byte order of the keys);
//   without one, the first required field (declaration order) that is absent. Keys the record
//   does not define are ignored whatever their value. Matching is exact and case-sensitive.
// - array form: the first faulty element; then a too-short array (the length reported is the
//   index of the first field with no element, so fields declared ArrayEnd::MayOmit at the end of
//   a short array become none), then a too-long one. Surplus elements are not looked at.
// Nested records, optional records and list elements are decoded by the same rules, each value by
// its own JSON kind; the nested fault's own text is reported unchanged.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::bridge {

template <class R>
struct RecordTraits;  // specialised by every record type (see above)

// What a refused JSON value is called in failure texts: "null", "boolean `true`", "integer `5`",
// "floating point `40.0`", "string \"abc\"", "sequence", "map".
std::string describe_json(const nlohmann::json& value);

// "invalid type: {what was found}, expected {expected}"
std::string invalid_type(const nlohmann::json& found, std::string_view expected);

// Whether a field that is missing at the end of a too-short array makes the array fail
// (Required, the usual case) or is left empty (MayOmit).
enum class ArrayEnd { Required, MayOmit };

class RecordReader {
 public:
  // `value` must be an object or an array; `name` is the record's name ("StudentInfo").
  RecordReader(const nlohmann::json& value, std::string_view name);

  std::string text(std::string_view field);
  std::optional<std::string> optional_text(std::string_view field, ArrayEnd end = ArrayEnd::Required);
  std::int32_t i32(std::string_view field);
  std::optional<std::int32_t> optional_i32(std::string_view field, ArrayEnd end = ArrayEnd::Required);
  double f64(std::string_view field);
  std::optional<double> optional_f64(std::string_view field, ArrayEnd end = ArrayEnd::Required);
  bool boolean(std::string_view field);
  // A sum of money in lei, as a JSON number (2850.5) or a decimal text ("2850.50", "2.850,50"),
  // in whole bani, more decimals rounded half away from zero (common/money.hpp).
  std::int64_t bani(std::string_view field);
  // A JSON object whose values are all strings ("a map").
  std::map<std::string, std::string> text_map(std::string_view field);

  template <class R>
  R record(std::string_view field);
  template <class R>
  std::optional<R> optional_record(std::string_view field, ArrayEnd end = ArrayEnd::Required);
  template <class R>
  std::vector<R> list(std::string_view field);

  // The failure text once every field has been read, or nothing when the record decoded.
  std::optional<std::string> finish() const;

  // Low-level access for field kinds not listed above: `next` returns the field's value, or
  // nullptr when it is absent (null is returned as a value); `fail` records the value's fault.
  const nlohmann::json* next(std::string_view field, bool required, ArrayEnd end = ArrayEnd::Required);
  void fail(std::string_view field, std::string message);

 private:
  const nlohmann::json& value_;
  std::string_view name_;
  std::size_t count_ = 0;  // fields declared so far
  bool faulted_ = false;
  std::string fault_key_;
  std::string fault_;
  std::optional<std::string> missing_;    // object form: first absent required field
  std::optional<std::size_t> short_at_;   // array form: first field without an element
};

// Decodes `value` as the record R (object or array form); anything else is refused with
// "invalid type: {}, expected struct {name}".
template <class R>
[[nodiscard]] std::expected<R, std::string> decode_record(const nlohmann::json& value) {
  const std::string expected = std::string("struct ") + std::string(RecordTraits<R>::name);
  if (!value.is_object() && !value.is_array()) return std::unexpected(invalid_type(value, expected));
  RecordReader reader(value, RecordTraits<R>::name);
  std::expected<R, std::string> out = RecordTraits<R>::read(reader);
  if (auto fault = reader.finish()) return std::unexpected(std::move(*fault));
  return out;
}

template <class R>
R RecordReader::record(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return R{};
  auto decoded = decode_record<R>(*v);
  if (!decoded) {
    fail(field, std::move(decoded.error()));
    return R{};
  }
  return std::move(*decoded);
}

template <class R>
std::optional<R> RecordReader::optional_record(std::string_view field, ArrayEnd end) {
  const nlohmann::json* v = next(field, false, end);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto decoded = decode_record<R>(*v);
  if (!decoded) {
    fail(field, std::move(decoded.error()));
    return std::nullopt;
  }
  return std::move(*decoded);
}

template <class R>
std::vector<R> RecordReader::list(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return {};
  if (!v->is_array()) {
    fail(field, invalid_type(*v, "a sequence"));
    return {};
  }
  std::vector<R> out;
  out.reserve(v->size());
  for (const auto& element : *v) {
    auto decoded = decode_record<R>(element);
    if (!decoded) {
      fail(field, std::move(decoded.error()));
      return {};
    }
    out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace tarvelin::bridge
