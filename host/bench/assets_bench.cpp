// What the window's asset lookups cost at start-up: every file the start page names (the page
// itself, its module preloads and its style sheet) answered from the embedded table as the web
// view asks for them (lookup, brotli decompression, the page's content-security policy), one
// iteration being one start page's worth. The table is the one compiled into the executable.
//   ./dev build && build/release/host/host_bench --benchmark_filter=Asset
#include <benchmark/benchmark.h>

#include <regex>
#include <string>
#include <vector>

#include "assets/assets.hpp"
#include "config/config.hpp"

using namespace tarvelin;

namespace {

// "/index.html" and every local file its head links to, in the order the page names them.
std::vector<std::string> start_page_files() {
  std::vector<std::string> keys{"/index.html"};
  auto page = assets::embedded().get("/index.html");
  if (!page) return keys;
  static const std::regex link(R"re(<link href="(/[^"]+)" rel="(modulepreload|stylesheet)")re");
  for (std::sregex_iterator it(page->begin(), page->end(), link), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
}

void BM_AssetStartPage(benchmark::State& state) {
  const auto keys = start_page_files();
  const auto& policy = config::builtin().security.csp;
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& key : keys) {
      auto answer = assets::serve(assets::embedded(), policy, key);
      if (answer.status != 200) state.SkipWithError(("not served: " + key).c_str());
      bytes += answer.body.size();
      benchmark::DoNotOptimize(answer.body.data());
    }
  }
  state.counters["files"] = static_cast<double>(keys.size());
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AssetStartPage)->Unit(benchmark::kMicrosecond);

}  // namespace
