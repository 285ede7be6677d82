#pragma once
// A window of a test's own, with its data folder and Downloads folder under one folder.
#include <filesystem>
#include <memory>

#include "app/app.hpp"

namespace tarvelin::test_support {

// <root>/data and <root>/Downloads made, and the window that keeps its data in the first and
// saves the user's files into the second.
inline std::unique_ptr<app::App> app_in(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "Downloads");
  return app::App::for_tests(root / "data", root / "Downloads");
}

}  // namespace tarvelin::test_support
