// Every built-in template, filled with the full sample data set and the sample images, goes
// through generate_document_pdf and the real converter: the page count and orientation each
// template is drawn for, no placeholder left, the Romanian text intact. Skipped where
// wkhtmltopdf or poppler's tools are missing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app.hpp"
#include "bridge/args.hpp"
#include "common/text.hpp"
#include "documents/builtin_templates.hpp"
#include "documents/commands.hpp"
#include "documents/request_decoding.hpp"
#include "pdf/documents.hpp"
#include "pdf/wording.hpp"
#include "interface_data_map.hpp"
#include "pdf_fixtures.hpp"
#include "platform/platform.hpp"
#include "prerequisites.hpp"
#include "window_folders.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

const fs::path kTemplates = fs::path(TARVELIN_SOURCE_DIR) / "templates";

using platform::read_file;

std::string run(const std::vector<std::string>& argv) {
  auto r = platform::run_process(argv);
  return r && r->exit_code == 0 ? r->stdout_text : std::string();
}

// The sample images put into the image cache of the request's school, the only folder the host
// takes images from, and named in the request as the interface names them.
void with_sample_images(const fs::path& data, nlohmann::json& request,
                        const fs::path& images_dir = kTemplates / "samples" / "images") {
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
    fs::copy_file(images_dir / file, cache / file, fs::copy_options::overwrite_existing);
    request["school"][field] = (cache / file).string();
  }
}

// A window of the test's own under <temporary folder>/<prefix><process id>, emptied first, whose
// documents are filled from the repository's templates/ folder. When it ends the built-in
// templates are back and the folder is removed, unless `keep` (TARVELIN_KEEP_RENDERS keeps the
// PDFs to look at).
struct RenderWindow {
  explicit RenderWindow(const std::string& prefix, bool keep = std::getenv("TARVELIN_KEEP_RENDERS") != nullptr)
      : root(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))), keep(keep) {
    fs::remove_all(root);
    app = test_support::app_in(root);
    documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });
  }
  ~RenderWindow() {
    documents::set_template_source({});
    if (!keep) fs::remove_all(root);
  }
  RenderWindow(const RenderWindow&) = delete;
  RenderWindow& operator=(const RenderWindow&) = delete;

  const fs::path root;
  const bool keep;
  std::unique_ptr<app::App> app;
};

// The template made by generate_document_pdf from a request as the interface sends it: with the
// interface's data map of its records (made here when the request has none yet).
[[nodiscard]] std::expected<std::string, std::string> render_template(const app::App& app, nlohmann::json request,
                                                                      std::string_view name,
                                                                      std::string_view suffix = "") {
  if (!request.contains("dataMap")) {
    auto with_map = test_support::with_interface_map(request, fs::temp_directory_path() / ("interface_map_" + std::to_string(::getpid())));
    if (!with_map) return std::unexpected(with_map.error());
    request = std::move(*with_map);
  }
  request["templatePath"] = "/templates/" + std::string(name);
  request["outputPath"] = std::string(name.substr(0, name.size() - 5)) + std::string(suffix) + ".pdf";
  bridge::Payload payload{nlohmann::json{{"request", request}}};
  auto decoded = bridge::read_record<documents::GenerateDocumentRequest>(payload, "generate_document_pdf", "request");
  if (!decoded) return std::unexpected(decoded.error());
  return documents::generate_document_pdf(app, *decoded, documents::system_effects());
}

// What a PDF prints where, in millimetres from each page's edges: the words of every page (from
// pdftotext's boxes) and the box of every image as the page's drawing commands place it (from
// pdftohtml's reading of them, which keeps the whole box even where it runs off the page).
struct Box {
  double left, top, right, bottom;  // distances to the left, top, right and bottom edges
};
struct PageLayout {
  int words = 0;
  std::vector<Box> word_boxes;
  std::vector<std::string> word_texts;  // beside word_boxes
  std::vector<Box> images;
};

double attribute(const std::string& text, std::size_t from, std::string_view key) {
  const auto at = text.find(" " + std::string(key) + "=\"", from);
  return std::stod(text.substr(at + key.size() + 3));
}

std::vector<PageLayout> layout_of(const fs::path& pdf) {
  constexpr double mm = 25.4 / 72;
  std::vector<PageLayout> pages;
  const std::string boxes = run({"pdftotext", "-bbox", pdf.string(), "-"});
  double width = 0, height = 0;
  for (std::size_t at = 0; (at = boxes.find('<', at)) != std::string::npos; ++at) {
    if (boxes.compare(at, 6, "<page ") == 0) {
      pages.emplace_back();
      width = attribute(boxes, at, "width");
      height = attribute(boxes, at, "height");
    } else if (boxes.compare(at, 6, "<word ") == 0 && !pages.empty()) {
      pages.back().words++;
      const auto text_at = boxes.find('>', at) + 1;
      pages.back().word_texts.push_back(boxes.substr(text_at, boxes.find('<', text_at) - text_at));
      pages.back().word_boxes.push_back({attribute(boxes, at, "xMin") * mm, attribute(boxes, at, "yMin") * mm,
                                         (width - attribute(boxes, at, "xMax")) * mm,
                                         (height - attribute(boxes, at, "yMax")) * mm});
    }
  }
  // pdftohtml at zoom 1 gives points; it also writes the images out, beside its XML.
  const fs::path prefix = pdf.parent_path() / (pdf.stem().string() + "-layout");
  run({"pdftohtml", "-xml", "-zoom", "1", "-q", "-nodrm", pdf.string(), prefix.string()});
  auto xml = read_file(prefix.string() + ".xml");
  if (!xml) return pages;
  std::size_t page = 0;
  for (std::size_t at = 0; (at = xml->find('<', at)) != std::string::npos; ++at) {
    if (xml->compare(at, 6, "<page ") == 0) {
      page = static_cast<std::size_t>(attribute(*xml, at, "number"));
      width = attribute(*xml, at, "width");
      height = attribute(*xml, at, "height");
    } else if (xml->compare(at, 7, "<image ") == 0 && page >= 1 && page <= pages.size()) {
      const double top = attribute(*xml, at, "top"), left = attribute(*xml, at, "left");
      const double w = attribute(*xml, at, "width"), h = attribute(*xml, at, "height");
      pages[page - 1].images.push_back({left * mm, top * mm, (width - left - w) * mm, (height - top - h) * mm});
    }
  }
  return pages;
}

double closest(const Box& b) { return std::min({b.left, b.top, b.right, b.bottom}); }

// The margins each template's page keeps (the smallest of its page box's paddings), in mm.
double page_margin_mm(std::string_view name) {
  static const std::pair<std::string_view, double> margins[] = {
      {"acord-prelucrare-date.html", 10},  {"caiet-cursant.html", 7},        {"cerere-inscriere.html", 15},
      {"cerere-sef-serviciu.html", 18},    {"chitanta-plata.html", 15},      {"contract-ore-suplimentare.html", 10},
      {"contract-scolarizare.html", 14},   {"fisa-penalizare-examen.html", 6}, {"fise-scolarizare.html", 10},
      {"formular-cazier.html", 14},
  };
  for (const auto& [file, mm] : margins) {
    if (file == name) return mm;
  }
  ADD_FAILURE() << "no margin known for " << name;
  return 0;
}

// Every page prints some text; no word comes nearer than 5 mm to a page's edge, and every image
// (logo, signatures, stamp) lies whole inside the template's page margins, so nothing is cut
// and no sheet comes out empty.
constexpr double kMarginMm = 5.0;
void expect_clean_pages(const fs::path& pdf, std::string_view name, std::size_t images_expected) {
  const double image_margin = page_margin_mm(name) - 0.5;  // half a millimetre for rounding
  const auto pages = layout_of(pdf);
  ASSERT_FALSE(pages.empty()) << pdf;
  std::size_t images = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE("page " + std::to_string(i + 1));
    EXPECT_GT(pages[i].words, 0) << "a page without text";
    for (const auto& w : pages[i].word_boxes) EXPECT_GE(closest(w), kMarginMm) << "a line runs into the page's edge";
    for (const auto& b : pages[i].images) {
      EXPECT_GE(closest(b), image_margin) << "an image reaches past the margin: left " << b.left << " top " << b.top
                                       << " right " << b.right << " bottom " << b.bottom << " mm";
    }
    images += pages[i].images.size();
  }
  EXPECT_EQ(images, images_expected) << "images drawn";
}

// The images a template carries, counted in its placeholders.
std::size_t image_placeholders(std::string_view name) {
  auto text = read_file(kTemplates / std::string(name));
  std::size_t n = 0;
  for (std::string_view key : {"{{school.logo_img}}", "{{school.director_signature_img}}", "{{school.manager_signature_img}}",
                               "{{school.secretary_signature_img}}", "{{school.stamp_img}}"}) {
    for (std::size_t at = 0; text && (at = text->find(key, at)) != std::string::npos; at += key.size()) ++n;
  }
  return n;
}

// The receipt, which only the interface fills: its placeholders replaced by the sample's
// values, escaped as the interface escapes them, then converted as the interface has the host do.
fs::path render_receipt(const app::App& app, const nlohmann::json& values,
                        std::string_view output = "chitanta-plata.pdf") {
  auto html = read_file(kTemplates / "chitanta-plata.html");
  if (!html) return {};
  for (const auto& [key, value] : values.items()) {
    const std::string needle = "{{" + key + "}}";
    const std::string text = common::html_escape(value.get<std::string>());
    for (std::size_t at = 0; (at = html->find(needle, at)) != std::string::npos; at += text.size()) {
      html->replace(at, needle.size(), text);
    }
  }
  documents::Effects effects = documents::system_effects();
  effects.open = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
  auto pdf = documents::generate_pdf_from_html(app, *html, "chitanta-plata.html", std::string(output), effects);
  return pdf ? fs::path(*pdf) : fs::path();
}

}  // namespace

TEST(TemplatesRender, EveryBuiltinTemplatePrintsAsDrawn) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdfinfo") ||
      !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  if (!test_support::interface_maps_available()) TARVELIN_SKIP_WITHOUT("node and the interface's npm packages (ui/node_modules)");
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  const auto sample = nlohmann::json::parse(*sample_text);

  RenderWindow window("templates_render_");

  const std::pair<std::string_view, int> expected[] = {
      {"acord-prelucrare-date.html", 1}, {"caiet-cursant.html", 3},         {"cerere-inscriere.html", 1},
      {"cerere-sef-serviciu.html", 1},   {"contract-ore-suplimentare.html", 1}, {"contract-scolarizare.html", 3},
      {"fisa-penalizare-examen.html", 1}, {"fise-scolarizare.html", 2},      {"formular-cazier.html", 1},
  };
  ASSERT_EQ(std::size(expected), documents::kBuiltinTemplates.size());

  auto with_map = test_support::with_interface_map(sample["request"], window.root / "interface");
  ASSERT_TRUE(with_map) << with_map.error();
  for (const auto& [name, pages] : expected) {
    SCOPED_TRACE(std::string(name));
    nlohmann::json request = *with_map;
    with_sample_images(window.root / "data", request);
    auto pdf = render_template(*window.app, request, name);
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
    expect_clean_pages(*pdf, name, image_placeholders(name));
  }
  {
    SCOPED_TRACE("chitanta-plata.html");
    const fs::path receipt = render_receipt(*window.app, sample["values"]);
    ASSERT_FALSE(receipt.empty());
    EXPECT_NE(run({"pdfinfo", receipt.string()}).find("Pages:           1\n"), std::string::npos);
    expect_clean_pages(receipt, "chitanta-plata.html", 0);
  }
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

// The longest data the forms accept (every student field at its form limit, the school's texts
// at the profile's limits): every template keeps its last clauses and its
// signatures, prints every long value whole, and keeps every word off the page's edges, also on
// a page the text flowed onto. TARVELIN_KEEP_RENDERS keeps the PDFs to look at.
TEST(TemplatesRender, LongestDataLosesNoText) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  if (!test_support::interface_maps_available()) TARVELIN_SKIP_WITHOUT("node and the interface's npm packages (ui/node_modules)");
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
  // The school's texts at the profile's limits (the back end refuses longer ones).
  const std::string school_name = up_to({"Școala", "de", "Pregătire", "a", "Conducătorilor", "Auto", "Transilvania",
                                         "Nord-Vest", "Drumul", "Drept", "și", "Sigur", "pentru", "Toți", "S.R.L."},
                                        120, " ");
  const std::string school_address = up_to({"Bulevardul 21 Decembrie 1989 nr. 128-130", "bloc C2", "scara B", "parter",
                                            "ap. 3", "cartier Mărăști", "lângă Sala Sporturilor Horia Demian"},
                                           200, ", ");
  const std::string director = up_to({"Constantinescu-Brâncoveanu", "Alexandru-Mihai-Ștefan", "Vasilescu"}, 80, " ");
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
  school["city"] = up_to({"Drobeta-Turnu", "Severin", "Municipiul", "Județul", "Mehedinți"}, 60, " ");
  school["county"] = "Bistrița-Năsăud";
  school["director_name"] = director;
  school["manager_name"] = up_to({"Dumitrescu-Vasilescu", "Ioana-Maria-Magdalena", "Popescu-Brătianu"}, 80, " ");
  school["secretary_name"] = up_to({"Popovici-Bărbulescu", "Elena-Cristina", "Georgescu-Munteanu"}, 80, " ");
  school["authorization_number"] = up_to({"CJ 1234567/ARR/01.01.2024", "prelungită", "prin", "decizia", "nr. 4815"}, 60, " ");
  school["reg_com"] = up_to({"J37/1234/2024 —", "Oficiul", "Registrului", "Comerțului", "de", "pe", "lângă", "Tribunalul",
                             "Vaslui", "EUID", "ROONRC.J37/1234/2024"}, 100, " ");
  school["email"] = up_to({"secretariat.scoala.de.soferi", "transilvania.nord-vest", "drumul-drept@exemplu-de-domeniu.ro"}, 100, ".");
  request["instructor"]["name"] = "Crișan-Munteanu Ovidiu-Constantin";
  request["professor"]["name"] = "Bălan-Georgescu Dorina-Elisabeta";

  RenderWindow window("templates_long_");
  with_sample_images(window.root / "data", request);
  {
    auto maps = test_support::interface_data_maps({request}, window.root / "interface");
    ASSERT_TRUE(maps) << maps.error();
    request["dataMap"] = maps->front();
  }

  // Per template: its last clause or heading, its signature block, and long values it prints.
  const std::pair<std::string_view, std::vector<std::string>> expected[] = {
      {"acord-prelucrare-date.html", {"Regulamentului (UE) 2016/679", "Legii nr. 190/2018", "Directivei 2002/58/CE", "Semnătura", issuer}},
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
    auto pdf = render_template(*window.app, request, name);
    ASSERT_TRUE(pdf) << pdf.error();
    const std::string text = flat_text(*pdf);
    EXPECT_EQ(text.find("{{"), std::string::npos);
    EXPECT_NE(text.find(last_name), std::string::npos) << text;
    EXPECT_NE(text.find(first_name), std::string::npos) << text;
    EXPECT_EQ(text.find("Str. Str."), std::string::npos);
    for (const auto& t : texts) EXPECT_NE(text.find(t), std::string::npos) << t << "\n" << text;
    expect_clean_pages(*pdf, name, image_placeholders(name));
  }
  {
    SCOPED_TRACE("chitanta-plata.html");
    nlohmann::json values = nlohmann::json::parse(*sample_text)["values"];
    values["school.name"] = school["name"];
    values["school.address"] = school["address"];
    values["school.city"] = school["city"];
    values["school.address_full"] = pdf::address_line(school["address"].get<std::string>(),
                                                                   school["city"].get<std::string>(),
                                                                   school["county"].get<std::string>());
    values["school.reg_com"] = school["reg_com"];
    values["student.full_name"] = last_name + " " + first_name;
    values["payment.notes"] = up_to({"Achitat", "rata", "a doua", "pentru", "cursul", "de", "conducere", "categoria B"}, 500, " ");
    const fs::path receipt = render_receipt(*window.app, values);
    ASSERT_FALSE(receipt.empty());
    const std::string text = flat_text(receipt.string());
    for (const auto& t : {school_name, school_address, std::string("Am plătit,")}) EXPECT_NE(text.find(t), std::string::npos) << t;
    expect_clean_pages(receipt, "chitanta-plata.html", 0);
  }
}

// The prefect's institution heads the schooling sheet and the criminal-record form as its forms
// name it: the capital's is the municipality's, and an unknown county leaves no "Județul" behind.
TEST(TemplatesRender, PrefectureHeadingOfTheCapitalAndOfNoCounty) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  if (!test_support::interface_maps_available()) TARVELIN_SKIP_WITHOUT("node and the interface's npm packages (ui/node_modules)");
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  RenderWindow window("templates_county_", false);
  // The heading is styled in capitals.
  const std::pair<const char*, const char*> cases[] = {
      {"București", "INSTITUȚIA PREFECTULUI MUNICIPIULUI BUCUREȘTI Serviciul"},
      {"", "INSTITUȚIA PREFECTULUI Serviciul"},
      {"Cluj", "INSTITUȚIA PREFECTULUI – JUDEȚUL CLUJ Serviciul"},
  };
  std::vector<nlohmann::json> requests;
  for (const auto& [county, heading] : cases) {
    requests.push_back(nlohmann::json::parse(*sample_text)["request"]);
    requests.back()["school"]["county"] = county;
  }
  auto maps = test_support::interface_data_maps(requests, window.root / "interface");
  ASSERT_TRUE(maps) << maps.error();
  for (const char* name : {"fise-scolarizare.html", "formular-cazier.html"}) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& [county, heading] = cases[i];
      SCOPED_TRACE(std::string(name) + " / " + county);
      nlohmann::json request = requests[i];
      request["dataMap"] = (*maps)[i];
      auto pdf = render_template(*window.app, request, name);
      ASSERT_TRUE(pdf) << pdf.error();
      const std::string text = flat_text(*pdf);
      EXPECT_NE(text.find(heading), std::string::npos) << text.substr(0, 400);
      if (*county == '\0' || std::string_view(county) == "București") {
        EXPECT_EQ(text.find("JUDEȚUL"), std::string::npos) << text.substr(0, 400);
      }
    }
  }
}

namespace {

// One page of a PDF drawn in grey at 50 dpi (pdftoppm's PGM output).
struct Raster {
  int width = 0, height = 0;
  std::string pixels;  // width × height bytes, 255 is white
};

std::vector<Raster> rasters_of(const fs::path& pdf) {
  const fs::path dir = pdf.parent_path() / (pdf.stem().string() + "-raster");
  fs::remove_all(dir);
  fs::create_directories(dir);
  run({"pdftoppm", "-gray", "-r", "50", pdf.string(), (dir / "p").string()});
  std::vector<std::pair<int, fs::path>> files;  // "p-1.pgm", or "p-01.pgm" from ten pages on
  for (const auto& entry : fs::directory_iterator(dir)) {
    files.emplace_back(std::stoi(entry.path().stem().string().substr(2)), entry.path());
  }
  std::sort(files.begin(), files.end());
  std::vector<Raster> out;
  for (const auto& [number, file] : files) {
    auto data = read_file(file);
    if (!data) continue;
    std::istringstream in(*data);
    std::string magic;
    int maxval = 0;
    Raster r;
    in >> magic >> r.width >> r.height >> maxval;
    in.get();
    r.pixels = data->substr(static_cast<std::size_t>(in.tellg()));
    if (magic == "P5" && r.pixels.size() >= static_cast<std::size_t>(r.width) * r.height) out.push_back(std::move(r));
  }
  fs::remove_all(dir);
  return out;
}

// Where ink lies in the band along a page's edges that is `mm` wide: the first dark pixel found
// (as "left 12 mm, top 3 mm"), or nothing when the band is blank.
std::optional<std::string> ink_near_edge(const Raster& r, double mm) {
  const int band = static_cast<int>(mm / 25.4 * 50);  // whole pixels inside the band
  for (int y = 0; y < r.height; ++y) {
    for (int x = 0; x < r.width; ++x) {
      if (x >= band && x < r.width - band && y >= band && y < r.height - band) continue;
      if (static_cast<unsigned char>(r.pixels[static_cast<std::size_t>(y) * r.width + x]) < 220) {
        return "ink at " + std::to_string(x * 25.4 / 50).substr(0, 5) + " mm from the left, " +
               std::to_string(y * 25.4 / 50).substr(0, 5) + " mm from the top";
      }
    }
  }
  return std::nullopt;
}

// What is wrong with the sheets of one rendered document, each as a sentence: a sheet without
// text, a word or any ink within 5 mm of a sheet's edge, a picture over a word, and the
// signature block (the last occurrence of its heading word) as the first thing on its sheet.
std::vector<std::string> sheet_problems(const fs::path& pdf, bool landscape, std::string_view signature_head) {
  std::vector<std::string> problems;
  const auto pages = layout_of(pdf);
  const auto rasters = rasters_of(pdf);
  if (pages.empty()) return {"no page"};
  if (rasters.size() != pages.size()) problems.push_back("the pages could not be drawn");
  const double page_width = landscape ? 297 : 210, page_height = landscape ? 210 : 297;
  std::optional<std::pair<std::size_t, std::size_t>> head;  // page, word
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string sheet = "sheet " + std::to_string(p + 1) + ": ";
    const auto& page = pages[p];
    if (page.words == 0) problems.push_back(sheet + "no text");
    for (std::size_t w = 0; w < page.word_boxes.size(); ++w) {
      const Box& b = page.word_boxes[w];
      if (closest(b) < kMarginMm) {
        problems.push_back(sheet + "\"" + page.word_texts[w] + "\" " + std::to_string(closest(b)).substr(0, 4) +
                           " mm from the edge");
      }
      if (page.word_texts[w] == signature_head) head = {{p, w}};
    }
    if (p < rasters.size()) {
      if (auto ink = ink_near_edge(rasters[p], kMarginMm)) problems.push_back(sheet + *ink);
    }
    for (const Box& image : page.images) {
      for (std::size_t w = 0; w < page.word_boxes.size(); ++w) {
        const Box& b = page.word_boxes[w];
        const double across = page_width - std::max(image.right, b.right) - std::max(image.left, b.left);
        const double down = page_height - std::max(image.bottom, b.bottom) - std::max(image.top, b.top);
        if (across > 0.5 && down > 0.5) problems.push_back(sheet + "a picture covers \"" + page.word_texts[w] + "\"");
      }
    }
  }
  if (!signature_head.empty()) {
    if (!head) {
      problems.push_back("no \"" + std::string(signature_head) + "\"");
    } else {
      const auto& page = pages[head->first];
      const double top = page.word_boxes[head->second].top;
      const bool text_above = std::ranges::any_of(page.word_boxes, [&](const Box& b) {
        return page_height - b.bottom < top;
      });
      if (!text_above) {
        problems.push_back("the signatures (\"" + std::string(signature_head) + "\") stand alone on sheet " +
                           std::to_string(head->first + 1));
      }
    }
  }
  return problems;
}

// A student's full name ("last first") of about `length` characters, from two names on.
std::pair<std::string, std::string> name_of_length(std::size_t length) {
  if (length <= 7) return {"Pop", "Ion"};
  const std::size_t last = std::min<std::size_t>(100, length / 2);
  return {up_to({"Popescu", "Dumitrescu", "Vasilescu", "Constantinescu", "Brâncoveanu"}, last, "-"),
          up_to({"Maria", "Magdalena", "Alexandra", "Ecaterina", "Ștefania", "Ioana"},
                std::min<std::size_t>(100, length - last - 1), "-")};
}

// Every other student field at its form's limit.
void student_at_limits(nlohmann::json& student) {
  student["previous_name"] = up_to({"Ionescu", "Brătianu", "Constantinescu", "Vasilescu"}, 200, "-");
  student["father_name"] = up_to({"Vasile", "Constantin", "Gheorghe", "Alexandru"}, 100, "-");
  student["mother_name"] = up_to({"Mariana", "Ecaterina", "Elisabeta", "Magdalena"}, 100, "-");
  student["birth_place"] = up_to({"Drobeta-Turnu", "Severin", "Municipiul", "Județul", "Mehedinți"}, 100, " ");
  student["address"] = up_to({"Strada Observatorului", "bloc 12A", "scara 3", "etaj 4", "apartament 117",
                              "intrarea din spate", "lângă Parcul Central"}, 500, ", ");
  student["address_number"] = "128-130 bis, bl. C2A";
  student["city"] = up_to({"Sânnicolau", "Mare", "de", "Sus", "Comuna", "Valea", "Lungă"}, 100, " ");
  student["county"] = "Bistrița-Năsăud";
  student["id_issued_by"] = up_to({"SPCLEP Cluj-Napoca,", "Serviciul", "Public", "Comunitar", "Local", "de", "Evidență",
                                   "a", "Persoanelor"}, 100, " ");
  student["arr_registry"] = up_to({"CJ", "2026", "004815", "REG", "NATIONAL", "CURSANTI"}, 100, "-");
  student["medical_facility"] = up_to({"Policlinica Sanovil Cluj-Napoca,", "Cabinetul", "de", "medicină", "a", "muncii",
                                       "nr. 4"}, 200, " ");
}

// The school's texts at the profile's limits, and the staff's names long.
void school_at_limits(nlohmann::json& request) {
  auto& school = request["school"];
  school["name"] = up_to({"Școala", "de", "Pregătire", "a", "Conducătorilor", "Auto", "Transilvania", "Nord-Vest",
                          "Drumul", "Drept", "și", "Sigur", "pentru", "Toți", "S.R.L."}, 120, " ");
  school["address"] = up_to({"Bulevardul 21 Decembrie 1989 nr. 128-130", "bloc C2", "scara B", "parter", "ap. 3",
                             "cartier Mărăști", "lângă Sala Sporturilor Horia Demian"}, 200, ", ");
  school["city"] = up_to({"Drobeta-Turnu", "Severin", "Municipiul", "Județul", "Mehedinți"}, 60, " ");
  school["county"] = "Bistrița-Năsăud";
  school["director_name"] = up_to({"Constantinescu-Brâncoveanu", "Alexandru-Mihai-Ștefan", "Vasilescu"}, 80, " ");
  school["manager_name"] = up_to({"Dumitrescu-Vasilescu", "Ioana-Maria-Magdalena", "Popescu-Brătianu"}, 80, " ");
  school["secretary_name"] = up_to({"Popovici-Bărbulescu", "Elena-Cristina", "Georgescu-Munteanu"}, 80, " ");
  school["authorization_number"] = up_to({"CJ 1234567/ARR/01.01.2024", "prelungită", "prin", "decizia", "nr. 4815"}, 60, " ");
  school["reg_com"] = up_to({"J37/1234/2024 —", "Oficiul", "Registrului", "Comerțului", "de", "pe", "lângă", "Tribunalul",
                             "Vaslui", "EUID", "ROONRC.J37/1234/2024"}, 100, " ");
  school["email"] = up_to({"secretariat.scoala.de.soferi", "transilvania.nord-vest", "drumul-drept@exemplu-de-domeniu.ro"},
                          100, ".");
  request["instructor"]["name"] = "Crișan-Munteanu Ovidiu-Constantin";
  request["professor"]["name"] = "Bălan-Georgescu Dorina-Elisabeta";
}

// A small school in the capital that filled in only what the profile requires.
void sparse_bucharest_school(nlohmann::json& request) {
  auto& school = request["school"];
  school["name"] = "Auto Rapid";
  school["address"] = "Str. Mică 2";
  school["city"] = "București";
  school["county"] = "București";
  for (const char* field : {"director_name", "manager_name", "secretary_name", "authorization_number", "reg_com", "cui"}) {
    school[field] = "";
  }
}

// The word that heads each template's closing signatures.
std::string_view signature_head(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> heads[] = {
      {"acord-prelucrare-date.html", "Semnătura:"}, {"caiet-cursant.html", "MANAGER,"},
      {"cerere-inscriere.html", "APROBĂ"},          {"cerere-sef-serviciu.html", "SEMNĂTURA"},
      {"chitanta-plata.html", "plătit,"},           {"contract-ore-suplimentare.html", "BENEFICIAR"},
      {"contract-scolarizare.html", "BENEFICIAR"},  {"fisa-penalizare-examen.html", "Martor:"},
      {"fise-scolarizare.html", "SECRETAR"},        {"formular-cazier.html", "Semnătura"},
  };
  for (const auto& [file, head] : heads) {
    if (file == name) return head;
  }
  return {};
}

}  // namespace

namespace {

// The words joined by single blanks.
std::string squeezed(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The headings of a template and its lead-ins (a paragraph ending in ":" before a list): texts
// that must never be the last thing on a sheet. Those with a placeholder are left out.
std::vector<std::string> keep_with_next(std::string_view name) {
  std::vector<std::string> out;
  auto text = read_file(kTemplates / std::string(name));
  if (!text) return out;
  auto plain = [](std::string_view html) {
    std::string t;
    bool in_tag = false;
    for (char c : html) {
      if (c == '<') in_tag = true;
      else if (c == '>') { in_tag = false; t += ' '; }
      else if (!in_tag) t += c;
    }
    for (std::size_t at; (at = t.find("&nbsp;")) != std::string::npos;) t.replace(at, 6, " ");
    return squeezed(t);
  };
  for (const char* tag : {"h2", "h3", "p"}) {
    const std::string open = "<" + std::string(tag), close = "</" + std::string(tag) + ">";
    for (std::size_t at = 0; (at = text->find(open, at)) != std::string::npos; at += open.size()) {
      const char after = (*text)[at + open.size()];
      if (after != '>' && after != ' ') continue;
      const auto start = text->find('>', at) + 1, end = text->find(close, start);
      if (end == std::string::npos) continue;
      const std::string content = plain(std::string_view(*text).substr(start, end - start));
      if (content.empty() || content.find("{{") != std::string::npos) continue;
      const bool lead_in = std::string_view(tag) == "p" && content.back() == ':' &&
                           text->compare(text->find_first_not_of(" \n", end + close.size()), 3, "<ol") == 0;
      if (std::string_view(tag) != "p" || lead_in) out.push_back(content);
    }
  }
  return out;
}

// The pages of a PDF as pdftotext reads them.
std::vector<std::string> page_texts(const fs::path& pdf) {
  std::vector<std::string> pages;
  std::string all = run({"pdftotext", "-raw", pdf.string(), "-"});
  std::size_t from = 0;
  for (std::size_t at; (at = all.find('\f', from)) != std::string::npos; from = at + 1) pages.push_back(all.substr(from, at - from));
  return pages;
}

// A sheet that ends with a heading or a lead-in, whose text begins on the next one.
std::vector<std::string> headings_left_behind(const fs::path& pdf, const std::vector<std::string>& headings) {
  std::vector<std::string> problems;
  const auto pages = page_texts(pdf);
  for (std::size_t p = 0; p + 1 < pages.size(); ++p) {
    const std::string text = squeezed(pages[p]);
    for (const auto& heading : headings) {
      if (text.ends_with(heading)) {
        problems.push_back("sheet " + std::to_string(p + 1) + " ends with \"" + heading + "\"");
      }
    }
  }
  return problems;
}

// Whether a horizontal rule at least `width_mm` long is drawn below the lowest word of a page
// (the bottom border of a table or a frame that closes the page's text).
bool rule_below_text(const Raster& r, const PageLayout& page, double page_height_mm, double width_mm) {
  double lowest = 0;
  for (const Box& b : page.word_boxes) lowest = std::max(lowest, page_height_mm - b.bottom);
  const int run_needed = static_cast<int>(width_mm / 25.4 * 50);
  for (int y = static_cast<int>(lowest / 25.4 * 50) + 1; y < r.height; ++y) {
    int run = 0;
    for (int x = 0; x < r.width; ++x) {
      run = static_cast<unsigned char>(r.pixels[static_cast<std::size_t>(y) * r.width + x]) < 160 ? run + 1 : 0;
      if (run >= run_needed) return true;
    }
  }
  return false;
}

// The height in mm of the table row under the head cell `head` (the first word with that text):
// the distance between the two rules met going down through the middle of that word, the head
// row's lower border and the row's own. Nothing when there are no such two rules.
std::optional<double> row_height_under(const Raster& r, const PageLayout& page, std::string_view head) {
  for (std::size_t w = 0; w < page.word_boxes.size(); ++w) {
    if (page.word_texts[w] != head) continue;
    const Box& b = page.word_boxes[w];
    const int x = static_cast<int>((b.left + (210 - b.left - b.right) / 2) / 25.4 * 50);
    auto dark = [&](int y) { return static_cast<unsigned char>(r.pixels[static_cast<std::size_t>(y) * r.width + x]) < 160; };
    int y = static_cast<int>((297 - b.bottom) / 25.4 * 50) + 1;
    while (y < r.height && !dark(y)) ++y;  // the head row's lower border
    const int first = y;
    while (y < r.height && dark(y)) ++y;
    while (y < r.height && !dark(y)) ++y;  // the row's own lower border
    if (y >= r.height) return std::nullopt;
    return (y - first) * 25.4 / 50;
  }
  return std::nullopt;
}

}  // namespace

// Every template over a sweep of data lengths, with the pictures at the sizes the settings page
// stores (and without them): a sparse school in the capital and a school at its profile's
// limits, student names from "Pop Ion" to the form's maximum (the steps move the text across the
// sheets' bottom margins), and the longest student; the receipt over payment notes up to a few
// thousand characters. Every sheet prints text, nothing lies within 5 mm of a sheet's edge, no
// picture covers a word, and the signatures never begin a sheet. The documents are made a few
// at a time; TARVELIN_KEEP_RENDERS keeps them to look at, TARVELIN_RENDER_ONLY=text limits the
// run to the templates whose file name contains the text.
TEST(TemplatesRender, EveryTemplateAtEveryLengthKeepsItsSheets) {
  for (const char* tool : {"wkhtmltopdf", "pdftotext", "pdftohtml", "pdftoppm"}) {
    if (!platform::helper_program(tool)) TARVELIN_SKIP_WITHOUT(tool);
  }
  if (!test_support::interface_maps_available()) TARVELIN_SKIP_WITHOUT("node and the interface's npm packages (ui/node_modules)");
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  const auto sample = nlohmann::json::parse(*sample_text);
  RenderWindow window("templates_sweep_");

  struct Job {
    std::string name, step;
    nlohmann::json request;  // or the receipt's values
    std::vector<std::string> problems;
  };
  std::vector<Job> jobs;
  const std::size_t lengths[] = {7, 50, 100, 150, 201};
  for (const auto& entry : documents::kBuiltinTemplates) {
    const std::string name(entry);
    const bool has_images = image_placeholders(name) > 0;
    for (const bool at_limits : {false, true}) {
      for (const bool images : {false, true}) {
        if (images && !has_images) continue;
        // The pictures' boxes keep their size without a picture; only the school at its limits
        // is also made without them (no logo).
        if (!images && has_images && !at_limits) continue;
        for (std::size_t i = 0; i <= std::size(lengths); ++i) {
          nlohmann::json request = sample["request"];
          if (at_limits) {
            school_at_limits(request);
          } else {
            // and a student without an identity document
            sparse_bucharest_school(request);
            for (const char* field : {"id_series", "id_number", "id_issued_by", "id_issue_date", "id_expiry_date"}) {
              request["student"][field] = "";
            }
          }
          const bool longest = i == std::size(lengths);
          const auto [last, first] = name_of_length(longest ? 201 : lengths[i]);
          request["student"]["last_name"] = last;
          request["student"]["first_name"] = first;
          if (longest) student_at_limits(request["student"]);
          if (images) with_sample_images(window.root / "data", request, kTemplates / "samples" / "images" / "stored");
          const std::string step = std::string(at_limits ? "limits" : "sparse") + (images ? "-images" : "") + "-" +
                                   (longest ? std::string("longest") : std::to_string(lengths[i]));
          jobs.push_back({name, step, std::move(request), {}});
        }
      }
    }
  }
  for (const bool at_limits : {false, true}) {
    for (const std::size_t notes : {0, 900, 1800, 2000, 2700, 3300, 3900}) {
      nlohmann::json values = sample["values"];
      nlohmann::json request = sample["request"];
      if (at_limits) school_at_limits(request);
      else sparse_bucharest_school(request);
      const auto& school = request["school"];
      for (const char* key : {"name", "reg_com", "cui"}) values["school." + std::string(key)] = school[key];
      values["school.address_full"] = pdf::address_line(
          school["address"].get<std::string>(), school["city"].get<std::string>(), school["county"].get<std::string>());
      const auto [last, first] = name_of_length(at_limits ? 201 : 7);
      values["student.full_name"] = last + " " + first;
      values["payment.notes"] = up_to({"Achitat", "rata", "a doua", "pentru", "cursul", "de", "conducere",
                                       "categoria B,", "conform", "contractului", "nr. 4815/2026"}, notes, " ");
      jobs.push_back({"chitanta-plata.html", std::string(at_limits ? "limits" : "sparse") + "-notes-" +
                      std::to_string(notes), values, {}});
      if (notes == 2000) {
        // the limit the payment dialog and the database keep, in the widest capitals
        values["payment.notes"] = up_to({"ȘOMAJ", "WÂMĂ", "MĂȘTI", "ȚĂRM"}, notes, " ");
        jobs.push_back({"chitanta-plata.html", std::string(at_limits ? "limits" : "sparse") + "-notes-wide", values, {}});
      }
    }
  }

  if (const char* only = std::getenv("TARVELIN_RENDER_ONLY")) {
    std::erase_if(jobs, [&](const Job& job) { return job.name.find(only) == std::string::npos; });
  }
  {
    // the interface's maps of all the requests, in one run
    std::vector<Job*> documents;
    std::vector<nlohmann::json> requests;
    for (auto& job : jobs) {
      if (job.name == "chitanta-plata.html") continue;
      documents.push_back(&job);
      requests.push_back(job.request);
    }
    auto maps = test_support::interface_data_maps(requests, window.root / "interface");
    ASSERT_TRUE(maps) << maps.error();
    for (std::size_t i = 0; i < documents.size(); ++i) documents[i]->request["dataMap"] = (*maps)[i];
  }
  std::atomic<std::size_t> next = 0;
  auto work = [&] {
    for (std::size_t i; (i = next++) < jobs.size();) {
      Job& job = jobs[i];
      const std::string suffix = "-" + job.step;
      fs::path pdf;
      if (job.name == "chitanta-plata.html") {
        pdf = render_receipt(*window.app, job.request, "chitanta-plata" + suffix + ".pdf");
      } else if (auto made = render_template(*window.app, job.request, job.name, suffix)) {
        pdf = *made;
      } else {
        job.problems.push_back(made.error());
        continue;
      }
      if (pdf.empty()) {
        job.problems.push_back("not made");
        continue;
      }
      job.problems = sheet_problems(pdf, job.name == "caiet-cursant.html", signature_head(job.name));
      for (auto& problem : headings_left_behind(pdf, keep_with_next(job.name))) job.problems.push_back(std::move(problem));
      // The staff table that ends the schooling record, and the receipt's frame on every sheet,
      // are closed by a rule under their last line.
      if (job.name == "fise-scolarizare.html" || job.name == "chitanta-plata.html") {
        const auto layout = layout_of(pdf);
        const auto rasters = rasters_of(pdf);
        for (std::size_t p = job.name == "fise-scolarizare.html" ? layout.size() - 1 : 0;
             p < layout.size() && p < rasters.size(); ++p) {
          if (!rule_below_text(rasters[p], layout[p], 297, 150)) {
            job.problems.push_back("sheet " + std::to_string(p + 1) + ": no rule closes the last lines");
          }
        }
      }
      // A student without an identity document still has a row to write it in by hand.
      if (job.name == "cerere-sef-serviciu.html" && job.step.starts_with("sparse")) {
        const auto layout = layout_of(pdf);
        const auto rasters = rasters_of(pdf);
        const auto height = layout.empty() || rasters.empty() ? std::nullopt : row_height_under(rasters[0], layout[0], "Seria");
        if (!height || *height < 5) {
          job.problems.push_back("the identity document's row is " + (height ? std::to_string(*height).substr(0, 4) + " mm" : std::string("not found")) + " high");
        }
      }
      // The capital has no county, an empty county prints nothing, and an identity document
      // prints only with its values.
      const std::string text = flat_text(pdf.string());
      for (const char* wrong : {"jud. București", "județul București", "jud. ,", "județul ,", "seria nr.", "seria ,"}) {
        if (text.find(wrong) != std::string::npos) job.problems.push_back(std::string("prints \"") + wrong + "\"");
      }
      // The school is labelled once where the label runs into its name: the name at its limits
      // begins with "Școala" itself, the sparse school's does not and takes the label. (The
      // notebook's cover sets the label as a heading of its own above the name.)
      for (const char* wrong : {"auto Școala", "AUTO Școala"}) {
        if (job.name != "caiet-cursant.html" && text.find(wrong) != std::string::npos) {
          job.problems.push_back(std::string("prints \"") + wrong + "\"");
        }
      }
      static const std::pair<std::string_view, std::string_view> labels[] = {
          {"fisa-penalizare-examen.html", "Școala de conducători auto Auto Rapid"},
          {"fise-scolarizare.html", "ȘCOALA DE CONDUCĂTORI AUTO Auto Rapid"},
          {"cerere-sef-serviciu.html", "la școala de conducători auto Auto Rapid"},
      };
      for (const auto& [file, label] : labels) {
        if (job.name == file && job.step.starts_with("sparse") && text.find(label) == std::string::npos) {
          job.problems.push_back("no \"" + std::string(label) + "\"");
        }
      }
      // A one-sheet form stays on one sheet wherever its text fits one: the enrolment request
      // with the logo, the school at its limits and a student's name of up to 100 characters.
      if (job.name == "cerere-inscriere.html" &&
          (job.step.starts_with("sparse") || job.step.ends_with("-7") || job.step.ends_with("-50") ||
           job.step.ends_with("-100"))) {
        if (const auto sheets = page_texts(pdf).size(); sheets != 1) {
          job.problems.push_back("takes " + std::to_string(sheets) + " sheets");
        }
      }
    }
  };
  std::vector<std::thread> workers;
  for (unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); n > 0; --n) workers.emplace_back(work);
  for (auto& w : workers) w.join();

  for (const Job& job : jobs) {
    for (const auto& problem : job.problems) ADD_FAILURE() << job.name << " (" << job.step << "): " << problem;
  }
}

namespace {

// A line of a PDF's text that ends inside one of `values` and whose next line goes on with it,
// without the hyphen that says the word was cut.
std::vector<std::string> cuts_without_hyphen(const fs::path& pdf, const std::vector<std::string>& values) {
  std::vector<std::string> problems;
  std::vector<std::string> lines;
  std::istringstream in(run({"pdftotext", "-raw", pdf.string(), "-"}));
  for (std::string line; std::getline(in, line);) {
    std::erase(line, '\f');
    line = squeezed(line);
    if (!line.empty()) lines.push_back(line);
  }
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& a = lines[i];
    if (a.back() == '-') continue;
    const std::string tail = a.substr(a.rfind(' ') == std::string::npos ? 0 : a.rfind(' ') + 1);
    const std::string head = lines[i + 1].substr(0, lines[i + 1].find(' '));
    for (const auto& value : values) {
      if (value.find(tail + head) != std::string::npos) problems.push_back("\"" + tail + "|" + head + "\" cut without a hyphen");
    }
  }
  return problems;
}

// The texts the built-in documents print at the foot of every sheet.
constexpr std::string_view kFooters[] = {
    "Adeverința este valabilă numai cu semnătura și ștampila școlii de șoferi.",
    "Chitanța este valabilă numai cu semnătura și ștampila unității emitente.",
    "Factura este emisă în conformitate cu legislația în vigoare. Documentul nu necesită semnătură și ștampilă pentru a "
    "fi valid conform Legii nr. 227/2015 privind Codul fiscal.",
};

// A text with every hyphen and blank taken out, to find a value however it was wrapped.
std::string bare(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '-' && c != ' ' && c != '\n' && c != '\f' && c != '\t') out += c;
  }
  return out;
}

}  // namespace

// The six documents the host draws itself, at the sample's values, for a student in the capital
// without an identity document, and at the forms' limits with the school's pictures: every sheet
// prints text, nothing within 5 mm of an edge, no picture over a word, the signatures never alone
// on a sheet, long values printed whole and cut only with a hyphen, and the student's document,
// address and the prefect's institution worded as the templates word them. The consent form is
// written with its diacritics. TARVELIN_KEEP_RENDERS keeps the PDFs to look at.
TEST(TemplatesRender, BuiltinDocumentsKeepTheTemplatesRules) {
  for (const char* tool : {"pdftotext", "pdftohtml", "pdftoppm"}) {
    if (!platform::helper_program(tool)) TARVELIN_SKIP_WITHOUT(tool);
  }
  using namespace tarvelin::pdf;
  using namespace tarvelin::pdf::testing;
  const fs::path root = fs::temp_directory_path() / ("builtin_sweep_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  const fs::path images = kTemplates / "samples" / "images" / "stored";

  // The student at the forms' limits: a first name of one unbroken word, a hyphenated last name.
  StudentInfo longest = long_student();
  longest.first_name = up_to({"Ștefania", "Alexandrina", "Magdalena"}, 100, "");
  longest.last_name = up_to({"Popescu", "Dumitrescu", "Vasilescu", "Constantinescu", "Brâncoveanu"}, 100, "-");
  longest.address = up_to({"Strada Observatorului", "bloc 12A", "scara 3", "etaj 4", "apartament 117",
                           "intrarea din spate", "lângă Parcul Central"}, 500, ", ");
  longest.city = up_to({"Sânnicolau", "Mare", "de", "Sus", "Comuna", "Valea", "Lungă"}, 100, " ");
  longest.county = "Bistrița-Năsăud";
  SchoolInfo school = long_school();
  school.name = up_to({"Școala", "de", "Pregătire", "a", "Conducătorilor", "Auto", "Transilvania", "Nord-Vest", "Drumul",
                       "Drept", "și", "Sigur", "pentru", "Toți", "S.R.L."}, 120, " ");
  school.address = up_to({"Bulevardul 21 Decembrie 1989 nr. 128-130", "bloc C2", "scara B", "parter", "ap. 3",
                          "cartier Mărăști", "lângă Sala Sporturilor Horia Demian"}, 200, ", ");
  school.email = up_to({"secretariat.scoala.de.soferi", "transilvania.nord-vest", "drumul-drept@exemplu-de-domeniu.ro"}, 100, ".");
  school.logo_cached_path = (images / "logo.png").string();
  school.director_signature_cached_path = (images / "director_signature.png").string();
  school.stamp_cached_path = (images / "stamp.png").string();
  // In the capital, without an identity document.
  StudentInfo bucharest = sample_student();
  bucharest.id_series = "";
  bucharest.id_number = "";
  bucharest.city = "București";
  bucharest.county = "București";

  struct Case {
    std::string name;
    std::string_view signature_head;
    std::expected<std::string, std::string> bytes;
    std::vector<std::string> values;  // printed whole
  };
  std::vector<Case> cases;
  const std::string longest_name = longest.first_name + " " + longest.last_name;
  for (const auto& [step, student, sc] : {std::tuple{std::string("sample"), sample_student(), sample_school()},
                                          std::tuple{std::string("bucharest"), bucharest, sample_school()},
                                          std::tuple{std::string("limits"), longest, school}}) {
    const std::string name = student.first_name + " " + student.last_name;
    auto receipt = sample_receipt();
    receipt.school = sc;
    receipt.student_name = name;
    receipt.description = long_receipt().description;
    cases.push_back({"receipt-" + step, "Semnătura", build_receipt_pdf(receipt), {name, sc.name}});
    cases.push_back({"contract-" + step, "PRESTATOR", build_contract_pdf(with_parties(sample_contract(), sc, student)),
                     {name, sc.name, student.address}});
    cases.push_back({"certificate-" + step, "Semnătura", build_certificate_pdf(with_parties(sample_certificate(), sc, student)),
                     {name, sc.name, student.address}});
    cases.push_back({"invoice-" + step, "TOTAL:", build_invoice_pdf(with_parties(sample_invoice(), sc, student)),
                     {name, sc.name, student.address}});
    cases.push_back({"exam-request-" + step, "Semnătura", build_exam_request_pdf(with_parties(sample_exam_request(), sc, student)),
                     {name, sc.name, student.address}});
    auto consent = with_parties(sample_consent(), sc, student);
    consent.county = step == "bucharest" ? "București" : student.county;
    cases.push_back({"consent-" + step, "Semnătura", build_criminal_record_consent_pdf(consent),
                     {student.first_name, student.last_name, student.address}});
  }

  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.bytes) << c.bytes.error();
    const fs::path pdf = root / (c.name + ".pdf");
    std::ofstream(pdf, std::ios::binary) << *c.bytes;
    for (const auto& problem : sheet_problems(pdf, false, c.signature_head)) ADD_FAILURE() << problem;
    for (const auto& problem : cuts_without_hyphen(pdf, c.values)) ADD_FAILURE() << problem;
    // No sheet but the last ends, above its footer, with a lead-in ("ADEVERESC CĂ:").
    const auto pages = page_texts(pdf);
    for (std::size_t p = 0; p + 1 < pages.size(); ++p) {
      std::vector<std::string> lines;
      std::istringstream in(pages[p]);
      for (std::string line; std::getline(in, line);) {
        if (!squeezed(line).empty()) lines.push_back(squeezed(line));
      }
      while (!lines.empty() && std::ranges::any_of(kFooters, [&](std::string_view f) { return f.find(lines.back()) != f.npos; })) {
        lines.pop_back();
      }
      EXPECT_FALSE(!lines.empty() && lines.back().ends_with(':')) << "sheet " << p + 1 << " ends with \"" << lines.back() << "\"";
    }
    const std::string text = flat_text(pdf.string());
    const std::string raw = run({"pdftotext", "-raw", pdf.string(), "-"});
    for (const auto& value : c.values) EXPECT_NE(bare(raw).find(bare(value)), std::string::npos) << value;
    for (const char* wrong : {"seria nr.", "Seria Nr.", "Seria  Nr.", "seria ,", "nr. ,", "județul București",
                              "jud. București", "JUD.", "București, București", "județul ,", "jud. ,", ", ,"}) {
      EXPECT_EQ(text.find(wrong), std::string::npos) << "prints \"" << wrong << "\"";
    }
    if (c.name.starts_with("consent")) {
      for (const char* with : {"consimțământului", "răspundere", "Semnătura", "Atenție!"}) {
        EXPECT_NE(text.find(with), std::string::npos) << with;
      }
      for (const char* without : {" si ", " in ", "Semnatura", "obtinerea", "Institutiei", "INSTITUTIA", "ROMANIA"}) {
        EXPECT_EQ(text.find(without), std::string::npos) << "without diacritics: \"" << without << "\"";
      }
      if (c.name.ends_with("bucharest")) {
        EXPECT_NE(text.find("INSTITUȚIA PREFECTULUI MUNICIPIULUI BUCUREȘTI"), std::string::npos) << text.substr(0, 300);
      }
    }
  }
  if (!std::getenv("TARVELIN_KEEP_RENDERS")) fs::remove_all(root);
}

// The line of trust, through the whole road: texts with the characters HTML gives a meaning to
// and Romanian letters go from the records through the interface's map (which escapes them once)
// and the host's filling (which inserts them as they stand) into the page and the PDF, which
// prints them exactly as typed: none escaped twice ("&amp;amp;", a visible "&lt;") or never (a
// "<b>" taken as markup, a text cut at "<").
TEST(TemplatesRender, TypedTextsPrintAsTypedThroughTheWholeRoad) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    TARVELIN_SKIP_WITHOUT("wkhtmltopdf or poppler-utils");
  }
  if (!test_support::interface_maps_available()) TARVELIN_SKIP_WITHOUT("node and the interface's npm packages (ui/node_modules)");
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  nlohmann::json request = nlohmann::json::parse(*sample_text)["request"];
  const std::string last = "O'Brien-Țăruș <&> \"Jr\"";
  const std::string first = "Ștefan & Ana";
  const std::string previous = "<b>Pop</b> & 'Fiul'";
  const std::string street = "Str. \"Mică\" <2> & Co";
  const std::string school_name = "Școala \"Auto & Moto\" <SRL> d'Înșirat";
  request["student"]["last_name"] = last;
  request["student"]["first_name"] = first;
  request["student"]["previous_name"] = previous;
  request["student"]["address"] = street;
  request["school"]["name"] = school_name;

  RenderWindow window("templates_trust_");
  auto with_map = test_support::with_interface_map(request, window.root / "interface");
  ASSERT_TRUE(with_map) << with_map.error();
  // The page the converter is given, kept as it goes by.
  std::string page;
  documents::ConverterSetup converter = documents::system_converter();
  converter.run = [&page, run = converter.run](const std::vector<std::string>& argv,
                                              const std::vector<std::pair<std::string, std::string>>& env) {
    if (auto html = read_file(argv[argv.size() - 2])) page = *html;
    return run(argv, env);
  };
  documents::Effects effects = documents::system_effects();
  effects.converter = &converter;
  (*with_map)["templatePath"] = "/templates/fise-scolarizare.html";
  (*with_map)["outputPath"] = "fise-trust.pdf";
  bridge::Payload payload{nlohmann::json{{"request", *with_map}}};
  auto decoded = bridge::read_record<documents::GenerateDocumentRequest>(payload, "generate_document_pdf", "request");
  ASSERT_TRUE(decoded) << decoded.error();
  auto pdf = documents::generate_document_pdf(*window.app, *decoded, effects);
  ASSERT_TRUE(pdf) << pdf.error();

  // In the page: each text escaped exactly once, and the map's own bold parts as markup.
  EXPECT_NE(page.find(">O&#39;Brien-Țăruș &lt;&amp;&gt; &quot;Jr&quot;<"), std::string::npos);
  EXPECT_NE(page.find(">Ștefan &amp; Ana<"), std::string::npos);
  EXPECT_NE(page.find("Numele anterior <strong>&lt;b&gt;Pop&lt;/b&gt; &amp; &#39;Fiul&#39;</strong>"), std::string::npos);
  EXPECT_NE(page.find("<strong>Str. &quot;Mică&quot; &lt;2&gt; &amp; Co</strong>"), std::string::npos);
  EXPECT_NE(page.find("Școala &quot;Auto &amp; Moto&quot; &lt;SRL&gt; d&#39;Înșirat"), std::string::npos);
  for (std::string_view wrong : {"&amp;amp;", "&amp;lt;", "&amp;#39;", "<b>Pop", "<&>", "<SRL>", "<2>"}) {
    EXPECT_EQ(page.find(wrong), std::string::npos) << wrong;
  }
  // In the PDF: as typed.
  const std::string text = flat_text(*pdf);
  for (const std::string& typed : {last, first, previous, street, school_name}) {
    EXPECT_NE(text.find(typed), std::string::npos) << typed << "\n" << text;
  }
  EXPECT_EQ(text.find("&amp;"), std::string::npos);
  EXPECT_EQ(text.find("&lt;"), std::string::npos);
  EXPECT_EQ(text.find("&#39;"), std::string::npos);
}
