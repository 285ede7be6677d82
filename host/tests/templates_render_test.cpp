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
#include "documents/data_map.hpp"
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

// The template made by generate_document_pdf from a request as the interface sends it.
std::expected<std::string, std::string> render_template(const app::App& app, nlohmann::json request,
                                                        std::string_view name) {
  request["templatePath"] = "/templates/" + std::string(name);
  request["outputPath"] = std::string(name.substr(0, name.size() - 5)) + ".pdf";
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
fs::path render_receipt(const app::App& app, const nlohmann::json& values) {
  auto html = read_file(kTemplates / "chitanta-plata.html");
  if (!html) return {};
  for (const auto& [key, value] : values.items()) {
    const std::string needle = "{{" + key + "}}";
    const std::string text = documents::html_escape(value.get<std::string>());
    for (std::size_t at = 0; (at = html->find(needle, at)) != std::string::npos; at += text.size()) {
      html->replace(at, needle.size(), text);
    }
  }
  documents::Effects effects = documents::system_effects();
  effects.open = [](const fs::path&) -> std::expected<void, std::string> { return {}; };
  auto pdf = documents::generate_pdf_from_html(app, *html, "chitanta-plata.html", "chitanta-plata.pdf", effects);
  return pdf ? fs::path(*pdf) : fs::path();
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
    with_sample_images(root / "data", request);
    auto pdf = render_template(*app, request, name);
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
    const fs::path receipt = render_receipt(*app, sample["values"]);
    ASSERT_FALSE(receipt.empty());
    EXPECT_NE(run({"pdfinfo", receipt.string()}).find("Pages:           1\n"), std::string::npos);
    expect_clean_pages(receipt, "chitanta-plata.html", 0);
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

  const fs::path root = fs::temp_directory_path() / ("templates_long_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto app = app::App::for_tests(root / "data", root / "Downloads");
  with_sample_images(root / "data", request);
  documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });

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
    auto pdf = render_template(*app, request, name);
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
    values["school.county"] = school["county"];
    values["school.reg_com"] = school["reg_com"];
    values["student.full_name"] = last_name + " " + first_name;
    values["payment.notes"] = up_to({"Achitat", "rata", "a doua", "pentru", "cursul", "de", "conducere", "categoria B"}, 500, " ");
    const fs::path receipt = render_receipt(*app, values);
    ASSERT_FALSE(receipt.empty());
    const std::string text = flat_text(receipt.string());
    for (const auto& t : {school_name, school_address, std::string("Am plătit,")}) EXPECT_NE(text.find(t), std::string::npos) << t;
    expect_clean_pages(receipt, "chitanta-plata.html", 0);
  }
  documents::set_template_source({});
  if (!std::getenv("TARVELIN_KEEP_RENDERS")) fs::remove_all(root);
}

// The prefect's institution heads the schooling sheet and the criminal-record form as its forms
// name it: the capital's is the municipality's, and an unknown county leaves no "Județul" behind.
TEST(TemplatesRender, PrefectureHeadingOfTheCapitalAndOfNoCounty) {
  if (!platform::helper_program("wkhtmltopdf") || !platform::helper_program("pdftotext")) {
    GTEST_SKIP() << "wkhtmltopdf or poppler-utils not installed";
  }
  auto sample_text = read_file(kTemplates / "samples" / "sample-data.json");
  ASSERT_TRUE(sample_text);
  const fs::path root = fs::temp_directory_path() / ("templates_county_" + std::to_string(::getpid()));
  fs::remove_all(root);
  auto app = app::App::for_tests(root / "data", root / "Downloads");
  documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });
  // The heading is styled in capitals.
  const std::pair<const char*, const char*> cases[] = {
      {"București", "INSTITUȚIA PREFECTULUI MUNICIPIULUI BUCUREȘTI Serviciul"},
      {"", "INSTITUȚIA PREFECTULUI Serviciul"},
      {"Cluj", "INSTITUȚIA PREFECTULUI – JUDEȚUL CLUJ Serviciul"},
  };
  for (const char* name : {"fise-scolarizare.html", "formular-cazier.html"}) {
    for (const auto& [county, heading] : cases) {
      SCOPED_TRACE(std::string(name) + " / " + county);
      nlohmann::json request = nlohmann::json::parse(*sample_text)["request"];
      request["school"]["county"] = county;
      auto pdf = render_template(*app, request, name);
      ASSERT_TRUE(pdf) << pdf.error();
      const std::string text = flat_text(*pdf);
      EXPECT_NE(text.find(heading), std::string::npos) << text.substr(0, 400);
      if (*county == '\0' || std::string_view(county) == "București") {
        EXPECT_EQ(text.find("JUDEȚUL"), std::string::npos) << text.substr(0, 400);
      }
    }
  }
  documents::set_template_source({});
  fs::remove_all(root);
}
