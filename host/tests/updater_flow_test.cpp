// The updater against a real HTTPS server on 127.0.0.1: a throw-away CA and server certificate
// made with the openssl program, a throw-away minisign key pair made with libsodium (and one
// signature made by the minisign program itself), the manifest, the packages and the
// update-check report answered by cpp-httplib.
#include "app/app.hpp"
#include "bridge/command.hpp"
#include "platform/platform.hpp"
#include "updater/commands.hpp"
#include "updater/http.hpp"
#include "updater/minisign.hpp"
#include "updater/report.hpp"
#include "updater/updater.hpp"
#include "updater/version.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <httplib.h>
#include <sodium.h>

#include <condition_variable>
#include <functional>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include "prerequisites.hpp"
#include "child_process.hpp"
#include "file_bytes.hpp"

namespace fs = std::filesystem;
using namespace tarvelin;
using namespace tarvelin::updater;
using nlohmann::json;

namespace {

using test_support::ended_within;
using test_support::process_ended;
using test_support::read_bytes;

// Replaces the whole file with exactly these bytes; binary mode keeps packages and signatures
// unchanged. The parent folder must exist already, because an ofstream creates files but no
// folders.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// True only when run_process gives a result and the exit code is 0, so a program that cannot be
// run and one that fails look the same to the caller. An empty cwd leaves the working folder at
// the default of ProcessOptions.
bool run(const std::vector<std::string>& argv, const fs::path& cwd = {}) {
  platform::ProcessOptions options;
  if (!cwd.empty()) options.working_dir = cwd;
  options.timeout = std::chrono::seconds(20);
  auto r = platform::run_process(argv, options);
  return r && r->exit_code == 0;
}

// A minisign key pair made in memory, writing the .pub and .minisig texts minisign writes.
struct KeyPair {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  // The key id stands in both the public key text and the signature line, between the two-letter
  // algorithm mark and the key or signature bytes.
  unsigned char id[8];

  KeyPair() {
    // sodium_init must come before key making and random bytes. It returns a negative number only
    // on failure and 1 when it has run before, so building several KeyPairs in one process is
    // fine.
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(pk, sk);
    randombytes_buf(id, sizeof id);
  }

  std::string public_file() const {
    // The payload is 2 bytes of algorithm mark, 8 of key id and 32 of public key: 42 bytes, which
    // base64 turns into 56 characters without padding.
    std::string raw = "Ed" + std::string(reinterpret_cast<const char*>(id), 8) +
                      std::string(reinterpret_cast<const char*>(pk), sizeof pk);
    return "untrusted comment: minisign public key\n" + encode_base64(raw) + "\n";
  }
  // The complete text of the .pub file is encoded once more, so the configured key is base64
  // around a text that holds base64 itself. UpdaterOptions::public_key gets this form.
  std::string public_b64() const { return encode_base64(public_file()); }

  // Builds a .minisig text with two signatures: one over the package, or its hash when prehashed,
  // and a second over that signature followed by the trusted comment. The second one ties the
  // comment to the package, so neither can be swapped alone.
  std::string sign_file(std::string_view data, std::string_view trusted, bool prehashed = true) const {
    unsigned char sig[crypto_sign_BYTES];
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      // The prehashed form signs the unkeyed 64-byte BLAKE2b hash and not the data itself; the
      // null key with length 0 selects the unkeyed variant.
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
      crypto_sign_detached(sig, nullptr, hash, sizeof hash, sk);
    } else {
      crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), sk);
    }
    std::string sig_bytes(reinterpret_cast<const char*>(sig), sizeof sig);
    // The mark tells the verifier which form was signed: "ED" for the hash, "Ed" for the raw data.
    // With the 8-byte id and the 64-byte signature the line holds 74 bytes before encoding.
    std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(reinterpret_cast<const char*>(id), 8) + sig_bytes;
    // Just the 64 signature bytes are covered, without the mark and the key id, and the comment
    // goes in without its "trusted comment: " label or line end.
    std::string covered = sig_bytes + std::string(trusted);
    unsigned char global[crypto_sign_BYTES];
    crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(covered.data()), covered.size(), sk);
    return "untrusted comment: signature from minisign secret key\n" + encode_base64(line) + "\ntrusted comment: " +
           std::string(trusted) + "\n" + encode_base64(std::string(reinterpret_cast<const char*>(global), sizeof global)) +
           "\n";
  }
  // The form a manifest carries: the whole .minisig text in base64, so its line breaks survive
  // inside one JSON string.
  std::string sign(std::string_view data, std::string_view trusted, bool prehashed = true) const {
    return encode_base64(sign_file(data, trusted, prehashed));
  }
};

// A canned answer. The tests fill it by position, as {status, body, content_type, location}, so
// the order of the fields must stay. A location that is not empty becomes a Location header.
struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string location;
};

struct RecordedPatch {
  std::string path;
  std::string query;  // the raw target after '?'
  // A multimap keeps repeated headers. Unlike httplib's own header map it compares names with
  // regard to case, so a lookup must use the spelling that was sent.
  std::multimap<std::string, std::string> headers;
  std::vector<std::string> header_order;
  std::string body;
};

// The local update server and back end.
class LocalServer {
 public:
  // Sets up the handlers, takes a free port, starts the listening thread and returns once the
  // server runs, so a test can send a request straight after construction. The certificate and key
  // files must exist by then.
  LocalServer(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    server_.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
    server_.Patch(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      RecordedPatch p;
      p.path = req.path;
      // The query is cut from the raw target so that its percent escapes stay visible;
      // ReportRequestShape compares them letter by letter.
      auto q = req.target.find('?');
      p.query = q == std::string::npos ? "" : req.target.substr(q + 1);
      for (const auto& [k, v] : req.headers) p.headers.emplace(k, v);
      p.body = req.body;
      {
        std::lock_guard lock(mutex_);
        // The request is stored before it is answered, so by the time the client has its response,
        // patches() already contains it.
        patches_.push_back(p);
      }
      changed_.notify_all();
      answer(req, res);
    });
    // Binding is separate from listening so that the port number is known before the thread
    // starts; base() and every address built from it depend on it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~LocalServer() {
    // stop() makes listen_after_bind return and the thread end. Joining first would wait for a
    // server that nobody has told to stop.
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }

  // Adds or replaces the answer for a path given without its query, since answer() looks up
  // req.path. It may be called while the server runs and counts for lookups made after it.
  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // Forgets answers, recorded requests and hit counts, but leaves a hold() in force.
  void clear() {
    std::lock_guard lock(mutex_);
    replies_.clear();
    patches_.clear();
    hits_.clear();
  }
  int hits(const std::string& path) {
    std::lock_guard lock(mutex_);
    // Asking for a path that was not requested gives 0, because operator[] adds a zero entry; that
    // insertion is also why the method is not const.
    return hits_[path];
  }
  std::vector<RecordedPatch> patches() {
    std::lock_guard lock(mutex_);
    return patches_;
  }
  // Gives false when fewer than n requests have come in after ten seconds, so a missing background
  // report fails a test and does not hang it.
  bool wait_for_patches(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return patches_.size() >= n; });
  }
  // The next request for `path` waits until release() (to hold an installation mid-download).
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_path_ = path;
    held_ = true;
    // Cleared here so that wait_until_held() reports a request that came after this hold and not
    // one left over from an earlier one. Call hold() before starting the work that sends the
    // request.
    arrived_ = false;
  }
  bool wait_until_held() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return arrived_; });
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // The waiting handler and the test threads share one condition variable, so all of them are
    // woken and each checks its own condition again.
    changed_.notify_all();
  }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) {
    // The answer for a path that no test has set: 404 with an empty body.
    Reply reply{404, "", "text/plain", ""};
    {
      std::unique_lock lock(mutex_);
      // Counted before a possible hold, so hits() includes a request that is still waiting.
      ++hits_[req.path];
      if (held_ && req.path == held_path_) {
        arrived_ = true;
        changed_.notify_all();
        // Waiting gives up the mutex, which lets the test call set(), hits() and release()
        // meanwhile. After ten seconds the request goes on even without release().
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return !held_; });
      }
      // The answer is looked up after the hold and copied out under the lock, so a set() made
      // during the hold still takes effect and sending needs no lock.
      if (auto it = replies_.find(req.path); it != replies_.end()) reply = it->second;
    }
    res.status = reply.status;
    if (!reply.location.empty()) res.set_header("Location", reply.location);
    // A 204 response has no content, so neither body nor content type is set for it.
    if (reply.status != 204) res.set_content(reply.body, reply.content_type.c_str());
  }

  httplib::SSLServer server_;
  int port_ = 0;
  // Started in the constructor body, when the members declared after it exist too, and joined in
  // the destructor before any member is destroyed; the handlers running on the server may
  // therefore use all of them.
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, Reply> replies_;
  std::map<std::string, int> hits_;
  std::vector<RecordedPatch> patches_;
  std::string held_path_;
  bool held_ = false;
  bool arrived_ = false;
};

// What is made once for the whole suite because it is costly: the folder, the certificates, the
// running server and two key pairs. The server is a pointer because its certificate files exist
// only after openssl has run.
struct Shared {
  fs::path dir;
  fs::path ca;
  std::unique_ptr<LocalServer> server;
  KeyPair key;
  KeyPair other_key;
};

Shared* shared = nullptr;

// Starts with the ELF magic, the form of package that the updater puts in place of the program
// file. The literal is split after \x7f because the E would otherwise be read as another hex
// digit; 7 is the number of bytes before the readable part.
const std::string kElfPackage = std::string("\x7f" "ELF\x02\x01\x01", 7) + "new tarvelin 2.5.0";

}  // namespace

// The suite makes the certificates and the server once; each test then gets an empty answer table
// and its own installation folder. A test publishes a manifest and package on the server, calls
// check() or install_update() with options(), and looks at the answer, the PendingUpdate slot and
// the files in install_dir. The options point at the current install_dir, so take them after
// SetUp().
class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shared = new Shared;
    shared->dir = fs::temp_directory_path() / ("tarvelin-updater-test-" + std::to_string(::getpid()));
    fs::create_directories(shared->dir);
    const auto& d = shared->dir;
    write_file(d / "ext.cnf", "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    // Three steps in a fixed order: the CA with its key, the server's key and signing request,
    // then the server certificate signed by that CA. Each relies on files the earlier ones wrote
    // into d, and && stops at the first failure.
    bool ok = run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                   "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Tarvelin test CA", "-days", "2"}, d) &&
              run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"}, d) &&
              run({"openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
                   "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf"}, d);
    // A failed assertion returns from here, so the server is not built from certificate files that
    // were not made.
    ASSERT_TRUE(ok) << "openssl could not make the test certificates";
    shared->ca = d / "ca.pem";
    shared->server = std::make_unique<LocalServer>(d / "server.pem", d / "server.key");
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // The error_code form does not throw on a file system error, so a leftover folder cannot turn
    // the end of the suite into a failure.
    fs::remove_all(shared->dir, ec);
    // Deleting the shared state destroys the server too, which stops it and joins its thread.
    delete shared;
    shared = nullptr;
  }

  // Besides GoogleTest's own call, tests that loop over cases call this by hand to get a fresh
  // installation for each case, so it has to work repeatedly within one test.
  void SetUp() override {
    server().clear();
    // The counter only grows, so a second SetUp() in the same test gets a new folder and finds
    // nothing of the case before.
    install_dir = shared->dir / ("install-" + std::to_string(counter++));
    fs::create_directories(install_dir / "app");
    write_file(install_dir / "app" / "tarvelin", "old tarvelin 2.4.3");
    write_file(install_dir / "app" / "helper.txt", "old helper");
  }

  LocalServer& server() { return *shared->server; }

  UpdaterOptions options() {
    UpdaterOptions o;
    o.endpoints = {server().base() + "/latest.json"};
    o.public_key = shared->key.public_b64();
    o.current_version = "2.4.3";
    // The kind "tar" goes with the manifest key linux-x86_64-tar, with linux-x86_64 as the
    // fallback. The program file and the folder around it both lie in this test's install_dir.
    o.layout = InstallLayout{"tar", install_dir / "app" / "tarvelin", install_dir / "app"};
    // The server's certificate comes from a CA that no system store knows, so requests verify only
    // with this extra CA.
    o.loopback_test_ca = shared->ca;
    o.check_timeout = std::chrono::seconds(5);
    o.download_timeout = std::chrono::seconds(5);
    return o;
  }

  ReportOptions report() {
    ReportOptions r;
    // Reports are accepted for exactly this origin. The same server addressed as localhost counts
    // as another one, which the refusal test relies on.
    r.allowed_origin = server().base();
    r.loopback_test_ca = shared->ca;
    r.timeout = std::chrono::seconds(5);
    return r;
  }

  ReportTarget target() { return {"school-1", server().base(), "public-key", "token-1"}; }

  // Publishes `version` for the tar layout with a package signed by `key` for `signed_for`.
  void publish(const std::string& version, const std::string& package, const std::string& signature,
               const std::string& key = "linux-x86_64-tar") {
    // The signature is announced as given, whether or not it fits the package; the refusal tests
    // use that to publish pairs that do not match.
    json manifest = {{"version", version},
                     {"notes", "Noutăți"},
                     {"pub_date", "2026-12-01T10:00:00Z"},
                     {"platforms", {{key, {{"url", server().base() + "/pkg/tarvelin"}, {"signature", signature}}}}}};
    server().set("/latest.json", {200, manifest.dump()});
    server().set("/pkg/tarvelin", {200, package, "application/octet-stream"});
  }
  // Publishes 2.5.0 as a tar bundle of `files` (path below the bundle -> content), wrapped in
  // one folder or not.
  void publish_bundle(const std::map<std::string, std::string>& files, bool wrapped) {
    // The build folder lies beside app, not in it, so it does not count among the files of the
    // installation.
    const fs::path build = install_dir / "build";
    fs::remove_all(build);
    // Wrapped, the program is stored as tarvelin-2.5.0/tarvelin; otherwise it stands at the top of
    // the archive. Both shapes must install to the same place.
    const fs::path top = wrapped ? build / "tarvelin-2.5.0" : build;
    for (const auto& [name, bytes] : files) {
      fs::create_directories((top / name).parent_path());
      write_file(top / name, bytes);
    }
    ASSERT_TRUE(run({"tar", "-czf", (install_dir / "bundle.tar.gz").string(), "-C", build.string(), "."}));
    const std::string bundle = read_bytes(install_dir / "bundle.tar.gz");
    // Signing comes last because the signature covers the finished archive, and the bytes of a
    // gzip file are known only once tar has written it.
    publish("2.5.0", bundle, signed_for(bundle, "2.5.0"));
  }
  std::string signed_for(const std::string& package, const std::string& version) {
    // The fields are separated by tabs. The version field is what the installation compares with
    // the version in the manifest, so the two must agree for a package to be accepted.
    return shared->key.sign(package, "timestamp:1765000000\tfile:tarvelin\tversion:" + version);
  }

  [[nodiscard]] std::expected<UpdateCheckResult, std::string> check(PendingUpdate& pending, UpdaterOptions o = {}) {
    // Options without endpoints are replaced by the fixture's own, so a caller may leave them out.
    // A test of the missing-endpoint error therefore has to call check_for_updates directly.
    if (o.endpoints.empty()) o = options();
    // The last argument takes the place of the background report and does nothing, so checks made
    // this way send no PATCH request.
    return check_for_updates(target(), pending, o, report(), [](ReportRequest, ReportOptions) {});
  }

  fs::path install_dir;
  // Static because GoogleTest builds a new fixture object for each test; an ordinary member would
  // start at 0 again and the folder names would repeat.
  static inline int counter = 0;
};

// ---- the check -------------------------------------------------------------------------------

TEST_F(UpdaterFlow, CheckAnswersByManifestAndVersionOrder) {
  struct Case {
    const char* name;
    Reply reply;
    bool available;
    std::optional<std::string> version;
    std::string message_or_error;  // a failure when it starts with "Failed"
  };
  auto manifest = [&](const std::string& v) {
    // Filed under linux-x86_64 and not linux-x86_64-tar, so the cases that find an update also
    // show that the second, more general key is used when the first is absent.
    return json{{"version", v}, {"platforms", {{"linux-x86_64", {{"url", server().base() + "/pkg/x"}, {"signature", "c2ln"}}}}}}
        .dump();
  };
  // The installed version is 2.4.3. For "v2.5.0" the result's version loses the v while the
  // message keeps the announced spelling. 2.4.3-beta.1 sorts before 2.4.3 and gives no update;
  // 2.4.3+1 sorts after it and gives one.
  const std::vector<Case> cases = {
      {"204 means no update", {204, ""}, false, std::nullopt, "You are using the latest version"},
      {"404 fails the check", {404, "nope", "text/plain"}, false, std::nullopt,
       "Failed to check for updates: Could not fetch a valid release JSON from the remote"},
      {"same version", {200, manifest("2.4.3")}, false, std::nullopt, "You are using the latest version"},
      {"older version", {200, manifest("2.4.2")}, false, std::nullopt, "You are using the latest version"},
      {"newer with leading v", {200, manifest("v2.5.0")}, true, "2.5.0", "Update available: v2.5.0"},
      {"pre-release ranks below", {200, manifest("2.4.3-beta.1")}, false, std::nullopt, "You are using the latest version"},
      {"build part ranks above", {200, manifest("2.4.3+1")}, true, "2.4.3+1", "Update available: v2.4.3+1"},
      {"body not JSON", {200, "<html>"}, false, std::nullopt, "Failed to check for updates: error decoding response body"},
      {"bad pub_date",
       {200, json{{"version", "2.5.0"}, {"pub_date", "yesterday"}, {"url", "https://x/y"}, {"signature", "s"}}.dump()},
       false, std::nullopt, "Failed to check for updates: invalid value for `pub_date`: "},
      {"missing signature without platforms", {200, json{{"version", "2.5.0"}, {"url", "https://x/y"}}.dump()}, false,
       std::nullopt, "Failed to check for updates: the `signature` field was not set on the updater response"},
      {"missing url without platforms", {200, json{{"version", "2.5.0"}, {"signature", "s"}}.dump()}, false, std::nullopt,
       "Failed to check for updates: the `url` field was not set on the updater response"},
      {"missing platform",
       {200, json{{"version", "2.5.0"},
                  {"platforms", {{"windows-x86_64", {{"url", "https://x/y"}, {"signature", "s"}}}}}}.dump()},
       false, std::nullopt,
       "Failed to check for updates: None of the fallback platforms `[\"linux-x86_64-tar\", \"linux-x86_64\"]` were "
       "found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server().set("/latest.json", c.reply);
    PendingUpdate pending;
    // With something in the slot beforehand, the two outcomes can be told apart: a failed check
    // must leave it there, and a successful check without a newer version must remove it.
    pending.set(std::make_shared<Update>());  // something from an earlier check
    auto result = check(pending);
    if (c.message_or_error.starts_with("Failed")) {
      ASSERT_FALSE(result);
      // Compared by its beginning, since some errors go on with details, such as the reason a
      // pub_date was refused.
      EXPECT_TRUE(result.error().starts_with(c.message_or_error)) << result.error();
      EXPECT_NE(*pending.get(), nullptr) << "a failed check leaves the slot as it was";
      continue;
    }
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->available, c.available);
    EXPECT_EQ(result->version, c.version);
    EXPECT_EQ(result->current_version, "2.4.3");
    EXPECT_EQ(result->message, c.message_or_error);
    // The star opens the result of get(), which can also be an error for a poisoned slot; what
    // comes out is the stored pointer, null when the slot is empty.
    auto stored = *pending.get();
    if (c.available) {
      ASSERT_NE(stored, nullptr);
      EXPECT_EQ(stored->version, *c.version);
    } else {
      EXPECT_EQ(stored, nullptr) << "no newer version empties the slot";
    }
  }
}

TEST_F(UpdaterFlow, CheckRefusesPlainHttpEndpointsAndForeignRedirects) {
  PendingUpdate pending;
  auto o = options();
  // Same host, port and path as the normal endpoint, so the scheme is the one difference that can
  // cause the refusal.
  o.endpoints = {"http://127.0.0.1:" + std::to_string(server().port()) + "/latest.json"};
  auto insecure = check(pending, o);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(),
            "Failed to initialize updater: The configured updater endpoint must use a secure protocol like `https`.");

  o.endpoints.clear();
  // Called directly because check() would fill in the fixture's endpoints again and hide the
  // error.
  auto none = check_for_updates(target(), pending, o, report(), [](ReportRequest, ReportOptions) {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Failed to initialize updater: Updater does not have any endpoints set.");

  // Same host, other origin spelling: a redirect away from the endpoint's origin is not followed.
  server().set("/latest.json",
               {302, "", "text/plain", "https://localhost:" + std::to_string(server().port()) + "/elsewhere.json"});
  auto redirected = check(pending);
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().find("to another host"), std::string::npos) << redirected.error();
  // localhost on this port reaches the same server, so a followed redirect would have been counted
  // here.
  EXPECT_EQ(server().hits("/elsewhere.json"), 0);

  // Within the origin a redirect is followed.
  server().set("/latest.json", {302, "", "text/plain", "/moved.json"});
  // Only the moved path answers 204, so the result "no update" can come from nothing but the
  // followed redirect.
  server().set("/moved.json", {204, ""});
  auto moved = check(pending);
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_FALSE(moved->available);
}

TEST_F(UpdaterFlow, CheckWithoutTheTestCaFailsTlsVerification) {
  PendingUpdate pending;
  server().set("/latest.json", {204, ""});
  auto o = options();
  // Without the extra CA the chain ends at an unknown root. The server would answer 204, so a
  // successful result here would mean that the certificate was not verified.
  o.loopback_test_ca.reset();
  auto result = check(pending, o);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with("Failed to check for updates: ")) << result.error();
}

// ---- installation ----------------------------------------------------------------------------

TEST_F(UpdaterFlow, InstallRefusesPackagesThatDoNotVerify) {
  struct Case {
    const char* name;
    std::string package;    // what the server delivers
    std::string signature;  // what the manifest announces
    std::string error;      // after "Failed to install update: "
  };
  const std::string good = kElfPackage;
  // Each case breaks one thing and leaves the rest valid, so the error shows which check caught
  // it. The unknown format, for instance, is properly signed and is refused only once its
  // signature has passed.
  const std::vector<Case> cases = {
      {"wrong key", good, shared->other_key.sign(good, "version:2.5.0"),
       "The signature was created with a different key than the one provided"},
      {"tampered package", good + "!", signed_for(good, "2.5.0"), "The signature verification failed"},
      {"tampered trusted comment", good,
       encode_base64([&] {
         std::string file = shared->key.sign_file(good, "version:2.4.0");
         auto at = file.find("version:2.4.0");
         // Replaces 13 characters, the length of "version:2.4.0", with a text of the same length.
         // The comment now agrees with the announced 2.5.0 and the package signature still fits,
         // so only the second signature can reveal the change.
         return file.replace(at, 13, "version:2.5.0");
       }()),
       "The signature verification failed"},
      {"signed for another version", good, signed_for(good, "2.5.1"),
       "The update was signed for version 2.5.1 but the update endpoint announced version 2.5.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"version not in the trusted comment", good, shared->key.sign(good, "timestamp:1765000000\tfile:tarvelin"),
       "The update's signature does not name the version it was signed for"},
      {"signature not base64", good, "%%%", "The update signature is not valid base64"},
      {"signature not minisign", good, encode_base64("hello"), "Invalid encoding in minisign data"},
      {"unknown package format", "PK\x03\x04zip", signed_for("PK\x03\x04zip", "2.5.0"), "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    publish("2.5.0", c.package, c.signature);
    PendingUpdate pending;
    auto checked = check(pending);
    // The check still offers the update: it reads the manifest but does not judge the package or
    // signature, so each of these faults shows up at installation.
    ASSERT_TRUE(checked && checked->available);
    auto installed = install_update(pending, options());
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().starts_with("Failed to install update: " + c.error)) << installed.error();
    EXPECT_NE(*pending.get(), nullptr) << "the update stays for the next attempt";
    EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "old tarvelin 2.4.3") << "nothing was replaced";
  }
}

TEST_F(UpdaterFlow, DownloadFailuresNameTheStatusOrTheCap) {
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  // Set after publish(), which put the package at this path; the manifest stays valid and only the
  // download fails.
  server().set("/pkg/tarvelin", {404, "missing", "text/plain"});
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  auto missing = install_update(pending, options());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to install update: `Download request failed with status: 404 Not Found`");

  // 4096 bytes against a cap of 1024. These bytes do not fit the announced signature either, so
  // the size error shows that the cap acts before verification.
  server().set("/pkg/tarvelin", {200, std::string(4096, 'x'), "application/octet-stream"});
  auto small = options();
  small.max_package_bytes = 1024;
  // A new slot, because the failed installation leaves its update in the old one and this one
  // should come from a check made with the small cap.
  PendingUpdate fresh;
  ASSERT_TRUE(check(fresh, small));
  auto capped = install_update(fresh, small);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "Failed to install update: the response is too large");
}

TEST_F(UpdaterFlow, ExecutablePackageReplacesTheInstalledFile) {
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  auto installed = install_update(pending, options());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "Update installed successfully. Please restart the application.");
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), kElfPackage);
  // SetUp() wrote the old file through an ofstream, which sets no execute bit, so the bit must
  // come from the installation.
  EXPECT_TRUE((fs::status(install_dir / "app" / "tarvelin").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_EQ(*pending.get(), nullptr) << "an installation that returns empties the slot";
  int leftovers = 0;
  // Adds 1 for each name that starts with a dot. Zero means that no hidden temporary file is left
  // beside the program, and also that a plain executable brings no bundle marker.
  for (const auto& e : fs::directory_iterator(install_dir / "app")) leftovers += e.path().filename().string().starts_with(".");
  EXPECT_EQ(leftovers, 0);
}

TEST_F(UpdaterFlow, LegacySignatureAndAppImageKey) {
  auto o = options();
  // An AppImage is one file, so this layout names no folder, and the manifest entry is looked up
  // under linux-x86_64-appimage.
  o.layout = InstallLayout{"appimage", install_dir / "app" / "tarvelin", {}};
  // Signs the package bytes themselves with the "Ed" mark, so this also covers the older minisign
  // form without a hash.
  publish("2.5.0", kElfPackage, shared->key.sign(kElfPackage, "version:2.5.0", /*prehashed=*/false),
          "linux-x86_64-appimage");
  PendingUpdate pending;
  ASSERT_TRUE(check(pending, o));
  auto installed = install_update(pending, o);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), kElfPackage);
}

TEST_F(UpdaterFlow, TarBundleReplacesAFolderThatHoldsOnlyAnEarlierBundle) {
  // The earlier installation's marker names everything in the folder.
  write_file(install_dir / "app" / ".tarvelin-bundle", "tarvelin-bundle 1\nhelper.txt\ntarvelin\n");
  publish_bundle({{"tarvelin", "new tarvelin 2.5.0"}, {"lib/data.txt", "new data"}}, /*wrapped=*/true);
  PendingUpdate pending;
  auto installed = install_update(pending, options());  // no earlier check: it checks by itself
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "new tarvelin 2.5.0");
  EXPECT_EQ(read_bytes(install_dir / "app" / "lib" / "data.txt"), "new data");
  EXPECT_FALSE(fs::exists(install_dir / "app" / "helper.txt")) << "the old folder is gone as a whole";
  // The marker has a heading line and then the bundle's entries in sorted order, folders with a
  // slash at the end. helper.txt is no longer in it, because the whole folder was replaced.
  EXPECT_EQ(read_bytes(install_dir / "app" / ".tarvelin-bundle"), "tarvelin-bundle 1\nlib/\nlib/data.txt\ntarvelin\n");
  // Names starting with .app.update- beside the app folder would be work folders of the
  // replacement; none may remain after success.
  for (const auto& e : fs::directory_iterator(install_dir))
    EXPECT_FALSE(e.path().filename().string().starts_with(".app.update-")) << e.path();
}

TEST_F(UpdaterFlow, TarBundleOverAFolderWithForeignFilesKeepsEveryOne) {
  // The program kept in the user's Downloads: beside it the user's own files, one of them in a
  // folder the bundle also brings. Unmarked (a bundle unpacked by hand), or marked but with the
  // user's files added since: either way only the bundle's own files are replaced.
  const std::map<std::string, std::string> foreign{{"Contract semnat.pdf", "%PDF-1.4 al meu"},
                                                   {"Poze/vacanță.jpg", "jpeg"},
                                                   {"lib/notițele mele.txt", "notițe"},
                                                   {".config-ul meu", "x"}};
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "marked folder" : "unmarked folder");
    // The first round gets a second fresh installation this way, and the second round starts
    // without the marker and files of the first.
    SetUp();
    if (marked) write_file(install_dir / "app" / ".tarvelin-bundle", "tarvelin-bundle 1\nhelper.txt\ntarvelin\n");
    fs::create_directories(install_dir / "app" / "Poze");
    // lib holds a file of the user's and is also a folder in the bundle, so it has to be merged
    // and cannot be exchanged as a whole.
    fs::create_directories(install_dir / "app" / "lib");
    for (const auto& [name, bytes] : foreign) write_file(install_dir / "app" / name, bytes);
    publish_bundle({{"tarvelin", "new tarvelin 2.5.0"}, {"lib/data.txt", "new data"}}, /*wrapped=*/false);
    PendingUpdate pending;
    auto installed = install_update(pending, options());
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "new tarvelin 2.5.0");
    EXPECT_EQ(read_bytes(install_dir / "app" / "lib" / "data.txt"), "new data");
    for (const auto& [name, bytes] : foreign) EXPECT_EQ(read_bytes(install_dir / "app" / name), bytes) << name;
    // The new bundle does not bring helper.txt. In a folder with foreign files it stays even when
    // the earlier marker names it, unlike in the folder that held nothing but a bundle.
    EXPECT_EQ(read_bytes(install_dir / "app" / "helper.txt"), "old helper") << "nothing but the bundle's files is touched";
    // The marker names the bundle's files (and the earlier marker's), never the user's.
    const std::string marker = read_bytes(install_dir / "app" / ".tarvelin-bundle");
    // With an earlier marker the lists are joined: its helper.txt and tarvelin with the new lib/,
    // lib/data.txt and tarvelin, each named once. Without one only the new bundle's entries
    // appear.
    EXPECT_EQ(marker, marked ? "tarvelin-bundle 1\nhelper.txt\nlib/\nlib/data.txt\ntarvelin\n"
                             : "tarvelin-bundle 1\nlib/\nlib/data.txt\ntarvelin\n");
    std::size_t in_folder = 0;
    for (auto it = fs::recursive_directory_iterator(install_dir / "app"); it != fs::recursive_directory_iterator(); ++it)
      ++in_folder;
    // 4 foreign files and 6 other entries make 10; folders count as entries too. Any further entry
    // would be a backup or temporary file left in the user's folder.
    EXPECT_EQ(in_folder, foreign.size() + 6) << "tarvelin, helper.txt, lib, lib/data.txt, Poze, the marker";
    for (const auto& e : fs::directory_iterator(install_dir))
      EXPECT_FALSE(e.path().filename().string().starts_with(".app.update-")) << e.path();
  }
}

TEST_F(UpdaterFlow, TarBundleThatCannotTakeItsPlaceChangesNothing) {
  struct Case {
    const char* name;
    // Puts the obstacle into the fresh app folder before the bundle is published, so each case
    // starts from the same installation plus one conflict.
    std::function<void(const fs::path&)> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {"a file where the bundle brings a folder", [](const fs::path& app) { write_file(app / "lib", "al meu"); },
       "Actualizarea nu a fost instalată: în dosarul programului, „lib” nu este un dosar, iar actualizarea aduce un "
       "dosar cu acest nume. Mutați acel fișier în altă parte și încercați din nou. Nimic nu a fost schimbat."},
      {"a folder where the bundle brings a file",
       [](const fs::path& app) {
         fs::create_directories(app / "lib" / "data.txt");
         // The folder gets a file of its own, so clearing the way by removing it would destroy
         // something of the user's.
         write_file(app / "lib" / "data.txt" / "al meu.txt", "al meu");
       },
       "Actualizarea nu a fost instalată: în dosarul programului, „lib/data.txt” este un dosar, iar actualizarea aduce "
       "un fișier cu acest nume. Mutați acel dosar în altă parte și încercați din nou. Nimic nu a fost schimbat."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.prepare(install_dir / "app");
    publish_bundle({{"tarvelin", "new tarvelin 2.5.0"}, {"lib/data.txt", "new data"}}, /*wrapped=*/true);
    PendingUpdate pending;
    auto installed = install_update(pending, options());
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "Failed to install update: " + c.reason);
    EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "old tarvelin 2.4.3");
    EXPECT_EQ(read_bytes(install_dir / "app" / "helper.txt"), "old helper");
    // No marker existed before, so one found here would mean that the refused installation had
    // already begun to write.
    EXPECT_FALSE(fs::exists(install_dir / "app" / ".tarvelin-bundle"));
    EXPECT_NE(*pending.get(), nullptr) << "the update stays for another attempt";
  }
}

TEST_F(UpdaterFlow, BundleWithoutTheExecutableLeavesTheInstallationAlone) {
  fs::path build = install_dir / "build";
  fs::create_directories(build);
  // The archive is well formed and correctly signed but has no file named tarvelin, so the refusal
  // must come from looking at its contents.
  write_file(build / "readme.txt", "no program here");
  ASSERT_TRUE(run({"tar", "-czf", (install_dir / "bundle.tar.gz").string(), "-C", build.string(), "readme.txt"}));
  std::string bundle = read_bytes(install_dir / "bundle.tar.gz");
  publish("2.5.0", bundle, signed_for(bundle, "2.5.0"));
  PendingUpdate pending;
  auto installed = install_update(pending, options());
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "Failed to install update: binary for the current target not found in the archive");
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "old tarvelin 2.4.3");
}

TEST_F(UpdaterFlow, NothingIsDownloadedOrInstalledOnceTheWindowHasClosed) {
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  // The check was made beforehand, so the slot already holds an update and the refusal concerns
  // the installation itself.
  platform::cancel_running_work();
  auto installed = install_update(pending, options());
  // Undone before the first assertion, because a failed ASSERT returns at once and the cancelled
  // state would then carry over into later tests.
  platform::resume_running_work_for_tests();
  ASSERT_FALSE(installed);
  EXPECT_NE(installed.error().find(platform::kClosingMessage), std::string::npos) << installed.error();
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), "old tarvelin 2.4.3");
}

TEST_F(UpdaterFlow, InstallerScriptRunsWithAnArgumentVector) {
  fs::path marker = install_dir / "ran.txt";
  // printf writes each argument followed by a bar, so a single --update gives "--update|". An
  // added or split argument would show as another bar in the file.
  std::string script = "#!/bin/sh\nprintf '%s|' \"$@\" > '" + marker.string() + "'\n";
  publish("2.5.0", script, signed_for(script, "2.5.0"));
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  auto installed = install_update(pending, options());
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(read_bytes(marker), "--update|");

  std::string failing = "#!/bin/sh\nexit 3\n";
  publish("2.5.0", failing, signed_for(failing, "2.5.0"));
  // The successful installation emptied the slot, so a new check has to store the update with the
  // second script's signature.
  ASSERT_TRUE(check(pending));
  auto failed = install_update(pending, options());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to install update: the installer ended with exit status 3");
}

// Closing the window while an installer runs: the installation is finished before the process
// ends (closing waits for it), not cut off half way, and nothing the installer started runs on.
// Once closing has begun, no installation starts.
TEST_F(UpdaterFlow, InstallerUnderWayWhenTheWindowClosesIsFinishedAndLeavesNoProcess) {
  const fs::path first = install_dir / "first", second = install_dir / "second", left = install_dir / "left.pid";
  // The installer finishes only once the test lets it (after the close), so the close always
  // falls in the middle of it.
  const fs::path gate = install_dir / "may-finish";
  // The script writes first, starts a 300-second sleep in the background, stores its process id in
  // left, waits for the gate file and then writes second. So first without second means it is in
  // the middle, and left existing means first does too.
  std::string script = "#!/bin/sh\necho one > '" + first.string() + "'\nsleep 300 >/dev/null 2>&1 &\necho $! > '" +
                       left.string() + "'\nwhile [ ! -e '" + gate.string() + "' ]; do sleep 0.05; done\necho two > '" +
                       second.string() + "'\n";
  publish("2.5.0", script, signed_for(script, "2.5.0"));
  PendingUpdate pending, later;
  ASSERT_TRUE(check(pending));
  // Filled before the closing starts, so that the refusal at the end happens with an update
  // already in hand.
  ASSERT_TRUE(check(later));
  // A destructor does the resuming, so closing is undone for the later tests even when an ASSERT
  // leaves this one early.
  struct Resume {
    ~Resume() { platform::resume_running_work_for_tests(); }
  } resume;
  // Empty until the thread has stored a result. decltype only takes the type of the call; nothing
  // is installed on this line.
  std::optional<decltype(install_update(pending, options()))> installed;
  std::thread install([&] { installed = install_update(pending, options()); });
  // Waits at most 500 times 20 ms, ten seconds, for the script to reach its waiting loop.
  for (int i = 0; i < 500 && !fs::exists(left); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fs::exists(first));
  EXPECT_FALSE(fs::exists(second)) << "the installer had finished before the window closed";
  platform::cancel_running_work();
  // Closing holds on while the installer has not finished...
  EXPECT_FALSE(platform::wait_for_finishing_work(std::chrono::milliseconds(500))) << "closing let the installation go";
  EXPECT_FALSE(fs::exists(second)) << "the installer was not waiting for the test";
  // ...and lets go once it has.
  std::ofstream(gate) << "";
  const bool finished = platform::wait_for_finishing_work(std::chrono::seconds(20));
  // Looked up as soon as the wait returns and before the join, so it shows that the wait itself
  // lasted until the script was done. After the join the file would prove less.
  const bool complete = fs::exists(second);
  install.join();
  EXPECT_TRUE(finished);
  EXPECT_TRUE(complete) << "the installation was cut off half way";
  ASSERT_TRUE(installed.has_value());
  EXPECT_TRUE(*installed) << installed->error();
  pid_t sleeper = 0;
  std::ifstream(left) >> sleeper;
  ASSERT_GT(sleeper, 0);
  // The sleep would run for 300 seconds by itself, so its end within 2 seconds shows that it was
  // ended together with the installer.
  EXPECT_TRUE(ended_within(sleeper, std::chrono::milliseconds(2000)))
      << "the installer's child " << sleeper << " outlived it";
  // If the expectation failed, the sleeping process is killed here so that it does not outlive the
  // test run.
  if (!process_ended(sleeper)) kill(sleeper, SIGKILL);

  // Closing has begun: a further installation does not start.
  fs::remove(first);
  auto refused = install_update(later, options());
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find(platform::kClosingMessage), std::string::npos) << refused.error();
  // The script's first act is to write this file, which was removed above, so its absence shows
  // that the script was not started again.
  EXPECT_FALSE(fs::exists(first));
}

TEST_F(UpdaterFlow, InstallWithNothingPublishedOrAPoisonedSlot) {
  server().set("/latest.json", {204, ""});
  PendingUpdate pending;
  // The slot is empty, so install_update makes its own check, gets the 204 and reports that there
  // is nothing to install.
  auto none = install_update(pending, options());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No update available");

  pending.poison();
  auto poisoned = install_update(pending, options());
  ASSERT_FALSE(poisoned);
  EXPECT_EQ(poisoned.error(), "Update cache poisoned: poisoned lock: another task failed inside");
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  auto checked = check(pending);  // a poisoned slot does not change the answer
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->available);
}

TEST_F(UpdaterFlow, StoredUpdateIsUsedWithoutAskingAgain) {
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  // The server now says that there is no update. A second check would end in "No update
  // available", so success shows that the stored update was used.
  server().set("/latest.json", {204, ""});
  auto installed = install_update(pending, options());
  ASSERT_TRUE(installed) << installed.error();
  // The one request is the explicit check; the installation added none.
  EXPECT_EQ(server().hits("/latest.json"), 1);
}

TEST_F(UpdaterFlow, OnlyOneInstallationAtATime) {
  publish("2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  PendingUpdate pending;
  ASSERT_TRUE(check(pending));
  server().hold("/pkg/tarvelin");
  // Starts as an error, so a thread that stored nothing could not pass for a success. It is read
  // only after the join, which makes the thread's write visible.
  std::expected<std::string, std::string> first = std::unexpected(std::string("not run"));
  std::thread t([&] { first = install_update(pending, options()); });
  // The second call must come while the first is in its download. Waiting for the held request
  // guarantees the overlap, where a sleep would leave it to chance.
  ASSERT_TRUE(server().wait_until_held());
  auto second = install_update(pending, options());
  // The held download is released and the thread joined before second is checked, because a failed
  // ASSERT would return and destroy a thread that is still joinable, which ends the process.
  server().release();
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "Failed to install update: another installation is already running");
  ASSERT_TRUE(first) << first.error();
  // One download in all: the refused installation was turned away before it asked for the package.
  EXPECT_EQ(server().hits("/pkg/tarvelin"), 1);
}

TEST_F(UpdaterFlow, SignatureFromTheMinisignProgramVerifies) {
  if (!run({"minisign", "-v"})) TARVELIN_SKIP_WITHOUT("minisign");
  fs::path d = install_dir;
  // -W makes a key without a password, so the program does not stop to ask for one, and -f lets it
  // overwrite existing key files.
  ASSERT_TRUE(run({"minisign", "-G", "-W", "-f", "-p", "k.pub", "-s", "k.key"}, d));
  write_file(d / "pkg", kElfPackage);
  ASSERT_TRUE(run({"minisign", "-S", "-s", "k.key", "-m", "pkg", "-t", "timestamp:1\tversion:2.5.0"}, d));
  // The file texts go in as minisign wrote them, without the outer base64 that the manifest and
  // the options put around them.
  auto ok = verify_minisign(read_bytes(d / "k.pub"), read_bytes(d / "pkg.minisig"), kElfPackage);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->trusted_comment, "timestamp:1\tversion:2.5.0");
  auto bad = verify_minisign(read_bytes(d / "k.pub"), read_bytes(d / "pkg.minisig"), kElfPackage + "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "The signature verification failed");
}

// ---- the update-check report -------------------------------------------------------------------

TEST_F(UpdaterFlow, ReportOutcomes) {
  struct Case {
    const char* name;
    Reply reply;
    // The beginning of the expected error, or nothing when the report must succeed.
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"one row", {200, R"([{"id":"school-1"}])"}, std::nullopt},
      {"no row", {200, "[]"}, "Update check not recorded: no school row matched (RLS)"},
      {"204 without body", {204, ""}, "Failed to parse update-check response: "},
      {"object instead of array", {200, R"({"id":"school-1"})"}, "Failed to parse update-check response: "},
      {"401", {401, R"({"message":"JWT expired"})"}, "Failed to update record: 401 Unauthorized"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests too, so the count at the end of the round belongs to this case
    // alone.
    server().clear();
    server().set("/rest/v1/schools", c.reply);
    auto ok = record_update_check_request({"school-1", "2.4.3", server().base(), "public-key", "token-1"}, report());
    if (!c.error) {
      EXPECT_TRUE(ok) << ok.error();
    } else {
      ASSERT_FALSE(ok);
      EXPECT_TRUE(ok.error().starts_with(*c.error)) << ok.error();
      // An error text may end up in output or logs, so it must not repeat the access token.
      EXPECT_EQ(ok.error().find("token-1"), std::string::npos);
    }
    // Exactly one request in each case: a refused or unreadable answer is not tried again.
    EXPECT_EQ(server().patches().size(), 1u);
  }
}

TEST_F(UpdaterFlow, ReportRequestShape) {
  server().set("/rest/v1/schools", {200, "[1]"});
  // The id holds a space, a slash, an ampersand, an equals sign and a letter outside ASCII, so
  // text that could be read as a second filter has to stay inside the value. The empty token is
  // sent all the same.
  auto ok = record_update_check_request({"a b/&id=eq.x ă", "2.4.3", server().base(), "public-key", ""}, report());
  ASSERT_TRUE(ok) << ok.error();
  auto patches = server().patches();
  ASSERT_EQ(patches.size(), 1u);
  const auto& p = patches[0];
  EXPECT_EQ(p.path, "/rest/v1/schools");
  // The first "id=eq." is the filter itself. In the value, the space becomes %20, / becomes %2F, &
  // becomes %26, = becomes %3D, and ă its two UTF-8 bytes %C4%83, so the query keeps a single
  // parameter.
  EXPECT_EQ(p.query, "id=eq.a%20b%2F%26id%3Deq.x%20%C4%83");
  auto header = [&](const std::string& name) {
    auto it = p.headers.find(name);
    // The placeholder separates a header that was not sent from one sent with an empty value.
    return it == p.headers.end() ? std::string("<absent>") : it->second;
  };
  EXPECT_EQ(header("apikey"), "public-key");
  EXPECT_EQ(header("Authorization"), "Bearer");  // sent as "Bearer "; the server trims the blank
  EXPECT_EQ(header("Content-Type"), "application/json");
  EXPECT_EQ(header("Prefer"), "return=representation");
  json body = json::parse(p.body);
  ASSERT_EQ(body.size(), 2u);
  // Compared as raw text because the parsed object would no longer show the order of the members
  // or the missing blanks.
  EXPECT_TRUE(p.body.starts_with(R"({"current_app_version":"2.4.3","last_update_check":")")) << p.body;
  EXPECT_TRUE(body["last_update_check"].get<std::string>().ends_with("+00:00"));
}

TEST_F(UpdaterFlow, ReportGoesOnlyToTheConfiguredBackEndWithSafeHeaders) {
  server().set("/rest/v1/schools", {200, "[1]"});
  struct Case {
    const char* name;
    ReportRequest request;
    std::string error;
  };
  const std::string base = server().base();
  // The first case uses another spelling of this very server, so it would be reachable if it were
  // tried. The line breaks in token, key and id would split a header or distort the address if
  // they were passed on.
  const std::vector<Case> cases = {
      {"other origin", {"school-1", "2.4.3", "https://localhost:" + std::to_string(server().port()), "k", "t"},
       "Failed to record update check: the address https://localhost:" + std::to_string(server().port()) +
           " is not the configured back end"},
      {"empty address", {"school-1", "2.4.3", "", "k", "t"}, "Failed to record update check: builder error"},
      {"token with CR/LF", {"school-1", "2.4.3", base, "k", "secret-token\r\nX-Evil: 1"},
       "Failed to record update check: the access token cannot be a header value"},
      {"key with LF", {"school-1", "2.4.3", base, "secret-key\nX: 1", "t"},
       "Failed to record update check: the public client key cannot be a header value"},
      {"school id with LF", {"school\n1", "2.4.3", base, "k", "t"}, "Failed to record update check: the school id is not valid"},
      {"empty school id", {"", "2.4.3", base, "k", "t"}, "Failed to record update check: the school id is not valid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ok = record_update_check_request(c.request, report());
    ASSERT_FALSE(ok);
    EXPECT_TRUE(ok.error().starts_with(c.error)) << ok.error();
    // The token and key with line breaks contain the word "secret", so this shows that the
    // refusals do not quote the value they refuse.
    EXPECT_EQ(ok.error().find("secret"), std::string::npos);
  }
  EXPECT_TRUE(server().patches().empty()) << "no request left the host";
}

TEST_F(UpdaterFlow, BackgroundReportPrintsOneNonFatalLine) {
  server().set("/rest/v1/schools", {200, "[]"});
  testing::internal::CaptureStderr();
  // The background form gives the test no result to look at; a failure shows only as a line on
  // stderr, which is why the output is captured.
  run_update_check_report({"school-1", "2.4.3", server().base(), "k", "t"}, report());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Failed to record update check (non-fatal): Update check not recorded: no school row matched (RLS)\n");

  server().set("/rest/v1/schools", {200, "[1]"});
  testing::internal::CaptureStderr();
  run_update_check_report({"school-1", "2.4.3", server().base(), "k", "t"}, report());
  // A recorded check prints nothing at all.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(UpdaterFlow, CommandsThroughTheTable) {
  auto app = app::App::for_tests(install_dir / "data");
  // The commands receive nothing but the payload and the app, so the slot and both sets of options
  // are handed to the app before any command runs.
  app->manage(std::make_unique<PendingUpdate>());
  app->manage(std::make_unique<UpdaterOptions>(options()));
  app->manage(std::make_unique<ReportOptions>(report()));
  // The manifest says "v2.5.0" while the signature names "2.5.0"; the installation must compare
  // them without the leading v.
  publish("v2.5.0", kElfPackage, signed_for(kElfPackage, "2.5.0"));
  server().set("/rest/v1/schools", {200, R"([{"id":"school-1"}])"});

  const auto* check_cmd = bridge::find_command("check_for_updates");
  const auto* install_cmd = bridge::find_command("install_update");
  const auto* record_cmd = bridge::find_command("record_update_check");
  ASSERT_TRUE(check_cmd && install_cmd && record_cmd);

  json args = {{"schoolId", "school-1"}, {"supabaseUrl", server().base()}, {"supabaseKey", "k"}, {"accessToken", "t"}};
  // Three keys are missing here, and the error names supabaseUrl alone.
  auto missing = check_cmd->body(bridge::Payload{json{{"schoolId", "school-1"}}}, *app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `supabaseUrl` for command `check_for_updates`: command check_for_updates missing required key "
            "supabaseUrl");

  auto checked = check_cmd->body(bridge::Payload{args}, *app);
  ASSERT_TRUE(checked) << checked.error();
  EXPECT_EQ(checked->dump(),
            R"({"available":true,"version":"2.5.0","current_version":"2.4.3","message":"Update available: v2.5.0"})");
  // The report runs beside the command, so the answer may be back before the PATCH arrives.
  // Reading patches() without this wait could find an empty list.
  ASSERT_TRUE(server().wait_for_patches(1)) << "the check reports itself in the background";
  EXPECT_EQ(server().patches()[0].query, "id=eq.school-1");

  auto installed = install_cmd->body(bridge::Payload{args}, *app);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(*installed, "Update installed successfully. Please restart the application.");
  EXPECT_EQ(read_bytes(install_dir / "app" / "tarvelin"), kElfPackage);

  json record_args = args;
  // Recording on request needs the version from the caller, in addition to the arguments the check
  // takes.
  record_args["currentVersion"] = "2.4.3";
  auto recorded = record_cmd->body(bridge::Payload{record_args}, *app);
  ASSERT_TRUE(recorded) << recorded.error();
  EXPECT_TRUE(recorded->is_null());
}

// ---- pure parts ------------------------------------------------------------------------------

TEST(UpdaterVersion, OrderOfPreReleaseAndBuildParts) {
  // Numeric parts compare as numbers: beta.2 comes before beta.11, and +2 before +10. Numbers come
  // before words, as in alpha.1 before alpha.beta and +10 before +a. A pre-release sorts below the
  // plain version and a build part above it.
  const std::vector<std::string> ascending = {"1.9.9", "2.4.3-alpha", "2.4.3-alpha.1", "2.4.3-alpha.beta",
                                              "2.4.3-beta.2", "2.4.3-beta.11", "2.4.3-rc.1", "2.4.3", "2.4.3+1",
                                              "2.4.3+2", "2.4.3+10", "2.4.3+a", "2.4.4", "2.10.0", "10.0.0"};
  // Compares the 14 neighbouring pairs of the 15 versions; stopping at i + 1 keeps the second
  // index inside the list.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = parse_version(ascending[i]);
    auto b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " " << ascending[i + 1];
    EXPECT_TRUE(*a < *b) << ascending[i] << " < " << ascending[i + 1];
    // Also tested the other way round, since a comparison that answered true for every pair would
    // pass the line above.
    EXPECT_FALSE(*b < *a);
  }
  // Refused are too few or too many parts, leading zeros such as 02 and -01, an empty pre-release,
  // letters in a core part and a leading v. Published versions go through parse_published_version,
  // which takes the v off first.
  for (const char* bad : {"", "2.4", "2.4.3.1", "02.4.3", "2.4.3-", "2.4.3-01", "2.4.x", "v2.4.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  // Both leading v's are removed, while the pre-release and build parts come back unchanged.
  EXPECT_EQ(parse_published_version("vv2.5.0-rc.1+b7")->text(), "2.5.0-rc.1+b7");
}

TEST(UpdaterReportFormat, TimeTextAndPercentEncoding) {
  using namespace std::chrono;
  sys_seconds whole = sys_days{year{2026} / 12 / 15} + hours{4} + minutes{30} + seconds{19};
  // The fraction has as many digits as the value needs, in groups of three: none for whole
  // seconds, 3 for 120 ms, 6 for 5 µs and 9 for 7 ns.
  EXPECT_EQ(rfc3339_utc(whole), "2026-12-15T04:30:19+00:00");
  EXPECT_EQ(rfc3339_utc(whole + milliseconds{120}), "2026-12-15T04:30:19.120+00:00");
  EXPECT_EQ(rfc3339_utc(whole + microseconds{5}), "2026-12-15T04:30:19.000005+00:00");
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(whole + nanoseconds{7})),
            "2026-12-15T04:30:19.000000007+00:00");
  // Letters, digits and the four marks - _ . ~ are the characters a URL may hold unescaped, so
  // they pass through as they are.
  EXPECT_EQ(percent_encode("3f2c-AB_9.~"), "3f2c-AB_9.~");
  EXPECT_EQ(percent_encode("a b/&ă"), "a%20b%2F%26%C4%83");
}
