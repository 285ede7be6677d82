// Decoding the built-in documents' records: the texts of the faults callers see.
#include <gtest/gtest.h>

#include "bridge/args.hpp"
#include "pdf/records.hpp"

namespace tarvelin::pdf {
namespace {

using nlohmann::json;
using bridge::decode_record;

// A student with all 20 fields present, the eight optional ones included; the cases remove or
// replace members of a copy.
json student_object() {
  return json{{"first_name", "Ana"},   {"last_name", "Pop"},        {"previous_name", "Ionescu"},
              {"father_initial", "I"}, {"father_name", "Ion"},      {"mother_name", "Maria"},
              {"cnp", "2990101123456"}, {"id_document_type", "carte_identitate"},
              {"id_series", "BV"},     {"id_number", "123456"},     {"address", "Str. Lungă"},
              {"address_number", "3"}, {"bloc", "A"},               {"apartament", "7"},
              {"city", "Brașov"},      {"county", "Brașov"},        {"birth_date", "1999-01-01"},
              {"birth_place", "Râșnov"}, {"birth_county", "Brașov"}, {"phone", "0722"}};
}

// The same student as a positional array. The names are listed in the record's field order because
// a json object keeps its keys sorted, so walking the object would give the values in the wrong
// places. The indexes used below rely on this order: 2 is previous_name, 6 is cnp and 19 is phone.
json student_array() {
  json a = json::array();
  for (const char* k : {"first_name", "last_name", "previous_name", "father_initial", "father_name", "mother_name",
                        "cnp", "id_document_type", "id_series", "id_number", "address", "address_number", "bloc",
                        "apartament", "city", "county", "birth_date", "birth_place", "birth_county", "phone"}) {
    a.push_back(student_object()[k]);
  }
  return a;
}

json school_object() {
  return json{{"name", "Școala"}, {"address", "Str. 1"}, {"phone", "0268"},
              {"email", "a@b.ro"}, {"cui", "RO1"},       {"reg_com", "J08/1/2000"}};
}

// Gives the fault's text, or "decoded" on success, so accepted and refused values can stand in one
// table.
template <class R>
std::string fault(const json& value) {
  auto r = decode_record<R>(value);
  return r ? std::string("decoded") : r.error();
}

TEST(PdfRecords, StudentInfoObjectArrayAndOptionalFields) {
  auto full = decode_record<StudentInfo>(student_object());
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(full->birth_county, "Brașov");

  // Leaves the 12 required fields; the eight removed here must come back as empty optionals and
  // not as faults.
  json only_required = student_object();
  for (const char* k : {"previous_name", "father_initial", "father_name", "mother_name", "address_number", "bloc",
                        "apartament", "birth_county"}) {
    only_required.erase(k);
  }
  auto lean = decode_record<StudentInfo>(only_required);
  ASSERT_TRUE(lean);
  EXPECT_FALSE(lean->previous_name);
  EXPECT_FALSE(lean->birth_county);

  // An empty text is still a value and is kept as one, while null counts the same as an absent
  // key.
  json empty_optional = student_object();
  empty_optional["bloc"] = "";
  empty_optional["apartament"] = nullptr;
  auto e = decode_record<StudentInfo>(empty_optional);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->bloc, std::optional<std::string>(""));
  EXPECT_FALSE(e->apartament);

  // phone is the last of the 20 elements, so a shift anywhere before it would show here.
  auto arr = decode_record<StudentInfo>(student_array());
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->phone, "0722");
}

TEST(PdfRecords, FaultTexts) {
  json s = student_object();
  // Replaces or adds one member in a fresh copy, so cases do not affect each other. A member set
  // to null is still present, which gives another fault than a removed one.
  auto with = [&](const char* key, json value) {
    json o = student_object();
    o[key] = std::move(value);
    return o;
  };
  auto without = [&](std::initializer_list<const char*> keys) {
    json o = student_object();
    for (auto k : keys) o.erase(k);
    return o;
  };
  // 19 and 21 elements, one to either side of the right length. Too short and too long have
  // different texts, and just the short one names the record.
  json short_array = student_array();
  short_array.erase(short_array.size() - 1);
  json long_array = student_array();
  long_array.push_back("x");
  // null in a required place (cnp) is a fault, in an optional one (previous_name) it decodes.
  json null_cnp = student_array();
  null_cnp[6] = nullptr;
  json null_previous = student_array();
  null_previous[2] = nullptr;

  // The table also fixes which fault wins. With several fields absent, the first in the record's
  // order is named. A wrong type is reported ahead of absent fields, as {"phone": 5} shows. With
  // two wrong types the object's sorted key order decides: address comes before cnp, although cnp
  // is the earlier field. Keys must match exactly, so "First_name" and "first_name " do not stand
  // in for first_name.
  const std::pair<json, std::string> cases[] = {
      {with("cnp", nullptr), "invalid type: null, expected a string"},
      {with("cnp", 123), "invalid type: integer `123`, expected a string"},
      {json{{"phone", "0722"}}, "missing field `first_name`"},
      {json{{"phone", 5}}, "invalid type: integer `5`, expected a string"},
      {[&] { json o = with("address", 1); o["cnp"] = 2; return o; }(), "invalid type: integer `1`, expected a string"},
      {[&] { json o = without({"first_name"}); o["First_name"] = "Ana"; o["first_name "] = "Ana"; return o; }(),
       "missing field `first_name`"},
      {short_array, "invalid length 19, expected struct StudentInfo with 20 elements"},
      {long_array, "invalid length 21, expected fewer elements in array"},
      {json::array(), "invalid length 0, expected struct StudentInfo with 20 elements"},
      {null_cnp, "invalid type: null, expected a string"},
      {null_previous, "decoded"},
      {json("Ana"), "invalid type: string \"Ana\", expected struct StudentInfo"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(fault<StudentInfo>(value), text) << value.dump();

  // The later of two equal keys wins while the text is parsed.
  auto twice = decode_record<StudentInfo>(json::parse(
      R"({"first_name":"A","last_name":"B","cnp":"1","cnp":"2","id_document_type":"","id_series":"","id_number":"","address":"","city":"","county":"","birth_date":"","birth_place":"","phone":""})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->cnp, "2");
}

TEST(PdfRecords, SchoolNestedRecordsAndNumbers) {
  // Absent fields are reported in the record's order, not in sorted key order: cui sorts before
  // email, yet email is named.
  json school = school_object();
  school.erase("email");
  school.erase("cui");
  EXPECT_EQ(fault<SchoolInfo>(school), "missing field `email`");
  // The path may be left out, but when present it must have the right type.
  json logo = school_object();
  logo["logo_cached_path"] = 5;
  EXPECT_EQ(fault<SchoolInfo>(logo), "invalid type: integer `5`, expected a string");
  // Keys the record does not know are passed over, whatever type their value has.
  json extra = school_object();
  extra["city"] = 1;
  extra["logo_url"] = json::array();
  EXPECT_EQ(fault<SchoolInfo>(extra), "decoded");

  // The school is given as an object and the student as an array: nested records take either form,
  // independently of the outer one.
  json contract{{"school", school_object()}, {"student", student_array()}, {"category", "B"},
                {"theory_hours", 40},         {"practical_hours", 30},      {"total_price", 3500},
                {"payment_terms", "rate"},    {"contract_date", "2024-09-02"}};
  auto decoded = decode_record<ContractData>(contract);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_FALSE(decoded->enrollment_number);
  EXPECT_EQ(decoded->total_price, 350000);  // bani

  // Decodes the contract with one member replaced, so the fault comes from that member.
  auto changed = [&](const char* key, json value) {
    json c = contract;
    c[key] = std::move(value);
    return fault<ContractData>(c);
  };
  // A floating point number is refused even when its value is whole. 4e1 is parsed as floating
  // point too, and is therefore named as 40.0.
  EXPECT_EQ(changed("theory_hours", 40.0), "invalid type: floating point `40.0`, expected i32");
  EXPECT_EQ(changed("theory_hours", json::parse("4e1")), "invalid type: floating point `40.0`, expected i32");
  // A whole number outside 32 bits has the right type but no room, hence "invalid value" instead
  // of "invalid type". The lowest 32-bit number still fits.
  EXPECT_EQ(changed("theory_hours", 3000000000LL), "invalid value: integer `3000000000`, expected i32");
  EXPECT_EQ(changed("theory_hours", -2147483648LL), "decoded");
  EXPECT_EQ(changed("theory_hours", "40"), "invalid type: string \"40\", expected i32");
  // An amount is a JSON number or a decimal text in lei, kept as whole bani, rounded half away
  // from zero; anything else is refused with the value named.
  const std::pair<json, std::int64_t> amounts[] = {
      {3500, 350000}, {1.005, 101}, {0.29, 29}, {12.999, 1300}, {-5.25, -525}, {-0.005, -1},
      {"350", 35000}, {"2850.00", 285000}, {"2.850,00", 285000}, {"1.234.567,89", 123456789}, {"-0,5", -50},
  };
  // Some sums catch arithmetic done directly on doubles: 1.005 × 100 comes out just below 100.5
  // and would round to 100 instead of 101, and 0.29 × 100 just below 29 would be cut to 28. In
  // texts a point may be the decimal mark, as in "2850.00", or group thousands before a decimal
  // comma, as in "2.850,00".
  for (const auto& [amount, bani] : amounts) {
    json c = contract;
    c["total_price"] = amount;
    auto read = decode_record<ContractData>(c);
    ASSERT_TRUE(read) << amount << ": " << read.error();
    EXPECT_EQ(read->total_price, bani) << amount;
  }
  EXPECT_EQ(changed("total_price", "3,50 lei"), "invalid value: string \"3,50 lei\", expected an amount in lei");
  // Grouping with commas is not an accepted form; it is refused, not guessed at.
  EXPECT_EQ(changed("total_price", "2,850.00"), "invalid value: string \"2,850.00\", expected an amount in lei");
  EXPECT_EQ(changed("total_price", ""), "invalid value: string \"\", expected an amount in lei");
  // The last value is 9223372036854775808 bani, one more than 64 signed bits hold. 1e18 lei is
  // refused as well, since the limit applies after the conversion to bani.
  for (const json& too_large : {json(1e300), json(1e18), json("92233720368547758.08")}) {
    // The refused value is written differently for a number and a text, so just the two ends of
    // the message are compared.
    const std::string fault = changed("total_price", too_large);
    EXPECT_TRUE(fault.starts_with("invalid value: ") && fault.ends_with(", expected an amount in lei")) << fault;
  }
  EXPECT_EQ(changed("total_price", true), "invalid type: boolean `true`, expected an amount in lei");
  EXPECT_EQ(changed("total_price", nullptr), "invalid type: null, expected an amount in lei");
  EXPECT_EQ(changed("school", 7), "invalid type: integer `7`, expected struct SchoolInfo");
  EXPECT_EQ(changed("student", nullptr), "invalid type: null, expected struct StudentInfo");
  json no_cnp = student_object();
  no_cnp.erase("cnp");
  // A fault inside a nested record passes out unchanged, with no mention that it arose in the
  // student.
  EXPECT_EQ(changed("student", no_cnp), "missing field `cnp`");
  json no_student = contract;
  no_student.erase("student");
  EXPECT_EQ(fault<ContractData>(no_student), "missing field `student`");
  EXPECT_EQ(fault<ContractData>(nullptr), "invalid type: null, expected struct ContractData");

  // The student is complete and the school lacks its cui, so the fault must come from the second
  // nested record.
  json consent{{"student", student_object()}, {"county", "Cluj"}, {"school", [] { json s = school_object(); s.erase("cui"); return s; }()}};
  EXPECT_EQ(fault<CriminalRecordConsentData>(consent), "missing field `cui`");
  EXPECT_EQ(fault<CriminalRecordConsentData>(json{{"school", school_object()}, {"student", student_object()}}),
            "missing field `county`");
}

TEST(PdfRecords, InvoiceLinesAndTheInvoiceRecordsName) {
  json invoice{{"school", school_object()}, {"student", student_object()}, {"invoice_number", "1"},
               {"invoice_date", "2025-03-07"}, {"line_items", json::array()}, {"subtotal", 0},
               {"discount", 0}, {"total", 0}};
  auto decoded = decode_record<InvoicePdfData>(invoice);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_TRUE(decoded->line_items.empty());
  EXPECT_FALSE(decoded->payment_schedule);

  // Decodes the invoice with other line items, keeping the rest valid.
  auto lines = [&](json value) {
    json i = invoice;
    i["line_items"] = std::move(value);
    return fault<InvoicePdfData>(i);
  };
  EXPECT_EQ(lines(json::object()), "invalid type: map, expected a sequence");
  EXPECT_EQ(lines(json::array({7})), "invalid type: integer `7`, expected struct InvoiceLineItem");
  // In the positional form the second element is the quantity, which must be a whole number.
  EXPECT_EQ(lines(json::array({json::array({"Curs", 1.5, 1, 1})})), "invalid type: floating point `1.5`, expected i32");
  EXPECT_EQ(lines(json::array({json::array({"Curs", 1, 1})})),
            "invalid length 3, expected struct InvoiceLineItem with 4 elements");
  // Faults call this record InvoiceData, although the C++ type is InvoicePdfData; callers see the
  // former.
  EXPECT_EQ(fault<InvoicePdfData>(nullptr), "invalid type: null, expected struct InvoiceData");
  // An empty array makes the fault state the record's number of fields, optional ones included:
  // the invoice's 9 are the eight members given above and payment_schedule. Adding or removing a
  // field changes these texts.
  EXPECT_EQ(fault<InvoicePdfData>(json::array()), "invalid length 0, expected struct InvoiceData with 9 elements");
  EXPECT_EQ(fault<ReceiptData>(json::array()), "invalid length 0, expected struct ReceiptData with 7 elements");
  EXPECT_EQ(fault<CertificateData>(json::array()), "invalid length 0, expected struct CertificateData with 7 elements");
  EXPECT_EQ(fault<ExamRequestData>(json::array()), "invalid length 0, expected struct ExamRequestData with 5 elements");
  EXPECT_EQ(fault<CriminalRecordConsentData>(json::array()),
            "invalid length 0, expected struct CriminalRecordConsentData with 3 elements");
}

// The bridge puts the argument's key and the command's name in front and leaves the record's own
// fault as it is: the part after the colon is the text that decoding null as a contract gives
// above.
TEST(PdfRecords, DataArgumentFaultsAreWrappedByTheBridge) {
  bridge::Payload p{json{{"data", nullptr}}};
  auto r = bridge::read_record<ContractData>(p, "generate_contract_pdf", "data");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `data` for command `generate_contract_pdf`: invalid type: null, expected struct ContractData");
}

}  // namespace
}  // namespace tarvelin::pdf
