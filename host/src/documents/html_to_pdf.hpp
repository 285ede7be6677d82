#pragma once
// HTML to PDF through wkhtmltopdf: the filled HTML goes into a private temporary folder, the
// converter runs on it with a fixed option list and writes its PDF to a fresh name created
// beforehand inside the destination folder, held open through platform::Dir; that name is then
// renamed to the document's within the same folder, so a link already standing at the
// document's name is never written through: it is replaced (the host's own folders) or left
// standing beside the document, which takes the next free name (the user's Downloads).
//
// Debian's wkhtmltopdf is built on an unpatched Qt: it ignores --disable-smart-shrinking and
// prints every page about 23 % too small, and it matches fonts by exact family name. So that a
// 210 x 297 mm page box prints as exactly one A4 page at 1:1, the converter's page is zoomed by
// kUnpatchedQtZoom when `wkhtmltopdf -V` does not say "patched qt"; and the converter runs with a
// fontconfig of its own in which Liberation Sans also answers to "Arial" (the templates' font).
//
// The converter loads nothing from outside the page (the templates need nothing: their images
// come as data: addresses, their styles inline). wkhtmltopdf has no switch that turns its
// network off, so two things keep it off:
//   - it runs in a network namespace of its own (network_namespace_prefix): no address at all
//     can be reached from there, whatever the page names;
//   - the page it gets is without_remote_loads(html): a content policy before anything of the
//     page lets the engine load data: images and fonts and inline styles only, so a remote
//     image, style sheet, font or frame is left out without a request and without failing the
//     run (a failed load would end wkhtmltopdf 0.12.6 with status 1 even under
//     --load-error-handling ignore).
// The policy also holds where no namespace can be made (a container that forbids them).
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "documents/utf8.hpp"
#include "platform/dir.hpp"

namespace tarvelin::documents {

// Measured: a 100 mm box printed 76.8 mm wide with the unpatched converter; html{zoom:1.3}
// prints it at 99.8 mm (0.2 %) and keeps a 297 mm page on one sheet.
inline constexpr double kUnpatchedQtZoom = 1.3;

// How long one conversion may take; then the converter is killed and the conversion fails.
inline constexpr std::chrono::seconds kConverterTimeLimit{120};

struct ConverterRun {
  std::optional<int> exit_code;  // none when the converter ended by a signal
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;  // it ran past kConverterTimeLimit and was killed
};

// Runs the converter: argv[0] is the program; env entries are added to the environment.
using ConverterRunner = std::function<std::expected<ConverterRun, std::string>(
    const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env)>;

struct ConverterSetup {
  // Resolves the converter program; failure text goes into "Failed to create sidecar command: {}".
  std::function<std::expected<std::filesystem::path, std::string>()> locate;
  ConverterRunner run;
  // Whether the page must be zoomed (unpatched Qt); asked once per conversion.
  std::function<bool()> needs_zoom;
  // Where the converter's own fontconfig lives (fonts.conf is written there once).
  std::filesystem::path fontconfig_dir;
  std::filesystem::path temp_root;  // the system temporary directory
};

// The real converter: beside the executable, else on PATH; fontconfig under the user's cache.
const ConverterSetup& system_converter();

// A conversion's temporary folder (in ConverterSetup::temp_root) is named this, then the process
// id (platform::temporary_name).
inline constexpr std::string_view kConversionFolderPrefix = "tarvelin-";

// Removes what conversions of host processes that have since ended left: their temporary folders
// with the page's HTML in the system's temporary folder, and half-written files of the
// converter's font settings. Those of a host still running stay.
void remove_stale_conversion_leftovers();

// The option list given before the two file paths, in order (18 texts, 20 for landscape),
// followed by the hardening options (no JavaScript, no local files but the allowed folder).
// `margin` is given to all four page margins; the templates draw their own (0mm).
std::vector<std::string> converter_options(bool landscape, const std::string& allow_dir,
                                           std::string_view margin = "0mm");

// The week's schedule, made by the page rather than from a template file: landscape, with page
// margins, since its table continues over as many pages as the lessons need.
inline constexpr std::string_view kWeekScheduleFileName = "program-saptamana.html";

// "tarvelin_temp_" + random UUID v4 + ".html".
std::string temp_html_name();

// The page as the converter gets it: a content policy that allows data: images and fonts and
// inline styles only, and the UTF-8 charset, before anything of the page; then the page with
// every <meta> and <link> tag renamed to an inert element (they are the two that load or
// navigate past a content policy: a refresh, a prefetch) and without a leading byte-order mark
// (the page is read as UTF-8 in any case).
//
// A doctype after the policy's tags no longer counts, so when the page's prologue (what the
// HTML rules read before the first element: white space, comments, doctype) holds one, the
// page as converted starts with "<!DOCTYPE html>" of its own, and prints in standards mode as
// the page asked; the page's own doctype further on is then ignored. A page without one stays
// in quirks mode. (Every page the host converts is HTML5; a legacy doctype's other modes are
// not kept.)
std::string without_remote_loads(std::string_view html);

// Whether the prologue of `html` holds a doctype. The prologue is read by the HTML rules:
// "<!-->" and "<!--->" are whole (empty) comments, a comment ends at the first "-->" or "--!>",
// "<?" and any other "<!" start a bogus comment that ends at the first ">", and a comment left
// open runs to the end.
bool prologue_has_doctype(std::string_view html);

// The words that start the converter in a network namespace of its own ("unshare", its
// switches, "--"), or none where the system cannot make one. Probed once.
const std::vector<std::string>& network_namespace_prefix();

// Inserts the zoom that makes the unpatched converter print at 1:1 (after <head>, else first).
std::string with_print_zoom(std::string_view html);

[[nodiscard]] std::expected<void, std::string> run_wkhtmltopdf(const ConverterSetup& setup,
                                                               const std::filesystem::path& html_path,
                                                               const std::filesystem::path& output_path,
                                                               const std::vector<std::string>& options);

// What becomes of a file that already has the document's name.
enum class Existing {
  Replace,  // the new document takes its place (the host's own folders: a document made again)
  Keep,     // it stays as it was; the document gets the next free name (the user's Downloads)
};

// Landscape exactly when template_file_name is "caiet-cursant.html" or kWeekScheduleFileName. The converter writes to a
// fresh private name inside `folder`, which becomes `file_name` there (a rename within the held
// folder) only when it holds a PDF; otherwise an earlier file of that name stays as it was.
// Answers the name the document got: `file_name`, or with Existing::Keep the next free name
// (platform::free_name_candidate).
[[nodiscard]] std::expected<std::string, std::string> convert_html_to_pdf(
    const ConverterSetup& setup, std::string_view html, const platform::Dir& folder, std::string_view file_name,
    std::string_view template_file_name, Existing existing = Existing::Replace);
// The same into output_path, whose folder must exist.
[[nodiscard]] std::expected<std::string, std::string> convert_html_to_pdf(const ConverterSetup& setup,
                                                                          std::string_view html,
                                                                          const std::filesystem::path& output_path,
                                                                          std::string_view template_file_name);

}  // namespace tarvelin::documents
