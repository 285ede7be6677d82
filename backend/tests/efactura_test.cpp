// The pieces of the e-Factura document that need no database: amounts, the IBAN check, counties,
// the texts XML carries and the payment terms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "efactura/document.hpp"
#include "efactura/sender.hpp"
#include "efactura/texts.hpp"

using namespace tarvelin::efactura;

TEST(EfacturaAmounts, ParsesStoredNumericsAndRefusesMoreDecimalsThanTheScale) {
  EXPECT_EQ(parse_fixed("1234.50", 2), 123450);
  EXPECT_EQ(parse_fixed("1234.5", 2), 123450);
  EXPECT_EQ(parse_fixed("7", 2), 700);
  EXPECT_EQ(parse_fixed("-0.07", 2), -7);
  EXPECT_EQ(parse_fixed("21.00", 2), 2100);
  EXPECT_EQ(parse_fixed("0.100", 2), 10);  // a trailing zero beyond the scale changes nothing
  EXPECT_FALSE(parse_fixed("0.105", 2));
  EXPECT_FALSE(parse_fixed("", 2));
  EXPECT_FALSE(parse_fixed("1,5", 2));
  EXPECT_FALSE(parse_fixed("1.2.3", 2));
  EXPECT_FALSE(parse_fixed(".", 2));
  EXPECT_FALSE(parse_fixed("99999999999999999999", 2));
}

TEST(EfacturaAmounts, WritesTwoDecimals) {
  EXPECT_EQ(format_bani(0), "0.00");
  EXPECT_EQ(format_bani(7), "0.07");
  EXPECT_EQ(format_bani(-7), "-0.07");
  EXPECT_EQ(format_bani(123450), "1234.50");
  EXPECT_EQ(format_bani(-123456789), "-1234567.89");
}

TEST(EfacturaIban, AcceptsRomanianAccountsWhoseCheckDigitsHold) {
  EXPECT_TRUE(iban_is_valid("RO49AAAA1B31007593840000"));
  EXPECT_TRUE(iban_is_valid("ro49 aaaa 1b31 0075 9384 0000"));
  EXPECT_TRUE(iban_is_valid("RO37BTRL0000000000000001"));
  EXPECT_TRUE(iban_is_valid("RO33RNCB1234567890123456"));
  const char* refused[] = {
      "RO49AAAA1B31007593840001",   // one digit changed
      "RO94AAAA1B31007593840000",   // check digits swapped
      "RO49AAAA1B3100759384000",    // 23 characters
      "RO49AAAA1B310075938400000",  // 25 characters
      "DE89370400440532013000",     // valid, but not Romanian
      "RO491AAA1B31007593840000",   // the bank's code holds a digit
      "",
  };
  for (const char* iban : refused) EXPECT_FALSE(iban_is_valid(iban)) << iban;
}

TEST(EfacturaCounties, EveryCountyOfTheFormsHasItsCodeWhateverTheSpelling) {
  EXPECT_EQ(county_code("Cluj"), "RO-CJ");
  EXPECT_EQ(county_code("București"), "RO-B");
  EXPECT_EQ(county_code("BUCURESTI"), "RO-B");
  EXPECT_EQ(county_code("București - Sector 3"), "RO-B");
  EXPECT_EQ(county_code("Municipiul București"), "RO-B");
  EXPECT_EQ(county_code("Bistrița-Năsăud"), "RO-BN");
  EXPECT_EQ(county_code("Bistrita Nasaud"), "RO-BN");
  EXPECT_EQ(county_code(" caraş-severin "), "RO-CS");  // the cedilla that older keyboards type
  EXPECT_EQ(county_code("Județul Iași"), "RO-IS");
  EXPECT_EQ(county_code("Satu Mare"), "RO-SM");
  EXPECT_FALSE(county_code(""));
  EXPECT_FALSE(county_code("Transilvania"));
  std::set<std::string_view> codes;
  for (const auto& [name, code] : kCounties) {
    EXPECT_EQ(county_code(name), std::string(code)) << name;
    codes.insert(code);
  }
  EXPECT_EQ(codes.size(), 42u);
}

TEST(EfacturaCounties, FindsTheSectorOfABucharestAddress) {
  EXPECT_EQ(sector_of("Sector 3"), 3);
  EXPECT_EQ(sector_of("sectorul 6"), 6);
  EXPECT_EQ(sector_of("București - Sector 1"), 1);
  EXPECT_EQ(sector_of("Bucuresti, S2"), 2);
  EXPECT_EQ(sector_of("Bd. Unirii 5, sect. 4"), 4);
  // the sector written as one wins over a bare "S2" before it, which may name a block
  EXPECT_EQ(sector_of("Bl. S2, Sector 3"), 3);
  EXPECT_EQ(sector_of("Str. Lungă 4, bl. S6, sc. 2, sectorul 1"), 1);
  EXPECT_EQ(sector_of("Bl. S2"), 2);
  EXPECT_FALSE(sector_of("Bl. S2", false));
  EXPECT_EQ(sector_of("Bl. S2, sect. 5", false), 5);
  EXPECT_FALSE(sector_of("Sector 7"));
  EXPECT_FALSE(sector_of("Sector 12"));
  EXPECT_FALSE(sector_of("București"));
  EXPECT_FALSE(sector_of("Str. Plopilor 3"));
}

TEST(EfacturaTexts, CutsBetweenWordsAndNeverInsideACharacter) {
  EXPECT_EQ(cut_text("Școala", 10), "Școala");
  std::string long_name(60, 'a');
  EXPECT_EQ(utf8_length(cut_text(long_name, 50)), 50u);
  std::string diacritics;
  for (int i = 0; i < 60; ++i) diacritics += "ș";
  std::string cut = cut_text(diacritics, 50);
  EXPECT_EQ(utf8_length(cut), 50u);
  EXPECT_TRUE(cut.ends_with("ș…"));
  auto [head, tail] = split_at_word("Strada Lungă numărul unu", 14);
  EXPECT_EQ(head, "Strada Lungă");
  EXPECT_EQ(tail, "numărul unu");
}

TEST(EfacturaTexts, LeavesOutWhatXml10DoesNotAllow) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Str. Lungă\vnr. 3", "Str. Lungă nr. 3"},  // a vertical tab pasted from a word processor
      {"Ion\x01", "Ion"},
      {"A\x1F\x0C B", "A B"},
      {"\x08Popescu", "Popescu"},
      {"Ana\xEF\xBF\xBE" "Maria", "Ana Maria"},           // U+FFFE
      {"x\xEF\xBF\xBF", "x"},                        // U+FFFF
      {"a\xED\xA0\x80" "b", "a b"},                     // a lone surrogate, as CESU writes it
      {"a\xC3" "b", "a b"},                              // an octet that is no UTF-8
      {"Tab\tși\nrând\r", "Tab\tși\nrând\r"},        // what XML allows stays
      {"Școala „Volan” \xF0\x9F\x9A\x97 \xEF\xBF\xBD", "Școala „Volan” \xF0\x9F\x9A\x97 \xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(xml_text(c.in), c.want) << c.in;
}

TEST(EfacturaTerms, NameEachInstalmentOrCountTheOnesThatDoNotFit) {
  EXPECT_EQ(payment_terms({}), "Plata integrală la data facturii.");
  EXPECT_EQ(payment_terms({{250000, "2026-01-20"}}), "Plata integrală până la 20.01.2026.");
  EXPECT_EQ(payment_terms({{100000, "2026-01-20"}, {150000, "2026-02-20"}}),
            "Plata în 2 rate (RON): 20.01.2026 1000,00; 20.02.2026 1500,00.");

  // 24 instalments do not fit: whole ones, then the count of the others
  std::vector<Instalment> plan;
  for (int i = 0; i < 24; ++i)
    plan.push_back({i == 23 ? 12345691 : 12345678, std::to_string(2026 + (i / 12)) + "-" +
                                                       (i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) + "-20"});
  std::string terms = payment_terms(plan);
  EXPECT_LE(utf8_length(terms), 300u);
  ASSERT_TRUE(terms.starts_with("Plata în 24 de rate (RON): 20.01.2026 123456,78; ")) << terms;
  std::size_t named = 0;
  for (std::size_t at = terms.find(" 123456,78"); at != std::string::npos; at = terms.find(" 123456,78", at + 1)) ++named;
  EXPECT_TRUE(terms.ends_with("; … și încă " + std::to_string(24 - named) + " de rate.") ||
              terms.ends_with("; … și încă " + std::to_string(24 - named) + " rate."))
      << terms;
  // each named instalment whole: its date and its amount, the last one before the count too
  std::string last = plan[named - 1].due;
  std::string last_ro = last.substr(8, 2) + "." + last.substr(5, 2) + "." + last.substr(0, 4);
  EXPECT_NE(terms.find(last_ro + " 123456,78; …"), std::string::npos) << terms;
  EXPECT_GE(named, 10u);

  // one instalment more than fits, the last one's amount the longest: still whole ones only
  for (std::size_t n = 2; n <= 40; ++n) {
    std::vector<Instalment> p(n, Instalment{99999999, "2027-12-31"});
    std::string t = payment_terms(p);
    EXPECT_LE(utf8_length(t), 300u) << n;
    EXPECT_TRUE(t.ends_with("999999,99.") || t.ends_with(" rate.") || t.ends_with(" rată.")) << t;
  }
}

// The sender's limits are the national system's published ones unless a test scales them, and a
// lease shorter than two calls' time-outs is refused (a claim must outlast the call it covers).
TEST(EfacturaSenderOptions, PublishedLimitsByDefaultAndALeaseThatOutlastsItsCalls) {
  const char* names[] = {"TARVELIN_EFACTURA_LEASE_SECONDS", "TARVELIN_EFACTURA_TIMEOUT_SECONDS",
                         "TARVELIN_EFACTURA_MINUTE_SECONDS", "TARVELIN_EFACTURA_CALLS_PER_MINUTE",
                         "TARVELIN_EFACTURA_STATUS_ASKS_PER_DAY"};
  for (const char* n : names) ::unsetenv(n);
  ClientOptions client;
  auto o = sender_options_from_environment(client);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->minute.count(), 60);
  EXPECT_EQ(o->calls_per_minute, 1000);
  EXPECT_EQ(o->status_asks_per_day, 100);
  EXPECT_EQ(o->downloads_per_day, 10);
  EXPECT_EQ(o->lease.count(), 600);
  EXPECT_EQ(client.timeout.count(), 60);

  ::setenv("TARVELIN_EFACTURA_MINUTE_SECONDS", "1", 1);
  ::setenv("TARVELIN_EFACTURA_CALLS_PER_MINUTE", "100", 1);
  o = sender_options_from_environment(client);
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->minute.count(), 1);
  EXPECT_EQ(o->calls_per_minute, 100);

  ::setenv("TARVELIN_EFACTURA_LEASE_SECONDS", "3", 1);
  ::setenv("TARVELIN_EFACTURA_TIMEOUT_SECONDS", "2", 1);
  EXPECT_FALSE(sender_options_from_environment(client));
  ::setenv("TARVELIN_EFACTURA_CALLS_PER_MINUTE", "0", 1);
  ::setenv("TARVELIN_EFACTURA_LEASE_SECONDS", "4", 1);
  EXPECT_FALSE(sender_options_from_environment(client));
  for (const char* n : names) ::unsetenv(n);
}
