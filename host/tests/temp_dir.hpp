#pragma once
// Folders of a test's own under the temporary folder.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace tarvelin::test_support {

// A new folder of a unique name, removed with all it holds when the test ends.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "tarvelin-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// <temporary folder>/<prefix><process id>_<name of the running test>, with nothing left in it of
// an earlier run (not created here); the test's fixture removes it when the test ends.
inline std::filesystem::path fresh_test_folder(const std::string& prefix) {
  auto path = std::filesystem::temp_directory_path() /
              (prefix + std::to_string(::getpid()) + "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(path);
  return path;
}

}  // namespace tarvelin::test_support
