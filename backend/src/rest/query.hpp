#pragma once
// The PostgREST query grammar, parsed into plain values (no catalogue, no SQL yet).
//
//   select=*,alias:table!hint!inner(col,"quoted col",nested(*))
//   col=op.value | col=not.op.value          (op: eq neq gt gte lt lte like ilike match imatch
//                                              is isdistinct in cs cd ov sl sr nxl nxr adj
//                                              fts plfts phfts wfts, like(any)/like(all)...)
//   or=(a.eq.1,and(b.gt.2,c.is.null))  and=(...)  not.or=(...)
//   order=a.desc,b.asc.nullslast  limit=N  offset=N
//   rel.col=..., rel.or=(...), rel.order=..., rel.limit=..., rel.offset=...   (embedded rows)
//   columns="a","b"  on_conflict=a,b
//
// Every parser returns std::expected with a PGRST100-style error; none throws, and nesting is
// bounded so that hostile input cannot exhaust the stack.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/text.hpp"
#include "rest/error.hpp"

namespace tarvelin::rest {

inline constexpr int kMaxDepth = 16;

enum class Op {
  Eq, Neq, Gt, Gte, Lt, Lte, Like, Ilike, Match, Imatch, Is, IsDistinct, In,
  Cs, Cd, Ov, Sl, Sr, Nxl, Nxr, Adj, Fts, Plfts, Phfts, Wfts,
};

enum class Quantifier { None, Any, All };

struct Condition {
  std::string column;
  bool negate = false;
  Op op = Op::Eq;
  Quantifier quantifier = Quantifier::None;  // like(any).{a,b}
  std::string value;                          // the operand as sent (is: null/true/false/unknown)
  std::vector<std::string> list;              // in.(…) elements, like(any) elements
  std::optional<std::string> config;          // fts(config)
};

struct Logic;
using LogicNode = std::variant<Condition, std::unique_ptr<Logic>>;
struct Logic {
  bool is_or = false;
  bool negate = false;
  std::vector<LogicNode> children;
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct SelectItem {
  enum class Kind { Star, Column, Embed } kind = Kind::Column;
  std::string name;   // column or related table
  std::string alias;  // empty: none
  std::string hint;   // foreign-key name or column
  bool inner = false;
  std::vector<SelectItem> children;  // embeds

  // The key this item answers under (alias, else the name).
  const std::string& key() const { return alias.empty() ? name : alias; }
};

// Filters and modifiers of one level (the top table or one embed).
struct Scope {
  std::vector<LogicNode> filters;  // ANDed
  std::vector<OrderTerm> order;
  std::optional<long long> limit;
  std::optional<long long> offset;
};

struct Query {
  std::vector<SelectItem> select;  // default: a single Star
  std::map<std::vector<std::string>, Scope> scopes;  // {} is the top level
  std::optional<std::vector<std::string>> columns;
  std::optional<std::vector<std::string>> on_conflict;

  Scope& top() { return scopes[{}]; }
  const Scope* find(const std::vector<std::string>& path) const {
    auto it = scopes.find(path);
    return it == scopes.end() ? nullptr : &it->second;
  }
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Form-decodes a query string: '+' is a space, then %XX. Bad escapes are kept verbatim.
QueryPairs decode_query(std::string_view raw);
using common::percent_decode;

[[nodiscard]] std::expected<std::vector<SelectItem>, ApiError> parse_select(std::string_view text);
[[nodiscard]] std::expected<Condition, ApiError> parse_condition(std::string column, std::string_view value);
// `text` is the value of or=/and= including its outer parentheses.
[[nodiscard]] std::expected<Logic, ApiError> parse_logic(std::string_view text, bool is_or, bool negate);
[[nodiscard]] std::expected<std::vector<OrderTerm>, ApiError> parse_order(std::string_view text);
[[nodiscard]] std::expected<std::vector<std::string>, ApiError> parse_columns(std::string_view text);
[[nodiscard]] std::expected<Query, ApiError> parse_query(const QueryPairs& pairs);

struct Prefer {
  enum class Return { Unset, Minimal, Representation, HeadersOnly } ret = Return::Unset;
  bool count = false;  // exact, planned and estimated are all answered exactly
  std::optional<std::string> resolution;
  bool missing_default = false;
  bool rollback = false;  // tx=rollback
};
Prefer parse_prefer(std::string_view header);

// "Range: 0-24" (items); nullopt when absent; an error for a malformed one (PGRST103).
struct RangeHeader {
  long long first = 0;
  std::optional<long long> last;
};
[[nodiscard]] std::expected<std::optional<RangeHeader>, ApiError> parse_range(std::string_view header);

}  // namespace tarvelin::rest
