// The written files: every document passes `qpdf --check` and gives its Romanian text back through
// pdftotext letter for letter. Skipped where the tools are not installed.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf_fixtures.hpp"
#include "png_images.hpp"
#include "platform/platform.hpp"
#include "prerequisites.hpp"

namespace tarvelin::pdf {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Asks the shell whether the tool is on the PATH. The name goes into the command line as it
// stands, so pass a plain program name. A shell that could not be run counts as a missing tool.
bool have(const char* tool) {
  auto r = platform::run_process({"sh", "-c", std::string("command -v ") + tool});
  return r && r->exit_code == 0;
}

// One document to build and check. The name serves twice, as the PDF's file name and as the test's
// parameter name, so it must be unique and hold just letters, digits and underscores. The build is
// a function, not finished bytes, so the document is made when the test runs, under the locale
// then in force.
struct Output {
  std::string name;
  std::function<std::expected<std::string, std::string>()> build;
  std::vector<std::string> expected_text;  // lines that must come back, each whole
};

// Expected lines are chosen to pass through the formatting: 123456 bani must appear in words,
// "2024-03-05" as "5 martie 2024", "theory" as "EXAMEN TEORIE", and the consent's county in
// capitals. In the long records a text is expected where it stays on one line of the page, since a
// wrapped one would not be found.
std::vector<Output> outputs() {
  return {
      {"receipt", [] { return build_receipt_pdf(sample_receipt()); },
       {"CHITANȚĂ", "Școala de Șoferi Ăvântul Țării", "Nr. CH-0042 din 5 martie 2024",
        "Adică: o mie două sute treizeci și patru de lei și cincizeci și șase de bani", "Metoda de plată:",
        "Chitanța este valabilă numai cu semnătura și ștampila unității emitente."}},
      {"contract", [] { return build_contract_pdf(sample_contract()); },
       {"CONTRACT DE PRESTĂRI SERVICII", "Art. 1 - PĂRȚILE CONTRACTANTE", "Nr. ÎN-17 din 2 septembrie 2024",
        "Art. 6 - DREPTURILE ȘI OBLIGAȚIILE BENEFICIARULUI", "Încheiat astăzi, 2 septembrie 2024",
        "Domiciliu: Str. Înălțării nr. 3, Brașov, jud. Brașov"}},
      {"certificate", [] { return build_certificate_pdf(sample_certificate()); },
       {"ADEVERINȚĂ", "ADEVERESC CĂ:", "Domnul/Doamna Ștefan Țăranu", "• Pregătire teoretică: 24 ore",
        "Adeverința este valabilă numai cu semnătura și ștampila școlii de șoferi."}},
      {"invoice", [] { return build_invoice_pdf(sample_invoice()); },
       {"FACTURĂ", "CUMPĂRĂTOR:", "Plan de plată:", "Preț unitar",
        "nr. 227/2015 privind Codul fiscal."}},
      {"exam_request", [] { return build_exam_request_pdf(sample_exam_request()); },
       {"pentru susținerea EXAMEN TEORIE", "Permise de Conducere și Înmatriculare",
        "• îndeplinesc condițiile legale pentru obținerea permisului de conducere;", "Semnătura solicitantului:"}},
      {"criminal_record_consent", [] { return build_criminal_record_consent_pdf(sample_consent()); },
       {"INSTITUȚIA PREFECTULUI – JUDEȚUL ARGEȘ", "FORMULAR",
        "Atenție! CONFIDENȚIAL - DATE CU CARACTER PERSONAL"}},
      // The longest realistic values, wrapped within the page.
      {"receipt_long", [] { return build_receipt_pdf(long_receipt()); },
       {"Maria-Magdalena Alexandra Constantinescu-Dumitrescu", "1987654.32 RON", "CH-2025-000123"}},
      {"contract_long", [] { return build_contract_pdf(long_contract()); },
       {"4.1. Valoarea totală a serviciilor: 1234567.89 RON", "Câmpulung Moldovenesc", "jud. Suceava"}},
      {"certificate_long", [] { return build_certificate_pdf(long_certificate()); },
       {"Domnul/Doamna Maria-Magdalena Alexandra Constantinescu-Dumitrescu", "ADEVERESC CĂ:"}},
      {"invoice_long", [] { return build_invoice_pdf(long_invoice()); },
       {"1235133.39 RON", "-1234.50 RON", "Plan de plată:"}},
      {"exam_request_long", [] { return build_exam_request_pdf(long_exam_request()); },
       {"Inițiala tatălui: I.", "Semnătura solicitantului:"}},
      {"criminal_record_consent_long", [] { return build_criminal_record_consent_pdf(long_consent()); },
       {"INSTITUȚIA PREFECTULUI – JUDEȚUL CARAȘ-SEVERIN", "...Câmpulung Moldovenesc..."}},
  };
}

// Carries the parameter for TEST_P. The plain TEST cases below share the name but do not use this
// class; the parameterised ones are listed under the prefix EveryDocument/.
class PdfOutput : public ::testing::TestWithParam<Output> {};

// Builds one document, writes it to a temporary directory and runs both tools on it. An ASSERT
// that fails here returns from this function alone, so the locale test goes on with its next
// document.
void expect_output_reads_back(const Output& o) {
  auto bytes = o.build();
  ASSERT_TRUE(bytes) << bytes.error();
  // The process id keeps test processes running side by side out of each other's files.
  const fs::path dir = fs::temp_directory_path() / ("tarvelin-pdf-output-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / (o.name + ".pdf");
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // another program opens it.
  std::ofstream(file, std::ios::binary) << *bytes;
  // Copies the PDF to the directory named by the variable, for looking at by eye. It comes before
  // the checks so that a document that fails them is kept too. The directory must exist, or
  // copy_file throws; overwriting lets the locale test write the same names again.
  if (const char* keep = std::getenv("TARVELIN_PDF_KEEP")) fs::copy_file(file, fs::path(keep) / file.filename(), fs::copy_options::overwrite_existing);

  auto check = platform::run_process({"qpdf", "--check", file.string()});
  ASSERT_TRUE(check);
  // qpdf exits with 0 only when it has neither errors nor warnings, so a warning fails the test as
  // well. EXPECT lets the text check still run.
  EXPECT_EQ(check->exit_code, 0) << check->stdout_text << check->stderr_text;

  // -layout keeps texts that stand side by side on one line, and "-" sends the result to standard
  // output. The fixed encoding matches the UTF-8 of the expected lines, which are compared byte by
  // byte.
  auto text = platform::run_process({"pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"});
  ASSERT_TRUE(text);
  ASSERT_EQ(text->exit_code, 0) << text->stderr_text;
  for (const auto& line : o.expected_text) EXPECT_NE(text->stdout_text.find(line), std::string::npos) << line << "\n---\n" << text->stdout_text;
  fs::remove_all(dir);
}

TEST_P(PdfOutput, PassesQpdfCheckAndGivesBackTheRomanianText) {
  if (!have("qpdf") || !have("pdftotext")) TARVELIN_SKIP_WITHOUT("qpdf or pdftotext (qpdf, poppler-utils)");
  expect_output_reads_back(GetParam());
}

// The window sets the process locale from the environment; a school PC's ro_RO.UTF-8 has a
// decimal comma, which the documents' amounts must not take.
TEST(PdfOutput, UnderTheRomanianLocaleEveryDocumentKeepsItsDecimalPoints) {
  if (!have("qpdf") || !have("pdftotext")) TARVELIN_SKIP_WITHOUT("qpdf or pdftotext (qpdf, poppler-utils)");
  // Puts the old locale back however the test body is left, so later tests do not inherit the
  // Romanian one. The name is copied into a string because the buffer setlocale returns may be
  // overwritten by the next call. It must be read before the locale is changed.
  struct Restore {
    std::string locale = std::setlocale(LC_ALL, nullptr);
    ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
  } restore;
  if (!std::setlocale(LC_ALL, "ro_RO.UTF-8")) TARVELIN_SKIP_WITHOUT("the ro_RO.UTF-8 locale");
  char probe[16];
  // Without this probe the loop could pass under a locale that writes a point anyway, and would
  // prove nothing.
  std::snprintf(probe, sizeof probe, "%.2f", 1.5);
  EXPECT_STREQ(probe, "1,50");  // the locale is in force
  for (const auto& o : outputs()) {
    SCOPED_TRACE(o.name);
    expect_output_reads_back(o);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryDocument, PdfOutput, ::testing::ValuesIn(outputs()),
                         [](const auto& info) { return info.param.name; });

// The comma-below letters ș ț and the cedilla forms ş ţ are different code points, so the search
// fails if one kind is turned into the other on the way to the page or back.
TEST(PdfOutput, CedillaFormsAndEveryRomanianLetterComeBackUnchanged) {
  if (!have("pdftotext")) TARVELIN_SKIP_WITHOUT("pdftotext (poppler-utils)");
  auto receipt = sample_receipt();
  receipt.student_name = "ăâîșț ĂÂÎȘȚ şţŞŢ •";
  auto bytes = build_receipt_pdf(receipt);
  ASSERT_TRUE(bytes);
  const fs::path file = fs::temp_directory_path() / ("tarvelin-pdf-letters-" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(file, std::ios::binary) << *bytes;
  auto text = platform::run_process({"pdftotext", "-enc", "UTF-8", file.string(), "-"});
  // Removed before the assertions, so a failing one leaves no file behind.
  fs::remove(file);
  ASSERT_TRUE(text);
  EXPECT_NE(text->stdout_text.find("ăâîșț ĂÂÎȘȚ şţŞŢ •"), std::string::npos) << text->stdout_text;
}

TEST(PdfOutput, ContractWithImagesPassesQpdfCheckAndRenders) {
  if (!have("qpdf") || !have("pdftoppm")) TARVELIN_SKIP_WITHOUT("qpdf or pdftoppm (qpdf, poppler-utils)");
  const fs::path dir = fs::temp_directory_path() / ("tarvelin-pdf-images-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Writes an image with all sample bytes at 0x7F, which makes the alpha channel, where the format
  // has one, about half transparent. EXPECT is used because an ASSERT cannot stand in a function
  // that returns a value.
  auto write_png = [&](const char* name, int w, int h, png_uint_32 format) {
    const std::string png = test_support::png_bytes(w, h, format, std::string(test_support::png_pixel_bytes(w, h, format), '\x7F'));
    EXPECT_FALSE(png.empty());
    fs::path p = dir / name;
    std::ofstream(p, std::ios::binary) << png;
    return p.string();
  };
  auto d = sample_contract();
  // The three pictures cover colour with alpha, plain gray and gray with alpha. They are on disk
  // before the builder runs, as the record carries just their paths.
  d.school.logo_cached_path = write_png("logo.png", 300, 120, PNG_FORMAT_RGBA);
  d.school.director_signature_cached_path = write_png("sig.png", 200, 50, PNG_FORMAT_GRAY);
  d.school.stamp_cached_path = write_png("stamp.png", 150, 150, PNG_FORMAT_GA);
  auto bytes = build_contract_pdf(d);
  ASSERT_TRUE(bytes);
  const fs::path file = dir / "contract.pdf";
  std::ofstream(file, std::ios::binary) << *bytes;
  auto check = platform::run_process({"qpdf", "--check", file.string()});
  ASSERT_TRUE(check);
  EXPECT_EQ(check->exit_code, 0) << check->stdout_text << check->stderr_text;
  // Drawing the pages makes the reader decode the images. At 20 dots per inch the pages stay small
  // and the test quick.
  auto render = platform::run_process({"pdftoppm", "-r", "20", "-png", file.string(), (dir / "page").string()});
  ASSERT_TRUE(render);
  EXPECT_EQ(render->exit_code, 0) << render->stderr_text;
  // Faults in a page's content may be reported on standard error while the exit code is still 0,
  // so the stream has to be empty too.
  EXPECT_TRUE(render->stderr_text.empty()) << render->stderr_text;
  // pdftoppm pads page numbers to the width of the page count, so these names hold for a contract
  // of two to nine pages.
  EXPECT_TRUE(fs::exists(dir / "page-1.png"));
  EXPECT_TRUE(fs::exists(dir / "page-2.png"));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tarvelin::pdf
