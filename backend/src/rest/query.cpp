/*
 * Turns the text of a request (query string, Prefer header, Range header) into the structures a
 * planner can work from. decode_query cuts the raw string into pairs; parse_query then sends each
 * pair by its key to the select, column-list, logic, order or condition parser and files most
 * results in a scope keyed by the embed path. Underneath, read_identifier and the select parsers
 * move a shared cursor i through one text, while split_top cuts comma lists without being misled
 * by quotes or brackets. The first syntax error ends the parse and is returned as an ApiError;
 * parse_prefer alone has no error result and skips words it does not know. Names are taken as
 * written here, with no check that such a column or relationship exists.
 */
#include "rest/query.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <charconv>
#include <cctype>

namespace tarvelin::rest {
namespace {

using common::lower;

using common::trim;

// The whole text must be one number: "12x", " 12" and "+12" give nullopt, as does a value too
// large for long long. from_chars does accept a minus sign, hence the separate test for v < 0.
std::optional<long long> parse_nonnegative(std::string_view s) {
  long long v = 0;
  if (s.empty()) return std::nullopt;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// A bare identifier: anything but the grammar's punctuation and spaces.
bool bare_char(char c) {
  // '-' and '>' are excluded so that a bare name ends before "->", which parse_select_item needs
  // to see. A name with a hyphen must therefore be quoted. Bytes outside ASCII fall to the
  // default, so UTF-8 names can stay bare.
  switch (c) {
    case ',': case '.': case ':': case '(': case ')': case '!': case '"': case ' ':
    case '\t': case '\n': case '\r': case '\0': case '-': case '>': case '\'':
      return false;
    default:
      return true;
  }
}

// Reads an identifier (quoted "…" or bare) at s[i]; advances i.
[[nodiscard]] std::expected<std::string, ApiError> read_identifier(std::string_view s, size_t& i) {
  std::string out;
  if (i < s.size() && s[i] == '"') {
    ++i;
    while (i < s.size() && s[i] != '"') {
      // A backslash makes the next character literal, so \" does not end the name. The NUL test
      // comes after this step and so covers an escaped NUL too.
      if (s[i] == '\\' && i + 1 < s.size()) ++i;
      if (s[i] == '\0') return std::unexpected(parse_error("Identifiers cannot contain a NUL character"));
      out.push_back(s[i++]);
    }
    if (i >= s.size()) return std::unexpected(parse_error("Unterminated quoted identifier", std::string(s)));
    // Steps over the closing quote, so that the caller finds i on whatever follows the identifier.
    ++i;
    if (out.empty()) return std::unexpected(parse_error("Empty quoted identifier"));
    return out;
  }
  while (i < s.size() && bare_char(s[i])) out.push_back(s[i++]);
  // i has not moved in this case, so s[i] is the very character that could not start a name.
  if (out.empty()) {
    std::string near = i < s.size() ? std::string(1, s[i]) : std::string("end of input");
    return std::unexpected(parse_error("Expected an identifier", "unexpected \"" + near + "\" in \"" + std::string(s) + "\""));
  }
  return out;
}

// Splits on top-level commas, honouring "…" (with backslash escapes), (…) and {…}.
[[nodiscard]] std::expected<std::vector<std::string_view>, ApiError> split_top(std::string_view s) {
  // The parts are views into s, so the text behind s must outlive them. They keep their quotes and
  // spaces; callers unquote or trim. For example, a.in.(1,2),b.eq.3 gives two parts, because the
  // first comma is met at paren depth 1.
  std::vector<std::string_view> parts;
  int paren = 0, brace = 0;
  bool quoted = false;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') ++paren;
    else if (c == ')') { if (--paren < 0) return std::unexpected(parse_error("Unbalanced parentheses", std::string(s))); }
    else if (c == '{') ++brace;
    else if (c == '}') { if (--brace < 0) return std::unexpected(parse_error("Unbalanced braces", std::string(s))); }
    else if (c == ',' && paren == 0 && brace == 0) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  if (quoted) return std::unexpected(parse_error("Unterminated quoted value", std::string(s)));
  if (paren != 0) return std::unexpected(parse_error("Unbalanced parentheses", std::string(s)));
  if (brace != 0) return std::unexpected(parse_error("Unbalanced braces", std::string(s)));
  // The text after the last comma is always a part, even when empty: "a," gives "a" and "", and an
  // empty input gives one empty part. Callers that want an empty input to mean an empty list must
  // test for it first.
  parts.push_back(s.substr(start));
  return parts;
}

// "…" with backslash escapes → its content; anything else unchanged.
std::string unquote(std::string_view s) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < s.size(); ++i) {
      // The bound i + 2 keeps an escape from reaching the closing quote: in "a\" the backslash is
      // the last inner character and is copied as it stands, while "a\"b" becomes a"b.
      if (s[i] == '\\' && i + 2 < s.size()) ++i;
      out.push_back(s[i]);
    }
    return out;
  }
  return std::string(s);
}

// The match is exact and case-sensitive. The caller must already have cut off "not." and any
// modifier in parentheses.
std::optional<Op> op_named(std::string_view name) {
  static const std::pair<std::string_view, Op> ops[] = {
      {"eq", Op::Eq},       {"neq", Op::Neq},     {"gt", Op::Gt},         {"gte", Op::Gte},
      {"lt", Op::Lt},       {"lte", Op::Lte},     {"like", Op::Like},     {"ilike", Op::Ilike},
      {"match", Op::Match}, {"imatch", Op::Imatch}, {"is", Op::Is},     {"isdistinct", Op::IsDistinct},
      {"in", Op::In},       {"cs", Op::Cs},       {"cd", Op::Cd},         {"ov", Op::Ov},
      {"sl", Op::Sl},       {"sr", Op::Sr},       {"nxl", Op::Nxl},       {"nxr", Op::Nxr},
      {"adj", Op::Adj},     {"fts", Op::Fts},     {"plfts", Op::Plfts},   {"phfts", Op::Phfts},
      {"wfts", Op::Wfts},
  };
  for (auto& [n, op] : ops)
    if (n == name) return op;
  return std::nullopt;
}

// Elements are unquoted but not trimmed, so (1, 2) yields "1" and " 2".
[[nodiscard]] std::expected<std::vector<std::string>, ApiError> parse_list(std::string_view s, char open, char close) {
  if (s.size() < 2 || s.front() != open || s.back() != close)
    return std::unexpected(parse_error(std::string("Expected a list in ") + open + "…" + close, std::string(s)));
  std::string_view inner = s.substr(1, s.size() - 2);
  std::vector<std::string> out;
  // split_top would return one empty part here. This keeps () as a list of no elements, distinct
  // from (""), which holds one empty string.
  if (inner.empty()) return out;
  auto parts = split_top(inner);
  if (!parts) return std::unexpected(parts.error());
  for (auto p : *parts) out.push_back(unquote(p));
  return out;
}

// Declared ahead because lists and items call each other: an embed's parentheses hold another
// list. depth is the number of embeds already open around it.
[[nodiscard]] std::expected<std::vector<SelectItem>, ApiError> parse_select_list(std::string_view s, size_t& i,
                                                                                 int depth);

// Reads [alias:]name, then any !words, then an optional (list). On success i stands on the first
// character not consumed, which the caller must judge. i never passes s.size(), which the
// substr(i, …) calls rely on, since substr throws for a start beyond the end.
[[nodiscard]] std::expected<SelectItem, ApiError> parse_select_item(std::string_view s, size_t& i, int depth) {
  SelectItem item;
  if (i < s.size() && s[i] == '*') {
    ++i;
    item.kind = SelectItem::Kind::Star;
    return item;
  }
  if (s.substr(i, 3) == "...") return std::unexpected(parse_error("Spread embedding is not supported", std::string(s)));
  auto first = read_identifier(s, i);
  if (!first) return std::unexpected(first.error());
  item.name = *first;
  // A single colon means that the name just read was an alias: total:amount gives alias total and
  // name amount. A double colon is a cast and is left in place for the check further down to
  // refuse.
  if (i < s.size() && s[i] == ':' && !(i + 1 < s.size() && s[i + 1] == ':')) {
    ++i;
    auto second = read_identifier(s, i);
    if (!second) return std::unexpected(second.error());
    item.alias = item.name;
    item.name = *second;
  }
  bool hinted = false;
  // inner and left choose the join and may be repeated, the last one winning; any other word is
  // the hint, allowed once. So orders!fk_a!inner(id) has hint fk_a and inner set. read_identifier
  // has removed any quotes, so a hint cannot be spelled inner or left.
  while (i < s.size() && s[i] == '!') {
    ++i;
    auto h = read_identifier(s, i);
    if (!h) return std::unexpected(h.error());
    if (*h == "inner") item.inner = true;
    else if (*h == "left") item.inner = false;
    else if (item.hint.empty()) item.hint = *h;
    else return std::unexpected(parse_error("Only one hint is allowed per embed", std::string(s)));
    hinted = true;
  }
  if (i < s.size() && s[i] == '(') {
    // Bounds the recursion between the list and item parsers, whose depth is otherwise set by the
    // request text.
    if (depth >= kMaxDepth) return std::unexpected(parse_error("Embedding is nested too deeply"));
    ++i;
    item.kind = SelectItem::Kind::Embed;
    // Needs its own branch because parse_select_list expects at least one item and would report
    // the ")" as a missing identifier.
    if (i < s.size() && s[i] == ')') {
      ++i;  // "rel()" selects nothing of the embed
      return item;
    }
    auto children = parse_select_list(s, i, depth + 1);
    if (!children) return std::unexpected(children.error());
    item.children = std::move(*children);
    // The list parser stops at the first character that is not a comma, so its success does not
    // yet mean that the embed was closed.
    if (i >= s.size() || s[i] != ')') return std::unexpected(parse_error("Unbalanced parentheses in select", std::string(s)));
    ++i;
    return item;
  }
  if (hinted) return std::unexpected(parse_error("A hint needs an embedded resource: rel!hint(...)", std::string(s)));
  if (s.substr(i, 2) == "->" || s.substr(i, 2) == "::")
    return std::unexpected(parse_error("JSON paths and casts are not supported in select", std::string(s)));
  item.kind = SelectItem::Kind::Column;
  return item;
}

// Requires at least one item, and one after each comma, so "a," fails. It returns at any other
// character without an error: the embed branch then checks for ")", and parse_select for the end
// of the text.
[[nodiscard]] std::expected<std::vector<SelectItem>, ApiError> parse_select_list(std::string_view s, size_t& i,
                                                                                 int depth) {
  std::vector<SelectItem> items;
  while (true) {
    auto item = parse_select_item(s, i, depth);
    if (!item) return std::unexpected(item.error());
    items.push_back(std::move(*item));
    if (i < s.size() && s[i] == ',') {
      ++i;
      continue;
    }
    return items;
  }
}

[[nodiscard]] std::expected<LogicNode, ApiError> parse_logic_item(std::string_view item, int depth);

// text includes its outer parentheses. depth grows by one per nested tree: it is raised for the
// children below, and parse_logic_item hands it back unchanged for a sub-tree.
[[nodiscard]] std::expected<Logic, ApiError> parse_logic_at(std::string_view text, bool is_or, bool negate, int depth) {
  if (depth >= kMaxDepth) return std::unexpected(parse_error("Logic tree is nested too deeply"));
  if (text.size() < 2 || text.front() != '(' || text.back() != ')')
    return std::unexpected(parse_error("Logic trees need the form (a.eq.1,b.eq.2)", std::string(text)));
  // The outer parentheses must enclose everything: "(a)(b)" is refused.
  int level = 0;
  // Parentheses inside quotes are data and must not change the level. For (a.eq.1,b.in.(2,3)) the
  // level runs 1, 2, 1, 0 and reaches 0 only at the last character, as required.
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\') ++i;
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    else if (c == '(') ++level;
    else if (c == ')' && --level == 0 && i + 1 != text.size())
      return std::unexpected(parse_error("Unbalanced parentheses in logic tree", std::string(text)));
  }
  if (quoted || level != 0) return std::unexpected(parse_error("Unbalanced parentheses in logic tree", std::string(text)));
  Logic logic;
  logic.is_or = is_or;
  logic.negate = negate;
  // An empty tree "()" arrives as one empty part, which parse_logic_item refuses, so a Logic built
  // here has at least one child.
  auto parts = split_top(text.substr(1, text.size() - 2));
  if (!parts) return std::unexpected(parts.error());
  for (auto part : *parts) {
    auto node = parse_logic_item(part, depth + 1);
    if (!node) return std::unexpected(node.error());
    logic.children.push_back(std::move(*node));
  }
  return logic;
}

[[nodiscard]] std::expected<LogicNode, ApiError> parse_logic_item(std::string_view item, int depth) {
  if (item.empty()) return std::unexpected(parse_error("Empty element in logic tree"));
  bool negate = false;
  std::string_view rest = item;
  if (rest.substr(0, 4) == "not.") {
    negate = true;
    rest.remove_prefix(4);
  }
  for (auto [word, is_or] : {std::pair{std::string_view("or("), true}, std::pair{std::string_view("and("), false}}) {
    if (rest.substr(0, word.size()) == word) {
      // Minus one keeps the "(" in the text, because parse_logic_at expects the enclosing
      // parentheses.
      auto sub = parse_logic_at(rest.substr(word.size() - 1), is_or, negate, depth);
      if (!sub) return std::unexpected(sub.error());
      return LogicNode(std::make_unique<Logic>(std::move(*sub)));
    }
  }
  // Starts again from item, not rest: a leading "not." belongs to sub-trees only. A condition is
  // negated after its column, as in a.not.eq.1, where parse_condition handles it.
  size_t i = 0;
  auto column = read_identifier(item, i);
  if (!column) return std::unexpected(column.error());
  if (i >= item.size() || item[i] != '.')
    return std::unexpected(parse_error("Expected column.operator.value in logic tree", std::string(item)));
  std::string_view value = item.substr(i + 1);
  auto cond = parse_condition(*column, value);
  if (!cond) return std::unexpected(cond.error());
  // Values in a logic tree may be double-quoted to carry , ( ) — unwrap them.
  if (cond->op != Op::In && cond->quantifier == Quantifier::None) cond->value = unquote(cond->value);
  return LogicNode(std::move(*cond));
}

}  // namespace

// Splitting comes before percent-decoding, so an encoded & or = stays part of its key or value.
// Order and repeated keys are kept. Empty parts are dropped, a part without = gets an empty value,
// and a=b=c splits at the first = into a and b=c.
QueryPairs decode_query(std::string_view raw) {
  QueryPairs pairs;
  size_t start = 0;
  while (start <= raw.size()) {
    size_t amp = raw.find('&', start);
    if (amp == std::string_view::npos) amp = raw.size();
    std::string_view part = raw.substr(start, amp - start);
    if (!part.empty()) {
      size_t eq = part.find('=');
      std::string_view k = part.substr(0, eq);
      std::string_view v = eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
      pairs.emplace_back(percent_decode(k, true), percent_decode(v, true));
    }
    start = amp + 1;
  }
  return pairs;
}

std::expected<std::vector<SelectItem>, ApiError> parse_select(std::string_view text) {
  // Whitespace outside double quotes carries no meaning (the client strips it too).
  std::string s;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    s.push_back(c);
  }
  // An empty select means the same as *.
  if (s.empty()) return std::vector<SelectItem>{SelectItem{SelectItem::Kind::Star, "", "", "", false, {}}};
  size_t i = 0;
  auto items = parse_select_list(s, i, 0);
  if (!items) return items;
  // Catches what the list parser stopped at, such as the stray parenthesis in "a)".
  if (i != s.size())
    return std::unexpected(parse_error("Unexpected text in select", "\"" + s.substr(i) + "\" in \"" + s + "\""));
  return items;
}

// Reads [not.]operator[(modifier)].operand. Outside the list forms the operand is stored with its
// quotes, since only parse_logic_item unwraps them; a top-level filter keeps them as data.
std::expected<Condition, ApiError> parse_condition(std::string column, std::string_view value) {
  Condition c;
  c.column = std::move(column);
  std::string_view rest = value;
  if (rest.substr(0, 4) == "not.") {
    c.negate = true;
    rest.remove_prefix(4);
  }
  // Only the first dot separates, so eq.1.5 has the operand 1.5.
  size_t dot = rest.find('.');
  if (dot == std::string_view::npos)
    return std::unexpected(parse_error("Expected operator.value", "\"" + std::string(value) + "\""));
  std::string_view opname = rest.substr(0, dot);
  std::string_view operand = rest.substr(dot + 1);
  std::string_view modifier;
  if (size_t p = opname.find('('); p != std::string_view::npos) {
    if (opname.back() != ')') return std::unexpected(parse_error("Malformed operator", std::string(opname)));
    // For eq(any), p is 2 and the size 7, which leaves the 3 characters "any". The check for a
    // final ")" ensures a size of at least p + 2, so the subtraction cannot wrap. Empty
    // parentheses count as no modifier.
    modifier = opname.substr(p + 1, opname.size() - p - 2);
    opname = opname.substr(0, p);
  }
  auto op = op_named(opname);
  if (!op) return std::unexpected(parse_error("Unknown operator \"" + std::string(opname) + "\""));
  c.op = *op;
  if (!modifier.empty()) {
    if (c.op == Op::Fts || c.op == Op::Plfts || c.op == Op::Phfts || c.op == Op::Wfts) {
      c.config = std::string(modifier);
    } else if (c.op == Op::Eq || c.op == Op::Neq || c.op == Op::Gt || c.op == Op::Gte || c.op == Op::Lt ||
               c.op == Op::Lte || c.op == Op::Like || c.op == Op::Ilike || c.op == Op::Match || c.op == Op::Imatch) {
      if (modifier == "any") c.quantifier = Quantifier::Any;
      else if (modifier == "all") c.quantifier = Quantifier::All;
      else return std::unexpected(parse_error("Unknown modifier \"" + std::string(modifier) + "\""));
      // With any or all the operand must be a list in braces, as in eq(any).{1,2}. The branch at
      // the end also stores the raw operand in value, so readers must look at quantifier to know
      // that list is the one to use.
      auto list = parse_list(operand, '{', '}');
      if (!list) return std::unexpected(list.error());
      c.list = std::move(*list);
    } else {
      return std::unexpected(parse_error("Operator \"" + std::string(opname) + "\" takes no modifier"));
    }
  }
  if (c.op == Op::In) {
    auto list = parse_list(operand, '(', ')');
    if (!list) return std::unexpected(list.error());
    c.list = std::move(*list);
  } else if (c.op == Op::Is) {
    // Lowercased before the check, so is.NULL is accepted and value is always one of these five
    // words.
    std::string v = lower(operand);
    if (v != "null" && v != "not_null" && v != "true" && v != "false" && v != "unknown")
      return std::unexpected(parse_error("is. accepts null, not_null, true, false or unknown", std::string(operand)));
    c.value = v;
  } else {
    c.value = std::string(operand);
  }
  return c;
}

std::expected<Logic, ApiError> parse_logic(std::string_view text, bool is_or, bool negate) {
  return parse_logic_at(text, is_or, negate, 0);
}

std::expected<std::vector<OrderTerm>, ApiError> parse_order(std::string_view text) {
  std::vector<OrderTerm> terms;
  // Blank text means no ordering; split_top would return one empty part, which fails as an
  // identifier.
  if (trim(text).empty()) return terms;
  auto parts = split_top(text);
  if (!parts) return std::unexpected(parts.error());
  for (auto part : *parts) {
    part = trim(part);
    size_t i = 0;
    auto column = read_identifier(part, i);
    if (!column) return std::unexpected(column.error());
    OrderTerm t;
    t.column = *column;
    if (i < part.size() && part[i] == '(')
      return std::unexpected(parse_error("Ordering by embedded columns is not supported", std::string(part)));
    // Each round takes one word after a dot, so a.desc.nullslast sets descending, then nulls_first
    // to false. Words may come in either order and a later one overrides an earlier one. A
    // trailing dot gives an empty word, which is refused.
    while (i < part.size()) {
      if (part[i] != '.') return std::unexpected(parse_error("Malformed order term", std::string(part)));
      ++i;
      size_t end = part.find('.', i);
      if (end == std::string_view::npos) end = part.size();
      std::string word = lower(part.substr(i, end - i));
      if (word == "asc") t.descending = false;
      else if (word == "desc") t.descending = true;
      else if (word == "nullsfirst") t.nulls_first = true;
      else if (word == "nullslast") t.nulls_first = false;
      else return std::unexpected(parse_error("Unknown order modifier \"" + word + "\"", std::string(part)));
      i = end;
    }
    terms.push_back(std::move(t));
  }
  return terms;
}

// Unlike parse_order, empty text is an error here, because its single empty part holds no
// identifier.
std::expected<std::vector<std::string>, ApiError> parse_columns(std::string_view text) {
  std::vector<std::string> out;
  auto parts = split_top(text);
  if (!parts) return std::unexpected(parts.error());
  for (auto part : *parts) {
    part = trim(part);
    size_t i = 0;
    auto name = read_identifier(part, i);
    if (!name) return std::unexpected(name.error());
    if (i != part.size()) return std::unexpected(parse_error("Malformed column list", std::string(text)));
    out.push_back(*name);
  }
  return out;
}

std::expected<Query, ApiError> parse_query(const QueryPairs& pairs) {
  Query q;
  // Stands when the request has no select parameter. A repeated select, columns or on_conflict
  // replaces the earlier one.
  q.select = {SelectItem{SelectItem::Kind::Star, "", "", "", false, {}}};
  q.top();
  for (const auto& [key, value] : pairs) {
    if (key == "select") {
      auto s = parse_select(value);
      if (!s) return std::unexpected(s.error());
      q.select = std::move(*s);
      continue;
    }
    if (key == "columns") {
      auto c = parse_columns(value);
      if (!c) return std::unexpected(c.error());
      q.columns = std::move(*c);
      continue;
    }
    if (key == "on_conflict") {
      auto c = parse_columns(value);
      if (!c) return std::unexpected(c.error());
      q.on_conflict = std::move(*c);
      continue;
    }
    // Split the key on dots outside quotes: rel.sub.column, rel.or, not.or, rel.limit, …
    std::vector<std::string> path;
    {
      size_t i = 0;
      // The loop ends only right after a segment, so a trailing dot in a key is an error. For
      // rel.sub.col the path is rel, sub, col; the last segment is then taken off and the rest
      // names the scope. An empty rest is the top level.
      while (true) {
        auto seg = read_identifier(key, i);
        if (!seg) return std::unexpected(parse_error("Malformed parameter name", "\"" + key + "\""));
        path.push_back(*seg);
        if (i == key.size()) break;
        if (key[i] != '.') return std::unexpected(parse_error("Malformed parameter name", "\"" + key + "\""));
        ++i;
      }
    }
    // The path still includes its last segment here, hence the + 1.
    if (path.size() > kMaxDepth + 1) return std::unexpected(parse_error("Parameter path is nested too deeply"));
    std::string last = path.back();
    path.pop_back();
    // These words are compared after unquoting, so or, and, order, limit and offset are reserved
    // as a last segment even in quotes. A column with such a name can be filtered inside a logic
    // tree, as in and=(limit.eq.5).
    if (last == "or" || last == "and") {
      bool negate = false;
      // not is part of the operator, not of the scope: rel.not.or filters scope rel with a negated
      // tree.
      if (!path.empty() && path.back() == "not") {
        negate = true;
        path.pop_back();
      }
      auto logic = parse_logic(value, last == "or", negate);
      if (!logic) return std::unexpected(logic.error());
      // Filters accumulate, so a=gte.1&a=lt.5 keeps both conditions, whereas order, limit and
      // offset are overwritten when repeated. scopes[path] creates the scope on first use.
      q.scopes[path].filters.emplace_back(std::make_unique<Logic>(std::move(*logic)));
    } else if (last == "order") {
      auto o = parse_order(value);
      if (!o) return std::unexpected(o.error());
      q.scopes[path].order = std::move(*o);
    } else if (last == "limit" || last == "offset") {
      auto n = parse_nonnegative(value);
      if (!n) return std::unexpected(parse_error("\"" + last + "\" must be a non-negative integer", value));
      (last == "limit" ? q.scopes[path].limit : q.scopes[path].offset) = *n;
    } else {
      auto cond = parse_condition(last, value);
      if (!cond) return std::unexpected(cond.error());
      q.scopes[path].filters.emplace_back(std::move(*cond));
    }
  }
  return q;
}

// Tokens are trimmed and lowercased. Of several return= or resolution= tokens the last one wins.
// All three count variants set the same flag, and substr(11) drops "resolution=" so that only the
// word after it is stored.
Prefer parse_prefer(std::string_view header) {
  Prefer p;
  size_t start = 0;
  while (start <= header.size()) {
    size_t comma = header.find(',', start);
    if (comma == std::string_view::npos) comma = header.size();
    std::string token = lower(trim(header.substr(start, comma - start)));
    if (token == "return=representation") p.ret = Prefer::Return::Representation;
    else if (token == "return=minimal") p.ret = Prefer::Return::Minimal;
    else if (token == "return=headers-only") p.ret = Prefer::Return::HeadersOnly;
    else if (token == "count=exact" || token == "count=planned" || token == "count=estimated") p.count = true;
    else if (token == "resolution=merge-duplicates" || token == "resolution=ignore-duplicates") p.resolution = token.substr(11);
    else if (token == "missing=default") p.missing_default = true;
    else if (token == "tx=rollback") p.rollback = true;
    start = comma + 1;
  }
  return p;
}

// Three outcomes: an error for a malformed header, an empty optional for a blank one, and a range
// otherwise. "0-24" gives first 0 and last 24, "10-" leaves last unset, and "-5" is refused
// because nothing stands before the dash.
std::expected<std::optional<RangeHeader>, ApiError> parse_range(std::string_view header) {
  header = trim(header);
  if (header.empty()) return std::optional<RangeHeader>();
  if (header.substr(0, 6) == "items=") header.remove_prefix(6);
  size_t dash = header.find('-');
  ApiError bad{416, "PGRST103", "Requested range not satisfiable", "Malformed Range header", std::nullopt};
  if (dash == std::string_view::npos) return std::unexpected(bad);
  auto first = parse_nonnegative(header.substr(0, dash));
  if (!first) return std::unexpected(bad);
  RangeHeader r;
  r.first = *first;
  std::string_view tail = header.substr(dash + 1);
  if (!tail.empty()) {
    auto last = parse_nonnegative(tail);
    // Equal bounds are accepted, so "5-5" is valid while "5-3" is not.
    if (!last || *last < *first) return std::unexpected(bad);
    r.last = *last;
  }
  return std::optional<RangeHeader>(r);
}

}  // namespace tarvelin::rest
