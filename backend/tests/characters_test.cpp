// The one list of invisible characters and dashes: the sign-in service's address rule and the
// database's rules made from it agree on every code point, and a changed list rebuilds the
// invoice-number index.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "auth/characters.hpp"
#include "auth/service.hpp"
#include "cluster/migrate.hpp"
#include "common/text.hpp"
#include "db_fixture.hpp"

using namespace tarvelin;

namespace {

using Ranges = std::vector<std::pair<long, long>>;

std::string utf8(char32_t c) {
  std::string out;
  common::append_utf8(out, c);
  return out;
}

// Every code point a text value can hold: U+0001 to U+10FFFF without the surrogates.
template <class Pred>
Ranges code_points_where(Pred pred) {
  Ranges out;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    if (!pred(c)) continue;
    if (!out.empty() && out.back().second == static_cast<long>(c) - 1) out.back().second = c;
    else out.emplace_back(c, c);
  }
  return out;
}

std::string show(const Ranges& r) {
  std::string s;
  for (auto [a, b] : r) s += std::to_string(a) + (a == b ? "" : "-" + std::to_string(b)) + " ";
  return s;
}

class CharacterRules : public ::testing::Test {
 protected:
  void SetUp() override {
    TARVELIN_MIGRATED_SCRATCH(db_, conn_);
  }

  // The code points (as ranges, runs of neighbours joined) for which the SQL predicate on the
  // text `t` holds.
  Ranges sql_code_points_where(const std::string& predicate) {
    auto res = conn_->exec(
        "select min(c), max(c) from ("
        "  select c, c - row_number() over (order by c) as run from ("
        "    select c, chr(c) as t from generate_series(1, 1114111) c where c < 55296 or c > 57343) x"
        "   where " + predicate + ") y "
        "group by run order by 1");
    EXPECT_TRUE(res) << (res ? "" : res.error().message);
    Ranges out;
    if (res)
      for (auto& row : res->rows) out.emplace_back(std::stol(*row[0]), std::stol(*row[1]));
    return out;
  }

  std::string scalar(const std::string& sql) {
    auto res = conn_->exec(sql);
    EXPECT_TRUE(res && !res->rows.empty()) << sql << ": " << (res ? "" : res.error().message);
    return res && !res->rows.empty() ? res->rows[0][0].value_or("<null>") : "<none>";
  }

  std::unique_ptr<testdb::ScratchDatabase> db_;
  std::unique_ptr<db::Connection> conn_;
};

TEST_F(CharacterRules, TheAddressRulesOfTheSignInServiceAndTheDatabaseAgreeOnEveryCodePoint) {
  // the character inside the local part, at the end of the domain, and alone in front
  const std::vector<std::pair<std::string, std::string>> places = {
      {"ana", "pop@scoala.ro"}, {"ana.pop@scoala.r", "o"}, {"", "ana@scoala.ro"}};
  for (const auto& [before, after] : places) {
    Ranges cpp = code_points_where([&](char32_t c) { return !auth::normalize_email(before + utf8(c) + after); });
    Ranges sql = sql_code_points_where("not private.is_valid_address('" + before + "' || t || '" + after + "')");
    EXPECT_EQ(show(cpp), show(sql)) << before << "…" << after;
    EXPECT_FALSE(cpp.empty());
  }
}

TEST_F(CharacterRules, EveryRuleMadeFromTheListMatchesTheListOnEveryCodePoint) {
  auto kind_is = [](std::initializer_list<auth::CharacterKind> kinds) {
    return code_points_where([=](char32_t c) {
      auto k = auth::character_kind(c);
      return k && std::find(kinds.begin(), kinds.end(), *k) != kinds.end();
    });
  };
  using K = auth::CharacterKind;
  EXPECT_EQ(show(kind_is({K::control, K::space, K::format})), show(sql_code_points_where("t ~ private.invisible_characters()")));
  EXPECT_EQ(show(kind_is({K::format})), show(sql_code_points_where("t ~ private.format_characters()")));
  EXPECT_EQ(show(kind_is({K::dash})), show(sql_code_points_where("t ~ private.dash_characters()")));
  // what the invoice-number key does with them
  EXPECT_EQ(scalar("select private.invoice_number_key(E'\\u200bF\\u2011100\\u00a0')"), "f-100");
  EXPECT_EQ(scalar("select private.invoice_number_key('F' || chr(8722) || '7')"), "f-7");
}

TEST_F(CharacterRules, AChangedListRemakesTheRulesAndRebuildsTheInvoiceNumberIndex) {
  // nothing to do when the database already has this build's list
  auto again = auth::put_character_rules(*conn_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);

  scalar("insert into public.schools (id, name) values ('00000000-0000-0000-0000-0000000000c1', 'Școala Listă') returning id");
  scalar("insert into public.students (id, school_id, first_name, last_name) values "
         "('00000000-0000-0000-0000-0000000000c2', '00000000-0000-0000-0000-0000000000c1', 'Ana', 'Pop') returning id");
  scalar("insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price) values "
         "('00000000-0000-0000-0000-0000000000c1', '00000000-0000-0000-0000-0000000000c2', 'F·1', 100, 100) returning id");
  // Looked up through the index only: an index left on the old keys does not find the number.
  auto found_through_index = [&](const std::string& key) {
    EXPECT_TRUE(conn_->exec("set enable_seqscan = off"));
    EXPECT_TRUE(conn_->exec("set enable_bitmapscan = off"));
    std::string n = scalar("select count(*) from public.student_invoices where school_id = "
                           "'00000000-0000-0000-0000-0000000000c1' and private.invoice_number_key(invoice_number) = '" + key + "'");
    EXPECT_TRUE(conn_->exec("reset enable_seqscan"));
    EXPECT_TRUE(conn_->exec("reset enable_bitmapscan"));
    return n;
  };
  ASSERT_EQ(found_through_index("f·1"), "1");

  // a list where the middle dot does not show
  std::string list = scalar(
      "select jsonb_agg(jsonb_build_array(first, last, kind)) from (values (1, 31, 'control'), (183, 183, 'format'),"
      " (8203, 8203, 'format'), (8208, 8213, 'dash')) v (first, last, kind)");
  EXPECT_EQ(scalar("select private.put_character_rules('" + list + "'::jsonb)"), "t");
  EXPECT_EQ(found_through_index("f1"), "1");
  EXPECT_EQ(found_through_index("f·1"), "0");

  // this build's list back: remade again, and the number reads as before
  auto back = auth::put_character_rules(*conn_);
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back);
  EXPECT_EQ(found_through_index("f·1"), "1");
  EXPECT_EQ(scalar("select private.invoice_number_key('a' || chr(183))"), "a·");
}

TEST(CharacterList, AddressesInTheLogShowWhatDoesNotShow) {
  EXPECT_EQ(auth::shown_for_log("ana\xE2\x80\x8B@scoala.ro"), "ana<U+200B>@scoala.ro");
  EXPECT_EQ(auth::shown_for_log("\xC8\x99tefan\xC2\xA0@x.ro"), "\xC8\x99tefan<U+00A0>@x.ro");
  EXPECT_EQ(auth::shown_for_log("a\xFF" "b\xF3\xA0\x80\x81"), "a<0xFF>b<U+E0001>");
}

}  // namespace
