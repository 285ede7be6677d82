// Every built-in template, filled with the full sample data set and the sample images, goes
// through generate_document_pdf and the real converter: the page count and orientation each
// template is drawn for, no placeholder left, the Romanian text intact. Skipped where
// wkhtmltopdf or poppler's tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "app/app.hpp"
#include "bridge/args.hpp"
#include "documents/builtin_templates.hpp"
#include "documents/commands.hpp"
#include "documents/request_decoding.hpp"
#include "platform/platform.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

const fs::path kTemplates = fs::path(TARVELIN_SOURCE_DIR) / "templates";

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::string run(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  return r && r->exit_code == 0 ? r->stdout_text : std::string();
}

}  // namespace

TEST(TemplatesRender, EveryBuiltinTemplatePrintsAsDrawn) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdfinfo") ||
      !platform::helper_program("pdftotext")) {
    GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
  }
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  const auto sample = nlohmann::json::parse(*sample_text);

  const fs::path root = fs::temp_directory_path() / ("templates_render_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto app = app::App::for_tests(root / "data", root / "Downloads");
  documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });

  const std::pair<std::string_view, int> expected[] = {
      {"acord-prelucrare-date.html", 1}, {"caiet-cursant.html", 3},         {"cerere-inscriere.html", 1},
      {"cerere-sef-serviciu.html", 1},   {"contract-ore-suplimentare.html", 1}, {"contract-scolarizare.html", 3},
      {"fisa-penalizare-examen.html", 1}, {"fise-scolarizare.html", 2},      {"formular-cazier.html", 1},
  };
  ASSERT_EQ(std::size(expected), documents::kBuiltinTemplates.size());

  for (const auto& [name, pages] : expected) {
    SCOPED_TRACE(std::string(name));
    nlohmann::json request = sample["request"];
    request["templatePath"] = "/templates/" + std::string(name);
    request["outputPath"] = std::string(name.substr(0, name.size() - 5)) + ".pdf";
    const std::pair<const char*, const char*> images[] = {
        {"logo_cached_path", "logo.png"},
        {"director_signature_cached_path", "director_signature.png"},
        {"manager_signature_cached_path", "manager_signature.png"},
        {"secretary_signature_cached_path", "secretary_signature.png"},
        {"stamp_cached_path", "stamp.png"},
    };
    for (const auto& [field, file] : images) request["school"][field] = (kTemplates / "samples" / "images" / file).string();

    bridge::Payload payload{nlohmann::json{{"request", request}}};
    auto decoded = bridge::read_record<documents::GenerateDocumentRequest>(payload, "generate_document_pdf", "request");
    ASSERT_TRUE(decoded) << decoded.error();
    auto pdf = documents::generate_document_pdf(*app, *decoded, documents::system_effects());
    ASSERT_TRUE(pdf) << pdf.error();

    const std::string info = run({"pdfinfo", *pdf});
    EXPECT_NE(info.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info;
    const bool landscape = name == "caiet-cursant.html";
    EXPECT_NE(info.find(landscape ? "842 x 595 pts" : "595 x 842 pts"), std::string::npos) << info;

    const std::string text = run({"pdftotext", *pdf, "-"});
    EXPECT_EQ(text.find("{{"), std::string::npos);
    EXPECT_EQ(text.find("}}"), std::string::npos);
    EXPECT_EQ(text.find("\xC5\x9F"), std::string::npos);  // ş with a cedilla
    EXPECT_EQ(text.find("\xC5\xA3"), std::string::npos);  // ţ with a cedilla
    EXPECT_NE(text.find("Mureșan"), std::string::npos);
  }
  documents::set_template_source({});
  if (!std::getenv("TARVELIN_KEEP_RENDERS")) fs::remove_all(root);
}

namespace {

// The text of a PDF with every run of white space made one blank, so a value wrapped over two
// lines is still found whole.
std::string flat_text(const std::string& pdf) {
  std::string out;
  for (char c : run({"pdftotext", pdf, "-"})) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

}  // namespace

// The longest data the forms accept (student fields at their form limits, a long school name and
// address): every template keeps every clause and prints every long value whole.
TEST(TemplatesRender, LongestDataLosesNoText) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
  }
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  nlohmann::json request = nlohmann::json::parse(*sample_text)["request"];
  auto repeat_to = [](std::string base, std::size_t chars) {
    std::string out;
    while (out.size() < chars) out += (out.empty() ? "" : " ") + base;
    return out;
  };
  const std::string school_name = "Școala de Pregătire a Conducătorilor Auto Transilvania Nord-Vest Drumul Drept S.R.L.";
  const std::string school_address = "Bulevardul 21 Decembrie 1989 nr. 128-130, bloc C2, scara B, parter, ap. 3, cartier Mărăști";
  const std::string street = repeat_to("Str. Observatorului bl. 12A sc. 3 et. 4 ap. 117", 180);
  const std::string last_name = "Popescu-Dumitrescu-Vasilescu";
  const std::string first_name = "Maria-Magdalena-Alexandra";
  request["school"]["name"] = school_name;
  request["school"]["address"] = school_address;
  request["school"]["director_name"] = "Constantinescu-Brâncoveanu Alexandru-Mihai";
  request["student"]["last_name"] = last_name;
  request["student"]["first_name"] = first_name;
  request["student"]["address"] = street;
  request["student"]["city"] = "Sânnicolau Mare";
  request["student"]["previous_name"] = "Ionescu-Brătianu";
  request["student"]["id_issued_by"] = "SPCLEP Cluj-Napoca, Serviciul Public Comunitar Local de Evidență a Persoanelor";
  request["student"]["arr_registry"] = "CJ-2026-004815-REG-NATIONAL-CURSANTI";
  request["student"]["medical_facility"] = "Policlinica Sanovil Cluj-Napoca, Cabinetul de medicină a muncii nr. 4";

  const fs::path root = fs::temp_directory_path() / ("templates_long_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto app = app::App::for_tests(root / "data", root / "Downloads");
  documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });

  const std::pair<std::string_view, std::vector<std::string>> expected[] = {
      {"acord-prelucrare-date.html", {"Legii nr. 677/2001", "Semnătura"}},
      {"caiet-cursant.html", {"Numele și prenumele cursantului", "MANAGER,", "Total ore", school_address}},
      {"cerere-inscriere.html", {"NU SE APROBĂ", "ADMINISTRATOR,"}},
      {"cerere-sef-serviciu.html", {"art. 326", "SEMNĂTURA", street}},
      {"contract-ore-suplimentare.html", {"4.2.", "5.1.", "BENEFICIAR", "Am primit un exemplar,", street, school_address}},
      {"contract-scolarizare.html",
       {"1.2.", "e) la cererea CURSANTULUI", "4.2.", "g) să suporte", "5.4.", "c) prin denunțare", "7.1.", "8.3.",
        "BENEFICIAR", "Am primit un exemplar,", street, school_address}},
      {"fisa-penalizare-examen.html", {"MENȚIUNI:", "CALIFICATIV"}},
      {"fise-scolarizare.html", {"absolvire ale școlii", "SECRETAR", "Unitatea sanitară", street}},
      {"formular-cazier.html", {"[X]", "Legii nr. 190/2018", "confidențiale", street, "Ionescu-Brătianu"}},
  };
  for (const auto& [name, texts] : expected) {
    SCOPED_TRACE(std::string(name));
    request["templatePath"] = "/templates/" + std::string(name);
    request["outputPath"] = std::string(name.substr(0, name.size() - 5)) + ".pdf";
    bridge::Payload payload{nlohmann::json{{"request", request}}};
    auto decoded = bridge::read_record<documents::GenerateDocumentRequest>(payload, "generate_document_pdf", "request");
    ASSERT_TRUE(decoded) << decoded.error();
    auto pdf = documents::generate_document_pdf(*app, *decoded, documents::system_effects());
    ASSERT_TRUE(pdf) << pdf.error();
    const std::string text = flat_text(*pdf);
    EXPECT_EQ(text.find("{{"), std::string::npos);
    EXPECT_NE(text.find(last_name), std::string::npos) << text;
    EXPECT_EQ(text.find("Str. Str."), std::string::npos);
    for (const auto& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
  }
  documents::set_template_source({});
  if (!std::getenv("TARVELIN_KEEP_RENDERS")) fs::remove_all(root);
}
