/*
 * Decodes a JSON value into typed record fields, taking members by name from an object or elements
 * by position from an array. Each typed reader fetches its value through next(), checks the type
 * and, on a mismatch, notes a fault with fail() and returns a placeholder. Reading therefore goes
 * on after a fault, and finish() picks the one failure text to report. Call the readers in the
 * record's field order and finish() after the last of them; until it returns nothing, the values
 * read are not to be relied on.
 */
#include "bridge/record.hpp"

#include "common/money.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

namespace tarvelin::bridge {
namespace {

std::string hex(unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%x", value);
  return buf;
}

// A text between double quotes with the escapes used in failure texts: \" \\ \n \r \t \0 and
// \u{..} for the other control characters (C0, DEL, C1).
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      // `continue` here goes on with the outer loop, so an escaped character skips the code below
      // the switch.
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += "\\u{" + hex(c) + "}";
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += "\\u{" + hex(static_cast<unsigned char>(text[i + 1])) + "}";
      ++i;
    } else {
      // Other bytes pass unchanged, which keeps multi-byte UTF-8 characters whole.
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Shortest decimal form that reads back to the same double, never in exponent notation, with
// ".0" after a whole number (40.0, 0.1, 1000000000000000000000.0).
std::string float_text(double value) {
  if (value != value) return "NaN";
  if (value == std::numeric_limits<double>::infinity()) return "inf";
  if (value == -std::numeric_limits<double>::infinity()) return "-inf";
  // Fixed notation of a double can need more than 300 characters, either as digits of a huge value
  // or as zeros after the point of a tiny one.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc{} ? std::string(buf, end) : std::to_string(value);
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// Expects an integer value; the caller has to rule out floats first, as get() would silently cut
// off their fraction.
bool integer_in_i32(const nlohmann::json& v, std::int64_t& out) {
  // Unsigned values are compared as unsigned: converted to int64 first, 18446744073709551615 would
  // turn into -1 and pass the range check.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    out = static_cast<std::int64_t>(u);
    return true;
  }
  const auto s = v.get<std::int64_t>();
  if (s < std::numeric_limits<std::int32_t>::min() || s > std::numeric_limits<std::int32_t>::max()) return false;
  out = s;
  return true;
}

// Decodes a 32-bit integer; the failure text otherwise.
[[nodiscard]] std::expected<std::int32_t, std::string> as_i32(const nlohmann::json& v) {
  if (v.is_number_integer()) {  // signed or unsigned integers, not floats
    std::int64_t n = 0;
    // The right type but out of range gives "invalid value", as for 2147483648; a wrong type gives
    // "invalid type" below, and that includes a float such as 3.0.
    if (!integer_in_i32(v, n)) return std::unexpected("invalid value: " + describe_json(v) + ", expected i32");
    return static_cast<std::int32_t>(n);
  }
  return std::unexpected(invalid_type(v, "i32"));
}

}  // namespace

std::string describe_json(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float: return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    case nlohmann::json::value_t::binary: return "byte array";
    case nlohmann::json::value_t::discarded: break;
  }
  return "unit value";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return "invalid type: " + describe_json(found) + ", expected " + std::string(expected);
}

RecordReader::RecordReader(const nlohmann::json& value, std::string_view name) : value_(value), name_(name) {}

// Fetches the value of the next field, or nullptr when there is none. `required` matters only for
// objects and `end` only for arrays; a null member is returned like any other value, so each
// reader decides what null means.
const nlohmann::json* RecordReader::next(std::string_view field, bool required, ArrayEnd end) {
  // Counts every field, found or not: the count is the position in an array and, in finish(), the
  // number of elements expected.
  const std::size_t index = count_++;
  if (value_.is_array()) {
    if (index < value_.size()) return &value_[index];
    // Only the first gap is kept. With three fields that must all be present and an array of one
    // element, the second read sets this to 1, and finish() reports length 1 against 3 elements.
    if (!short_at_ && end == ArrayEnd::Required) short_at_ = index;
    return nullptr;
  }
  const auto it = value_.find(std::string(field));
  if (it != value_.end()) return &*it;
  // The first missing field in reading order is the one reported, unlike faults, which go by key
  // order.
  if (required && !missing_) missing_ = std::string(field);
  return nullptr;
}

// Keeps one fault out of several. If an object's "name" is read and found faulty before "age", the
// fault of "age" still replaces it; in an array the earlier one would stay.
void RecordReader::fail(std::string_view field, std::string message) {
  if (value_.is_array()) {
    // Elements are read in order, and decoding would stop at the first fault.
    if (faulted_) return;
  } else if (faulted_ && std::string_view(fault_key_).compare(field) <= 0) {
    // Members are taken in byte order of their keys: the smallest faulty key wins.
    return;
  }
  faulted_ = true;
  fault_key_ = std::string(field);
  fault_ = std::move(message);
}

std::optional<std::string> RecordReader::finish() const {
  if (value_.is_array()) {
    // A fault in an element past the first missing one cannot happen: such elements do not exist.
    if (faulted_) return fault_;
    if (short_at_) {
      return "invalid length " + std::to_string(*short_at_) + ", expected struct " + std::string(name_) + " with " +
             std::to_string(count_) + (count_ == 1 ? " element" : " elements");
    }
    // Needs the final count: called before the last field is read, this would take valid elements
    // for surplus ones.
    if (value_.size() > count_) {
      return "invalid length " + std::to_string(value_.size()) + ", expected fewer elements in array";
    }
    return std::nullopt;
  }
  // In an object a wrong type outranks a missing field, whichever was noticed first. Members that
  // no reader asked for are not reported.
  if (faulted_) return fault_;
  if (missing_) return "missing field `" + *missing_ + "`";
  return std::nullopt;
}

// An empty result can be a real empty text, an absent field or a fault; finish() tells them apart.
// Null counts as a wrong type here.
std::string RecordReader::text(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return {};
  if (!v->is_string()) {
    fail(field, invalid_type(*v, "a string"));
    return {};
  }
  return v->get<std::string>();
}

std::optional<std::string> RecordReader::optional_text(std::string_view field, ArrayEnd end) {
  const nlohmann::json* v = next(field, false, end);
  // Absent and null both mean "no value" without a fault; only a value of another type is one.
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_string()) {
    fail(field, invalid_type(*v, "a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::int32_t RecordReader::i32(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return 0;
  auto n = as_i32(*v);
  if (!n) {
    fail(field, std::move(n.error()));
    return 0;
  }
  return *n;
}

std::optional<std::int32_t> RecordReader::optional_i32(std::string_view field, ArrayEnd end) {
  const nlohmann::json* v = next(field, false, end);
  if (v == nullptr || v->is_null()) return std::nullopt;
  auto n = as_i32(*v);
  if (!n) {
    fail(field, std::move(n.error()));
    return std::nullopt;
  }
  return *n;
}

double RecordReader::f64(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return 0.0;
  // Integers are accepted as well, so 40 reads as 40.0.
  if (!v->is_number()) {
    fail(field, invalid_type(*v, "f64"));
    return 0.0;
  }
  return v->get<double>();
}

std::optional<double> RecordReader::optional_f64(std::string_view field, ArrayEnd end) {
  const nlohmann::json* v = next(field, false, end);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (!v->is_number()) {
    fail(field, invalid_type(*v, "f64"));
    return std::nullopt;
  }
  return v->get<double>();
}

// Reads an amount given in lei and returns it in bani, a hundred to the leu: the integer 12 gives
// 1200. Numbers and texts are accepted; anything else, null included, is a wrong type.
std::int64_t RecordReader::bani(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return 0;
  std::optional<std::int64_t> bani;
  // Must come before the is_number_integer() test, which is true for unsigned values too.
  if (v->is_number_unsigned()) {
    const std::uint64_t lei = v->get<std::uint64_t>();
    // Dividing the limit instead of multiplying the amount keeps the test itself from overflowing:
    // up to 92233720368547758 lei still fit.
    if (lei <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 100)) bani = static_cast<std::int64_t>(lei) * 100;
  } else if (v->is_number_integer()) {
    std::int64_t lei = v->get<std::int64_t>(), b = 0;
    if (!__builtin_mul_overflow(lei, 100, &b)) bani = b;
  } else if (v->is_number_float()) {
    bani = common::money::bani_from_number(v->get<double>());
  } else if (v->is_string()) {
    bani = common::money::parse_bani(v->get_ref<const std::string&>());
  } else {
    fail(field, invalid_type(*v, "an amount in lei"));
    return 0;
  }
  // Reached with a number or text that gave no amount, for instance an integer too large once
  // multiplied by 100.
  if (!bani) {
    fail(field, "invalid value: " + describe_json(*v) + ", expected an amount in lei");
    return 0;
  }
  return *bani;
}

bool RecordReader::boolean(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return false;
  // No conversion takes place: 0, 1 and "true" are faults.
  if (!v->is_boolean()) {
    fail(field, invalid_type(*v, "a boolean"));
    return false;
  }
  return v->get<bool>();
}

std::map<std::string, std::string> RecordReader::text_map(std::string_view field) {
  const nlohmann::json* v = next(field, true);
  if (v == nullptr) return {};
  if (!v->is_object()) {
    fail(field, invalid_type(*v, "a map"));
    return {};
  }
  std::map<std::string, std::string> out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (!it.value().is_string()) {
      // One value that is not text refuses the whole map. The fault is filed under the map's own
      // field, not the inner key, so that fail() compares names of the same level.
      fail(field, invalid_type(it.value(), "a string"));
      return {};
    }
    out.emplace(it.key(), it.value().get<std::string>());
  }
  return out;
}

}  // namespace tarvelin::bridge
