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
