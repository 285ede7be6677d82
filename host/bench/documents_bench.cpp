// Time of generate_document_pdf (filling, the private temporary file, the converter)
// next to a bare wkhtmltopdf run on the same filled HTML.
//   ./dev build && build/release/host/host_bench --benchmark_filter=Document
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>

#include "app/app.hpp"
#include "documents/builtin_templates.hpp"
#include "documents/commands.hpp"
#include "documents/data_map.hpp"
#include "documents/template_fill.hpp"
#include "platform/platform.hpp"

using namespace tarvelin;
namespace fs = std::filesystem;

namespace {

const fs::path kTemplates = fs::path(TARVELIN_SOURCE_DIR) / "templates";

using platform::read_file;

// Both benchmarks start from this request, but the bare run reads only dataMap, so a value changed
// in a record has to be changed in the map too for the two to print the same contract.
documents::GenerateDocumentRequest sample_request() {
  documents::GenerateDocumentRequest r;
  r.templatePath = "/templates/contract-scolarizare.html";
  r.outputPath = "Contract_Popescu_Ana.pdf";
  r.student.id = "bench-student";
  r.student.first_name = "Ana";
  r.student.last_name = "Popescu";
  r.student.cnp = "2990101400011";
  r.student.address = "Str. Lungă";
  r.student.address_number = "5";
  r.student.city = "București";
  r.school.name = "Școala de Șoferi Țara Bârsei";
  r.school.address = "Bd. Independenței 10";
  r.school.city = "Brașov";
  r.school.county = "Brașov";
  r.school.phone = "0268 000 000";
  r.school.email = "contact@scoala.ro";
  // the interface's map of these records, as far as the contract prints them
  r.dataMap = {{"student.first_name", "Ana"},
               {"student.last_name", "Popescu"},
               {"student.full_name", "Popescu Ana"},
               {"student.cnp", "2990101400011"},
               {"student.address_full_labels", "<strong>Str. Lungă</strong>, Nr. <strong>5</strong>, Oraș <strong>București</strong>"},
               {"school.name", "Școala de Șoferi Țara Bârsei"},
               {"school.address_full", "Bd. Independenței 10, Brașov, jud. Brașov"}};
  return r;
}

// The process id in the directory's name keeps two runs at the same time apart. Benchmarks inside
// one process share the name and rely on running one after the other, each removing the directory
// at its end.
struct Fixture {
  fs::path root = fs::temp_directory_path() / ("documents_bench_" + std::to_string(::getpid()));
  std::unique_ptr<app::App> app;
  Fixture() {
    fs::create_directories(root / "Downloads");
    app = app::App::for_tests(root / "data", root / "Downloads");
    // Only the file name of the key counts, so "/templates/contract-scolarizare.html" and
    // "contract-scolarizare.html" read the same file. The lambda captures nothing from the
    // Fixture, so it stays valid after this one is destroyed.
    documents::set_template_source([](std::string_view key) { return read_file(kTemplates / fs::path(key).filename()); });
  }
  ~Fixture() { fs::remove_all(root); }
};

void BM_GenerateDocumentPdf(benchmark::State& state) {
  Fixture f;
  auto request = sample_request();
  for (auto _ : state) {
    auto path = documents::generate_document_pdf(*f.app, request, documents::system_effects());
    if (!path) {
      state.SkipWithError(path.error().c_str());
      break;
    }
  }
}
// The count is fixed at ten passes, which stops the library from choosing its own number of
// repetitions.
BENCHMARK(BM_GenerateDocumentPdf)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_BareWkhtmltopdf(benchmark::State& state) {
  Fixture f;
  auto request = sample_request();
  auto tmpl = documents::load_builtin_template("contract-scolarizare.html");
  if (!tmpl) {
    state.SkipWithError(tmpl.error().c_str());
    return;
  }
  auto map = documents::data_map_of(request.dataMap);
  const fs::path html = f.root / "page.html";
  // Filled once, outside the timed loop. The unnamed stream is destroyed at the end of this
  // statement, which flushes and closes the file before the converter opens it.
  std::ofstream(html) << documents::fill_template(documents::insert_image_placeholders(*tmpl, {}), map);
  const auto program = platform::helper_program("wkhtmltopdf");
  if (!program) {
    state.SkipWithError("wkhtmltopdf not installed");
    return;
  }
  for (auto _ : state) {
    // Each pass overwrites the same bare.pdf. A run that gave no result is tested first, since
    // exit_code can be read only when there is one.
    auto r = platform::run_process({program->string(), "-q", "--page-size", "A4", html.string(), (f.root / "bare.pdf").string()});
    if (!r || r->exit_code != 0) {
      state.SkipWithError("wkhtmltopdf failed");
      break;
    }
  }
}
BENCHMARK(BM_BareWkhtmltopdf)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
