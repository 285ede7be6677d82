// The query-string grammar and the SQL planner, without a database.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "auth/caller.hpp"
#include "db/pg.hpp"
#include "rest/catalogue.hpp"
#include "rest/planner.hpp"
#include "rest/query.hpp"
#include "rest/rest.hpp"

namespace tarvelin::rest {
namespace {

// Percent-decoding comes first, so the grammar sees the real characters: %22a%22 reaches
// parse_query as "a" in quotes.
[[nodiscard]] std::expected<Query, ApiError> parse(const std::string& raw) { return parse_query(decode_query(raw)); }

TEST(RestDecode, FormDecodingTurnsPlusIntoSpaceAndKeepsRepeatedKeys) {
  // The key d is sent twice and must give two pairs in the order sent, or a range such as "from"
  // and "until" on one column would lose a bound.
  auto pairs = decode_query("select=%22full+name%22&d=gte.2025-01-01&d=lt.2025%2B02&bad=%zz&empty=");
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(pairs[0].second, "\"full name\"");
  EXPECT_EQ(pairs[1].first, "d");
  // %2B ends up as a plus sign while a bare '+' becomes a space. Turning plus signs into spaces
  // after the escapes were decoded would lose that difference.
  EXPECT_EQ(pairs[2].second, "lt.2025+02");
  EXPECT_EQ(pairs[3].second, "%zz");  // a broken escape stays as sent
  // A key with nothing after '=' still counts as a pair, which makes five in all.
  EXPECT_EQ(pairs[4].second, "");
  EXPECT_EQ(percent_decode("a+b%20c", false), "a+b c");  // paths: '+' is literal
}

TEST(RestSelect, ParsesAliasesHintsInnerAndNesting) {
  // Commas inside parentheses or quotes do not split the list, so this string has six items at the
  // top level. The space after the first comma is skipped.
  auto s = parse_select(
      "*, instructor:instructors!student_enrollments_instructor_id_fkey(*),group:groups!inner(*,series:series(*)),"
      "\"full name\",nick:name,rel()");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_EQ(s->size(), 6u);
  EXPECT_EQ((*s)[0].kind, SelectItem::Kind::Star);
  const auto& ins = (*s)[1];
  EXPECT_EQ(ins.kind, SelectItem::Kind::Embed);
  EXPECT_EQ(ins.alias, "instructor");
  EXPECT_EQ(ins.name, "instructors");
  EXPECT_EQ(ins.hint, "student_enrollments_instructor_id_fkey");
  EXPECT_FALSE(ins.inner);
  const auto& grp = (*s)[2];
  EXPECT_TRUE(grp.inner);
  ASSERT_EQ(grp.children.size(), 2u);
  // key() is the name a result appears under: the alias if one was given, as nick for nick:name,
  // otherwise the item's own name.
  EXPECT_EQ(grp.children[1].key(), "series");
  EXPECT_EQ((*s)[3].name, "full name");
  EXPECT_EQ((*s)[4].key(), "nick");
  // The parentheses alone make an item an embed, so rel() is one even though it asks for no
  // columns.
  EXPECT_EQ((*s)[5].kind, SelectItem::Kind::Embed);
  EXPECT_TRUE((*s)[5].children.empty());
}

TEST(RestSelect, MalformedSelectsAreParseErrorsNotCrashes) {
  const char* bad[] = {
      "id,roles(name",      // unbalanced
      "id)",                // stray close
      "id,,name",           // empty item
      "roles!inner",        // hint without embed
      "a!b!c(*)",           // two hints
      "\"unterminated",     // open quote
      "\"a\"\"b\"",         // doubled quote is not an escape here
      "data->>city",        // JSON paths are not offered
      "created_at::date",   // neither are casts
      "...schools(name)",   // nor spreads
      ":x",                 // alias without a name
      "\"\"",               // empty identifier
  };
  for (const char* b : bad) {
    auto s = parse_select(b);
    // This must be an ASSERT: error() may only be read when the parse has failed.
    ASSERT_FALSE(s) << b;
    EXPECT_EQ(s.error().status, 400) << b;
    EXPECT_EQ(s.error().code, "PGRST100") << b;
  }
}

TEST(RestSelect, DeepNestingIsRefusedBeforeTheStackSuffers) {
  // The 100000 opening parentheses are all closed again, so the text is balanced and only its
  // depth can be the reason for refusal. A parser that recursed once per level without a limit
  // would run out of stack here.
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "a(";
  deep += "*";
  for (int i = 0; i < 100000; ++i) deep += ")";
  auto s = parse_select(deep);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().code, "PGRST100");
}

TEST(RestFilter, OperatorsNegationAndLists) {
  // What parse_condition should make of a value. Scalar operators fill operand and leave list
  // empty, "in" does the opposite, and like(any) fills both, keeping the braces in operand.
  struct Case {
    const char* value;
    Op op;
    bool negate;
    std::string operand;
    std::vector<std::string> list;
  };
  // Reading goes from left to right: in not.in.(1,2) the prefix sets negate, "in" becomes the
  // operator and the rest the list 1, 2. Quotes keep a comma or a parenthesis inside an element,
  // as in "b,c". An empty in.() is a list of no elements, not of one empty string, and neq. with
  // nothing after the dot compares with the empty text.
  const Case cases[] = {
      {"eq.5", Op::Eq, false, "5", {}},
      {"eq.a.b.c", Op::Eq, false, "a.b.c", {}},  // dots after the operator belong to the value
      {"not.is.null", Op::Is, true, "null", {}},
      {"is.NULL", Op::Is, false, "null", {}},
      {"ilike.%ion%", Op::Ilike, false, "%ion%", {}},
      {"in.(a,\"b,c\",\"d(e)\",1)", Op::In, false, "", {"a", "b,c", "d(e)", "1"}},
      {"not.in.(1,2)", Op::In, true, "", {"1", "2"}},
      {"in.()", Op::In, false, "", {}},
      {"cs.{a,b}", Op::Cs, false, "{a,b}", {}},
      {"like(any).{a*,b*}", Op::Like, false, "{a*,b*}", {"a*", "b*"}},
      {"neq.", Op::Neq, false, "", {}},
  };
  for (const auto& c : cases) {
    auto f = parse_condition("col", c.value);
    ASSERT_TRUE(f) << c.value << ": " << f.error().message;
    EXPECT_EQ(f->op, c.op) << c.value;
    EXPECT_EQ(f->negate, c.negate) << c.value;
    EXPECT_EQ(f->value, c.operand) << c.value;
    EXPECT_EQ(f->list, c.list) << c.value;
  }
  // Among these are a value without an operator, an operator nobody knows, a word "is" does not
  // accept, and lists left open or written without parentheses.
  for (const char* bad : {"5", "foo.5", "is.maybe", "in.(1,2", "in.1,2", "in.(\"open)", "eq(any).x", "like(some).{a}"}) {
    auto f = parse_condition("col", bad);
    ASSERT_FALSE(f) << bad;
    EXPECT_EQ(f.error().code, "PGRST100") << bad;
  }
}

TEST(RestLogic, NestedTreesAndQuotedValues) {
  // The text carries no combinator for the outermost tree, so the caller passes it in: here the
  // outer tree is an "or". It has four children, because the commas inside and(...), not.or(...),
  // the in-list and the quotes belong to the inner parts.
  auto l = parse_logic("(and(a.eq.1,b.gt.2),c.is.null,not.or(d.eq.x,e.in.(1,2)),name.eq.\"x,(y)\")", true, false);
  ASSERT_TRUE(l) << l.error().message;
  EXPECT_TRUE(l->is_or);
  ASSERT_EQ(l->children.size(), 4u);
  // A child holds either a nested tree or a single condition. std::get throws on the wrong kind,
  // so these lines also check which of the two each child is.
  const auto& a = *std::get<std::unique_ptr<Logic>>(l->children[0]);
  EXPECT_FALSE(a.is_or);
  EXPECT_EQ(a.children.size(), 2u);
  const auto& n = *std::get<std::unique_ptr<Logic>>(l->children[2]);
  EXPECT_TRUE(n.negate);
  // The second condition of the negated "or" is e.in.(1,2). Its comma must split the list only,
  // not the tree around it.
  EXPECT_EQ(std::get<Condition>(n.children[1]).list, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(std::get<Condition>(l->children[3]).value, "x,(y)");
}

TEST(RestLogic, UnbalancedOrMalformedTreesAreParseErrors) {
  const char* bad[] = {
      "a.eq.1",               // no parentheses
      "(a.eq.1",              // unclosed
      "(a.eq.1))",            // one too many
      "(a.eq.1)(b.eq.2)",     // two trees
      "(and(a.eq.1,b.eq.2)",  // inner unclosed
      "(a.eq.1,)",            // empty element
      "()",                   // empty tree
      "(a)",                  // no operator
      "(a.eq.\"open)",        // open quote
      "((a.eq.1))",           // bare parentheses
      "(x(a.eq.1))",          // unknown combinator
  };
  for (const char* b : bad) {
    auto l = parse_logic(b, true, false);
    // The loop stops at the first tree that is wrongly accepted, since error() could not be read
    // after that.
    ASSERT_FALSE(l) << b;
    EXPECT_EQ(l.error().code, "PGRST100") << b;
  }
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "(or";
  deep += "(a.eq.1";
  for (int i = 0; i < 50001; ++i) deep += ")";
  auto l = parse_logic("(" + deep.substr(3) + ")", true, false);
  EXPECT_FALSE(l);
}

TEST(RestQuery, KeysRouteToScopesModifiersAndFilters) {
  // In a dotted key the last part is the column or modifier and the parts before it are the path
  // of embeds. So schedules.payments.voided_at is a filter on voided_at in the scope {schedules,
  // payments}. The parser does not ask whether an embed was selected: lessons is not, and still
  // gets a scope. Matching paths with the select is left to the planner.
  auto q = parse("select=*,schedules:payment_schedule(id,payments(id))&school_id=eq.S&schedules.deleted_at=is.null"
                 "&schedules.payments.voided_at=is.null&order=created_at.desc,id.asc.nullsfirst&limit=10&offset=20"
                 "&lessons.order=d.asc&lessons.limit=3&not.or=(a.eq.1,b.eq.2)&lessons.or=(x.eq.1)"
                 "&columns=%22a%22%2C%22b%22");
  ASSERT_TRUE(q) << q.error().message;
  const Scope* top = q->find({});
  ASSERT_TRUE(top);
  // The two filters are school_id and not.or. Keys such as select, order, limit, offset and
  // columns are modifiers and do not count, nor do filters of an embed.
  EXPECT_EQ(top->filters.size(), 2u);
  EXPECT_EQ(top->limit, 10);
  EXPECT_EQ(top->offset, 20);
  ASSERT_EQ(top->order.size(), 2u);
  EXPECT_TRUE(top->order[0].descending);
  EXPECT_EQ(top->order[1].nulls_first, true);
  // Filters keep the order in which they were sent, so index 1 is the negated tree.
  EXPECT_TRUE(std::get<std::unique_ptr<Logic>>(top->filters[1])->negate);
  ASSERT_TRUE(q->find({"schedules"}));
  ASSERT_TRUE(q->find({"schedules", "payments"}));
  const Scope* lessons = q->find({"lessons"});
  ASSERT_TRUE(lessons);
  // lessons.limit sets 3 here and leaves the 10 of the top scope alone.
  EXPECT_EQ(lessons->limit, 3);
  // lessons.order and lessons.limit are modifiers, so the "or" tree is the only filter of this
  // scope.
  EXPECT_EQ(lessons->filters.size(), 1u);
  // The columns value uses the same quoted names as select, and the quotes are gone from the
  // result.
  EXPECT_EQ(q->columns, (std::vector<std::string>{"a", "b"}));
}

TEST(RestQuery, BadModifiersAreParseErrors) {
  // The long offset does not fit a 64-bit integer and has to be refused, not wrapped or cut. A
  // trailing comma in order leaves an empty item, id=eq has no dot after its operator, and a.= has
  // a path but no column.
  for (const char* raw : {"limit=-1", "limit=abc", "offset=99999999999999999999999", "order=a.sideways", "order=a.asc,",
                          "order=rel(col).asc", "id=eq", "%22a=eq.1", "columns=a,%22b", "a.=eq.1"}) {
    auto q = parse(raw);
    ASSERT_FALSE(q) << raw;
    EXPECT_EQ(q.error().status, 400) << raw;
    EXPECT_EQ(q.error().code, "PGRST100") << raw;
  }
}

TEST(RestHeaders, PreferAndRange) {
  // Preferences may come in any order, with or without a space after the comma.
  Prefer p = parse_prefer("resolution=merge-duplicates, count=exact,missing=default, return=representation");
  EXPECT_EQ(p.ret, Prefer::Return::Representation);
  EXPECT_TRUE(p.count);
  EXPECT_TRUE(p.missing_default);
  EXPECT_EQ(p.resolution, "merge-duplicates");
  // The flag only says that a count is wanted: "planned" sets it just as "exact" does.
  EXPECT_EQ(parse_prefer("count=planned").count, true);
  EXPECT_EQ(parse_prefer("").ret, Prefer::Return::Unset);

  auto r = parse_range("0-24");
  // There are two layers to check: the outer one says the header could be read, the inner one that
  // it holds a range.
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->last, 24);
  auto open = parse_range("items=5-");
  ASSERT_TRUE(open && *open);
  // An open range leaves last empty instead of choosing some large number. The unit prefix
  // "items=" is optional.
  EXPECT_FALSE((*open)->last);
  for (const char* bad : {"5-2", "x-1", "-3", "1"}) {
    auto b = parse_range(bad);
    ASSERT_FALSE(b) << bad;
    // A bad range has its own status, 416 instead of the 400 used for the query string.
    EXPECT_EQ(b.error().status, 416);
  }
}

// A catalogue like the application's, written by hand.
Catalogue sample_catalogue() {
  Catalogue c;
  // Tables added here share a shape: schema public, text columns, and id as both primary and
  // unique key. A column list must therefore contain id.
  auto add = [&](const std::string& name, std::vector<std::string> cols) {
    Table t;
    t.schema = "public";
    t.name = name;
    for (auto& col : cols) t.columns.push_back({col, "text", true, false});
    t.primary_key = {"id"};
    t.unique_keys = {{"id"}};
    c.tables[{"public", name}] = std::move(t);
  };
  // The last column has a double quote in its name, for the test of identifier quoting.
  add("students", {"id", "school_id", "first_name", "deleted_at", "a\"b"});
  add("student_enrollments", {"id", "student_id", "instructor_id", "professor_id", "deleted_at"});
  add("instructors", {"id", "last_name"});
  add("schools", {"id", "name"});
  c.foreign_keys.push_back({"students_school_id_fkey", "public", "students", {"school_id"}, "public", "schools", {"id"}});
  c.foreign_keys.push_back({"student_enrollments_student_id_fkey", "public", "student_enrollments", {"student_id"}, "public", "students", {"id"}});
  // This key and the next both lead from student_enrollments to instructors. The pair is
  // deliberate: it makes an embed without a hint ambiguous.
  c.foreign_keys.push_back({"student_enrollments_instructor_id_fkey", "public", "student_enrollments", {"instructor_id"}, "public", "instructors", {"id"}});
  c.foreign_keys.push_back({"student_enrollments_professor_id_fkey", "public", "student_enrollments", {"professor_id"}, "public", "instructors", {"id"}});
  return c;
}

[[nodiscard]] std::expected<Statement, ApiError> plan(const Catalogue& c, const std::string& table,
                                                      const std::string& raw) {
  // A grammar error and a planning error come back in the same type, so callers tell them apart by
  // code only. The table is dereferenced unchecked below and has to be one the catalogue holds.
  auto q = parse(raw);
  if (!q) return std::unexpected(q.error());
  return plan_read(c, *c.table("public", table), *q, ReadOptions{});
}

TEST(RestPlanner, ValuesTravelAsParametersAndIdentifiersAreQuoted) {
  auto c = sample_catalogue();
  auto st = plan(c, "students", "select=id,%22a%22%22b%22&first_name=eq.x%27%3B+drop+table+students%3B--&id=in.(1,%22)%22)");
  // "a""b" is refused by the grammar; the column named a"b is reached with a backslash escape
  EXPECT_FALSE(st);
  st = plan(c, "students", "select=id,%22a%5C%22b%22&first_name=eq.x%27%3B+drop+table+students%3B--&id=in.(1,%22)%22)");
  ASSERT_TRUE(st) << st.error().message;
  // The quote and the semicolon in the value would matter only inside the SQL text. The statement
  // must not contain the value at all; it is found in params, decoded but otherwise as sent.
  EXPECT_EQ(st->sql.find("drop"), std::string::npos) << st->sql;
  // Inside a quoted SQL identifier a double quote is written twice, so the column a"b appears as
  // "a""b".
  EXPECT_NE(st->sql.find("\"t0\".\"a\"\"b\""), std::string::npos) << st->sql;
  // The whole in-list is one array literal in a single parameter, so two filters make two
  // parameters however many elements the list has.
  ASSERT_EQ(st->params.size(), 2u);
  EXPECT_EQ(st->params[0], "x'; drop table students;--");
  EXPECT_EQ(st->params[1], "{\"1\",\")\"}");
  EXPECT_EQ(quote_ident("we\"ird"), "\"we\"\"ird\"");
}

TEST(RestPlanner, IdentifiersMustExistInTheCatalogue) {
  auto c = sample_catalogue();
  struct Case {
    const char* query;
    int status;
    const char* code;
  };
  // Unknown columns get PostgreSQL's own code 42703, though no database is asked. An embed without
  // a relationship is PGRST200. Instructors can be reached from an enrolment by instructor_id and
  // by professor_id, hence 300 and PGRST201. The last case filters an embed that was never
  // selected.
  const Case cases[] = {
      {"select=nope", 400, "42703"},
      {"nope=eq.1", 400, "42703"},
      {"order=nope.asc", 400, "42703"},
      {"or=(id.eq.1,nope.eq.2)", 400, "42703"},
      {"select=*,teachers(*)", 400, "PGRST200"},
      {"select=*,student_enrollments(*,instructors(*))", 300, "PGRST201"},
      {"select=*,student_enrollments(nope)", 400, "42703"},
      {"select=id&student_enrollments.deleted_at=is.null", 400, "PGRST108"},
  };
  for (const auto& k : cases) {
    auto st = plan(c, "students", k.query);
    ASSERT_FALSE(st) << k.query;
    EXPECT_EQ(st.error().status, k.status) << k.query;
    EXPECT_EQ(st.error().code, k.code) << k.query;
  }
  // hints settle the ambiguity, by constraint or by column
  EXPECT_TRUE(plan(c, "students", "select=*,student_enrollments(*,i:instructors!student_enrollments_instructor_id_fkey(*))"));
  EXPECT_TRUE(plan(c, "students", "select=*,student_enrollments(*,p:instructors!professor_id(*))"));
  // embedded filters may name the alias or the table
  EXPECT_TRUE(plan(c, "students", "select=*,e:student_enrollments(id)&e.deleted_at=is.null"));
  EXPECT_TRUE(plan(c, "students", "select=*,e:student_enrollments(id)&student_enrollments.deleted_at=is.null"));
}

TEST(RestPlanner, ManyToOneIsAnObjectOneToManyAnArray) {
  auto c = sample_catalogue();
  // The foreign key sits on the enrolment, so there is at most one student: a plain row_to_json,
  // and the inner join itself drops enrolments without one.
  auto st = plan(c, "student_enrollments", "select=id,student:students!inner(id,school:schools(name))");
  ASSERT_TRUE(st) << st.error().message;
  EXPECT_NE(st->sql.find("INNER JOIN LATERAL (SELECT row_to_json("), std::string::npos) << st->sql;
  // Here the key sits on the other side and the rows are aggregated. An aggregate returns one row
  // even for no input, so the join cannot drop a parent without children; the IS NOT NULL test has
  // to. COALESCE stands in for the null that json_agg gives over no rows.
  auto many = plan(c, "students", "select=id,student_enrollments!inner(id)");
  ASSERT_TRUE(many) << many.error().message;
  EXPECT_NE(many->sql.find("json_agg("), std::string::npos);
  EXPECT_NE(many->sql.find("COALESCE("), std::string::npos);
  EXPECT_NE(many->sql.find("IS NOT NULL"), std::string::npos) << many->sql;
}

TEST(RestPlanner, WritesCheckTheirColumns) {
  auto c = sample_catalogue();
  const Table& t = *c.table("public", "students");
  auto q = parse("");
  // The body is passed twice, parsed and as text, and both must be the same document.
  auto bad = plan_insert(c, t, *q, nlohmann::json::parse(R"({"id":1,"nope":2})"), R"({"id":1,"nope":2})", false);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, "PGRST204");
  // With columns= the list comes from the parameter and not from the rows. The first row has no
  // first_name, yet the statement names both columns, in the order given.
  auto listed = parse("columns=%22id%22%2C%22first_name%22");
  auto ok = plan_insert(c, t, *listed, nlohmann::json::parse(R"([{"id":1},{"id":2,"first_name":"x"}])"),
                        R"([{"id":1},{"id":2,"first_name":"x"}])", false);
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_NE(ok->sql.find("(\"id\", \"first_name\")"), std::string::npos) << ok->sql;
  // A body has to describe rows: a bare number is refused for an insert, and below an array for an
  // update.
  auto scalar = plan_insert(c, t, *q, nlohmann::json(5), "5", false);
  EXPECT_FALSE(scalar);
  auto update = plan_update(c, t, *q, nlohmann::json::parse("[]"), "[]", false);
  EXPECT_FALSE(update);
}

TEST(RestHandle, HugeAndHostileRequestsGetA400WithoutTouchingTheDatabase) {
  // The pool never connects: every one of these is answered before a connection is needed.
  db::Pool pool("host=/nonexistent-socket-dir dbname=none connect_timeout=1", 1);
  auth::Caller caller{"authenticated", nlohmann::json{{"role", "authenticated"}}};
  RestSettings settings;
  http::Request req;
  req.method = "GET";
  // PGRST100 means the grammar refused the name. Had it got as far as the catalogue, the code
  // would be that of an unknown column.
  req.query = "select=" + std::string(200000, 'a');
  auto r = handle(req, "/students", caller, pool, settings);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(nlohmann::json::parse(r.body)["code"], "PGRST100");

  // The caller's role is checked before use: one the interface does not serve gets 401, even with
  // an empty query.
  auth::Caller superuser{"postgres", nlohmann::json::object()};
  req.query = "";
  auto role = handle(req, "/students", superuser, pool, settings);
  EXPECT_EQ(role.status, 401);

  // The header asks for another schema than the default. The caller is the ordinary one again, so
  // the 406 is about the schema and not the role.
  req.headers.emplace("Accept-Profile", "auth");
  auto schema = handle(req, "/users", caller, pool, settings);
  EXPECT_EQ(schema.status, 406);
  EXPECT_EQ(nlohmann::json::parse(schema.body)["code"], "PGRST106");
}

}  // namespace
}  // namespace tarvelin::rest
