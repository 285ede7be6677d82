/*
 * Checks which image addresses may be fetched and what the school's image cache keeps on disk. An
 * address is first held against the back end's settings, and only an allowed one reaches the HTTP
 * function, here a fake that records each request. A good PNG answer becomes the copy in the
 * school's folder; after any other outcome an earlier copy is answered, or null when there is
 * none.
 */
#include "commands/image_cache.hpp"

#include <gtest/gtest.h>
#include <unistd.h>


#include "app/app.hpp"
#include "file_bytes.hpp"
#include "temp_dir.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

config::Settings hosted() {
  config::Settings s;
  s.backend_url = "https://abc.supabase.co";
  // The leading dot is part of the match: "evilsupabase.co" ends in "supabase.co" but not in
  // ".supabase.co", and the bare "supabase.co" fails as well.
  s.storage_hosts = {".supabase.co", ".supabase.in"};
  return s;
}

// A back end on the same machine, where plain http is accepted but scheme, host and port must all
// be those of backend_url. "localhost" is not taken for 127.0.0.1.
config::Settings local() {
  config::Settings s;
  s.backend_url = "http://127.0.0.1:54321";
  return s;
}

// The eight bytes of the PNG signature followed by text that is no image. It is accepted as a good
// answer, so the cache does not decode the picture.
const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

}  // namespace

TEST(StorageUrl, OnlyTheBackEndsStorageHostsPass) {
  const std::pair<const char*, bool> hosted_cases[] = {
      {"https://abc.supabase.co/storage/v1/object/public/school-assets/s/logo.png", true},
      {"HTTPS://ABC.SUPABASE.CO/x", true},
      {"https://user:pw@abc.supabase.in:8443/x?y#z", true},
      {"http://abc.supabase.co/x", false},
      {"https://supabase.co/x", false},
      {"https://abc.supabase.co.evil.com/x", false},
      {"https://evilsupabase.co/x", false},
      {"https://93.184.216.34/x", false},
      {"", false},
      {"/storage/v1/x", false},
      {"abc.supabase.co/x", false},
      {"http://127.0.0.1:54321/storage/v1/x", false},
  };
  for (const auto& [url, allowed] : hosted_cases) EXPECT_EQ(images::is_allowed_storage_url(url, hosted()), allowed) << url;

  const std::pair<const char*, bool> local_cases[] = {
      {"http://127.0.0.1:54321/storage/v1/object/public/school-assets/s/logo.png", true},
      {"http://127.0.0.1:5432/x", false},
      {"http://localhost:54321/x", false},
      {"https://127.0.0.1:54321/x", false},
      {"http://127.0.0.1/x", false},
  };
  for (const auto& [url, allowed] : local_cases) EXPECT_EQ(images::is_allowed_storage_url(url, local()), allowed) << url;

  config::Settings server;  // a school's server over https: exactly its origin
  server.backend_url = "https://10.200.0.1:54330";
  const std::pair<const char*, bool> server_cases[] = {
      {"https://10.200.0.1:54330/storage/v1/object/public/school-assets/s/logo.png", true},
      {"https://10.200.0.1/x", false},
      {"http://10.200.0.1:54330/x", false},
      {"https://10.200.0.2:54330/x", false},
  };
  for (const auto& [url, allowed] : server_cases) EXPECT_EQ(images::is_allowed_storage_url(url, server), allowed) << url;
  server.backend_url = "http://10.200.0.1:54330";  // plain http off the machine: never
  EXPECT_FALSE(images::is_allowed_storage_url("http://10.200.0.1:54330/x", server));
}

class ImageCache : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::fresh_test_folder("image_cache_test_");
    app = app::App::for_tests(root);
  }
  void TearDown() override { fs::remove_all(root); }

  images::HttpFn serve(long status, std::string body) {
    // Status and body are copied into the function, which therefore outlives this call, but it
    // also holds the fixture for the request list.
    return [this, status, body](const platform::HttpRequest& r) -> std::expected<platform::HttpResponse, std::string> {
      requests.push_back(r.url);
      // A followed redirect could lead to a host that was never checked against the settings.
      EXPECT_FALSE(r.follow_redirects);
      platform::HttpResponse response;
      response.status = status;
      response.body = body;
      return response;
    };
  }

  // Built on the app's own back-end origin, so these addresses pass the storage check.
  std::string url(const char* file) {
    return app->config().settings.backend_origin() + "/storage/v1/object/public/school-assets/s1/" + file;
  }

  fs::path root;
  std::unique_ptr<app::App> app;
  std::vector<std::string> requests;
};

TEST_F(ImageCache, NoAddressesSendNothingAndAnswerFiveNulls) {
  auto paths = images::cache_school_images(*app, "s1", {}, serve(200, png));
  ASSERT_TRUE(paths);
  EXPECT_TRUE(requests.empty());
  // The school's folder is made even when there is nothing to fetch.
  EXPECT_TRUE(fs::is_directory(root / "image_cache" / "s1"));
  EXPECT_EQ(images::to_json(*paths).dump(),
            R"({"logo_path":null,"director_signature_path":null,"manager_signature_path":null,"secretary_signature_path":null,"stamp_path":null})");
}

TEST_F(ImageCache, OnlyGoodPngAnswersReplaceTheCopy) {
  images::ImageUrls urls;
  urls.stamp = url("stamp.png");
  auto first = images::cache_school_images(*app, "s1", urls, serve(200, png));
  ASSERT_TRUE(first && first->stamp_path);
  const fs::path stamp = *first->stamp_path;
  EXPECT_EQ(stamp, root / "image_cache" / "s1" / "stamp.png");

  // An error page, a non-PNG body and a refused address all keep the earlier good copy.
  for (auto http : {serve(404, "<html>not found</html>"), serve(200, "<html>oops</html>")}) {
    auto again = images::cache_school_images(*app, "s1", urls, http);
    ASSERT_TRUE(again);
    // The path is still answered after a failed fetch, and the bytes are compared too, since a bad
    // body written over the file would leave the path unchanged.
    EXPECT_EQ(again->stamp_path, stamp.string());
    EXPECT_EQ(test_support::read_bytes(stamp), png);
  }
  urls.stamp = "https://evil.example.com/stamp.png";
  // The earlier calls filled the list; emptied here, it shows that the refused address sent no
  // request.
  requests.clear();
  auto refused = images::cache_school_images(*app, "s1", urls, serve(200, png));
  EXPECT_TRUE(requests.empty());
  EXPECT_EQ(refused->stamp_path, stamp.string());

  // Without an earlier copy a failure answers null.
  urls = {};
  // The reset drops the stamp, leaving the logo, which has no copy yet.
  urls.logo = url("logo.png");
  EXPECT_FALSE(images::cache_school_images(*app, "s1", urls, serve(500, ""))->logo_path);
}

TEST_F(ImageCache, SchoolIdMustBeOneFolderName) {
  for (const char* id : {"..\\x", "a/b", "", "a:b"}) {
    auto r = images::cache_school_images(*app, id, {}, serve(200, png));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path traversal detected");
  }
  // The id is checked before any folder is made, so four refused calls leave no trace. An empty id
  // would otherwise mean the cache folder itself.
  EXPECT_FALSE(fs::exists(root / "image_cache"));
}
