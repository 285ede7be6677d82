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

// The sample images put into the image cache of the request's school, the only folder the host
// takes images from, and named in the request as the interface names them.
void with_sample_images(const fs::path& data, nlohmann::json& request) {
  const std::string school_id = "0b7e1c52-9d4a-4f3e-8a61-5c2d7e9f4a18";
  request["school"]["id"] = school_id;
  const fs::path cache = data / "image_cache" / school_id;
  fs::create_directories(cache);
  const std::pair<const char*, const char*> images[] = {
      {"logo_cached_path", "logo.png"},
      {"director_signature_cached_path", "director_signature.png"},
      {"manager_signature_cached_path", "manager_signature.png"},
      {"secretary_signature_cached_path", "secretary_signature.png"},
      {"stamp_cached_path", "stamp.png"},
  };
  for (const auto& [field, file] : images) {
    fs::copy_file(kTemplates / "samples" / "images" / file, cache / file, fs::copy_options::overwrite_existing);
    request["school"][field] = (cache / file).string();
  }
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
    with_sample_images(root / "data", request);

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

// The text of a PDF with every run of white space made one blank, and a line broken after a
// hyphen joined again, so a value wrapped over lines is still found whole.
std::string flat_text(const std::string& pdf) {
  std::string out;
  for (char c : run({"pdftotext", "-raw", pdf, "-"})) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space && (out.empty() || out.back() == ' ' || out.back() == '-')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

// The smallest distance, in millimetres, between a word of the PDF and the edge of its page.
double closest_word_to_edge(const std::string& pdf) {
  const std::string boxes = run({"pdftotext", "-bbox", pdf, "-"});
  auto number = [&](std::size_t from, std::string_view key) {
    const auto at = boxes.find(std::string(key) + "=\"", from);
    return std::stod(boxes.substr(at + key.size() + 2));
  };
  double closest = 1e9, width = 0, height = 0;
  for (std::size_t at = 0; (at = boxes.find('<', at)) != std::string::npos; ++at) {
    if (boxes.compare(at, 6, "<page ") == 0) {
      width = number(at, "width");
      height = number(at, "height");
    } else if (boxes.compare(at, 6, "<word ") == 0) {
      closest = std::min({closest, number(at, "xMin"), number(at, "yMin"), width - number(at, "xMax"),
                          height - number(at, "yMax")});
    }
  }
  return closest * 25.4 / 72;
}

// A text of at most `limit` characters (not bytes) made of the parts in turn.
std::string up_to(std::initializer_list<std::string_view> parts, std::size_t limit, std::string_view sep) {
  auto chars = [](const std::string& s) {
    return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  std::string out;
  for (std::size_t i = 0;; ++i) {
    std::string next = out + (out.empty() ? "" : std::string(sep)) + std::string(parts.begin()[i % parts.size()]);
    if (chars(next) > limit) return out;
    out = std::move(next);
  }
}

}  // namespace

// The longest data the forms accept (every student field at its form limit; the school's fields
// have none, so long real names and addresses): every template keeps its last clauses and its
// signatures, prints every long value whole, and keeps every word off the page's edges, also on
// a page the text flowed onto. TARVELIN_KEEP_RENDERS keeps the PDFs to look at.
TEST(TemplatesRender, LongestDataLosesNoText) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
  }
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  nlohmann::json request = nlohmann::json::parse(*sample_text)["request"];
  const std::string last_name = up_to({"Popescu", "Dumitrescu", "Vasilescu", "Constantinescu", "Brâncoveanu"}, 100, "-");
  const std::string first_name = up_to({"Maria", "Magdalena", "Alexandra", "Ecaterina", "Ștefania", "Ioana"}, 100, "-");
  const std::string street = up_to({"Strada Observatorului", "bloc 12A", "scara 3", "etaj 4", "apartament 117",
                                    "intrarea din spate", "lângă Parcul Central"}, 500, ", ");
  const std::string city = up_to({"Sânnicolau", "Mare", "de", "Sus", "Comuna", "Valea", "Lungă"}, 100, " ");
  const std::string previous_name = up_to({"Ionescu", "Brătianu", "Constantinescu", "Vasilescu"}, 200, "-");
  const std::string issuer = up_to({"SPCLEP Cluj-Napoca,", "Serviciul", "Public", "Comunitar", "Local", "de", "Evidență",
                                    "a", "Persoanelor"}, 100, " ");
  const std::string registry = up_to({"CJ", "2026", "004815", "REG", "NATIONAL", "CURSANTI"}, 100, "-");
  const std::string medical = up_to({"Policlinica Sanovil Cluj-Napoca,", "Cabinetul", "de", "medicină", "a", "muncii",
                                     "nr. 4"}, 200, " ");
  const std::string school_name =
      "Școala de Pregătire a Conducătorilor Auto Transilvania Nord-Vest Drumul Drept și Sigur pentru Toți S.R.L.";
  const std::string school_address =
      "Bulevardul 21 Decembrie 1989 nr. 128-130, bloc C2, scara B, parter, ap. 3, cartier Mărăști, lângă Sala "
      "Sporturilor Horia Demian";
  const std::string director = "Constantinescu-Brâncoveanu Alexandru-Mihai-Ștefan";
  auto& student = request["student"];
  student["last_name"] = last_name;
  student["first_name"] = first_name;
  student["previous_name"] = previous_name;
  student["father_name"] = up_to({"Vasile", "Constantin", "Gheorghe", "Alexandru"}, 100, "-");
  student["mother_name"] = up_to({"Mariana", "Ecaterina", "Elisabeta", "Magdalena"}, 100, "-");
  student["birth_place"] = up_to({"Drobeta-Turnu", "Severin", "Municipiul", "Județul", "Mehedinți"}, 100, " ");
  student["address"] = street;
  student["address_number"] = "128-130 bis, bl. C2A";
  student["city"] = city;
  student["county"] = "Bistrița-Năsăud";
  student["id_issued_by"] = issuer;
  student["arr_registry"] = registry;
  student["medical_facility"] = medical;
  auto& school = request["school"];
  school["name"] = school_name;
  school["address"] = school_address;
  school["city"] = "Drobeta-Turnu Severin";
  school["county"] = "Bistrița-Năsăud";
  school["director_name"] = director;
  school["manager_name"] = "Dumitrescu-Vasilescu Ioana-Maria-Magdalena";
  school["secretary_name"] = "Popovici-Bărbulescu Elena-Cristina";
  request["instructor"]["name"] = "Crișan-Munteanu Ovidiu-Constantin";
  request["professor"]["name"] = "Bălan-Georgescu Dorina-Elisabeta";

  const fs::path root = fs::temp_directory_path() / ("templates_long_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto app = app::App::for_tests(root / "data", root / "Downloads");
  with_sample_images(root / "data", request);
  documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });

  // Per template: its last clause or heading, its signature block, and long values it prints.
  const std::pair<std::string_view, std::vector<std::string>> expected[] = {
      {"acord-prelucrare-date.html", {"Legii nr. 677/2001", "Semnătura", issuer}},
      {"caiet-cursant.html", {"Numele și prenumele cursantului", "MANAGER,", "Total ore", school_address, street, registry}},
      {"cerere-inscriere.html", {"NU SE APROBĂ", "ADMINISTRATOR,", school_name}},
      {"cerere-sef-serviciu.html", {"art. 326", "SEMNĂTURA", street, city, issuer}},
      {"contract-ore-suplimentare.html",
       {"4.2.", "5.1.", "BENEFICIAR", "Am primit un exemplar,", director, street, city, registry, school_address}},
      {"contract-scolarizare.html",
       {"1.2.", "e) la cererea CURSANTULUI", "4.2.", "g) să suporte", "5.4.", "c) prin denunțare", "7.1.", "8.3.",
        "BENEFICIAR", "Am primit un exemplar,", director, street, city, registry, school_address}},
      {"fisa-penalizare-examen.html", {"MENȚIUNI:", "CALIFICATIV", school_name}},
      {"fise-scolarizare.html",
       {"absolvire ale școlii", "SECRETAR", "Unitatea sanitară", street, previous_name, medical, issuer}},
      {"formular-cazier.html", {"[X]", "Legii nr. 190/2018", "confidențiale", street, city}},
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
    EXPECT_NE(text.find(first_name), std::string::npos) << text;
    EXPECT_EQ(text.find("Str. Str."), std::string::npos);
    for (const auto& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    EXPECT_GE(closest_word_to_edge(*pdf), 5.0) << "a line runs into the page's edge";
  }
  documents::set_template_source({});
  if (!std::getenv("TARVELIN_KEEP_RENDERS")) fs::remove_all(root);
}
