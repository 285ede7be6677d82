#include "assets/assets.hpp"
#include "config/config.hpp"

#include <brotli/encode.h>
#include <nlohmann/json.hpp>
#include <unistd.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include "prerequisites.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

std::string brotli(std::string_view raw) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                    reinterpret_cast<const uint8_t*>(raw.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex =
    "<!DOCTYPE html><html><head></head><body><div><script>start()</script></div></body></html>";
const std::string kTemplate =
    "<html><head><style nonce=\"__TARVELIN_STYLE_NONCE__\">p{}</style></head><body><p>x</p></body></html>";
const std::string kTwoStyles =
    "<html><head><style nonce=\"__TARVELIN_STYLE_NONCE__\">a{}</style>"
    "<style nonce=\"__TARVELIN_STYLE_NONCE__\">b{}</style></head><body></body></html>";

// A small table shaped like the generated one: sorted keys, brotli streams, hashes.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;  // key, compressed
  std::vector<assets::Entry> entries;
  std::vector<std::string_view> scripts = {"'sha256-AAA='", "'sha256-BBB='", "'sha256-CCC='"};
  std::vector<std::string_view> index_hashes = {"'sha256-START='"};
  std::vector<assets::HtmlHashes> html;
  std::unique_ptr<assets::Table> table;

  explicit Fixture(bool with_index = true) {
    std::vector<std::pair<std::string, std::string>> raw = {
        {"/_app/immutable/entry/start.js", "export const a = 1;"},
        {"/_app/immutable/assets/0.css", "body{}"},
        {"/_app/version.json", "{\"version\":\"1\"}"},
        {"/favicon.png", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"/dashboard.html", "<html><body>dashboard page</body></html>"},
        {"/docs/index.html", "<html><body>docs index</body></html>"},
        {"/templates/caiet-cursant.html", kTemplate},
        {"/templates/two.html", kTwoStyles},
        {"/fonts/a.woff2", "w"},
    };
    if (with_index) raw.push_back({"/index.html", kIndex});
    for (auto& [k, v] : raw) files.push_back({k, brotli(v)});
    files.push_back({"/damaged.html", "not a brotli stream at all"});
    std::sort(files.begin(), files.end());
    for (auto& [k, v] : files) entries.push_back({k, v});
    html.push_back({"/index.html", index_hashes});
    table = std::make_unique<assets::Table>(entries, scripts, html);
  }
};

const config::Csp& policy() { return config::builtin().security.csp; }

std::string directive(const std::string& csp, const std::string& name) {
  std::stringstream in(csp);
  std::string part;
  while (std::getline(in, part, ';')) {
    if (part.starts_with(" ")) part.erase(0, 1);
    if (part.starts_with(name + " ")) return part;
  }
  return {};
}

std::vector<std::string> sources_with(const std::string& text, const std::string& prefix) {
  std::vector<std::string> out;
  std::stringstream in(text);
  std::string word;
  while (in >> word)
    if (word.starts_with(prefix)) out.push_back(word);
  return out;
}

}  // namespace

TEST(AssetServing, PathsResolveThroughTheFallbacksToTheRightKey) {
  Fixture f;
  struct Case {
    const char* path;
    const char* key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/dashboard", "/dashboard.html"},                       // ".html" added
      {"/docs/", "/docs/index.html"},                          // trailing "/" dropped, "/index.html" added
      {"/dashboard/students/42/edit", "/index.html"},          // a route, not a file
      {"/Index.html", "/index.html"},                          // keys match case exactly: falls back
      {"/_app/version.json", "/_app/version.json"},
      {"/_app//version.json", "/_app/version.json"},
      {"/_app/%76ersion.json", "/_app/version.json"},          // percent-escapes decoded
      {"/templates/caiet-cursant.html", "/templates/caiet-cursant.html"},
      {"/damaged.html", "/index.html"},                        // undecodable stream counts as missing
      {"/../index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    auto answer = assets::serve(*f.table, policy(), c.path);
    EXPECT_EQ(answer.status, 200) << c.path;
    EXPECT_EQ(answer.served_key, c.key) << c.path;
  }
  EXPECT_EQ(assets::serve(*f.table, policy(), "/dashboard/students/42/edit").body, kIndex);
}

TEST(AssetServing, ContentTypesFollowTheServedFile) {
  Fixture f;
  struct Case {
    const char* path;
    const char* type;
  } cases[] = {
      {"/", "text/html"},
      {"/dashboard/students", "text/html"},
      {"/_app/immutable/entry/start.js", "text/javascript"},
      {"/_app/immutable/assets/0.css", "text/css"},
      {"/_app/version.json", "application/json"},
      {"/favicon.png", "image/png"},
      {"/fonts/a.woff2", "font/woff2"},
  };
  for (const auto& c : cases) EXPECT_EQ(assets::serve(*f.table, policy(), c.path).content_type, c.type) << c.path;
  EXPECT_EQ(assets::mime_type("/x.unknownext"), "application/octet-stream");
  // Only HTML answers carry the policy.
  EXPECT_FALSE(assets::serve(*f.table, policy(), "/_app/version.json").csp.has_value());
}

TEST(AssetServing, StartPagePolicyListsEveryScriptHashAndTheStartScriptsOwn) {
  Fixture f;
  auto answer = assets::serve(*f.table, policy(), "/dashboard/students/42/edit");
  ASSERT_TRUE(answer.csp);
  auto script = directive(*answer.csp, "script-src");
  EXPECT_EQ(sources_with(script, "'sha256-").size(), f.scripts.size() + 1);
  EXPECT_TRUE(script.starts_with("script-src 'self' 'unsafe-inline' 'sha256-AAA='")) << script;
  EXPECT_TRUE(script.ends_with("'sha256-START='")) << script;
  // The start page has no style element: style-src stays as configured, no nonce anywhere.
  EXPECT_EQ(directive(*answer.csp, "style-src"), "style-src 'self' 'unsafe-inline'");
  EXPECT_EQ(answer.csp->find("'nonce-"), std::string::npos);
  // The other directives are untouched and in order.
  EXPECT_TRUE(answer.csp->starts_with("default-src 'self'; script-src "));
  EXPECT_TRUE(answer.csp->ends_with("; font-src 'self' data:"));
}

TEST(AssetServing, EachStyleElementGetsAFreshNonceThatMatchesThePolicy) {
  Fixture f;
  auto first = assets::serve(*f.table, policy(), "/templates/caiet-cursant.html");
  auto second = assets::serve(*f.table, policy(), "/templates/caiet-cursant.html");
  ASSERT_TRUE(first.csp && second.csp);
  auto nonces = sources_with(directive(*first.csp, "style-src"), "'nonce-");
  ASSERT_EQ(nonces.size(), 1u);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first.body, m, std::regex("<style nonce=\"([0-9]+)\">")));
  EXPECT_EQ(nonces[0], "'nonce-" + m[1].str() + "'");
  EXPECT_EQ(first.body.find("__TARVELIN_STYLE_NONCE__"), std::string::npos);
  EXPECT_NE(*first.csp, *second.csp) << "the nonce must be fresh on every answer";
  // A template has no inline-script hash of its own: only the script files' hashes.
  EXPECT_EQ(sources_with(directive(*first.csp, "script-src"), "'sha256-").size(), f.scripts.size());

  auto two = assets::serve(*f.table, policy(), "/templates/two.html");
  auto two_nonces = sources_with(directive(*two.csp, "style-src"), "'nonce-");
  ASSERT_EQ(two_nonces.size(), 2u);
  EXPECT_NE(two_nonces[0], two_nonces[1]);
  std::set<std::string> in_page;
  const std::regex nonce_re("nonce=\"([0-9]+)\"");
  for (std::sregex_iterator it(two.body.begin(), two.body.end(), nonce_re), end; it != end; ++it)
    in_page.insert("'nonce-" + (*it)[1].str() + "'");
  EXPECT_EQ(in_page, (std::set<std::string>(two_nonces.begin(), two_nonces.end())));
}

TEST(AssetServing, PolicyGainsSelfOnlyWhenMissingAndScriptTokensAreHandledAlike) {
  config::Csp bare{{{"default-src", {"'none'"}}, {"style-src", {"'unsafe-inline'"}}}};
  std::string body = "<script nonce=\"__TARVELIN_SCRIPT_NONCE__\"></script><style nonce=\"__TARVELIN_STYLE_NONCE__\"></style>";
  std::uint64_t next = 41;
  auto text = assets::apply_policy(bare, body, {}, [&] { return ++next; });
  EXPECT_EQ(text, "default-src 'none'; style-src 'unsafe-inline' 'self' 'nonce-43'; script-src 'self' 'nonce-42'");
  EXPECT_EQ(body, "<script nonce=\"42\"></script><style nonce=\"43\"></style>");
}

TEST(AssetServing, MissingStartPageAnswers500WithTheText) {
  Fixture f(/*with_index=*/false);
  auto answer = assets::serve(*f.table, policy(), "/dashboard/students");
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.content_type, "text/plain");
  EXPECT_EQ(answer.body, "asset not found: /dashboard/students");
  EXPECT_FALSE(answer.csp.has_value());
  // A file that exists is still served.
  EXPECT_EQ(assets::serve(*f.table, policy(), "/favicon.png").status, 200);
}

TEST(AssetTable, LookupsAreExactAndDecompressFreshly) {
  Fixture f;
  EXPECT_EQ(f.table->get("/index.html"), kIndex);
  EXPECT_FALSE(f.table->get("index.html").has_value());
  EXPECT_FALSE(f.table->get("/INDEX.HTML").has_value());
  EXPECT_FALSE(f.table->get("/damaged.html").has_value());
  EXPECT_EQ(f.table->csp_hashes("/index.html").size(), 4u);
  EXPECT_EQ(f.table->csp_hashes("/templates/two.html").size(), 3u);
}

TEST(AssetOrigin, OnlyTheStoredInterfaceCountsAsLocal) {
  EXPECT_TRUE(assets::is_local_url("tarvelin-app://localhost/"));
  EXPECT_TRUE(assets::is_local_url("tarvelin-app://localhost/dashboard"));
  EXPECT_TRUE(assets::is_local_url("tarvelin-app://localhost"));
  EXPECT_FALSE(assets::is_local_url("tarvelin-app://localhost.evil.example/"));
  EXPECT_FALSE(assets::is_local_url("tarvelin-app://localhostx/"));
  EXPECT_FALSE(assets::is_local_url("https://localhost/"));
  EXPECT_FALSE(assets::is_local_url(""));
}

// The build step itself: normalising pass, placeholders, hashes, sorted keys.
TEST(AssetBuildStep, NormalisesHtmlAddsStylePlaceholdersAndHashesScripts) {
  fs::path root = fs::temp_directory_path() / ("tv-embed-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "build/_app");
  fs::create_directories(root / "templates");
  auto write = [](const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; };
  write(root / "build/index.html", "<html><body><script>\n  go();\n</script><table><tr><td>1</td></tr></table></body></html>");
  write(root / "build/_app/a.js", "console.log(1)");
  write(root / "build/_app/b.js", "console.log(2)");
  write(root / "templates/t.html", "<html><head><style>p{}</style></head><body></body></html>");
  write(root / "templates/notes.txt", "not embedded");
  fs::path out = root / "table.cpp";
  fs::path manifest = root / "manifest.json";
  std::string cmd = "node '" + std::string(TARVELIN_SOURCE_DIR) + "/host/tools/embed-assets.mjs' --ui-build '" +
                    (root / "build").string() + "' --templates '" + (root / "templates").string() +
                    "' --parser-from '" + std::string(TARVELIN_SOURCE_DIR) + "/ui' --out '" + out.string() +
                    "' --manifest '" + manifest.string() + "' >/dev/null 2>&1";
  if (std::system("node --version >/dev/null 2>&1") != 0) TARVELIN_SKIP_WITHOUT("node (nodejs)");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Keys sorted, templates under /templates/, only *.html templates.
  auto a = text.find("{\"/_app/a.js\"sv"), b = text.find("{\"/_app/b.js\"sv"), i = text.find("{\"/index.html\"sv"),
       t = text.find("{\"/templates/t.html\"sv");
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(t, std::string::npos);
  EXPECT_TRUE(a < b && b < i && i < t);
  EXPECT_EQ(text.find("notes.txt"), std::string::npos);
  // Script hashes: sha256("console.log(1)") and the inline script with its white space.
  EXPECT_NE(text.find("'sha256-"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') > 0, true);
  std::regex hash_re("'sha256-[A-Za-z0-9+/]{43}='");
  auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), hash_re), std::sregex_iterator());
  EXPECT_EQ(count, 3);  // two files + the start page's inline script
  std::ifstream mf(manifest);
  auto m = nlohmann::json::parse(mf);
  // The inline script's digest covers its exact text, white space included.
  EXPECT_EQ(m["htmlHashes"]["/index.html"], nlohmann::json::array({"'sha256-bMJjpehY8EHYTEPyRlK8345NPB2b9eh4N0kqsRPiDq4='"}));
  EXPECT_EQ(m["htmlHashes"]["/templates/t.html"].size(), 0u);
  EXPECT_EQ(m["scriptHashes"].size(), 2u);
  for (const auto& file : m["files"]) {
    std::string key = file["key"];
    if (key == "/index.html") {
      // Written out again as HTML: the implied elements appear, the script text is unchanged.
      std::string html = file["html"];
      EXPECT_NE(html.find("<head></head>"), std::string::npos) << html;
      EXPECT_NE(html.find("<tbody><tr><td>1</td></tr></tbody>"), std::string::npos) << html;
      EXPECT_NE(html.find("<script>\n  go();\n</script>"), std::string::npos) << html;
    }
    if (key == "/templates/t.html")
      EXPECT_NE(std::string(file["html"]).find("<style nonce=\"__TARVELIN_STYLE_NONCE__\">p{}</style>"),
                std::string::npos);
  }

  // A missing start page fails the step with a clear message.
  fs::remove(root / "build/index.html");
  std::string failing = cmd.substr(0, cmd.size() - std::string(" >/dev/null 2>&1").size()) + " 2>" +
                        (root / "err.txt").string();
  EXPECT_NE(std::system(failing.c_str()), 0);
  std::ifstream err(root / "err.txt");
  std::string message((std::istreambuf_iterator<char>(err)), {});
  EXPECT_NE(message.find("index.html is missing"), std::string::npos) << message;
  fs::remove_all(root);
}
