#include "platform/platform.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  void set(const char* name, std::optional<std::string> value) {
    if (!saved_.contains(name)) {
      const char* old = std::getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Env() {
    for (auto& [name, value] : saved_) {
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/tv-platform-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(PlatformPaths, DataFolderFollowsXdgThenHome) {
  Env env;
  env.set("XDG_DATA_HOME", "/x/data");
  env.set("HOME", "/home/u");
  EXPECT_EQ(platform::app_data_dir("ro.ostek.tarvelin").value(), fs::path("/x/data/ro.ostek.tarvelin"));
  env.set("XDG_DATA_HOME", "relative/not/allowed");
  EXPECT_EQ(platform::app_data_dir("ro.ostek.tarvelin").value(), fs::path("/home/u/.local/share/ro.ostek.tarvelin"));
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  auto none = platform::app_data_dir("ro.ostek.tarvelin");
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "unknown path");
}

TEST(PlatformPaths, DownloadsFolderComesFromUserDirsElseHomeDownloads) {
  TempDir dir;
  Env env;
  env.set("HOME", dir.path.string());
  env.set("XDG_CONFIG_HOME", (dir.path / "cfg").string());
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Downloads");
  fs::create_directories(dir.path / "cfg");
  std::ofstream(dir.path / "cfg" / "user-dirs.dirs") << "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                    << "XDG_DOWNLOAD_DIR=\"$HOME/Descărcări\"\n";
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Descărcări");
  std::ofstream(dir.path / "cfg" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";  // disabled
  EXPECT_EQ(platform::downloads_dir().value(), dir.path / "Downloads");
}

TEST(ChildProcess, BothPipesAreDrainedSoAChattyChildNeverBlocks) {
  // 1 MiB on each stream is far beyond a pipe's buffer: reading one after the other would hang.
  auto result = platform::run_process(
      {"sh", "-c", "head -c 1048576 /dev/zero | tr '\\0' a; head -c 1048576 /dev/zero | tr '\\0' b >&2; exit 3"});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->exit_code, 3);
  EXPECT_EQ(result->stdout_text.size(), 1048576u);
  EXPECT_EQ(result->stderr_text.size(), 1048576u);
  EXPECT_EQ(result->stderr_text.find('a'), std::string::npos);
}

TEST(ChildProcess, ArgumentsReachTheProgramUnchangedWithoutAShell) {
  platform::ProcessOptions options;
  options.stdin_data = "from stdin";
  auto result = platform::run_process({"sh", "-c", "printf '%s|' \"$@\"; cat", "sh", "a b", "$(x)", ";rm"}, options);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->stdout_text, "a b|$(x)|;rm|from stdin");
}

TEST(ChildProcess, MissingProgramAndTimeoutAreReported) {
  auto missing = platform::run_process({"/nonexistent/tarvelin-helper"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("/nonexistent/tarvelin-helper"), std::string::npos);

  platform::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  auto start = std::chrono::steady_clock::now();
  auto slow = platform::run_process({"sleep", "10"}, options);
  ASSERT_TRUE(slow.has_value());
  EXPECT_TRUE(slow->timed_out);
  EXPECT_NE(slow->signal, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(OperatingSystem, InfoIsReadWithoutAChildProcess) {
  auto info = platform::os_info();
  EXPECT_FALSE(info.kernel.empty());
  EXPECT_FALSE(info.arch.empty());
  EXPECT_FALSE(info.name.empty());
}

TEST(HttpClient, TransportFailureIsAValueNotAnException) {
  platform::HttpRequest request;
  request.url = "http://127.0.0.1:1/unreachable";
  request.timeout = std::chrono::seconds(2);
  auto response = platform::http_request(request);
  EXPECT_FALSE(response.has_value());
  request.url = "file:///etc/passwd";  // only http and https are spoken
  EXPECT_FALSE(platform::http_request(request).has_value());
}
