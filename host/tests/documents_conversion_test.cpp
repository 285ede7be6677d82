// A real conversion through the system's wkhtmltopdf: the page comes out true to size, on one
// A4 sheet, in Liberation Sans for "Arial", with the Romanian letters intact. Skipped where the
// converter or poppler's tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "documents/html_to_pdf.hpp"
#include "platform/platform.hpp"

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

}  // namespace

TEST(DocumentConversion, PageIsTrueToSizeWithRomanianText) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftoppm") ||
      !platform::helper_program("pdftotext")) {
    GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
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
