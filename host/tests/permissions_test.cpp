/*
 * Pins down who may call which command over the bridge. Callers are run through check() against
 * main_grant(), the real table, and against a small handmade one that isolates denials and webview
 * patterns. The glob matcher is tested apart from both. The last two tests fix the contents of the
 * grant table and of the manifest catalogue by exact counts and names, so a change to the granted
 * or catalogued permissions has to be repeated here.
 */
#include "bridge/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace tarvelin::bridge::permissions {
namespace {

// The fields are window label, webview label and whether the page is local. With an empty webview
// label, this caller can only be let in through its window.
const Caller kMain{"main", "", true};

// Folds both outcomes of check() into one string, so a table row can state its expectation as
// plain text. The refusal is passed on unchanged, which also pins the wording of the message.
std::string verdict(const GrantTable& table, std::string_view key, const Caller& caller) {
  auto r = check(table, key, caller);
  return r ? "granted" : r.error();
}

TEST(Permissions, MainGrantDecidesByKeyWindowAndOriginExactly) {
  struct Row {
    std::string key;
    Caller caller;
    std::string expected;
  };
  // Each refusal repeats the key exactly as it was asked for: the empty key leaves two spaces
  // after "Command", and "plugin:window|title " keeps its trailing space. The open_document rows
  // use a granted command, so what gets them refused is the caller: wrong case, another window,
  // the label given as webview, or a page that is not local.
  const Row rows[] = {
      {"generate_document_pdf", kMain, "granted"},
      {"install_update", kMain, "granted"},
      {"save_template_file", kMain, "granted"},
      {"plugin:app|version", kMain, "granted"},
      {"plugin:event|listen", kMain, "granted"},
      {"plugin:event|unlisten", kMain, "granted"},
      {"plugin:process|restart", kMain, "granted"},
      {"plugin:dialog|message", kMain, "granted"},
      {"plugin:dialog|open", kMain, "granted"},
      {"plugin:shell|open", kMain, "granted"},
      {"plugin:shell|execute", kMain, "granted"},
      {"plugin:window|title", kMain, "granted"},
      {"plugin:sql|load", kMain, "granted"},
      // registered but not granted
      {"health_check", kMain, "Command health_check not allowed by ACL"},
      {"get_system_info", kMain, "Command get_system_info not allowed by ACL"},
      {"record_update_check", kMain, "Command record_update_check not allowed by ACL"},
      {"generate_contract_pdf", kMain, "Command generate_contract_pdf not allowed by ACL"},
      {"open_pdf", kMain, "Command open_pdf not allowed by ACL"},
      // facility commands outside the grant
      {"plugin:window|set_title", kMain, "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:dialog|save", kMain, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:process|exit", kMain, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:shell|spawn", kMain, "Command plugin:shell|spawn not allowed by ACL"},
      {"plugin:shell|kill", kMain, "Command plugin:shell|kill not allowed by ACL"},
      {"plugin:log|log", kMain, "Command plugin:log|log not allowed by ACL"},
      {"plugin:aptabase|track_event", kMain, "Command plugin:aptabase|track_event not allowed by ACL"},
      {"plugin:app|exit", kMain, "Command plugin:app|exit not allowed by ACL"},
      // an unknown facility, an empty key, a prefix of a granted key
      {"plugin:nosuch|open", kMain, "Command plugin:nosuch|open not allowed by ACL"},
      {"", kMain, "Command  not allowed by ACL"},
      {"open_doc", kMain, "Command open_doc not allowed by ACL"},
      {"plugin:window|title ", kMain, "Command plugin:window|title  not allowed by ACL"},
      // names and labels that differ only in case
      {"Open_document", kMain, "Command Open_document not allowed by ACL"},
      {"plugin:Event|listen", kMain, "Command plugin:Event|listen not allowed by ACL"},
      {"plugin:core:event|listen", kMain, "Command plugin:core:event|listen not allowed by ACL"},
      {"open_document", Caller{"Main", "", true}, "Command open_document not allowed by ACL"},
      {"open_document", Caller{"other", "", true}, "Command open_document not allowed by ACL"},
      {"open_document", Caller{"", "main", true}, "Command open_document not allowed by ACL"},
      // a remote page in the window "main" can call nothing
      {"plugin:event|listen", Caller{"main", "", false}, "Command plugin:event|listen not allowed by ACL"},
      {"open_document", Caller{"main", "", false}, "Command open_document not allowed by ACL"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the key printed
  // with it tells which row failed.
  for (const auto& row : rows) EXPECT_EQ(verdict(main_grant(), row.key, row.caller), row.expected) << row.key;
}

TEST(Permissions, DeniedEntriesWinOverGrantsAndWebviewPatternsCount) {
  static constexpr std::string_view main_window[] = {"main"};
  static constexpr std::string_view any_webview[] = {"preview-*"};
  // The initialisers are local, windows, webviews and scope, in that order. An empty list matches
  // nobody by itself: allow_webview names no window and lets callers in by webview label alone.
  static constexpr Grant allow_main[] = {{true, main_window, {}, 0}};
  static constexpr Grant allow_webview[] = {{true, {}, any_webview, 0}};
  static constexpr GrantEntry allowed[] = {{"a", allow_main}, {"b", allow_main}, {"c", allow_webview}};
  // "b" stands in both lists for the same window, so the result for kMain depends purely on which
  // list wins.
  static constexpr GrantEntry denied[] = {{"b", allow_main}};
  const GrantTable table{allowed, denied, {}, {}, true};

  EXPECT_EQ(verdict(table, "a", kMain), "granted");
  EXPECT_EQ(verdict(table, "b", kMain), "Command b not allowed by ACL");
  // No grant of "b" matches the window "other" either, and the message is the same as for an
  // explicit denial. A caller cannot tell the two reasons apart.
  EXPECT_EQ(verdict(table, "b", Caller{"other", "", true}), "Command b not allowed by ACL");
  // The webview label "preview-1" fits "preview-*", which is enough although the window "other"
  // appears in no grant.
  EXPECT_EQ(verdict(table, "c", Caller{"other", "preview-1", true}), "granted");
  // The reverse case: the window is "main", but "c" is granted by webview only and an empty label
  // does not fit "preview-*".
  EXPECT_EQ(verdict(table, "c", Caller{"main", "", true}), "Command c not allowed by ACL");
  EXPECT_EQ(verdict(table, "d", kMain), "Command d not allowed by ACL");
}

TEST(Permissions, GlobPatterns) {
  struct Row {
    const char* pattern;
    const char* text;
    bool match;
  };
  // "*" also matches nothing at all, while "?" takes exactly one character: in "min" it uses up
  // the "i", and the pattern's own "i" then meets "n". A backslash makes the next character
  // literal, and a "[" that is never closed stands for itself.
  const Row rows[] = {
      {"main", "main", true},     {"main", "Main", false},    {"main", "main2", false}, {"main", "mai", false},
      {"*", "", true},            {"m*", "main", true},       {"*n", "main", true},     {"m?in", "main", true},
      {"m?in", "min", false},     {"[lm]ain", "main", true},  {"[!m]ain", "main", false}, {"[a-z]ain", "main", true},
      {"\\*", "*", true},         {"\\*", "a", false},        {"[", "[", true},
  };
  for (const auto& r : rows) EXPECT_EQ(glob_match(r.pattern, r.text), r.match) << r.pattern << " ~ " << r.text;
}

TEST(Permissions, MainGrantHoldsTheWholeResolvedCapability) {
  const GrantTable& g = main_grant();
  std::size_t grants = 0;
  std::map<std::string, std::size_t> per_facility;
  for (const auto& e : g.allowed) {
    grants += e.grants.size();
    std::string facility = "(application)";
    // Takes the text between "plugin:" (7 characters) and the bar. In "plugin:event|listen" the
    // bar is at 12, so 12 - 7 = 5 characters give "event".
    if (e.key.starts_with("plugin:")) facility = std::string(e.key.substr(7, e.key.find('|') - 7));
    ++per_facility[facility];
    for (const auto& grant : e.grants) {
      EXPECT_TRUE(grant.local) << e.key;
      // ASSERT, because the next line reads element 0 and must not run on an empty list.
      ASSERT_EQ(grant.windows.size(), 1u);
      EXPECT_EQ(grant.windows[0], "main");
      EXPECT_TRUE(grant.webviews.empty());
    }
  }
  // There are 122 keys but 125 grants: the three keys checked further down for two grants each
  // account for the difference.
  EXPECT_EQ(g.allowed.size(), 122u);
  EXPECT_EQ(grants, 125u);
  EXPECT_TRUE(g.denied.empty());
  EXPECT_TRUE(g.global_scopes.empty());
  EXPECT_TRUE(g.app_manifest);
  // Counts keys, not grants, so the numbers add up to 122. Comparing whole maps also catches a
  // facility that is new or has disappeared.
  const std::map<std::string, std::size_t> expected = {
      {"(application)", 13}, {"app", 8},   {"deep-link", 4}, {"dialog", 2}, {"event", 4},    {"image", 5},
      {"menu", 22},          {"path", 8},  {"process", 1},   {"resources", 1}, {"shell", 2}, {"sql", 4},
      {"tray", 12},          {"updater", 4}, {"webview", 4}, {"window", 28},
  };
  EXPECT_EQ(per_facility, expected);

  // Keys are sorted (the lookup relies on it) and unique.
  for (std::size_t i = 1; i < g.allowed.size(); ++i) EXPECT_LT(g.allowed[i - 1].key, g.allowed[i].key);

  // check() returns the grants that match the caller, so its size tells how many apply. A refusal
  // counts as 0 here instead of stopping the test.
  auto grants_of = [&](std::string_view key) {
    auto r = check(g, key, kMain);
    return r ? r->size() : 0u;
  };
  EXPECT_EQ(grants_of("plugin:deep-link|get_current"), 2u);
  EXPECT_EQ(grants_of("plugin:sql|load"), 2u);
  EXPECT_EQ(grants_of("plugin:updater|check"), 2u);
  EXPECT_EQ(grants_of("plugin:updater|install"), 1u);

  // Scopes: 1 on shell open, 2 on shell execute, none elsewhere.
  auto scope_of = [&](std::string_view key) { return (*check(g, key, kMain))[0]->scope; };
  // The lambda above dereferences the result of check() without testing it and looks at the first
  // grant alone, so it may be asked only about keys granted to kMain.
  EXPECT_EQ(scope_of("plugin:shell|open"), 1);
  EXPECT_EQ(scope_of("plugin:shell|execute"), 2);
  EXPECT_EQ(scope_of("plugin:sql|load"), 0);
  ASSERT_EQ(g.scopes.size(), 2u);
  // find_scope() takes the scope's number as used in the grants, not an index. The JSON is
  // compared as text, so spacing and order of its members count too.
  EXPECT_EQ(find_scope(g, 1)->allow_json, R"([{"url":"https://*"},{"url":"file://*"}])");
  EXPECT_EQ(find_scope(g, 1)->deny_json, "[]");
  EXPECT_EQ(find_scope(g, 2)->allow_json, R"([{"name":"wkhtmltopdf","sidecar":true}])");

  const std::set<std::string_view> app_commands = {
      "cache_school_images", "check_for_updates", "delete_document_file", "download_document",
      "generate_document_pdf", "generate_pdf_from_html", "install_update", "list_template_files",
      "open_document", "print_document", "save_and_open_pdf", "save_calendar_file", "save_template_file"};
  // Gathers the keys without a facility prefix; there must be 13, the "(application)" count above.
  // The set would hide a repeated key, but the strict ordering check has already ruled that out.
  std::set<std::string_view> plain;
  for (const auto& e : g.allowed) {
    if (!e.key.starts_with("plugin:")) plain.insert(e.key);
  }
  EXPECT_EQ(plain, app_commands);
}

TEST(Permissions, CatalogueFollowsTheBuildRuleAndItsExceptions) {
  const auto entries = catalogue();
  const std::vector<std::string_view> keys = {
      "__app-acl__", "aptabase", "core", "core:app", "core:event", "core:image", "core:menu",
      "core:path", "core:resources", "core:tray", "core:webview", "core:window", "deep-link",
      "dialog", "log", "process", "shell", "sql", "updater"};
  // Must stop the test on a mismatch, because the loop below indexes keys with positions from
  // entries.
  ASSERT_EQ(entries.size(), keys.size());
  std::size_t permissions = 0, sets = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].key, keys[i]);
    permissions += entries[i].permissions.size();
    // The default set is held apart from the other sets and may be null, so it is added
    // separately.
    sets += entries[i].sets.size() + (entries[i].default_set ? 1 : 0);
    // Strictly ascending identifiers mean sorted and without duplicates inside one manifest. The
    // same identifier may still occur in several manifests, as "allow-new" does.
    for (std::size_t k = 1; k < entries[i].permissions.size(); ++k) {
      EXPECT_LT(entries[i].permissions[k - 1].identifier, entries[i].permissions[k].identifier);
    }
    if (entries[i].default_set) {
      EXPECT_EQ(entries[i].default_set->identifier, "default");
    }
  }
  EXPECT_EQ(permissions, 396u);
  EXPECT_EQ(sets, 18u);

  const Manifest* window = find_manifest("core:window");
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->permissions.size(), 158u);
  EXPECT_EQ(window->default_set->permissions.size(), 28u);

  const Manifest* dialog = find_manifest("dialog");
  ASSERT_EQ(dialog->permissions.size(), 10u);
  // Three identifiers open the same command: ask and confirm have no command of their own but
  // allow "message".
  for (const auto& p : dialog->permissions) {
    if (p.identifier == "allow-ask" || p.identifier == "allow-confirm" || p.identifier == "allow-message") {
      ASSERT_EQ(p.allow.size(), 1u);
      EXPECT_EQ(p.allow[0], "message");
    }
  }

  const Manifest* app = find_manifest("__app-acl__");
  EXPECT_EQ(app->default_set, nullptr);
  ASSERT_EQ(app->sets.size(), 1u);
  EXPECT_EQ(app->sets[0].identifier, "allow-documents");
  EXPECT_EQ(app->sets[0].permissions.size(), 11u);
  // Members of a set keep their own order and are not sorted: "allow-cache-school-images" comes at
  // index 9, after "allow-generate-document-pdf" at 0.
  EXPECT_EQ(app->sets[0].permissions[0], "allow-generate-document-pdf");
  EXPECT_EQ(app->sets[0].permissions[9], "allow-cache-school-images");
  EXPECT_EQ(app->sets[0].permissions[10], "allow-save-calendar-file");

  // "core" carries no permissions itself. Its default set refers to the default sets of other
  // manifests, and its nine members are as many as the core:* keys listed above.
  const Manifest* core = find_manifest("core");
  EXPECT_TRUE(core->permissions.empty());
  ASSERT_EQ(core->default_set->permissions.size(), 9u);
  EXPECT_EQ(core->default_set->permissions[0], "core:path:default");

  // "allow-new" exists in three facilities as three permissions.
  int news = 0;
  for (const auto& m : entries) {
    for (const auto& p : m.permissions) {
      if (p.identifier == "allow-new") ++news;
      // A deny permission must not list commands under allow, or adding it would open something.
      if (p.identifier.starts_with("deny-")) {
        EXPECT_TRUE(p.allow.empty()) << m.key << ":" << p.identifier;
      }
    }
  }
  EXPECT_EQ(news, 3);
}

}  // namespace
}  // namespace tarvelin::bridge::permissions
