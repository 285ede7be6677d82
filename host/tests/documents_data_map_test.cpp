#include "documents/data_map.hpp"
#include "documents/template_fill.hpp"

#include <gtest/gtest.h>

#include <ctime>

#include "documents/builtin_templates.hpp"
#include "platform/platform.hpp"

using namespace tarvelin::documents;

namespace {

StudentData student() {
  StudentData s;
  s.id = "st-1";
  s.first_name = "Ana";
  s.last_name = "Pop";
  return s;
}

SchoolData school() {
  SchoolData s;
  s.name = "Școala Auto Test";
  s.address = "Str. Mare 1";
  s.city = "Cluj-Napoca";
  s.county = "Cluj";
  s.phone = "0264000000";
  s.email = "scoala@example.ro";
  return s;
}

DocumentDataMap map_of(const StudentData& s, const InvoiceData* invoice = nullptr) {
  return build_data_map(s, school(), invoice, nullptr, nullptr, nullptr, nullptr);
}

// The sample student's map with the school as given.
DocumentDataMap map_of_school(const SchoolData& sc) {
  return build_data_map(student(), sc, nullptr, nullptr, nullptr, nullptr, nullptr);
}

std::string value(const DocumentDataMap& m, const char* key) {
  const std::string* v = m.get(key);
  return v ? *v : "<unset>";
}

}  // namespace

TEST(DocumentDataMap, YmdToDmySplitsAtTheFirstTwoDashes) {
  EXPECT_EQ(ymd_to_dmy("2024-03-05"), "05.03.2024");
  EXPECT_EQ(ymd_to_dmy("2024-03"), "2024-03");
  EXPECT_EQ(ymd_to_dmy(""), "");
  EXPECT_EQ(ymd_to_dmy("2024-03-05-x"), "05-x.03.2024");
}

TEST(DocumentDataMap, CnpGivesCountySexAndBirthParts) {
  struct Case {
    const char* cnp;
    const char* year;
    const char* county;
    const char* sex_m;
    const char* gender;
  };
  const Case cases[] = {
      {"5020314400011", "2002", "București", "X", "Masculin"},
      {"5020314470011", "2002", "Necunoscut", "X", "Masculin"},
      {"9020314400011", "2002", "București", "", "Feminin"},
      {"4020314400011", "1802", "București", "", "Feminin"},
      {"2020314460011", "1902", "București - Sector 6", "", "Feminin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cnp);
    auto s = student();
    s.cnp = c.cnp;
    auto m = map_of(s);
    EXPECT_EQ(value(m, "student.birth_year"), c.year);
    EXPECT_EQ(value(m, "student.birth_month"), "03");
    EXPECT_EQ(value(m, "student.birth_day"), "14");
    EXPECT_EQ(value(m, "student.birth_county"), c.county);
    EXPECT_EQ(value(m, "student.birth_place"), c.county);
    EXPECT_EQ(value(m, "student.birth_city"), c.county);
    EXPECT_EQ(value(m, "student.sex_m"), c.sex_m);
    EXPECT_EQ(value(m, "student.gender"), c.gender);
    EXPECT_EQ(value(m, "student.cnp_digit_1"), std::string(1, c.cnp[0]));
    EXPECT_EQ(value(m, "student.cnp_digit_13"), "1");
  }
}

TEST(DocumentDataMap, EmptyTextsCountAsNotFilledIn) {
  // The interface sends an empty CNP or birth date for a student who has none.
  auto s = student();
  s.cnp = "";
  s.birth_date = "";
  s.birth_place = "Turda";
  auto m = map_of(s);
  for (const char* key : {"student.cnp", "student.cnp_digit_1", "student.sex_f", "student.sex_m", "student.gender",
                          "student.gender_short", "student.birth_date", "student.birth_year"}) {
    EXPECT_EQ(value(m, key), "") << key;
  }
  EXPECT_EQ(value(m, "student.birth_place"), "Turda");

  // An empty birth date does not hide the one the CNP gives.
  s.cnp = "5020314400011";
  m = map_of(s);
  EXPECT_EQ(value(m, "student.birth_date"), "");
  EXPECT_EQ(value(m, "student.birth_year"), "2002");
  EXPECT_EQ(value(m, "student.birth_month"), "03");
  EXPECT_EQ(value(m, "student.birth_day"), "14");

  // An empty identity document type is the identity card.
  s.id_document_type = "";
  EXPECT_EQ(value(map_of(s), "student.id_document_label"), "Carte de Identitate");
}

TEST(DocumentDataMap, ShortCnpGivesDigitsAndSexButNoCounty) {
  auto s = student();
  s.cnp = "19901011";
  auto m = map_of(s);
  EXPECT_EQ(value(m, "student.cnp_digit_8"), "1");
  EXPECT_EQ(value(m, "student.cnp_digit_9"), "");
  EXPECT_EQ(value(m, "student.birth_county"), "");
  EXPECT_EQ(value(m, "student.gender"), "Masculin");
  EXPECT_EQ(value(m, "student.birth_year"), "1999");
  EXPECT_EQ(value(m, "student.birth_month"), "01");
}

TEST(DocumentDataMap, WithoutCnpOnlyTheFieldsGiveBirthPlace) {
  auto s = student();
  s.birth_place = "Brașov";
  s.birth_county = "";
  auto m = map_of(s);
  EXPECT_EQ(value(m, "student.birth_place"), "Brașov");
  for (const char* key : {"student.birth_county", "student.birth_city", "student.birth_year", "student.gender"}) {
    EXPECT_EQ(value(m, key), "") << key;
  }
}

TEST(DocumentDataMap, BirthDateWinsOverCnpAndMustHaveThreeParts) {
  auto s = student();
  s.cnp = "5020314400011";
  s.birth_date = "2001-07-09";
  auto m = map_of(s);
  EXPECT_EQ(value(m, "student.birth_date"), "09.07.2001");
  EXPECT_EQ(value(m, "student.birth_year"), "2001");
  EXPECT_EQ(value(m, "student.birth_day"), "09");

  s.birth_date = "2001-07";
  m = map_of(s);
  EXPECT_EQ(value(m, "student.birth_date"), "2001-07");
  EXPECT_EQ(value(m, "student.birth_year"), "");
}

TEST(DocumentDataMap, AddressJoinsNonBlankPartsAndEscapesInsideLabels) {
  auto s = student();
  s.address = " ";
  s.address_number = "\xC2\xA0";  // a no-break space is blank
  s.city = "Cluj-Napoca";
  s.postal_code = "400001";
  auto m = map_of(s);
  EXPECT_EQ(value(m, "student.address_full"), "Cluj-Napoca, 400001");
  EXPECT_EQ(value(m, "student.address_full_labels"), "Oraș <strong>Cluj-Napoca</strong>");

  s = student();
  s.address = "A & B";
  m = map_of(s);
  EXPECT_EQ(value(m, "student.address_full_labels"), "<strong>A &amp; B</strong>");

  m = map_of(student());
  EXPECT_EQ(value(m, "student.address_full"), "");
  EXPECT_EQ(value(m, "student.address_full_labels"), "");
}

TEST(DocumentDataMap, IdentityDocumentWording) {
  struct Case {
    std::optional<std::string> type;
    const char* label;
    const char* formatted;
    const char* is_ci;
  };
  const Case cases[] = {
      {std::nullopt, "Carte de Identitate", "Carte de Identitate seria CJ nr. 123456", "true"},
      {"pasaport", "Pașaport", "Pașaport nr. 123456", ""},
      {"permis_studii", "Permis unic de studii", "Permis unic de studii nr. 123456", ""},
      {"permis_sedere", "Permis unic de ședere", "Permis unic de ședere nr. 123456", ""},
      {"buletin", "Act de identitate", "Act de identitate nr. 123456", ""},
      {"", "Carte de Identitate", "Carte de Identitate seria CJ nr. 123456", "true"},
  };
  for (const auto& c : cases) {
    auto s = student();
    s.id_document_type = c.type;
    s.id_series = "CJ";
    s.id_number = "123456";
    auto m = map_of(s);
    EXPECT_EQ(value(m, "student.id_document_label"), c.label);
    EXPECT_EQ(value(m, "student.id_formatted"), c.formatted);
    EXPECT_EQ(value(m, "student.is_carte_identitate"), c.is_ci);
    EXPECT_EQ(value(m, "student.is_not_carte_identitate"), std::string(c.is_ci).empty() ? "true" : "");
  }
  // The line names only what is filled in; with nothing filled in it is empty.
  const std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>, const char*>
      partial[] = {
          {std::nullopt, std::nullopt, std::nullopt, ""},
          {std::nullopt, "", "", ""},
          {std::nullopt, " ", "123456", "Carte de Identitate nr. 123456"},
          {std::nullopt, "CJ", std::nullopt, "Carte de Identitate seria CJ"},
          {"pasaport", "CJ", "", ""},
      };
  for (const auto& [type, series, number, formatted] : partial) {
    auto s = student();
    s.id_document_type = type;
    s.id_series = series;
    s.id_number = number;
    EXPECT_EQ(value(map_of(s), "student.id_formatted"), formatted) << formatted;
  }
}

TEST(DocumentDataMap, EnrollmentNumberSuffix) {
  const std::pair<const char*, const char*> cases[] = {{"123/2024", "2024"}, {"A/12/2024", "12"}, {"77", "77"}, {"5/", ""}};
  for (const auto& [number, suffix] : cases) {
    auto s = student();
    s.enrollment_number = number;
    EXPECT_EQ(value(map_of(s), "student.enrollment_number_suffix"), suffix) << number;
  }
}

TEST(DocumentDataMap, PrefectureNamesTheCapitalAsAMunicipalityAndNoDanglingCounty) {
  const std::pair<const char*, const char*> cases[] = {
      {"Cluj", "Instituția Prefectului – Județul Cluj"},
      {"Bistrița-Năsăud", "Instituția Prefectului – Județul Bistrița-Năsăud"},
      {"București", "Instituția Prefectului Municipiului București"},
      {" BUCUREȘTI ", "Instituția Prefectului Municipiului București"},
      {"Bucureşti", "Instituția Prefectului Municipiului București"},
      {"Municipiul Bucuresti", "Instituția Prefectului Municipiului București"},
      {"", "Instituția Prefectului"},
      {"  ", "Instituția Prefectului"},
  };
  for (const auto& [county, heading] : cases) {
    auto sc = school();
    sc.county = county;
    EXPECT_EQ(value(map_of_school(sc), "school.prefecture"), heading)
        << county;
  }
}

// The label before the school's name, left out when the name already begins with "Școala"
// (written in any case, with the comma or the cedilla, or without either).
TEST(DocumentDataMap, SchoolLabelIsNotRepeatedByTheName) {
  const std::pair<const char*, const char*> cases[] = {
      {"Școala de Șoferi Avantaj Auto S.R.L.", ""}, {"  ȘCOALA AUTO DRUMUL", ""},
      {"Scoala Auto Rapid", ""},                     {"Şcoala Veche", ""},
      {"Școala", ""},                                {"Școala\u00A0Nouă", ""},
      {"Școlarizare Auto", "Școala de conducători auto"}, {"Scoalamea SRL", "Școala de conducători auto"},
      {"Auto Rapid", "Școala de conducători auto"},  {"", "Școala de conducători auto"},
  };
  for (const auto& [name, label] : cases) {
    auto sc = school();
    sc.name = name;
    EXPECT_EQ(value(map_of_school(sc), "school.kind_label"), label)
        << name;
  }
}

// The school's seat on one line, with the county only where there is one: the capital has none,
// and an empty county leaves no "jud." behind.
TEST(DocumentDataMap, SchoolSeatNamesOnlyARealCounty) {
  const std::tuple<const char*, const char*, const char*, const char*> cases[] = {
      {"Calea Mănăștur 78", "Cluj-Napoca", "Cluj", "Calea Mănăștur 78, Cluj-Napoca, jud. Cluj"},
      {"Str. Mică 2", "București", "București", "Str. Mică 2, București"},
      {"Str. Mică 2", "București", "Municipiul Bucuresti", "Str. Mică 2, București"},
      {"Str. Mică 2", "Turda", "  ", "Str. Mică 2, Turda"},
      {"", "Turda", "Cluj", "Turda, jud. Cluj"},
  };
  for (const auto& [address, city, county, line] : cases) {
    auto sc = school();
    sc.address = address;
    sc.city = city;
    sc.county = county;
    EXPECT_EQ(value(map_of_school(sc), "school.address_full"), line)
        << county;
  }
}

TEST(DocumentDataMap, MissingStaffVehiclesAndInvoiceGiveEmptyKeys) {
  auto m = map_of(student());
  for (const char* key : {"school.instructor_name", "school.instructor_license_date", "vehicle.registration_number",
                          "trailer.registration_number", "school.professor_certificate_expiry"}) {
    EXPECT_EQ(value(m, key), "") << key;
  }
  for (const auto& [key, entry] : m.entries) {
    if (key.starts_with("invoice.")) EXPECT_EQ(entry.value, "") << key;
  }

  InvoiceData invoice;
  invoice.installments_count = 3;
  m = map_of(student(), &invoice);
  EXPECT_EQ(value(m, "invoice.installments_count"), "3");
  EXPECT_EQ(value(m, "invoice.number"), "");
}

TEST(DocumentDataMap, CurrentDateIsTheLocalDayOfOneReading) {
  std::tm local{};
  local.tm_year = 2026 - 1900;
  local.tm_mon = 2;
  local.tm_mday = 5;
  local.tm_hour = 23;
  local.tm_min = 59;
  local.tm_isdst = -1;
  auto now = std::chrono::system_clock::from_time_t(std::mktime(&local));
  auto m = build_data_map(student(), school(), nullptr, nullptr, nullptr, nullptr, nullptr, now);
  EXPECT_EQ(value(m, "current.date"), "05.03.2026");
  EXPECT_EQ(value(m, "current.year"), "2026");
}

TEST(TemplateFilling, EscapesValuesAndLeavesUnknownKeys) {
  DocumentDataMap m;
  m.set("school.name", "Auto & Co <SRL>");
  m.set("student.last_name", "O'Neil \"Jr\"");
  m.set("student.cnp", "123");
  m.set_markup("student.address_full_labels", "Str. <strong>Lungă</strong>");
  m.set("vehicle.registration_number", "");
  const std::string html =
      "{{school.name}}|{student.last_name}|{{student.cnp}}{student.cnp}|{{ student.cnp }}|{{Student.Cnp}}|"
      "{{student.address_full_labels}}|[{{vehicle.registration_number}}]|{{student.birth_year}}|{{{student.cnp}}}";
  EXPECT_EQ(fill_template(html, m),
            "Auto &amp; Co &lt;SRL&gt;|O&#39;Neil &quot;Jr&quot;|123123|{{ student.cnp }}|{{Student.Cnp}}|"
            "Str. <strong>Lungă</strong>|[]|{{student.birth_year}}|{123}");
}

TEST(TemplateFilling, AValueIsNeverScannedForPlaceholdersAgain) {
  DocumentDataMap m;
  m.set("student.first_name", "{{student.cnp}}");
  m.set("student.cnp", "1850101000000");
  EXPECT_EQ(fill_template("{{student.first_name}} {{student.cnp}}", m), "{{student.cnp}} 1850101000000");
}

TEST(TemplateFilling, MissingImagesGiveBlanksAndEveryOccurrenceIsReplaced) {
  const std::string tmpl = "{{school.logo_img}}|{{school.director_signature_img}}|{{school.stamp_img}}{{school.stamp_img}}|{school.logo_img}";
  auto none = insert_image_placeholders(tmpl, {});
  EXPECT_EQ(none.find("{{"), std::string::npos);
  EXPECT_NE(none.find("width:180px"), std::string::npos);
  EXPECT_EQ(none.substr(0, 1), "|");  // no logo: nothing at all
  EXPECT_NE(none.find("{school.logo_img}"), std::string::npos);

  SchoolImages images;
  images.stamp = "QUJD";
  auto with = insert_image_placeholders(tmpl, images);
  const std::string stamp = "<img src=\"data:image/png;base64,QUJD\" style=\"display:block; max-height:108px;\" />";
  EXPECT_NE(with.find(stamp + stamp), std::string::npos);
}

TEST(TemplateFilling, RepeatedBlocksGiveTheAskedCopiesWithBlankRowsForMissingData) {
  DocumentDataMap m;
  m.set("log.count", "3");
  m.set("log.1.date", "05.03.2026");
  m.set("log.3.date", "<b>");
  const std::string tmpl = "<t><!--repeat:log:2--><r>{{#}}:{{log.#.date}}|{{log.#.km}}|{{other.#.x}}</r><!--/repeat:log--></t>";
  EXPECT_EQ(fill_template(expand_repeats(tmpl, m), m),
            "<t><r>1:05.03.2026||{{other.#.x}}</r><r>2:||{{other.#.x}}</r><r>3:&lt;b&gt;||{{other.#.x}}</r></t>");

  struct Case {
    const char* count;
    std::size_t copies;
  };
  // the minimum holds without data; an unreadable or excessive count neither breaks nor floods the page
  for (const Case& c : {Case{nullptr, 2}, Case{"0", 2}, Case{"x1", 2}, Case{"-5", 2}, Case{"9999", kRepeatLimit}}) {
    DocumentDataMap n;
    if (c.count) n.set("log.count", c.count);
    const std::string out = expand_repeats("<!--repeat:log:2-->R<!--/repeat:log-->", n);
    EXPECT_EQ(out, std::string(c.copies, 'R')) << (c.count ? c.count : "(none)");
  }
  // a block without its end, or with an unreadable minimum, is left as written
  for (std::string_view broken : {"a<!--repeat:log:2-->R", "<!--repeat:log:x-->R<!--/repeat:log-->", "<!--repeat:log-->R<!--/repeat:log-->"}) {
    EXPECT_EQ(expand_repeats(broken, m), broken);
  }
}

TEST(TemplateFilling, RequestFieldsArePlainTextAndNeverReplaceTheRecordsValues) {
  auto m = map_of(student());
  const std::string name = value(m, "student.full_name");
  add_request_fields(m, {{"student.full_name", "Altcineva"}, {"log.1.date", "<script>"}, {"bad key", "x"}, {"{{x}}", "y"}});
  EXPECT_EQ(value(m, "student.full_name"), name);
  EXPECT_EQ(fill_template("{{log.1.date}}", m), "&lt;script&gt;");
  EXPECT_EQ(m.get("bad key"), nullptr);
  EXPECT_EQ(m.get("{{x}}"), nullptr);
}

TEST(TemplateFilling, TheTrainingsKeysStandBlankUntilTheRequestFillsThem) {
  auto m = map_of(student());
  EXPECT_EQ(value(m, "training.theory_hours_held"), "");
  EXPECT_EQ(value(m, "exam.practical_date"), "");
  EXPECT_EQ(value(m, "file.criminal_record_label"), "Cazier judiciar");
  add_request_fields(m, {{"training.theory_hours_held", "24"}, {"exam.practical_date", "<12.01.2027>"},
                         {"file.criminal_record_label", "Certificat de cazier judiciar"}});
  EXPECT_EQ(fill_template("{{training.theory_hours_held}} {{exam.practical_date}}", m), "24 &lt;12.01.2027&gt;");
  EXPECT_EQ(value(m, "file.criminal_record_label"), "Certificat de cazier judiciar");
  EXPECT_EQ(value(m, "exam.theory_date"), "");
}

TEST(TemplateFilling, ANewSchoolsDocumentsShowNoPlaceholder) {
  // The school as the sign-up page makes it (its optional columns null), a student with only the
  // student form's required fields, no invoice, staff or vehicles.
  tarvelin::documents::set_template_source([](std::string_view key) -> std::optional<std::string> {
    return tarvelin::platform::read_file(std::string(TARVELIN_SOURCE_DIR) + std::string(key));
  });
  auto s = student();
  s.cnp = "2990101080014";
  s.birth_date = "";
  const auto map = map_of(s);
  for (std::string_view name : kBuiltinTemplates) {
    SCOPED_TRACE(std::string(name));
    auto tmpl = load_builtin_template(name);
    ASSERT_TRUE(tmpl) << tmpl.error();
    const std::string html = fill_template(expand_repeats(insert_image_placeholders(*tmpl, {}), map), map);
    EXPECT_EQ(html.find("{{"), std::string::npos) << html.substr(html.find("{{"), 60);
  }
  EXPECT_EQ(value(map, "student.birth_year"), "1999");
  tarvelin::documents::set_template_source({});
}
