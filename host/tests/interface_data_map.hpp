#pragma once
// The data maps the interface sends with document requests, for the tests that fill the built-in
// templates as the desktop window does: ui/scripts/document-data-map.ts, bundled with the
// interface's esbuild and run with node, builds them with the documents service's own
// buildDocumentDataMap. One child process for a whole batch of requests.
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace tarvelin::test_support {

// Whether the interface's tools are there (node, and esbuild from ui's npm install).
inline std::filesystem::path interface_esbuild() {
  return std::filesystem::path(TARVELIN_SOURCE_DIR) / "ui" / "node_modules" / ".bin" / "esbuild";
}
inline bool interface_maps_available() {
  std::error_code ec;
  return platform::helper_program("node").has_value() && std::filesystem::exists(interface_esbuild(), ec);
}

// The `dataMap` of each request, in order; `work` is a folder the call may write into.
inline std::expected<std::vector<nlohmann::json>, std::string> interface_data_maps(
    const std::vector<nlohmann::json>& requests, const std::filesystem::path& work) {
  namespace fs = std::filesystem;
  const fs::path ui = fs::path(TARVELIN_SOURCE_DIR) / "ui";
  fs::create_directories(work);
  const fs::path script = work / "document-data-map.mjs";
  const fs::path input = work / "document-requests.json";
  auto bundled = platform::run_process({interface_esbuild().string(), (ui / "scripts" / "document-data-map.ts").string(),
                                        "--bundle", "--platform=node", "--format=esm", "--log-level=error",
                                        "--alias:$lib=" + (ui / "src" / "lib").string(), "--outfile=" + script.string()});
  if (!bundled || bundled->exit_code != 0) {
    return std::unexpected("esbuild: " + (bundled ? bundled->stderr_text : bundled.error()));
  }
  std::ofstream(input) << nlohmann::json(requests).dump();
  auto made = platform::run_process({"node", script.string(), input.string()});
  if (!made || made->exit_code != 0) return std::unexpected("node: " + (made ? made->stderr_text : made.error()));
  auto maps = nlohmann::json::parse(made->stdout_text, nullptr, false);
  if (!maps.is_array() || maps.size() != requests.size()) return std::unexpected("node: no array of maps: " + made->stdout_text);
  return std::vector<nlohmann::json>(maps.begin(), maps.end());
}

// The request with the interface's map added, as the documents service sends it.
inline std::expected<nlohmann::json, std::string> with_interface_map(nlohmann::json request,
                                                                     const std::filesystem::path& work) {
  auto maps = interface_data_maps({request}, work);
  if (!maps) return std::unexpected(maps.error());
  request["dataMap"] = maps->front();
  return request;
}

}  // namespace tarvelin::test_support
