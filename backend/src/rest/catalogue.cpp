/*
 * Reads the system catalogue with four queries, folds the rows into one Catalogue and answers
 * lookups on it. The column query has to come first, because it alone creates table entries; keys
 * and unique indexes are attached to entries already there and skipped otherwise. The key lists
 * gathered this way feed is_unique(), which relationships() uses to decide whether the child side
 * of a foreign key embeds as one object or as a list. Lookups hand out pointers into the
 * Catalogue's own containers, so it must outlive them and stay unmodified.
 */
#include "rest/catalogue.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "db/pg.hpp"

namespace tarvelin::rest {
namespace {

// Decodes a name list built by json_agg. Parsing is set not to throw, so SQL NULL, malformed text
// and a non-array give an empty list, and elements that are not strings are skipped.
std::vector<std::string> json_names(const db::Value& v) {
  std::vector<std::string> out;
  if (!v) return out;
  auto j = nlohmann::json::parse(*v, nullptr, false);
  if (!j.is_array()) return out;
  for (auto& e : j)
    if (e.is_string()) out.push_back(e.get<std::string>());
  return out;
}

// One row per column in attnum order, which becomes the order of Table::columns. System columns
// have attnum below 1 and are left out. The NULL type modifier drops lengths, so varchar(20) reads
// "character varying". Identity and generated columns count as having a default.
constexpr const char* kColumnsSql = R"SQL(
SELECT n.nspname, c.relname, c.relkind::text, a.attname, format_type(a.atttypid, NULL),
       (NOT a.attnotnull)::text, (a.atthasdef OR a.attidentity <> '' OR a.attgenerated <> '')::text
FROM pg_class c
JOIN pg_namespace n ON n.oid = c.relnamespace
JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT a.attisdropped
WHERE n.nspname = ANY($1::text[]) AND c.relkind IN ('r', 'v', 'm', 'f', 'p')
ORDER BY n.nspname, c.relname, a.attnum
)SQL";

// conkey and confkey hold attribute numbers. WITH ORDINALITY keeps their order, so {3,1} gives the
// name of column 3, then that of column 1, and both lists pair up by index as the join conditions
// need. The outer joins keep primary and unique keys, which reference no table.
constexpr const char* kKeysSql = R"SQL(
SELECT con.conname, con.contype::text, n.nspname, c.relname,
       (SELECT json_agg(a.attname ORDER BY k.i) FROM unnest(con.conkey) WITH ORDINALITY k(attnum, i)
          JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum)::text,
       fn.nspname, fc.relname,
       (SELECT json_agg(a.attname ORDER BY k.i) FROM unnest(con.confkey) WITH ORDINALITY k(attnum, i)
          JOIN pg_attribute a ON a.attrelid = con.confrelid AND a.attnum = k.attnum)::text
FROM pg_constraint con
JOIN pg_class c ON c.oid = con.conrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_class fc ON fc.oid = con.confrelid
LEFT JOIN pg_namespace fn ON fn.oid = fc.relnamespace
WHERE con.contype IN ('p', 'u', 'f') AND n.nspname = ANY($1::text[])
ORDER BY con.conname
)SQL";

// Unique indexes that are not constraints count as keys for one-to-one detection too.
constexpr const char* kIndexesSql = R"SQL(
SELECT n.nspname, c.relname,
       (SELECT json_agg(a.attname ORDER BY k.i) FROM unnest(ix.indkey::int2[]) WITH ORDINALITY k(attnum, i)
          JOIN pg_attribute a ON a.attrelid = ix.indrelid AND a.attnum = k.attnum)::text
FROM pg_index ix
JOIN pg_class c ON c.oid = ix.indrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
WHERE ix.indisunique AND ix.indpred IS NULL AND ix.indexprs IS NULL AND n.nspname = ANY($1::text[])
)SQL";

// proallargtypes is null when a function has input parameters only; the types then come from
// proargtypes, which counts from 0, hence i - 1. Missing modes read as 'i' and missing names as an
// empty string.
constexpr const char* kFunctionsSql = R"SQL(
SELECT n.nspname, p.proname, p.proretset::text, (p.prorettype = 'void'::regtype)::text,
       (t.typrelid <> 0 OR (t.oid = 'record'::regtype AND 't' = ANY(coalesce(p.proargmodes, '{}'::"char"[])))
          OR (t.oid = 'record'::regtype AND 'o' = ANY(coalesce(p.proargmodes, '{}'::"char"[]))))::text,
       rn.nspname, rc.relname, p.pronargdefaults::text,
       (SELECT json_agg(json_build_object(
                 'name', coalesce(p.proargnames[i], ''),
                 'type', format_type(coalesce(p.proallargtypes[i], p.proargtypes[i - 1]), NULL),
                 'mode', coalesce(p.proargmodes[i]::text, 'i'),
                 'category', (SELECT typcategory::text FROM pg_type WHERE oid = coalesce(p.proallargtypes[i], p.proargtypes[i - 1])))
               ORDER BY i)
          FROM generate_series(1, coalesce(array_length(p.proallargtypes, 1), p.pronargs)) AS i)::text
FROM pg_proc p
JOIN pg_namespace n ON n.oid = p.pronamespace
JOIN pg_type t ON t.oid = p.prorettype
LEFT JOIN pg_class rc ON rc.oid = t.typrelid AND rc.relkind IN ('r', 'v', 'm', 'f', 'p')
LEFT JOIN pg_namespace rn ON rn.oid = rc.relnamespace
WHERE n.nspname = ANY($1::text[]) AND p.prokind = 'f' AND t.oid <> 'trigger'::regtype
)SQL";

}  // namespace

const Column* Table::column(std::string_view n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

// The key must lie within `cols`, not the reverse: key {id} is covered by {id, tenant}, but key
// {a, b} is not covered by {a}.
bool Table::is_unique(const std::vector<std::string>& cols) const {
  for (const auto& key : unique_keys) {
    bool covered = std::all_of(key.begin(), key.end(), [&](const std::string& k) {
      return std::find(cols.begin(), cols.end(), k) != cols.end();
    });
    // all_of() is true for an empty key, which would make any column set unique.
    if (covered && !key.empty()) return true;
  }
  return false;
}

const Table* Catalogue::table(const std::string& schema, const std::string& name) const {
  auto it = tables.find({schema, name});
  return it == tables.end() ? nullptr : &it->second;
}

// Both directions are tested for each key, so a table that references itself yields two entries
// for one key: the row it points to and the rows that point to it.
std::vector<Relationship> Catalogue::relationships(const Table& parent, const std::string& target,
                                                   const std::string& hint) const {
  std::vector<Relationship> out;
  auto hint_matches = [&](const ForeignKey& fk) {
    if (hint.empty() || fk.name == hint) return true;
    // A column name as hint works for single-column keys, and is compared with the column on the
    // side holding the key.
    return fk.columns.size() == 1 && fk.columns[0] == hint;
  };
  for (const auto& fk : foreign_keys) {
    if (!hint_matches(fk)) continue;
    // many-to-one: the parent holds the key
    if (fk.schema == parent.schema && fk.table == parent.name && fk.ref_schema == parent.schema && fk.ref_table == target)
      out.push_back({&fk, true, true});
    // one-to-many (one-to-one when the child's key columns are unique)
    if (fk.ref_schema == parent.schema && fk.ref_table == parent.name && fk.schema == parent.schema && fk.table == target) {
      const Table* child = table(fk.schema, fk.table);
      out.push_back({&fk, child && child->is_unique(fk.columns), false});
    }
  }
  return out;
}

std::expected<Catalogue, db::PgError> load_catalogue(db::Connection& conn, const std::vector<std::string>& schemas) {
  Catalogue cat;
  db::Params params{db::array_literal(schemas)};

  auto cols = conn.exec(kColumnsSql, params);
  if (!cols) return std::unexpected(cols.error());
  for (const auto& row : cols->rows) {
    // The first column row of a table creates its entry; later rows find it again and set the same
    // schema, name and kind.
    auto& t = cat.tables[{*row[0], *row[1]}];
    t.schema = *row[0];
    t.name = *row[1];
    t.is_view = *row[2] == "v" || *row[2] == "m";
    t.columns.push_back({*row[3], row[4].value_or(""), *row[5] == "true", *row[6] == "true"});
  }

  auto keys = conn.exec(kKeysSql, params);
  if (!keys) return std::unexpected(keys.error());
  for (const auto& row : keys->rows) {
    const std::string& type = *row[1];
    auto it = cat.tables.find({*row[2], *row[3]});
    if (it == cat.tables.end()) continue;
    auto names = json_names(row[4]);
    if (type == "p") {
      it->second.primary_key = names;
      it->second.unique_keys.push_back(names);
    } else if (type == "u") {
      it->second.unique_keys.push_back(names);
    } else if (row[5] && row[6]) {
      // The referenced table may lie outside `schemas`; relationships() then never matches the
      // key, as it wants both ends in the parent's schema.
      cat.foreign_keys.push_back({*row[0], *row[2], *row[3], names, *row[5], *row[6], json_names(row[7])});
    }
  }

  auto idx = conn.exec(kIndexesSql, params);
  if (!idx) return std::unexpected(idx.error());
  for (const auto& row : idx->rows) {
    auto it = cat.tables.find({*row[0], *row[1]});
    // Indexes behind primary and unique constraints come back here too, so a key may be listed
    // twice. That is harmless, since is_unique() stops at the first match.
    if (it != cat.tables.end()) it->second.unique_keys.push_back(json_names(row[2]));
  }

  auto fns = conn.exec(kFunctionsSql, params);
  if (!fns) return std::unexpected(fns.error());
  for (const auto& row : fns->rows) {
    Function f;
    f.schema = *row[0];
    f.name = *row[1];
    f.returns_set = *row[2] == "true";
    f.returns_void = *row[3] == "true";
    f.returns_composite = *row[4] == "true";
    if (row[5] && row[6]) f.returns_table = std::pair{*row[5], *row[6]};
    int defaults = std::stoi(row[7].value_or("0"));
    auto args = nlohmann::json::parse(row[8].value_or("[]"), nullptr, false);
    if (args.is_array()) {
      for (const auto& a : args) {
        std::string mode = a.value("mode", "i");
        // OUT and TABLE columns are dropped, so positions in `args` are input positions, which the
        // default count below relies on.
        if (mode != "i" && mode != "b" && mode != "v") continue;
        FunctionArg arg;
        arg.name = a.value("name", "");
        arg.type = a.value("type", "");
        arg.is_array = a.value("category", "") == "A";
        arg.is_json = arg.type == "json" || arg.type == "jsonb";
        f.args.push_back(std::move(arg));
      }
    }
    // PostgreSQL allows defaults on trailing input parameters only, so the count is applied from
    // the end: with three arguments and one default, args[2] gets the flag.
    for (int i = 0; i < defaults && i < static_cast<int>(f.args.size()); ++i)
      f.args[f.args.size() - 1 - i].has_default = true;
    // The key pair copies both strings before emplace() moves from `f`. Overloads share a key,
    // hence the multimap.
    cat.functions.emplace(std::pair{f.schema, f.name}, std::move(f));
  }
  return cat;
}

}  // namespace tarvelin::rest
