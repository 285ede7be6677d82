/*
 * Turns a parsed request into one SQL statement with numbered parameters, without running it. A
 * planning function creates a Renderer, which checks column names against the catalogue where the
 * row type is known, quotes identifiers and binds values. Its level() and embed() call each other,
 * so nested resources become nested lateral subqueries. Reads and representations are then wrapped
 * into a single row holding the total, the JSON body and the page size, while a write whose rows
 * are wanted runs inside a WITH that the outer query reads. Text and parameters from one Renderer
 * belong together, so its params are moved out last.
 */
#include "rest/planner.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tarvelin::rest {

// A quote inside the name is doubled, so a"b becomes "a""b" and cannot end the identifier early.
// Quoting also preserves case and lets reserved words serve as names.
std::string quote_ident(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

namespace {

std::string qualified(const std::string& schema, const std::string& name) {
  return quote_ident(schema) + "." + quote_ident(name);
}

// The request writes wildcards as *, so jo*n becomes jo%n. A % or _ already in the value keeps its
// LIKE meaning.
std::string like_pattern(std::string v) {
  std::replace(v.begin(), v.end(), '*', '%');
  return v;
}

// An empty list gives TRUE, so callers can write WHERE unconditionally. Parts are joined without
// parentheses, so none may hold a bare OR; node() wraps its groups for that reason.
std::string join_and(const std::vector<std::string>& parts) {
  if (parts.empty()) return "TRUE";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += " AND ";
    out += parts[i];
  }
  return out;
}

ApiError unknown_column(const Table& t, const std::string& column) {
  return ApiError{400, "42703", "column " + t.name + "." + column + " does not exist", std::nullopt, std::nullopt};
}

ApiError no_relationship(const Table& parent, const std::string& target) {
  return ApiError{400, "PGRST200",
                  "Could not find a relationship between '" + parent.name + "' and '" + target + "' in the schema cache",
                  "Searched for a foreign key relationship between '" + parent.name + "' and '" + target +
                      "' in the schema '" + parent.schema + "', but no matches were found.",
                  std::nullopt};
}

// The pieces of one SELECT, kept apart because plan_read() and plan_rpc() assemble them twice:
// once with `joins` for the page and once with `inner_joins` for the count.
struct Level {
  std::string select;       // the select list
  std::string joins;        // every lateral join
  std::string inner_joins;  // only those that restrict the parent (for counting)
  std::vector<std::string> where;
  std::string order;  // " ORDER BY …" or ""
};

// Builds the text of one statement. A $n is fixed at the moment its value is bound, so a piece of
// text may be used twice, as the WHERE shared by page and count is, but never with the params of
// another Renderer. It keeps references to the catalogue and the query, so both must outlive it.
class Renderer {
 public:
  Renderer(const Catalogue& cat, const Query& q) : cat_(cat), q_(q) {}

  db::Params params;

  // PostgreSQL numbers parameters from 1, so the size after the push is the new value's number.
  std::string param(db::Value v) {
    params.push_back(std::move(v));
    return "$" + std::to_string(params.size());
  }

  std::string column_ref(const std::string& alias, const std::string& column) {
    return quote_ident(alias) + "." + quote_ident(column);
  }

  // A null table means rows whose columns the catalogue does not know. Any name then passes here,
  // and it is left to the database to refuse a wrong one.
  [[nodiscard]] std::expected<std::string, ApiError> check_column(const Table* table, const std::string& column) {
    if (table && !table->column(column)) return std::unexpected(unknown_column(*table, column));
    return column;
  }

  // Renders one comparison. The column name is checked and quoted, the operator comes from fixed
  // text, and the value is bound as a parameter, except for IS, whose right side is a keyword.
  [[nodiscard]] std::expected<std::string, ApiError> condition(const Table* table, const std::string& alias,
                                                               const Condition& c) {
    if (auto ok = check_column(table, c.column); !ok) return std::unexpected(ok.error());
    std::string col = column_ref(alias, c.column);
    std::string expr;
    // With a quantifier the whole list travels as one array parameter, for example "t0"."age" >
    // ANY($1). LIKE patterns are converted item by item before the array is built.
    auto binary = [&](const char* op) {
      if (c.quantifier == Quantifier::None) return col + " " + op + " " + param(c.value);
      std::vector<std::string> items = c.list;
      if (c.op == Op::Like || c.op == Op::Ilike)
        for (auto& i : items) i = like_pattern(i);
      return col + " " + op + (c.quantifier == Quantifier::Any ? " ANY(" : " ALL(") + param(db::array_literal(items)) +
             ")";
    };
    switch (c.op) {
      case Op::Eq: expr = binary("="); break;
      case Op::Neq: expr = binary("<>"); break;
      case Op::Gt: expr = binary(">"); break;
      case Op::Gte: expr = binary(">="); break;
      case Op::Lt: expr = binary("<"); break;
      case Op::Lte: expr = binary("<="); break;
      // binary() binds a single value unchanged, so without a quantifier the pattern has to be
      // converted here.
      case Op::Like:
        expr = c.quantifier == Quantifier::None ? col + " LIKE " + param(like_pattern(c.value)) : binary("LIKE");
        break;
      case Op::Ilike:
        expr = c.quantifier == Quantifier::None ? col + " ILIKE " + param(like_pattern(c.value)) : binary("ILIKE");
        break;
      case Op::Match: expr = binary("~"); break;
      case Op::Imatch: expr = binary("~*"); break;
      // IS takes a keyword and not a parameter, so the value merely selects one of five fixed
      // texts; whatever is not matched by name becomes IS UNKNOWN.
      case Op::Is:
        if (c.value == "null") expr = col + " IS NULL";
        else if (c.value == "not_null") expr = col + " IS NOT NULL";
        else if (c.value == "true") expr = col + " IS TRUE";
        else if (c.value == "false") expr = col + " IS FALSE";
        else expr = col + " IS UNKNOWN";
        break;
      case Op::IsDistinct: expr = col + " IS DISTINCT FROM " + param(c.value); break;
      // One array parameter keeps the statement text the same whatever the length of the list.
      case Op::In: expr = col + " = ANY(" + param(db::array_literal(c.list)) + ")"; break;
      case Op::Cs: expr = col + " @> " + param(c.value); break;
      case Op::Cd: expr = col + " <@ " + param(c.value); break;
      // A list written as (a,b) becomes the array literal {a,b}; a value already in braces passes
      // unchanged. The length is tested first because front() and back() need a non-empty string.
      case Op::Ov: {
        std::string v = c.value;
        // ov.(a,b) is an array too
        if (v.size() >= 2 && v.front() == '(' && v.back() == ')') v = "{" + v.substr(1, v.size() - 2) + "}";
        expr = col + " && " + param(v);
        break;
      }
      case Op::Sl: expr = col + " << " + param(c.value); break;
      case Op::Sr: expr = col + " >> " + param(c.value); break;
      case Op::Nxl: expr = col + " &< " + param(c.value); break;
      case Op::Nxr: expr = col + " &> " + param(c.value); break;
      case Op::Adj: expr = col + " -|- " + param(c.value); break;
      // The optional configuration is a parameter of its own, cast to regconfig. The order in
      // which the two param() calls run does not matter, since each returns the number of the
      // value it stored.
      case Op::Fts: case Op::Plfts: case Op::Phfts: case Op::Wfts: {
        const char* fn = c.op == Op::Fts ? "to_tsquery" : c.op == Op::Plfts ? "plainto_tsquery"
                         : c.op == Op::Phfts ? "phraseto_tsquery" : "websearch_to_tsquery";
        std::string args = c.config ? param(*c.config) + "::regconfig, " + param(c.value) : param(c.value);
        expr = col + " @@ " + fn + "(" + args + ")";
        break;
      }
    }
    // SQL's three-valued logic still applies: for a null column, NOT (col = $1) is null, so the
    // row does not match the negated filter either.
    return c.negate ? "NOT (" + expr + ")" : expr;
  }

  // Recurses through the tree of and/or groups. Each child is put in parentheses, so or(a, b)
  // gives ((a) OR (b)) and mixed groups do not depend on operator precedence. The first failing
  // child ends the walk with its error.
  [[nodiscard]] std::expected<std::string, ApiError> node(const Table* table, const std::string& alias,
                                                          const LogicNode& n) {
    if (const auto* c = std::get_if<Condition>(&n)) return condition(table, alias, *c);
    const Logic& l = *std::get<std::unique_ptr<Logic>>(n);
    std::string out;
    for (size_t i = 0; i < l.children.size(); ++i) {
      auto part = node(table, alias, l.children[i]);
      if (!part) return part;
      if (i) out += l.is_or ? " OR " : " AND ";
      out += "(" + *part + ")";
    }
    // An empty group takes the neutral value of its operator. It also avoids writing (), which is
    // not valid SQL.
    if (l.children.empty()) out = l.is_or ? "FALSE" : "TRUE";
    return l.negate ? "NOT (" + out + ")" : "(" + out + ")";
  }

  [[nodiscard]] std::expected<std::string, ApiError> order(const Table* table, const std::string& alias,
                                                           const std::vector<OrderTerm>& terms) {
    if (terms.empty()) return std::string();
    std::string out = " ORDER BY ";
    for (size_t i = 0; i < terms.size(); ++i) {
      const auto& t = terms[i];
      if (auto ok = check_column(table, t.column); !ok) return std::unexpected(ok.error());
      if (i) out += ", ";
      out += column_ref(alias, t.column) + (t.descending ? " DESC" : " ASC");
      // When the request does not say where nulls go, PostgreSQL's default stands: last for ASC,
      // first for DESC.
      if (t.nulls_first) out += *t.nulls_first ? " NULLS FIRST" : " NULLS LAST";
    }
    return out;
  }

  // Binds its values as it writes them, so it should be called only when the returned text goes
  // into the statement. A limit of 0 is kept and returns no rows, while an offset of 0 is left out
  // as it changes nothing.
  std::string limits(std::optional<long long> limit, std::optional<long long> offset) {
    std::string out;
    if (limit) out += " LIMIT " + param(std::to_string(*limit)) + "::bigint";
    if (offset && *offset > 0) out += " OFFSET " + param(std::to_string(*offset)) + "::bigint";
    return out;
  }

  // Looking a path up marks it as used, which is what check_scopes_used() compares against. That
  // check therefore has to run after level() has walked the whole select tree.
  const Scope* scope_for(const std::vector<std::string>& path) {
    const Scope* s = q_.find(path);
    if (s) used_.insert(path);
    return s;
  }

  // Every filter or modifier must name a level of this request.
  [[nodiscard]] std::expected<void, ApiError> check_scopes_used() {
    for (const auto& [path, scope] : q_.scopes) {
      // The top level is exempt: it is part of any request, and writes read its filters through
      // top_filters(), which does not mark it.
      if (path.empty() || used_.count(path)) continue;
      std::string name;
      for (const auto& p : path) name += (name.empty() ? "" : ".") + p;
      return std::unexpected(ApiError{400, "PGRST108",
                                      "'" + name + "' is not an embedded resource in this request",
                                      std::nullopt,
                                      "Verify that '" + name + "' is included in the 'select' query parameter."});
    }
    return {};
  }

  // Renders the select items of one level; `table` may be null (a function's anonymous rows).
  // with_filters: apply this level's own filters (the top level of a write has them in its WHERE).
  [[nodiscard]] std::expected<Level, ApiError> level(const Table* table, const std::string& alias,
                                                     const std::vector<SelectItem>& items,
                                                     const std::vector<std::string>& path, bool with_filters,
                                                     int depth) {
    // An error part-way leaves parameters already bound in the Renderer, so on failure the caller
    // has to give up the whole statement, not just this level.
    Level lv;
    std::vector<std::string> selected;
    for (const auto& item : items) {
      switch (item.kind) {
        case SelectItem::Kind::Star:
          selected.push_back(quote_ident(alias) + ".*");
          break;
        case SelectItem::Kind::Column: {
          if (auto ok = check_column(table, item.name); !ok) return std::unexpected(ok.error());
          std::string s = column_ref(alias, item.name);
          if (!item.alias.empty()) s += " AS " + quote_ident(item.alias);
          selected.push_back(std::move(s));
          break;
        }
        case SelectItem::Kind::Embed: {
          // Foreign keys are looked up by the parent's schema and name, which rows of an unknown
          // type do not have.
          if (!table) return std::unexpected(ApiError{400, "PGRST200", "Embedding needs a table or view as its source", std::nullopt, std::nullopt});
          // Depth starts at 0 for the top level and grows by one per embed. The limit bounds the
          // recursion between level() and embed(), as well as the nesting of the SQL.
          if (depth >= kMaxDepth) return std::unexpected(parse_error("Embedding is nested too deeply"));
          auto embed = this->embed(*table, alias, item, path, depth);
          if (!embed) return std::unexpected(embed.error());
          lv.joins += embed->join;
          // The count needs these joins as well, because they can drop parent rows or are named by
          // the condition added below. Outer joins without such a condition leave the number of
          // parents unchanged, so the count goes without them.
          if (item.inner) lv.inner_joins += embed->join;
          if (!embed->parent_condition.empty()) lv.where.push_back(embed->parent_condition);
          selected.push_back(embed->select);
          break;
        }
      }
    }
    for (size_t i = 0; i < selected.size(); ++i) lv.select += (i ? ", " : "") + selected[i];
    if (with_filters) {
      if (const Scope* s = scope_for(path)) {
        for (const auto& f : s->filters) {
          auto cond = node(table, alias, f);
          if (!cond) return std::unexpected(cond.error());
          lv.where.push_back(*cond);
        }
        // The limit is not rendered here: the top level gets it from page_bounds() and an embed
        // from its own scope.
        auto o = order(table, alias, s->order);
        if (!o) return std::unexpected(o.error());
        lv.order = *o;
      }
    }
    return lv;
  }

 private:
  // One embedded resource as the parent needs it: `join` goes after the parent's FROM, `select`
  // into its select list, and `parent_condition`, empty when there is none, into its WHERE.
  struct Embed {
    std::string join, select, parent_condition;
  };

  // Builds a lateral subquery for one embedded resource. The child is looked up in the parent's
  // schema only, and exactly one relationship must remain after the hint. The child's own level is
  // rendered first, then tied to the parent's row through the foreign key, then turned into JSON.
  [[nodiscard]] std::expected<Embed, ApiError> embed(const Table& parent, const std::string& parent_alias,
                                                     const SelectItem& item, const std::vector<std::string>& path,
                                                     int depth) {
    const Table* child = cat_.table(parent.schema, item.name);
    if (!child) return std::unexpected(no_relationship(parent, item.name));
    auto rels = cat_.relationships(parent, item.name, item.hint);
    if (rels.empty()) return std::unexpected(no_relationship(parent, item.name));
    // Choosing one of several keys could return the wrong rows, so the request is refused with the
    // candidates, and the hint shows the form that names a key.
    if (rels.size() > 1) {
      nlohmann::json details = nlohmann::json::array();
      for (const auto& r : rels)
        details.push_back({{"cardinality", r.to_one ? (r.fk_on_parent ? "many-to-one" : "one-to-one") : "one-to-many"},
                           {"embedding", parent.name + " with " + item.name},
                           {"relationship", r.fk->name}});
      return std::unexpected(ApiError{300, "PGRST201",
                                      "Could not embed because more than one relationship was found for '" +
                                          parent.name + "' and '" + item.name + "'",
                                      details.dump(),
                                      "Try changing '" + item.name + "' to one of the relationships above, e.g. '" +
                                          item.name + "!" + rels[0].fk->name + "'."});
    }
    const Relationship& rel = rels[0];
    // The counter runs across the whole statement, so nested and sibling embeds get t1/e1, t2/e2
    // and so on, while t0 stays with the top level. Reusing a name in a nested subquery would hide
    // the parent alias that its join condition refers to.
    int n = ++counter_;
    std::string alias = "t" + std::to_string(n);
    std::string lateral = "e" + std::to_string(n);

    // The filters of this embed are addressed by its alias or, failing that, its table name.
    std::vector<std::string> child_path = path;
    child_path.push_back(item.key());
    // The table name is tried only when nothing is addressed to the alias, so if both are present
    // the alias wins. The name's path then stays unused unless another embed claims it, and
    // check_scopes_used() reports it.
    if (!item.alias.empty() && !q_.find(child_path)) {
      std::vector<std::string> by_name = path;
      by_name.push_back(item.name);
      if (q_.find(by_name)) child_path = by_name;
    }
    // This call also marks child_path as used and renders the embed's own filters and order.
    auto lv = level(child, alias, item.children, child_path, true, depth + 1);
    if (!lv) return std::unexpected(lv.error());
    // Columns pair up by index, and a two-column key gives two equalities. If orders.customer_id
    // references customers.id, embedding customers in orders gives "t1"."id" = "t0"."customer_id";
    // the opposite embed gives "t1"."customer_id" = "t0"."id".
    for (size_t i = 0; i < rel.fk->columns.size(); ++i) {
      const std::string& fk_col = rel.fk->columns[i];
      const std::string& ref_col = rel.fk->ref_columns[i];
      if (rel.fk_on_parent) lv->where.push_back(column_ref(alias, ref_col) + " = " + column_ref(parent_alias, fk_col));
      else lv->where.push_back(column_ref(alias, fk_col) + " = " + column_ref(parent_alias, ref_col));
    }
    std::string limit;
    // The limit sits inside the lateral subquery, so it applies per parent row: a limit of 3 gives
    // up to three children for each parent, not three in total.
    if (const Scope* s = q_.find(child_path)) limit = limits(s->limit, s->offset);
    std::string sub = "SELECT " + lv->select + " FROM " + qualified(child->schema, child->name) + " AS " +
                      quote_ident(alias) + lv->joins + " WHERE " + join_and(lv->where) + lv->order + limit;
    std::string inner_alias = quote_ident("_" + lateral);
    Embed e;
    std::string lat = quote_ident(lateral);
    // A to-one subquery returns no row when nothing matches. The inner join then drops the parent,
    // while the left join keeps it with a null body.
    if (rel.to_one) {
      e.join = std::string(item.inner ? " INNER JOIN LATERAL " : " LEFT JOIN LATERAL ") + "(SELECT row_to_json(" +
               inner_alias + ") AS \"body\" FROM (" + sub + ") AS " + inner_alias + ") AS " + lat + " ON TRUE";
      e.select = lat + ".\"body\" AS " + quote_ident(item.key());
    } else {
      // json_agg() without GROUP BY returns one row even over no input, with a null value. The
      // join itself can therefore never drop a parent, and an empty embed shows as [] through
      // COALESCE.
      e.join = " LEFT JOIN LATERAL (SELECT json_agg(" + inner_alias + ") AS \"body\" FROM (" + sub + ") AS " +
               inner_alias + ") AS " + lat + " ON TRUE";
      e.select = "COALESCE(" + lat + ".\"body\", '[]'::json) AS " + quote_ident(item.key());
      // For the same reason an inner to-many embed needs this test on the aggregate; an INNER JOIN
      // would keep parents without children.
      if (item.inner) e.parent_condition = lat + ".\"body\" IS NOT NULL";
    }
    return e;
  }

  const Catalogue& cat_;
  const Query& q_;
  int counter_ = 0;
  // Paths of the scopes rendered so far, compared with the query's own in check_scopes_used().
  std::set<std::vector<std::string>> used_;
};

// Stands in for the top level when the request sets nothing there, so page_bounds() can take a
// reference.
const Scope kEmptyScope{};

// The top level's limit after max-rows and the Range header. A window whose last row number
// would not fit in 64 bits is refused rather than wrapped around.
[[nodiscard]] std::expected<std::pair<std::optional<long long>, std::optional<long long>>, ApiError> page_bounds(
    const Scope& top, const ReadOptions& o) {
  std::optional<long long> limit = top.limit;
  long long offset = top.offset.value_or(0);
  // Row numbers count from 0 and both ends are included. With offset 5, limit 10 and range 0-9,
  // the window 5-14 meets 0-9 in rows 5-9, which gives limit 5 and offset 5.
  if (o.range) {
    auto beyond = [] {
      return std::unexpected(ApiError{416, "PGRST103", "Requested range not satisfiable",
                                      "The requested rows lie beyond row number " +
                                          std::to_string(std::numeric_limits<long long>::max()),
                                      std::nullopt});
    };
    long long first = o.range->first;
    std::optional<long long> last = o.range->last;
    // intersect [offset, offset+limit-1] with [first, last]
    long long lo = std::max(offset, first);
    std::optional<long long> hi;
    if (limit) {
      long long end = 0;
      // `end` is one past the last row. A limit of 0 makes the last row offset - 1, which lies
      // before the first and so counts as an empty window below.
      if (__builtin_add_overflow(offset, *limit, &end)) return beyond();
      hi = end - 1;
    }
    if (last) hi = hi ? std::min(*hi, *last) : *last;
    offset = lo;
    if (hi) {
      long long count = 0;
      // Windows that do not meet give a limit of 0, and so an empty page, instead of a negative
      // number.
      if (*hi < lo) count = 0;
      else if (__builtin_add_overflow(*hi - lo, 1LL, &count)) return beyond();
      limit = count;
    } else {
      limit = std::nullopt;
    }
  }
  // The cap comes last, so it holds whether the limit came from the query, from the range or from
  // neither. It never raises a smaller limit.
  if (o.max_rows) limit = limit ? std::min(*limit, *o.max_rows) : *o.max_rows;
  return std::pair{limit, offset ? std::optional<long long>(offset) : std::nullopt};
}

// The result is one row whatever the number of records. `total` is null when no count was asked
// for, and `page` counts the rows actually returned. json_agg() over no rows is null, so the body
// falls back to []. The count is a separate subquery and is not affected by the page's limit.
std::string rows_wrapper(const std::string& count_sql, const std::string& body_sql) {
  return "SELECT " + (count_sql.empty() ? std::string("NULL::bigint") : "(" + count_sql + ")::bigint") +
         " AS total, coalesce(json_agg(\"_t\"), '[]'::json)::text AS body, count(*)::bigint AS page FROM (" + body_sql +
         ") AS \"_t\"";
}

// Without an explicit list, the columns are the union of the keys of the rows, each kept where it
// first appears: [{"b":1},{"a":2,"b":3}] gives b, a. Callers must already have made sure that
// array elements are objects, since keys are read from each.
[[nodiscard]] std::expected<std::vector<std::string>, ApiError> body_columns(const Table& table,
                                                                             const nlohmann::json& body,
                                                                             const Query& q) {
  std::vector<std::string> cols;
  if (q.columns) {
    cols = *q.columns;
  } else {
    auto add_keys = [&](const nlohmann::json& obj) {
      for (auto it = obj.begin(); it != obj.end(); ++it)
        if (std::find(cols.begin(), cols.end(), it.key()) == cols.end()) cols.push_back(it.key());
    };
    if (body.is_object()) add_keys(body);
    else
      for (const auto& row : body) add_keys(row);
  }
  for (const auto& c : cols)
    if (!table.column(c))
      return std::unexpected(ApiError{400, "PGRST204",
                                      "Could not find the '" + c + "' column of '" + table.name + "' in the schema cache",
                                      std::nullopt, std::nullopt});
  return cols;
}

// Puts the write in a WITH and selects the answer from the rows it returns. `write_sql` must name
// its target "t0", because RETURNING uses that alias, and must have been rendered with the same
// Renderer so that its parameter numbers hold. The total counts the written rows.
[[nodiscard]] std::expected<Statement, ApiError> with_representation(Renderer& r, const Table& table, const Query& q,
                                                                     const std::string& write_sql) {
  // The top filters are not applied again: they chose the rows before the write, and an update may
  // have changed the very column they test, which would hide updated rows from the answer.
  auto lv = r.level(&table, "t0", q.select, {}, false, 0);
  if (!lv) return std::unexpected(lv.error());
  if (auto ok = r.check_scopes_used(); !ok) return std::unexpected(ok.error());
  Statement st;
  std::string body = "SELECT " + lv->select + " FROM \"pgrst_w\" AS \"t0\"" + lv->joins + " WHERE " + join_and(lv->where);
  // Both parts of a WITH see the same snapshot in PostgreSQL, so embeds that read the tables do
  // not see what this write changed; the written rows themselves come through RETURNING.
  st.sql = "WITH \"pgrst_w\" AS (" + write_sql + " RETURNING \"t0\".*) " +
           rows_wrapper("SELECT count(*) FROM \"pgrst_w\"", body);
  st.params = std::move(r.params);
  return st;
}

// Renders the conditions that select the rows of an update or delete. Order and limit are not read
// here. The list is empty when the request has no filters, which join_and() turns into TRUE.
[[nodiscard]] std::expected<std::vector<std::string>, ApiError> top_filters(Renderer& r, const Table& table,
                                                                            const Query& q) {
  std::vector<std::string> where;
  if (const Scope* s = q.find({})) {
    for (const auto& f : s->filters) {
      auto cond = r.node(&table, "t0", f);
      if (!cond) return std::unexpected(cond.error());
      where.push_back(*cond);
    }
  }
  return where;
}

}  // namespace

// Embeds and filters are rendered first, then the scopes are checked, then the page is worked out,
// so the limit and offset take the last parameter numbers.
std::expected<Statement, ApiError> plan_read(const Catalogue& cat, const Table& table, const Query& q,
                                             const ReadOptions& options) {
  Renderer r(cat, q);
  auto lv = r.level(&table, "t0", q.select, {}, true, 0);
  if (!lv) return std::unexpected(lv.error());
  if (auto ok = r.check_scopes_used(); !ok) return std::unexpected(ok.error());
  const Scope* top = q.find({});
  auto bounds = page_bounds(top ? *top : kEmptyScope, options);
  if (!bounds) return std::unexpected(bounds.error());
  auto [limit, offset] = *bounds;
  std::string from = " FROM " + qualified(table.schema, table.name) + " AS \"t0\"";
  std::string where = " WHERE " + join_and(lv->where);
  std::string body = "SELECT " + lv->select + from + lv->joins + where + lv->order + r.limits(limit, offset);
  // The count reuses the same WHERE text and thus the same $n values. It has no order, limit or
  // offset, so it gives the total before paging.
  std::string count = options.count ? "SELECT count(*)" + from + lv->inner_joins + where : std::string();
  Statement st;
  st.sql = rows_wrapper(count, body);
  st.params = std::move(r.params);
  return st;
}

// A write answering no rows: the affected count comes from the command.
[[nodiscard]] std::expected<Statement, ApiError> unshaped(Renderer& r, const std::string& write_sql) {
  Statement st;
  st.sql = write_sql;
  st.params = std::move(r.params);
  // Tells the caller that no row with total, body and page comes back.
  st.shape = Statement::Shape::None;
  return st;
}

namespace {

// An insert's or update's statement: its answer as asked, with the row type and the columns the
// body fills.
[[nodiscard]] std::expected<Statement, ApiError> body_write(Renderer& r, const Table& table, const Query& q,
                                                            const std::string& write_sql, bool representation,
                                                            std::string row_type, std::vector<std::string> columns) {
  auto st = representation ? with_representation(r, table, q, write_sql) : unshaped(r, write_sql);
  if (st) {
    st->input_row_type = std::move(row_type);
    st->input_columns = std::move(columns);
  }
  return st;
}

}  // namespace

// `raw_body` must be the text that `body` was parsed from. The parsed form serves to check the
// shape and find the columns; the text itself is sent to PostgreSQL, so digits that a double
// cannot hold arrive unchanged.
std::expected<Statement, ApiError> plan_insert(const Catalogue& cat, const Table& table, const Query& q,
                                               const nlohmann::json& body, std::string_view raw_body,
                                               bool representation) {
  if (!body.is_object() && !body.is_array())
    return std::unexpected(ApiError{400, "PGRST102", "Expected a JSON object or an array of objects", std::nullopt, std::nullopt});
  // This has to precede body_columns(), which reads the keys of each element.
  if (body.is_array())
    for (const auto& row : body)
      if (!row.is_object())
        return std::unexpected(ApiError{400, "PGRST102", "All elements of the array must be objects", std::nullopt, std::nullopt});
  auto cols = body_columns(table, body, q);
  if (!cols) return std::unexpected(cols.error());
  Renderer r(cat, q);
  std::string target = qualified(table.schema, table.name);
  std::string write;
  size_t rows = body.is_array() ? body.size() : 1;
  // Happens for {} or [] when no columns are listed. DEFAULT VALUES inserts exactly one row, so
  // several empty objects cannot be served by a single statement.
  if (cols->empty()) {
    if (rows > 1)
      return std::unexpected(ApiError{400, "PGRST102", "Rows without any column can only be inserted one at a time", std::nullopt, std::nullopt});
    write = "INSERT INTO " + target + " AS \"t0\" DEFAULT VALUES";
    // An empty array inserts nothing, yet the statement remains an INSERT and can still carry
    // RETURNING.
    if (rows == 0) write = "INSERT INTO " + target + " AS \"t0\" SELECT * FROM " + target + " WHERE FALSE";
  } else {
    std::string list, from_body;
    for (size_t i = 0; i < cols->size(); ++i) {
      list += (i ? ", " : "") + quote_ident((*cols)[i]);
      from_body += (i ? ", " : "") + std::string("\"_b\".") + quote_ident((*cols)[i]);
    }
    // json_populate_recordset() expects an array, so a single object is wrapped: {"a":1} becomes
    // [{"a":1}].
    std::string json_rows = body.is_array() ? std::string(raw_body) : "[" + std::string(raw_body) + "]";
    // The NULL row of the table's type supplies the column types for the conversion. A listed
    // column that a row lacks becomes null, while a column left out of the list gets its default.
    // Keys that are not listed are ignored.
    write = "INSERT INTO " + target + " AS \"t0\" (" + list + ") SELECT " + from_body +
            " FROM json_populate_recordset(NULL::" + target + ", " + r.param(json_rows) + "::json) AS \"_b\"";
  }
  return body_write(r, table, q, write, representation, std::move(target), std::move(*cols));
}

// Converts the body to one row "_b" of the table's type and copies the chosen columns from it. A
// column listed in the request but absent from the body is set to null.
std::expected<Statement, ApiError> plan_update(const Catalogue& cat, const Table& table, const Query& q,
                                               const nlohmann::json& body, std::string_view raw_body,
                                               bool representation) {
  if (!body.is_object())
    return std::unexpected(ApiError{400, "PGRST102", "Expected a JSON object", std::nullopt, std::nullopt});
  auto cols = body_columns(table, body, q);
  if (!cols) return std::unexpected(cols.error());
  Renderer r(cat, q);
  std::string target = qualified(table.schema, table.name);
  std::string sets;
  for (size_t i = 0; i < cols->size(); ++i)
    sets += (i ? ", " : "") + quote_ident((*cols)[i]) + " = \"_b\"." + quote_ident((*cols)[i]);
  // The body is bound before the filters and so is $1. Both branches below include this text, so
  // the parameter is referenced even when no column is set.
  std::string from = " FROM json_populate_record(NULL::" + target + ", " + r.param(std::string(raw_body)) + "::json) AS \"_b\"";
  auto where = top_filters(r, table, q);
  if (!where) return std::unexpected(where.error());
  // Nothing to change: touch no row, answer as if none matched.
  if (cols->empty()) where->push_back("FALSE");
  std::string write;
  // front() needs a table with at least one column; load_catalogue() creates an entry together
  // with its first column, so this holds for tables it loaded.
  if (cols->empty()) {
    // An UPDATE needs a SET; an always-false one keeps the statement shape.
    write = "UPDATE " + target + " AS \"t0\" SET " + quote_ident(table.columns.front().name) + " = \"t0\"." +
            quote_ident(table.columns.front().name) + from + " WHERE " + join_and(*where);
  } else {
    write = "UPDATE " + target + " AS \"t0\" SET " + sets + from + " WHERE " + join_and(*where);
  }
  return body_write(r, table, q, write, representation, std::move(target), std::move(*cols));
}

// Without filters the condition is TRUE and the statement covers the whole table.
std::expected<Statement, ApiError> plan_delete(const Catalogue& cat, const Table& table, const Query& q,
                                               bool representation) {
  Renderer r(cat, q);
  auto where = top_filters(r, table, q);
  if (!where) return std::unexpected(where.error());
  std::string write = "DELETE FROM " + qualified(table.schema, table.name) + " AS \"t0\" WHERE " + join_and(*where);
  return representation ? with_representation(r, table, q, write) : unshaped(r, write);
}

namespace {
// A function with one unnamed json or jsonb parameter takes the whole body as that argument, so
// the body's keys are not argument names.
bool single_json_param(const Function& f) {
  return f.args.size() == 1 && f.args[0].name.empty() && f.args[0].is_json;
}
}  // namespace

// An overload fits when each given name is one of its parameters and each parameter without a
// default is given. The returned pointer belongs to the catalogue.
std::expected<const Function*, ApiError> resolve_function(const Catalogue& cat, const std::string& schema,
                                                          const std::string& name,
                                                          const std::vector<std::string>& arg_names,
                                                          bool body_is_object) {
  auto [lo, hi] = cat.functions.equal_range({schema, name});
  const Function* best = nullptr;
  for (auto it = lo; it != hi; ++it) {
    const Function& f = it->second;
    bool fits = true;
    if (single_json_param(f) && body_is_object) {
      fits = true;
    } else {
      for (const auto& a : arg_names)
        if (std::none_of(f.args.begin(), f.args.end(), [&](const FunctionArg& p) { return p.name == a; })) fits = false;
      for (const auto& p : f.args)
        if (!p.has_default && std::find(arg_names.begin(), arg_names.end(), p.name) == arg_names.end()) fits = false;
    }
    // The fitting overload with the fewest parameters wins: for a call with a, f(a) is chosen over
    // f(a, b default). On a tie the earlier one stays.
    if (fits && (!best || f.args.size() < best->args.size())) best = &f;
  }
  if (best) return best;
  std::string list;
  for (size_t i = 0; i < arg_names.size(); ++i) list += (i ? ", " : "") + arg_names[i];
  return std::unexpected(ApiError{
      404, "PGRST202", "Could not find the function " + schema + "." + name + "(" + list + ") in the schema cache",
      "Searched for the function " + schema + "." + name +
          (arg_names.empty() ? std::string(" without parameters") : " with parameters " + list) +
          ", but no matches were found in the schema cache.",
      std::nullopt});
}

// Renders the call first, so its arguments take the first parameter numbers, and then shapes the
// answer by return type: nothing for void, one object, one scalar, a list of scalars or a list of
// rows.
std::expected<Statement, ApiError> plan_rpc(const Catalogue& cat, const Function& fn, const nlohmann::json& args,
                                            const Query& q, const ReadOptions& options) {
  Renderer r(cat, q);
  std::vector<Statement::Argument> arguments;
  std::string call = qualified(fn.schema, fn.name) + "(";
  if (single_json_param(fn)) {
    call += r.param(args.dump()) + "::" + fn.args[0].type;
  } else {
    bool first = true;
    for (const auto& p : fn.args) {
      // A missing argument is left out so that the function's own default applies. Named notation
      // makes the order irrelevant.
      if (!args.is_object() || !args.contains(p.name)) continue;
      const auto& v = args[p.name];
      // The argument's value as a parameter and how it becomes the argument's type.
      db::Value value;
      // The $ marks where the parameter number goes; the text around it is used twice, for the
      // call and for the separate conversion below.
      std::string cast = "$::" + p.type;
      if (v.is_string()) {
        value = v.get<std::string>();
      } else if (v.is_array() && p.is_array) {
        // JSON such as [1,2] is not a PostgreSQL array literal, so the elements are unpacked as
        // text and the resulting array is cast to the parameter's type.
        value = v.dump();
        cast = "ARRAY(SELECT json_array_elements_text($::json))::" + p.type;
      } else if (!v.is_null()) {
        // Numbers, booleans and objects pass as their JSON text. A JSON null leaves `value` unset
        // and is passed as SQL NULL, which differs from a missing argument: the default does not
        // apply.
        value = v.dump();
      }
      auto at = cast.find('$');
      call += (first ? "" : ", ") + quote_ident(p.name) + " => " + cast.substr(0, at) + r.param(value) + cast.substr(at + 1);
      first = false;
      // Keeps each non-null argument's conversion as a SELECT of its own with a single $1, so it
      // can be run apart from the call.
      if (value) arguments.push_back({p.name, p.type, "SELECT " + cast.substr(0, at) + "$1" + cast.substr(at + 1), {value}});
    }
  }
  call += ")";

  Statement st;
  st.input_arguments = std::move(arguments);
  if (fn.returns_void) {
    st.sql = "SELECT " + call;
    st.shape = Statement::Shape::None;
    st.params = std::move(r.params);
    return st;
  }
  // Null when the function returns a plain record or its table is not in the catalogue. Column
  // names then go unchecked and embedding is refused.
  const Table* table = fn.returns_table ? cat.table(fn.returns_table->first, fn.returns_table->second) : nullptr;
  if (!fn.returns_set) {
    if (fn.returns_composite) {
      // A function that does not return a set gives one row, so the request's filters and order
      // are not rendered.
      auto lv = r.level(table, "t0", q.select, {}, false, 0);
      if (!lv) return std::unexpected(lv.error());
      st.sql = "SELECT NULL::bigint AS total, row_to_json(\"_t\")::text AS body, 1::bigint AS page FROM (SELECT " +
               lv->select + " FROM " + call + " AS \"t0\"" + lv->joins + ") AS \"_t\"";
      st.shape = Statement::Shape::Object;
    } else {
      // to_json() of a null result is SQL NULL, so the text null is supplied to keep the body
      // valid JSON.
      st.sql = "SELECT NULL::bigint AS total, coalesce(to_json(" + call + ")::text, 'null') AS body, 1::bigint AS page";
      st.shape = Statement::Shape::Scalar;
    }
    st.params = std::move(r.params);
    return st;
  }
  const Scope* top = q.find({});
  auto bounds = page_bounds(top ? *top : kEmptyScope, options);
  if (!bounds) return std::unexpected(bounds.error());
  auto [limit, offset] = *bounds;
  if (!fn.returns_composite) {
    // MATERIALIZED makes the function run once even though both the count and the page read from
    // it. With scalar results the alias "_f" also names the single column.
    std::string src = "WITH \"_src\" AS MATERIALIZED (SELECT \"_f\" AS \"v\" FROM " + call + " AS \"_f\") ";
    std::string body = "SELECT \"v\" FROM \"_src\"" + r.limits(limit, offset);
    // Aggregates the value instead of the row, so the body is [1,2] and not [{"v":1},{"v":2}].
    st.sql = src + "SELECT " + (options.count ? std::string("(SELECT count(*) FROM \"_src\")") : "NULL::bigint") +
             " AS total, coalesce(json_agg(\"_t\".\"v\"), '[]'::json)::text AS body, count(*)::bigint AS page FROM (" +
             body + ") AS \"_t\"";
    st.params = std::move(r.params);
    return st;
  }
  // Rows of a set are handled as in plan_read(), with "_src" in place of the table and the same
  // alias "t0", so filters, order and embeds work alike.
  auto lv = r.level(table, "t0", q.select, {}, true, 0);
  if (!lv) return std::unexpected(lv.error());
  if (auto ok = r.check_scopes_used(); !ok) return std::unexpected(ok.error());
  std::string where = " WHERE " + join_and(lv->where);
  std::string src = "WITH \"_src\" AS MATERIALIZED (SELECT * FROM " + call + ") ";
  std::string body = "SELECT " + lv->select + " FROM \"_src\" AS \"t0\"" + lv->joins + where + lv->order + r.limits(limit, offset);
  // As in plan_read(), the count keeps the inner joins because the shared WHERE may refer to them.
  std::string count = options.count ? "SELECT count(*) FROM \"_src\" AS \"t0\"" + lv->inner_joins + where : std::string();
  st.sql = src + rows_wrapper(count, body);
  st.params = std::move(r.params);
  return st;
}

}  // namespace tarvelin::rest
