// Time to draw one built-in document into PDF bytes (no disk), for each of the six.
//   build/<dir>/host/host_bench --benchmark_filter=Pdf
#include <benchmark/benchmark.h>

#include "../tests/pdf_fixtures.hpp"
#include "pdf/documents.hpp"

using namespace tarvelin::pdf;
using namespace tarvelin::pdf::testing;

namespace {

// The caller builds the sample once, as an argument, so only the drawing is timed. Build may be
// any callable whose result tests as true on success, gives the bytes through size() and data(),
// and explains a failure through a string from error().
template <class Data, class Build>
void run(benchmark::State& state, const Data& data, Build build) {
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto pdf = build(data);
    if (!pdf) {
      state.SkipWithError(pdf.error().c_str());
      // Returning, rather than breaking out of the loop, also skips the counter below, so a failed
      // run reports no size.
      return;
    }
    bytes = pdf->size();
    // Without this the compiler could treat the drawn bytes as unused and drop work that should be
    // timed.
    benchmark::DoNotOptimize(pdf->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

void PdfReceipt(benchmark::State& s) { run(s, sample_receipt(), build_receipt_pdf); }
void PdfContract(benchmark::State& s) { run(s, sample_contract(), build_contract_pdf); }
void PdfCertificate(benchmark::State& s) { run(s, sample_certificate(), build_certificate_pdf); }
void PdfInvoice(benchmark::State& s) { run(s, sample_invoice(), build_invoice_pdf); }
void PdfExamRequest(benchmark::State& s) { run(s, sample_exam_request(), build_exam_request_pdf); }
void PdfCriminalRecordConsent(benchmark::State& s) { run(s, sample_consent(), build_criminal_record_consent_pdf); }

}  // namespace

BENCHMARK(PdfReceipt)->Unit(benchmark::kMicrosecond);
BENCHMARK(PdfContract)->Unit(benchmark::kMicrosecond);
BENCHMARK(PdfCertificate)->Unit(benchmark::kMicrosecond);
BENCHMARK(PdfInvoice)->Unit(benchmark::kMicrosecond);
BENCHMARK(PdfExamRequest)->Unit(benchmark::kMicrosecond);
BENCHMARK(PdfCriminalRecordConsent)->Unit(benchmark::kMicrosecond);
