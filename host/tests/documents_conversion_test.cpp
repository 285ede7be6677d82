// A real conversion through the system's wkhtmltopdf: the page comes out true to size, on one
// A4 sheet, in Liberation Sans for "Arial", with the Romanian letters intact. Skipped where the
// converter or poppler's tools are missing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include "documents/html_to_pdf.hpp"
#include "platform/platform.hpp"
#include "prerequisites.hpp"
#include "common/ignore.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

std::string run(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  return r && r->exit_code == 0 ? r->stdout_text : std::string();
}

// Width and height in pixels of the black box at the top-left of a PGM page.
std::pair<int, int> box_size(const fs::path& pgm) {
  std::ifstream in(pgm, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::string px((std::istreambuf_iterator<char>(in)), {});
  if (magic != "P5" || px.size() < static_cast<std::size_t>(w) * h) return {0, 0};
  auto dark = [&](int x, int y) { return static_cast<unsigned char>(px[static_cast<std::size_t>(y) * w + x]) < 128; };
  int bw = 0, bh = 0;
  for (int x = 0; x < w && dark(x, 50); ++x) ++bw;
  for (int y = 0; y < h && dark(50, y); ++y) ++bh;
  return {bw, bh};
}

// A listener on 127.0.0.1 that counts the connections made to it (each answered 404).
class CountingListener {
 public:
  CountingListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      return;
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        ++connections_;
        char buf[4096];
        ignore_result(::recv(c, buf, sizeof buf, 0), "the answer is the same whatever was asked");
        static constexpr char answer[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ignore_result(::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL), "the test counts connections, not answers");
        ::close(c);
      }
    });
  }
  ~CountingListener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The converter run as it is, without a namespace of its own.
[[nodiscard]] std::expected<documents::ConverterRun, std::string> run_on_this_network(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env) {
  std::vector<std::string> full{"/usr/bin/env"};
  for (const auto& [k, v] : env) full.push_back(k + "=" + v);
  full.insert(full.end(), argv.begin(), argv.end());
  platform::ProcessOptions options;
  options.timeout = std::chrono::seconds(60);
  auto r = platform::run_process(full, options);
  if (!r) return std::unexpected(r.error());
  return documents::ConverterRun{r->exit_code, r->stdout_text, r->stderr_text};
}

// What the tests of remote addresses share: a listener that counts what the converter reaches,
// its address, and a folder of the test's own, removed when the test ends.
struct RemoteWatch {
  explicit RemoteWatch(const std::string& prefix)
      : at("http://127.0.0.1:" + std::to_string(listener.port())),
        dir(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~RemoteWatch() { fs::remove_all(dir); }
  RemoteWatch(const RemoteWatch&) = delete;
  RemoteWatch& operator=(const RemoteWatch&) = delete;

  CountingListener listener;
  const std::string at;
  const fs::path dir;
};

// The converter as the host runs it, and without a network namespace (the page's policy alone).
std::vector<std::pair<const char*, documents::ConverterSetup>> guarded_setups() {
  documents::ConverterSetup page_policy_only = documents::system_converter();
  page_policy_only.run = run_on_this_network;
  return {{"as the host runs it", documents::system_converter()}, {"without a network namespace", page_policy_only}};
}

// `html` made into a PDF by `setup` holds `text`, and the converter reached nothing of `watch`'s.
void expect_made_with_nothing_requested(const RemoteWatch& watch, const documents::ConverterSetup& setup,
                                        const std::string& html, const std::string& text) {
  const int before = watch.listener.connections();
  const fs::path pdf = watch.dir / "out.pdf";
  auto converted = documents::convert_html_to_pdf(setup, html, pdf, "chitanta-plata.html");
  ASSERT_TRUE(converted) << converted.error();
  EXPECT_NE(run({"pdftotext", pdf.string(), "-"}).find(text), std::string::npos);
  EXPECT_EQ(watch.listener.connections(), before) << "no request reached 127.0.0.1";
  fs::remove(pdf);
}

}  // namespace

TEST(DocumentConversion, RemoteAddressesAreNeverRequestedAndTheDocumentIsMade) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  RemoteWatch watch("remote_test_");
  ASSERT_NE(watch.listener.port(), 0);
  const std::string& at = watch.at;
  const fs::path& dir = watch.dir;
  CountingListener& listener = watch.listener;
  // A remote image, style sheet, font, frame, prefetch and refresh; the text must still print.
  const std::string html =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0;url=" + at +
      "/r\"><link rel=\"prefetch\" href=\"" + at + "/p\"><link rel=\"stylesheet\" href=\"" + at +
      "/s.css\"><style>@import url(" + at + "/i.css); @font-face{font-family:R;src:url(" + at +
      "/f.ttf)}</style></head><body><p>Chitanță nr. 7</p><img src=\"" + at + "/logo.png\"><img src=\"h&#116;tp://127.0.0.1:" +
      std::to_string(listener.port()) + "/e.png\"><iframe src=\"" + at + "/f.html\"></iframe></body></html>";

  // The listener does see a converter given the page as it is, on this network.
  {
    const fs::path page = dir / "raw.html";
    std::ofstream(page) << html;
    ignore_result(
        run_on_this_network(
            {platform::helper_program("wkhtmltopdf")->string(), "-q", page.string(), (dir / "raw.pdf").string()}, {}),
        "the test looks at what the converter reached, not at its result");
    ASSERT_GT(listener.connections(), 0) << "the listener must see an unguarded converter";
  }

  for (const auto& [name, setup] : guarded_setups()) {
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(expect_made_with_nothing_requested(watch, setup, html, "Chitanță nr. 7"));
  }

  // The namespace on its own: the page as it is, unguarded, reaches nothing from there.
  const auto& prefix = documents::network_namespace_prefix();
  if (prefix.empty()) {
    std::cout << "[ NOTE ] no network namespace can be made here; the page's policy alone was tested\n";
  } else {
    const int before = listener.connections();
    std::vector<std::string> argv = prefix;
    argv.insert(argv.end(), {platform::helper_program("wkhtmltopdf")->string(), "-q", (dir / "raw.html").string(),
                             (dir / "ns.pdf").string()});
    ignore_result(run_on_this_network(argv, {}), "the test looks at what the converter reached, not at its result");
    EXPECT_EQ(listener.connections(), before);
  }
}

// "<!-->" and "<!--->" are whole comments by the HTML rules: the image right after them is the
// page's first element and must already be under the policy, with or without the namespace.
TEST(DocumentConversion, APageOpeningWithAnEmptyCommentIsMadeWithNothingRequested) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  RemoteWatch watch("empty_comment_test_");
  ASSERT_NE(watch.listener.port(), 0);
  const auto setups = guarded_setups();
  for (const char* opening : {"<!-->", "<!--->"}) {
    // A later "-->" is where a reader that missed the empty comment would have put the policy.
    const std::string html = std::string(opening) + "<img src=\"" + watch.at + "/a.png\"><p>Chitanță nr. 8</p>" +
                             "<img src=\"" + watch.at + "/b.png\"><!-- sfârșit -->";
    for (const auto& [name, setup] : setups) {
      SCOPED_TRACE(std::string(opening) + " " + name);
      ASSERT_NO_FATAL_FAILURE(expect_made_with_nothing_requested(watch, setup, html, "Chitanță nr. 8"));
    }
  }
}

TEST(DocumentConversion, PageIsTrueToSizeWithRomanianText) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftoppm") ||
      !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  const fs::path dir = fs::temp_directory_path() / ("conversion_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string text = "Școală țară ĂÂÎȘȚ ăâîșț • Înscriere";
  const std::string html =
      "<!doctype html><html><head><meta charset=\"utf-8\"><style>html,body{margin:0;padding:0}"
      ".page{width:210mm;height:297mm;position:relative;overflow:hidden;font-family:Arial}"
      ".box{position:absolute;left:0;top:0;width:100mm;height:100mm;background:#000}"
      "p{position:absolute;top:120mm;left:20mm;font-size:12pt}</style></head><body><div class=\"page\">"
      "<div class=\"box\"></div><p>" + text + "</p></div></body></html>";
  const fs::path pdf = dir / "out.pdf";
  auto converted = documents::convert_html_to_pdf(documents::system_converter(), html, pdf, "contract-scolarizare.html");
  ASSERT_TRUE(converted) << converted.error();

  const std::string info = run({"pdfinfo", pdf.string()});
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("595 x 842 pts (A4)"), std::string::npos) << info;

  // 254 dpi is 10 pixels a millimetre: the 100 mm box must measure 1000 px within 1 %.
  run({"pdftoppm", "-r", "254", "-gray", "-singlefile", pdf.string(), (dir / "page").string()});
  auto [w, h] = box_size(dir / "page.pgm");
  EXPECT_NEAR(w, 1000, 10);
  EXPECT_NEAR(h, 1000, 10);

  EXPECT_NE(run({"pdftotext", pdf.string(), "-"}).find(text), std::string::npos);
  EXPECT_NE(run({"pdffonts", pdf.string()}).find("LiberationSans"), std::string::npos);
  fs::remove_all(dir);
}
