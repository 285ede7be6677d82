/*
 * Checks the way from an HTML page to a PDF on disk without running the real converter.
 * ConverterSetup carries the steps that touch the system as functions, and the tests swap in fakes
 * that record the call or fail at a chosen step. convert_html_to_pdf puts the guarded page in a
 * temporary file, runs the converter on it, and lets the output take the document's name only if
 * it is a PDF. The page helpers and the option list are also tested alone. The conversion tests
 * share one folder for temporary and finished files, so whatever is left in it after a call shows
 * up.
 */
#include "documents/html_to_pdf.hpp"
#include "temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <fstream>
#include <sstream>

using namespace tarvelin::documents;
namespace fs = std::filesystem;

namespace {

// Filled in by the run function of fake_setup, which holds a reference to it, so it must outlive
// the setup. Tests that put in a run function of their own leave it empty.
struct Fake {
  std::vector<std::string> argv;
  bool html_existed_during_run = false;
  std::string html_seen;
};

// A converter that records its call, and writes the output (or not) and exits as told.
ConverterSetup fake_setup(const fs::path& tmp, Fake& fake, int exit_code, bool write_pdf, std::string stderr_text = "") {
  ConverterSetup s;
  s.locate = [] { return fs::path("/opt/fake/wkhtmltopdf"); };
  s.run = [&fake, exit_code, write_pdf, stderr_text](const std::vector<std::string>& argv,
                                                     const std::vector<std::pair<std::string, std::string>>&)
      -> std::expected<ConverterRun, std::string> {
    fake.argv = argv;
    // The last two arguments are the page and the output file. The page has to be read here,
    // during the run, because it is gone once the call returns.
    const fs::path html = argv[argv.size() - 2];
    fake.html_existed_during_run = fs::exists(html);
    std::ifstream in(html);
    std::stringstream ss;
    ss << in.rdbuf();
    fake.html_seen = ss.str();
    // Written whatever the exit code is, so a test can have a converter that fails and still
    // leaves an output behind.
    if (write_pdf) std::ofstream(argv.back()) << "%PDF-1.4\n";
    return ConverterRun{exit_code, "out", stderr_text};
  };
  // With the zoom off, the page the converter sees differs from the input only by what
  // without_remote_loads does.
  s.needs_zoom = [] { return false; };
  s.temp_root = tmp;
  return s;
}

class HtmlToPdf : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = tarvelin::test_support::fresh_test_folder("html_to_pdf_test_");
    fs::create_directories(tmp);
  }
  void TearDown() override { fs::remove_all(tmp); }
  // True only for an empty folder, so a test must first remove the document it asked for; anything
  // still there is a forgotten page or a half-made output.
  bool temp_dir_is_clean() const { return fs::is_empty(tmp); }
  fs::path tmp;
};

}  // namespace

TEST(ConverterOptions, OrientationAndFixedOrder) {
  auto portrait = converter_options(false, "/tmp/x");
  const std::vector<std::string> expected{"--page-size", "A4", "--margin-top", "0mm", "--margin-bottom", "0mm",
                                          "--margin-left", "0mm", "--margin-right", "0mm", "--encoding", "UTF-8",
                                          "--allow", "/tmp/x", "--disable-smart-shrinking", "--print-media-type",
                                          "--no-outline", "--background"};
  // Stops the test before the range below would run past the end of a shorter list.
  ASSERT_GE(portrait.size(), 18u);
  EXPECT_EQ(std::vector<std::string>(portrait.begin(), portrait.begin() + 18), expected);
  auto landscape = converter_options(true, "/tmp/x");
  // Landscape adds a flag and its value straight after the page size, at positions 2 and 3, and
  // moves the rest back by two.
  EXPECT_EQ(landscape.size(), portrait.size() + 2);
  EXPECT_EQ(landscape[2], "--orientation");
  EXPECT_EQ(landscape[3], "Landscape");
  // The converter never runs script from a page and reads no file outside the allowed folder.
  EXPECT_NE(std::find(portrait.begin(), portrait.end(), "--disable-javascript"), portrait.end());
  EXPECT_NE(std::find(portrait.begin(), portrait.end(), "--disable-local-file-access"), portrait.end());
}

TEST(ConverterOptions, TempNameIsAFreshUuid) {
  auto a = temp_html_name();
  auto b = temp_html_name();
  // 14 characters of prefix, 36 of UUID and 5 of ".html" make 55. In a UUID the version digit
  // stands at position 14, after two groups of 8 and 4 and two dashes, hence 14 + 14 below.
  EXPECT_EQ(a.size(), 55u);
  EXPECT_TRUE(a.starts_with("tarvelin_temp_") && a.ends_with(".html"));
  EXPECT_EQ(a[14 + 14], '4');  // version nibble
  EXPECT_NE(a, b);
}

TEST(ConverterPage, RemoteLoadsAreShutOutBeforeAnythingOfThePage) {
  const std::string policy =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'; font-src data:\"><meta charset=\"utf-8\">";
  // A page whose prologue holds a doctype keeps standards mode through a doctype of our own.
  const std::string standards = "<!DOCTYPE html>" + policy;
  // Each pair is a page and the exact text expected for it. The policy goes in front of the page's
  // own text because a policy in a meta tag does not cover what stands before it. A leading byte
  // order mark is dropped, as it would no longer be at the start. The page's own doctype stays
  // where it was; an HTML parser ignores a second one. A doctype that comes after an element, as
  // in the img case, is not part of the prologue and brings no doctype of ours.
  const std::pair<std::string, std::string> cases[] = {
      {"<!DOCTYPE html>\n<html><head><title>x</title>", standards + "<!DOCTYPE html>\n<html><head><title>x</title>"},
      {"\xEF\xBB\xBF <!-- a -->\n<!doctype html><!--b--><p>x</p>", standards + " <!-- a -->\n<!doctype html><!--b--><p>x</p>"},
      {"<p>x</p>", policy + "<p>x</p>"},
      {"", policy},
      {"<img src=http://x/a.png><!DOCTYPE html>", policy + "<img src=http://x/a.png><!DOCTYPE html>"},
      // "<!-->" and "<!--->" are whole empty comments: what follows is the page, after the policy.
      {"<!--><img src=\"http://x/a.png\"><p>x</p><!-- -->", policy + "<!--><img src=\"http://x/a.png\"><p>x</p><!-- -->"},
      {"<!---><img src=http://x/a.png><!DOCTYPE html>-->", policy + "<!---><img src=http://x/a.png><!DOCTYPE html>-->"},
      {"<!--><!DOCTYPE html><p>x</p>", standards + "<!--><!DOCTYPE html><p>x</p>"},
      // What loads or navigates past a policy is made inert, in any case of letters.
      {"<!DOCTYPE html><META http-equiv=refresh content=\"0;url=http://x\"><Link rel=prefetch href=http://x><meta\tcharset=utf-8><link/>",
       standards +
           "<!DOCTYPE html><tarvelin-removed-META http-equiv=refresh content=\"0;url=http://x\"><tarvelin-removed-Link rel=prefetch "
           "href=http://x><tarvelin-removed-meta\tcharset=utf-8><tarvelin-removed-link/>"},
      // Names that only begin like them are left alone.
      {"<p><metadata>x</metadata><linkage/>", policy + "<p><metadata>x</metadata><linkage/>"},
      {"<!-- unclosed", policy + "<!-- unclosed"},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(without_remote_loads(page), expected) << page;
}

// Only a byte order mark, white space and comments may come before the doctype. Any text or
// element ends the prologue, and an unclosed comment swallows the rest of the page, so a doctype
// found later does not count.
TEST(ConverterPage, ThePrologueIsReadByTheHtmlRules) {
  const std::pair<const char*, bool> cases[] = {
      {"<!DOCTYPE html>", true},
      {"\xEF\xBB\xBF\n\t<!doctype HTML>", true},
      {"<!-- a --><!-- b --><!DOCTYPE html>", true},
      {"<!--><!DOCTYPE html>", true},     // an empty comment, closed at once
      {"<!---><!DOCTYPE html>", true},    // the same with one dash
      {"<!----><!DOCTYPE html>", true},
      {"<!-- a --!><!DOCTYPE html>", true},  // "--!>" closes a comment too
      {"<?xml version=\"1.0\"?><!DOCTYPE html>", true},  // a bogus comment up to ">"
      {"<!-- <!DOCTYPE html> -->", false},  // inside a comment
      {"<!-- unclosed <!DOCTYPE html>", false},
      {"<p>x</p><!DOCTYPE html>", false},
      {"x<!DOCTYPE html>", false},
      {"", false},
  };
  for (const auto& [page, expected] : cases) EXPECT_EQ(prologue_has_doctype(page), expected) << page;
}

// The head tag is found in any case of letters and kept as written, with the style right behind
// it. A page without a head gets the style at its very start.
TEST(ConverterOptions, ZoomGoesIntoTheHead) {
  EXPECT_EQ(with_print_zoom("<!doctype html><HTML><Head><title>x</title>"),
            "<!doctype html><HTML><Head><style>html{zoom:1.3}</style><title>x</title>");
  EXPECT_EQ(with_print_zoom("<p>x</p>"), "<style>html{zoom:1.3}</style><p>x</p>");
}

// The name must match exactly: a capital letter or a folder in front of it gives portrait. The
// flag is looked for at 3 and not at 2, because the argument list has one entry before the
// options.
TEST_F(HtmlToPdf, OnlyCaietCursantIsLandscape) {
  for (const char* name : {"caiet-cursant.html", "Caiet-cursant.html", "/templates/caiet-cursant.html", ""}) {
    Fake fake;
    auto setup = fake_setup(tmp, fake, 0, true);
    ASSERT_TRUE(convert_html_to_pdf(setup, "<p>x</p>", tmp / "out.pdf", name));
    const bool landscape = std::string(name) == "caiet-cursant.html";
    EXPECT_EQ(fake.argv[3] == "--orientation", landscape) << name;
    fs::remove(tmp / "out.pdf");
  }
}

TEST_F(HtmlToPdf, TheWeekScheduleIsLandscapeWithPageMargins) {
  Fake fake;
  auto setup = fake_setup(tmp, fake, 0, true);
  ASSERT_TRUE(convert_html_to_pdf(setup, "<p>x</p>", tmp / "out.pdf", "program-saptamana.html"));
  EXPECT_EQ(fake.argv[3], "--orientation");
  EXPECT_EQ(fake.argv[4], "Landscape");
  for (const char* side : {"--margin-top", "--margin-bottom", "--margin-left", "--margin-right"}) {
    // The search stops at the first occurrence, so a 0mm left in front of the 10mm would fail.
    // Reading the next entry is within bounds, since the page and the output path close the list.
    auto it = std::find(fake.argv.begin(), fake.argv.end(), side);
    ASSERT_NE(it, fake.argv.end()) << side;
    EXPECT_EQ(*(it + 1), "10mm") << side;
  }
}

TEST_F(HtmlToPdf, WritesThePageExactlyAndRemovesItAfterwards) {
  Fake fake;
  auto setup = fake_setup(tmp, fake, 0, true);
  const std::string html = "<p>Școală, țară — ăîâ</p>";
  ASSERT_TRUE(convert_html_to_pdf(setup, html, tmp / "out.pdf", "x.html"));
  EXPECT_TRUE(fake.html_existed_during_run);
  EXPECT_EQ(fake.html_seen, without_remote_loads(html));
  EXPECT_TRUE(fake.html_seen.ends_with(html)) << "the page itself is written byte for byte";
  // The converter wrote to a name of its own beside the document, which then took its place.
  const fs::path written = fake.argv.back();
  // A name in the same folder lets the finished file take the document's place by a rename, with
  // no copy between file systems.
  EXPECT_EQ(written.parent_path(), tmp);
  EXPECT_NE(written, tmp / "out.pdf");
  EXPECT_FALSE(fs::exists(written));
  EXPECT_TRUE(fs::exists(tmp / "out.pdf"));
  EXPECT_FALSE(fs::exists(fake.argv[fake.argv.size() - 2]));
  EXPECT_EQ(std::ifstream(tmp / "out.pdf").get(), '%');
  fs::remove(tmp / "out.pdf");
  EXPECT_TRUE(temp_dir_is_clean());
}

TEST_F(HtmlToPdf, ADocumentNameAtTheSystemsLimitIsWritten) {
  // 255 bytes, the longest name a folder holds; Romanian letters take two bytes each.
  std::string name;
  while (name.size() + 2 <= 251) name += "ș";
  // The loop stops at 250 bytes, as another letter would make 252. One "x" fills up to 251, and
  // ".pdf" brings it to 255. A working name made by adding to the document's name would be too
  // long for the folder, so this passes only if the converter's output is named independently.
  name += std::string(251 - name.size(), 'x') + ".pdf";
  ASSERT_EQ(name.size(), 255u);
  Fake fake;
  auto r = convert_html_to_pdf(fake_setup(tmp, fake, 0, true), "<p>x</p>", tmp / name, "x.html");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(fs::is_regular_file(tmp / name));
  fs::remove(tmp / name);
  EXPECT_TRUE(temp_dir_is_clean());
}

TEST_F(HtmlToPdf, AnOlderDocumentOfTheSameNameIsReplacedOnlyByANewPdf) {
  const fs::path out = tmp / "contract.pdf";
  // Put back before each case, so that each one starts with an older document that could be lost.
  auto old_file = [&] {
    std::ofstream(out) << "%PDF-1.4 old";
  };
  auto content = [&] {
    std::ifstream in(out);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // The converter says 0 but could not write, writes something that is no PDF, or fails: the old
  // file stays as it was and the call fails.
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"nothing written", [](const fs::path&) {}},
      {"not a PDF", [](const fs::path& p) { std::ofstream(p) << "<html>error</html>"; }},
      {"cut short", [](const fs::path& p) { std::ofstream(p) << "%PD"; }},
  };
  // The exit code is 0 in all three cases, so only the look at the output can refuse them. "%PD"
  // is one character short of the PDF header and gets the same error as no file at all.
  for (const auto& [what, write] : cases) {
    old_file();
    ConverterSetup setup;
    setup.locate = [] { return fs::path("/opt/fake/wkhtmltopdf"); };
    setup.run = [&write](const std::vector<std::string>& argv, const auto&) -> std::expected<ConverterRun, std::string> {
      write(argv.back());
      return ConverterRun{0, "", ""};
    };
    setup.needs_zoom = [] { return false; };
    setup.temp_root = tmp;
    auto r = convert_html_to_pdf(setup, "<p>x</p>", out, "x.html");
    ASSERT_FALSE(r) << what;
    EXPECT_EQ(r.error(), "PDF generation completed but output file was not created") << what;
    EXPECT_EQ(content(), "%PDF-1.4 old") << what;
    // The old document is meant to survive, so it is taken away before the folder is checked for
    // leftovers.
    fs::remove(out);
    EXPECT_TRUE(temp_dir_is_clean()) << what;
  }
  // A new PDF replaces it.
  old_file();
  Fake fake;
  ASSERT_TRUE(convert_html_to_pdf(fake_setup(tmp, fake, 0, true), "<p>x</p>", out, "x.html"));
  // The new text has 9 characters and the old one 12. Full equality shows that the file was
  // replaced and not written over from the start, which would leave the old tail.
  EXPECT_EQ(content(), "%PDF-1.4\n");
  fs::remove(out);
  EXPECT_TRUE(temp_dir_is_clean());
}

TEST_F(HtmlToPdf, AConverterPastItsTimeLimitFailsNamingTheStep) {
  Fake fake;
  auto setup = fake_setup(tmp, fake, 0, true);
  setup.run = [](const std::vector<std::string>& argv, const auto&) -> std::expected<ConverterRun, std::string> {
    // The half output begins with a valid PDF header, so its content alone would not give it away;
    // the time limit has to be what fails the call. There is no exit code either, and the message
    // must still be the one about time.
    std::ofstream(argv.back()) << "%PDF-1.4 half";
    ConverterRun run{std::nullopt, "", ""};
    run.timed_out = true;
    return run;
  };
  auto r = convert_html_to_pdf(setup, "<p>x</p>", tmp / "slow.pdf", "x.html");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "wkhtmltopdf did not finish converting the HTML to PDF within 120 seconds and was stopped");
  EXPECT_TRUE(temp_dir_is_clean());
}

// Each block breaks one step and checks the whole message or its beginning, so a change of wording
// in the code has to be repeated here.
TEST_F(HtmlToPdf, FailureTexts) {
  {
    Fake fake;
    // The byte FF is never valid in UTF-8 and comes out as the replacement character, the three
    // bytes EF BF BD. "out" is the fixed standard output of the fake.
    auto setup = fake_setup(tmp, fake, 1, true, "bad \xff byte");
    auto r = convert_html_to_pdf(setup, "x", tmp / "a.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "wkhtmltopdf failed with exit code Some(1).\nStderr: bad \xEF\xBF\xBD byte\nStdout: out");
    EXPECT_FALSE(fs::exists(tmp / "a.pdf"));  // a failed run leaves no document behind
  }
  {
    Fake fake;
    auto setup = fake_setup(tmp, fake, 0, false);
    auto r = convert_html_to_pdf(setup, "x", tmp / "b.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "PDF generation completed but output file was not created");
  }
  {
    Fake fake;
    auto setup = fake_setup(tmp, fake, 0, true);
    // A run that ended without an exit code and without a timeout counts as a failure, with None
    // where the number would be.
    setup.run = [](const auto&, const auto&) -> std::expected<ConverterRun, std::string> { return ConverterRun{std::nullopt, "", ""}; };
    auto r = convert_html_to_pdf(setup, "x", tmp / "c.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("wkhtmltopdf failed with exit code None.\n"));
  }
  {
    Fake fake;
    auto setup = fake_setup(tmp, fake, 0, true);
    setup.locate = []() -> std::expected<fs::path, std::string> { return std::unexpected(std::string("no wkhtmltopdf")); };
    auto r = convert_html_to_pdf(setup, "x", tmp / "d.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to create sidecar command: no wkhtmltopdf");
  }
  {
    Fake fake;
    auto setup = fake_setup(tmp, fake, 0, true);
    setup.run = [](const auto&, const auto&) -> std::expected<ConverterRun, std::string> { return std::unexpected(std::string("denied")); };
    auto r = convert_html_to_pdf(setup, "x", tmp / "e.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Failed to execute wkhtmltopdf: denied");
  }
  {
    Fake fake;
    // The folder for temporary files does not exist and is not created by the call, so writing the
    // page fails before the converter is run.
    auto setup = fake_setup(tmp / "missing", fake, 0, true);
    auto r = convert_html_to_pdf(setup, "x", tmp / "f.pdf", "x.html");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("Failed to write temporary HTML file: "));
  }
  // One check for all six blocks: no failure above leaves a page or an output in the folder.
  EXPECT_TRUE(temp_dir_is_clean());
}

TEST(Utf8Lossy, ReplacesEachInvalidSequence) {
  EXPECT_EQ(utf8_lossy("ok ș"), "ok ș");
  // C0 can never begin a valid sequence and AF cannot stand alone, so each byte is replaced
  // separately: two bytes, two characters. In the next case ED may not be followed by A0, which
  // splits the surrogate into three.
  EXPECT_EQ(utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}
