#pragma once
// A file's bytes as a test reads them back.
#include <filesystem>
#include <string>

#include "platform/platform.hpp"

namespace tarvelin::test_support {

// The whole file; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
  return platform::read_file(path).value_or(std::string());
}

}  // namespace tarvelin::test_support
