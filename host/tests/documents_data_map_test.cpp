// The host's side of the documents' data map: it fills its built-in templates with the map the
// interface built, HTML text as it stands (the map's rules are tested where the map is built,
// ui/src/lib/documents/dataMap.test.ts).
#include "documents/data_map.hpp"
#include "documents/template_fill.hpp"

#include <gtest/gtest.h>

using namespace tarvelin::documents;

namespace {

DocumentDataMap map(std::initializer_list<std::pair<const std::string, std::string>> entries) {
  DocumentDataMap m;
  m.entries = {entries.begin(), entries.end()};
  return m;
}

}  // namespace

// The line of trust: the interface escaped every value once; the host neither escapes it again
// nor un-escapes it, and the two keys with markup of their own keep it.
TEST(TemplateFilling, InsertsTheInterfacesHtmlTextAsItStands) {
  const auto m = map({
      {"school.name", "Auto &amp; Co &lt;SRL&gt;"},
      {"student.last_name", "O&#39;Neil &quot;Jr&quot; Țăruș"},
      {"student.cnp", "123"},
      {"student.address_full_labels", "Str. <strong>Lungă &amp; Lată</strong>"},
      {"vehicle.registration_number", ""},
  });
  const std::string html =
      "{{school.name}}|{student.last_name}|{{student.cnp}}{student.cnp}|{{ student.cnp }}|{{Student.Cnp}}|"
      "{{student.address_full_labels}}|[{{vehicle.registration_number}}]|{{student.birth_year}}|{{{student.cnp}}}";
  EXPECT_EQ(fill_template(html, m),
            "Auto &amp; Co &lt;SRL&gt;|O&#39;Neil &quot;Jr&quot; Țăruș|123123|{{ student.cnp }}|{{Student.Cnp}}|"
            "Str. <strong>Lungă &amp; Lată</strong>|[]|{{student.birth_year}}|{123}");
}

TEST(TemplateFilling, TheRequestsMapKeepsOnlyPlaceholderKeys) {
  const auto m = data_map_of({{"student.full_name", "Pop Ana"}, {"log.1.date", "05.03.2026"}, {"bad key", "x"},
                              {"{{x}}", "y"}, {"1st.key", "z"}, {"_private.key", "w"}, {"", "v"}});
  EXPECT_EQ(m.entries.size(), 3u);
  EXPECT_EQ(*m.get("student.full_name"), "Pop Ana");
  EXPECT_EQ(*m.get("_private.key"), "w");
  EXPECT_EQ(m.get("bad key"), nullptr);
  EXPECT_EQ(m.get("{{x}}"), nullptr);
  EXPECT_EQ(m.get("1st.key"), nullptr);
}

TEST(TemplateFilling, AValueIsNeverScannedForPlaceholdersAgain) {
  const auto m = map({{"student.first_name", "{{student.cnp}}"}, {"student.cnp", "1850101000000"}});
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
  const auto m = map({{"log.count", "3"}, {"log.1.date", "05.03.2026"}, {"log.3.date", "&lt;b&gt;"}});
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
    if (c.count) n.entries["log.count"] = c.count;
    const std::string out = expand_repeats("<!--repeat:log:2-->R<!--/repeat:log-->", n);
    EXPECT_EQ(out, std::string(c.copies, 'R')) << (c.count ? c.count : "(none)");
  }
  // a block without its end, or with an unreadable minimum, is left as written
  for (std::string_view broken : {"a<!--repeat:log:2-->R", "<!--repeat:log:x-->R<!--/repeat:log-->", "<!--repeat:log-->R<!--/repeat:log-->"}) {
    EXPECT_EQ(expand_repeats(broken, m), broken);
  }
}
