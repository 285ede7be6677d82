/*
 * Checks how JSON becomes C++ records and how the failures are worded. Sample types get a
 * RecordTraits specialization whose read pulls fields from a RecordReader; decode_record yields
 * either the record or one error text, which person_fault and order_fault flatten into a string
 * for the tables of cases. The BridgeArgs tests go one level up: they wrap JSON or raw bytes in a
 * Payload and read one named argument, whose error text gains a prefix with the argument and the
 * command. Most texts are compared whole, so a change of wording breaks these tests.
 */
#include "bridge/args.hpp"
#include "bridge/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarvelin::bridge {
namespace {

using nlohmann::json;

// The optional field sits third, so in array form a null has to hold its place: ["A","B",null,"1"]
// decodes, while in ["A","B","1"] the "1" lands in nickname and cnp has no element left.
struct Person {
  std::string first_name;
  std::string last_name;
  std::optional<std::string> nickname;
  std::string cnp;
};

struct Line {
  std::string text;
  double amount = 0;
};

// In array form person is element 0 and tags element 5. Optional fields sit at 2 and 4; the one at
// 4 is read with leave to be absent, yet a required field follows it.
struct Order {
  Person person;                    // record
  std::int32_t count = 0;           // i32
  std::optional<std::int32_t> limit;
  std::vector<Line> lines;          // list
  std::optional<Person> witness;    // optional record, may be left out at the end of an array
  std::map<std::string, std::string> tags;
};

// One field gives the singular "1 element" in the length fault, and shows that an optional field
// still needs its element in an array.
struct Single {
  std::optional<std::string> only;
};

}  // namespace

// The order of the reads is part of the format: it sets which array element goes to which field,
// and which missing field of an object is named first. There is no failure branch here, since the
// reader's calls return plain values; a field's fault shows up in the result of decode_record.
template <>
struct RecordTraits<Person> {
  // Quoted in faults about the whole value, as in "expected struct Person".
  static constexpr std::string_view name = "Person";
  [[nodiscard]] static std::expected<Person, std::string> read(RecordReader& r) {
    Person p;
    p.first_name = r.text("first_name");
    p.last_name = r.text("last_name");
    p.nickname = r.optional_text("nickname");
    p.cnp = r.text("cnp");
    return p;
  }
};

template <>
struct RecordTraits<Line> {
  static constexpr std::string_view name = "Line";
  [[nodiscard]] static std::expected<Line, std::string> read(RecordReader& r) {
    // Initializers inside braces are evaluated left to right, so text is read before amount and
    // ["t",1] fills them in that order.
    return Line{.text = r.text("text"), .amount = r.f64("amount")};
  }
};

template <>
struct RecordTraits<Order> {
  static constexpr std::string_view name = "Order";
  [[nodiscard]] static std::expected<Order, std::string> read(RecordReader& r) {
    Order o;
    o.person = r.record<Person>("person");
    o.count = r.i32("count");
    o.limit = r.optional_i32("limit");
    o.lines = r.list<Line>("lines");
    // MayOmit matters just for arrays that end early. In an object the key may be absent or null
    // without it, as limit shows.
    o.witness = r.optional_record<Person>("witness", ArrayEnd::MayOmit);
    o.tags = r.text_map("tags");
    return o;
  }
};

template <>
struct RecordTraits<Single> {
  static constexpr std::string_view name = "Single";
  [[nodiscard]] static std::expected<Single, std::string> read(RecordReader& r) {
    return Single{r.optional_text("only")};
  }
};

namespace {

// Returns "ok" or the error text. json::parse throws on malformed text, so the inputs must be
// valid JSON even where the record is meant to fail.
std::string person_fault(const std::string& text) {
  auto decoded = decode_record<Person>(json::parse(text));
  return decoded ? std::string("ok") : decoded.error();
}

std::string order_fault(const std::string& text) {
  auto decoded = decode_record<Order>(json::parse(text));
  return decoded ? std::string("ok") : decoded.error();
}

struct Case {
  std::string input;
  std::string expected;
};

// Faults in members that are present beat missing fields. Among members the sorted key order
// decides, because nlohmann::json keeps object keys sorted: with last_name 1 and cnp true, the
// boolean is reported. Among missing fields the read order decides, so {"phone":"1"} names
// first_name. Unknown keys are ignored, and names must match exactly, including case and trailing
// spaces.
TEST(BridgeRecord, PersonFaultsNameTheRightFieldAndKind) {
  const Case cases[] = {
      {R"({"first_name":"A","last_name":"B","cnp":"1"})", "ok"},
      {R"({"first_name":"A","last_name":"B","nickname":"","cnp":"1","extra":{"x":1}})", "ok"},
      {R"({"phone":"1"})", "missing field `first_name`"},
      {R"({"First_name":"A","last_name":"B","cnp":"1"})", "missing field `first_name`"},
      {R"({"first_name ":"A","last_name":"B","cnp":"1"})", "missing field `first_name`"},
      {R"({"first_name":null,"last_name":"B","cnp":"1"})", "invalid type: null, expected a string"},
      {R"({"first_name":"A","last_name":"B","cnp":123})", "invalid type: integer `123`, expected a string"},
      // a member's fault comes before a missing field
      {R"({"cnp":5})", "invalid type: integer `5`, expected a string"},
      // of two faulty members the key that sorts first is reported
      {R"({"last_name":1,"cnp":true,"first_name":"A"})", "invalid type: boolean `true`, expected a string"},
      {R"({"first_name":"A","last_name":"B","nickname":7,"cnp":"1"})", "invalid type: integer `7`, expected a string"},
      {R"({"first_name":"A","last_name":"B","cnp":-4.5})", "invalid type: floating point `-4.5`, expected a string"},
      {R"({"first_name":"A","last_name":"B","cnp":"x\"y\\z\n\u0001"} )",
       R"(ok)"},
      // later duplicate wins
      {R"({"first_name":"A","last_name":"B","cnp":1,"cnp":"2"})", "ok"},
      {R"(["A","B",null,"1"])", "ok"},
      {R"(["A","B","1"])", "invalid length 3, expected struct Person with 4 elements"},
      {R"([])", "invalid length 0, expected struct Person with 4 elements"},
      {R"(["A","B",null,"1","surplus"])", "invalid length 5, expected fewer elements in array"},
      {R"(["A",null,null,"1"])", "invalid type: null, expected a string"},
      // an element fault comes before the short length
      {R"(["A",2])", "invalid type: integer `2`, expected a string"},
      {R"("Ion")", "invalid type: string \"Ion\", expected struct Person"},
      {R"(null)", "invalid type: null, expected struct Person"},
      {R"(12)", "invalid type: integer `12`, expected struct Person"},
  };
  for (const auto& c : cases) EXPECT_EQ(person_fault(c.input), c.expected) << c.input;
}

// An empty string is a value and must survive as one; null leaves the optional empty.
TEST(BridgeRecord, OptionalTextKeepsEmptyApartFromNone) {
  auto empty = decode_record<Person>(json::parse(R"({"first_name":"","last_name":"B","nickname":"","cnp":"1"})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->first_name, "");
  ASSERT_TRUE(empty->nickname.has_value());
  EXPECT_EQ(*empty->nickname, "");
  auto none = decode_record<Person>(json::parse(R"({"first_name":"A","last_name":"B","nickname":null,"cnp":"1"})"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->nickname.has_value());
  // The parser keeps the last of two equal keys, so the number 1 is gone before the reader checks
  // types.
  auto dup = decode_record<Person>(json::parse(R"({"first_name":"A","last_name":"B","cnp":1,"cnp":"2"})"));
  ASSERT_TRUE(dup);
  EXPECT_EQ(dup->cnp, "2");
}

TEST(BridgeRecord, KindWordsOfStringsEscapeQuotesAndControls) {
  EXPECT_EQ(describe_json(json::parse(R"("a\"b\\c\n\t\r\u0000\u001b\u0085é")")),
            "string \"a\\\"b\\\\c\\n\\t\\r\\0\\u{1b}\\u{85}é\"");
  EXPECT_EQ(describe_json(json::parse("40.0")), "floating point `40.0`");
  // An exponent makes the number floating point even when its value is whole, and it is written
  // out with a trailing .0 instead of the exponent.
  EXPECT_EQ(describe_json(json::parse("4e1")), "floating point `40.0`");
  EXPECT_EQ(describe_json(json::parse("0.1")), "floating point `0.1`");
  EXPECT_EQ(describe_json(json::parse("1e21")), "floating point `1000000000000000000000.0`");
  // The largest unsigned and the smallest signed 64-bit values must keep every digit, which a
  // detour through double would lose.
  EXPECT_EQ(describe_json(json::parse("18446744073709551615")), "integer `18446744073709551615`");
  EXPECT_EQ(describe_json(json::parse("-9223372036854775808")), "integer `-9223372036854775808`");
  EXPECT_EQ(describe_json(json::parse("[1]")), "sequence");
  EXPECT_EQ(describe_json(json::parse("{}")), "map");
  EXPECT_EQ(describe_json(json::parse("false")), "boolean `false`");
}

// Leaves nickname out, which is allowed in object form.
constexpr const char* kPerson = R"({"first_name":"A","last_name":"B","cnp":"1"})";

// Both arguments are pasted in as raw JSON. Count "\"3\"" therefore yields a string, and rest must
// bring its own leading comma: ,"limit":null lands after the tags member.
std::string order(const std::string& count, const std::string& rest = "") {
  return std::string(R"({"person":)") + kPerson + R"(,"count":)" + count + R"(,"lines":[],"tags":{})" + rest + "}";
}

// Integer fields tell two faults apart: 40.0 has the wrong type although its value is whole, while
// 3000000000 is an integer beyond 2147483647 and so an invalid value. An f64 field does accept an
// integer, as amount 350 shows. Faults inside nested records and lists come out without a path to
// the place where they arose.
TEST(BridgeRecord, NestedRecordsNumbersListsAndMaps) {
  const Case cases[] = {
      {order("40"), "ok"},
      {order("-2147483648"), "ok"},
      {order("2147483647"), "ok"},
      {order("40.0"), "invalid type: floating point `40.0`, expected i32"},
      {order("4e1"), "invalid type: floating point `40.0`, expected i32"},
      {order("3000000000"), "invalid value: integer `3000000000`, expected i32"},
      {order("-2147483649"), "invalid value: integer `-2147483649`, expected i32"},
      {order("\"3\""), "invalid type: string \"3\", expected i32"},
      {order("1", R"(,"limit":null)"), "ok"},
      {order("1", R"(,"limit":2.5)"), "invalid type: floating point `2.5`, expected i32"},
      {order("1", R"(,"witness":null)"), "ok"},
      {order("1", R"(,"witness":"x")"), "invalid type: string \"x\", expected struct Person"},
      {order("1", R"(,"witness":{"first_name":"A"})"), "missing field `last_name`"},
      {R"({"count":1,"lines":[],"tags":{}})", "missing field `person`"},
      {R"({"person":{"first_name":"A","last_name":"B"},"count":1,"lines":[],"tags":{}})", "missing field `cnp`"},
      {R"({"person":["A","B",null,"1"],"count":1,"lines":[{"text":"t","amount":350}],"tags":{"a":"b"}})", "ok"},
      {R"({"person":null,"count":1,"lines":[],"tags":{}})", "invalid type: null, expected struct Person"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":{},"tags":{}})", "invalid type: map, expected a sequence"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[7],"tags":{}})", "invalid type: integer `7`, expected struct Line"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[{"text":"t","amount":"1"}],"tags":{}})",
       "invalid type: string \"1\", expected f64"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[["t",1,2]],"tags":{}})",
       "invalid length 3, expected fewer elements in array"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[],"tags":null})", "invalid type: null, expected a map"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[],"tags":[]})", "invalid type: sequence, expected a map"},
      {std::string(R"({"person":)") + kPerson + R"(,"count":1,"lines":[],"tags":{"a":5}})", "invalid type: integer `5`, expected a string"},
      {R"({"person":{},"count":1,"lines":[]})", "missing field `first_name`"},
      // the member "person" sorts before "tags", so its fault wins over the map's
      {R"({"person":{"cnp":1},"count":1,"lines":[],"tags":[]})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_fault(c.input), c.expected) << c.input;
}

// Allowing witness to be absent does not help while tags is still required. With four elements the
// reader passes over witness and stops at tags, index 5, so the text says length 5 and not 4.
TEST(BridgeRecord, ArrayEndMayOmitOnlyTheDeclaredFields) {
  const std::string p = kPerson;
  const Case cases[] = {
      // person, count, limit, lines, [witness], tags: a short array stops at the first field
      // that may not be omitted; witness may be, so 4 and 5 elements both fail at index 5.
      {("[" + p + ",1,null,[]]"), "invalid length 5, expected struct Order with 6 elements"},
      {("[" + p + ",1,null,[],null]"), "invalid length 5, expected struct Order with 6 elements"},
      {("[" + p + ",1,null]"), "invalid length 3, expected struct Order with 6 elements"},
      {("[" + p + ",1,null,[],null,{}]"), "ok"},
      {("[" + p + ",1,null,[],null,{},0]"), "invalid length 7, expected fewer elements in array"},
  };
  for (const auto& c : cases) EXPECT_EQ(order_fault(c.input), c.expected) << c.input;
  // The optional field is read without MayOmit, so an empty array is too short, whereas an empty
  // optional in an object would pass.
  auto single = decode_record<Single>(json::parse("[]"));
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error(), "invalid length 0, expected struct Single with 1 element");
}

// The two readers differ for a missing key and for null: read_text fails, read_optional_text gives
// an empty optional. A wrong type or a bytes payload fails in both.
TEST(BridgeArgs, ReasonsForMissingNullWrongTypeAndBytes) {
  const Payload empty{json::object()};
  const Payload null_path{json{{"filePath", nullptr}}};
  const Payload number_path{json{{"filePath", 3}}};
  const Payload bytes{std::string("raw")};
  // JSON that is not an object has no keys, so it counts as a missing key and not as a type fault.
  const Payload not_object{json::array({"a"})};
  const Payload ok{json{{"filePath", "/a.pdf"}, {"other", 1}}};

  struct Row {
    const Payload* payload;
    std::string text;
    std::string optional;
  };
  const std::string missing = "invalid args `filePath` for command `open_document`: "
                              "command open_document missing required key filePath";
  const std::string as_bytes = "invalid args `filePath` for command `open_document`: command open_document "
                               "expected a value for key filePath but the IPC call used a bytes payload";
  const Row rows[] = {
      {&empty, missing, "none"},
      {&not_object, missing, "none"},
      {&null_path, "invalid args `filePath` for command `open_document`: invalid type: null, expected a string", "none"},
      {&number_path, "invalid args `filePath` for command `open_document`: invalid type: integer `3`, expected a string",
       "invalid args `filePath` for command `open_document`: invalid type: integer `3`, expected a string"},
      {&bytes, as_bytes, as_bytes},
      {&ok, "value:/a.pdf", "value:/a.pdf"},
  };
  for (const auto& row : rows) {
    auto text = read_text(*row.payload, "open_document", "filePath");
    EXPECT_EQ(text ? "value:" + *text : text.error(), row.text);
    auto optional = read_optional_text(*row.payload, "open_document", "filePath");
    // The result is an optional inside an expected: the first star passes the success check and
    // yields the optional, the second yields the string.
    EXPECT_EQ(optional ? (*optional ? "value:" + **optional : std::string("none")) : optional.error(), row.optional);
  }
}

TEST(BridgeArgs, RecordArgumentAsObjectArrayAndRefusals) {
  const auto read = [](const Payload& p) {
    auto r = read_record<Person>(p, "generate_contract_pdf", "data");
    return r ? std::string("ok:") + r->first_name : r.error();
  };
  EXPECT_EQ(read(Payload{json{{"data", json::parse(kPerson)}}}), "ok:A");
  // The null fills the place of nickname.
  EXPECT_EQ(read(Payload{json{{"data", json::array({"Z", "B", nullptr, "1"})}}}), "ok:Z");
  EXPECT_EQ(read(Payload{json{{"data", nullptr}}}),
            "invalid args `data` for command `generate_contract_pdf`: invalid type: null, expected struct Person");
  EXPECT_EQ(read(Payload{json::object()}),
            "invalid args `data` for command `generate_contract_pdf`: command generate_contract_pdf missing required key data");
  // The nested record's own fault follows the prefix, which names the argument and not the field.
  EXPECT_EQ(read(Payload{json{{"data", json{{"first_name", "A"}}}}}),
            "invalid args `data` for command `generate_contract_pdf`: missing field `last_name`");
}

// A body reads its arguments in the table's order and stops at the first that fails.
std::string contract_body(const Payload& p) {
  auto data = read_record<Person>(p, "generate_contract_pdf", "data");
  if (!data) return data.error();
  auto student = read_text(p, "generate_contract_pdf", "studentId");
  if (!student) return student.error();
  auto enrollment = read_text(p, "generate_contract_pdf", "enrollmentId");
  if (!enrollment) return enrollment.error();
  return "ok";
}

TEST(BridgeArgs, FirstFailingArgumentInTableOrderWins) {
  EXPECT_EQ(contract_body(Payload{json::object()}),
            "invalid args `data` for command `generate_contract_pdf`: command generate_contract_pdf missing required key data");
  // Two arguments are bad here, studentId absent and enrollmentId a number; the earlier read
  // decides which one is reported.
  EXPECT_EQ(contract_body(Payload{json{{"data", json::parse(kPerson)}, {"enrollmentId", 1}}}),
            "invalid args `studentId` for command `generate_contract_pdf`: command generate_contract_pdf missing required key studentId");
  EXPECT_EQ(contract_body(Payload{json{{"data", json::parse(kPerson)}, {"studentId", "s"}, {"enrollmentId", 1}}}),
            "invalid args `enrollmentId` for command `generate_contract_pdf`: invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace tarvelin::bridge
