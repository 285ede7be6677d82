#include "documents/html_to_pdf.hpp"

#include "common/text.hpp"
#include "platform/leftovers.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>


namespace tarvelin::documents {

namespace fs = std::filesystem;

std::vector<std::string> converter_options(bool landscape, const std::string& allow_dir, std::string_view margin) {
  const std::string m(margin);
  std::vector<std::string> o{"--page-size", "A4"};
  if (landscape) o.insert(o.end(), {"--orientation", "Landscape"});
  o.insert(o.end(), {"--margin-top", m, "--margin-bottom", m, "--margin-left", m, "--margin-right", m,
                     "--encoding", "UTF-8", "--allow", allow_dir, "--disable-smart-shrinking", "--print-media-type",
                     "--no-outline", "--background"});
  // The templates hold no script and read no file: the converter gets neither.
  o.insert(o.end(), {"--disable-javascript", "--disable-local-file-access", "--quiet"});
  return o;
}

std::string temp_html_name() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::ifstream("/dev/urandom", std::ios::binary).read(reinterpret_cast<char*>(b), sizeof b);
  }
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static constexpr char hex[] = "0123456789abcdef";
  std::string uuid;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) uuid += '-';
    uuid += hex[b[i] >> 4];
    uuid += hex[b[i] & 0xF];
  }
  return "tarvelin_temp_" + uuid + ".html";
}

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
  }
  return true;
}

// Where the comment or doctype that starts at `at` ends (just past it), or npos when none starts
// there. A comment left open runs to the end of the text.
std::size_t end_of_prologue_token(std::string_view html, std::size_t at, bool& doctype) {
  doctype = false;
  const std::string_view rest = html.substr(at);
  if (rest.starts_with("<!--")) {
    // "<!-->" and "<!--->" close at once (an abruptly closed empty comment).
    if (rest.substr(4).starts_with(">")) return at + 5;
    if (rest.substr(4).starts_with("->")) return at + 6;
    const std::size_t close = html.find("-->", at + 4);
    const std::size_t bang = html.find("--!>", at + 4);
    if (close == std::string_view::npos && bang == std::string_view::npos) return html.size();
    if (bang < close) return bang + 4;
    return close + 3;
  }
  const bool is_doctype = starts_with_nocase(html, at, "<!doctype");
  if (is_doctype || rest.starts_with("<?") || rest.starts_with("<!")) {
    doctype = is_doctype;
    const std::size_t end = html.find('>', at);
    return end == std::string_view::npos ? html.size() : end + 1;
  }
  return std::string_view::npos;
}

std::string_view without_bom(std::string_view html) {
  if (html.starts_with("\xEF\xBB\xBF")) html.remove_prefix(3);
  return html;
}

}  // namespace

bool prologue_has_doctype(std::string_view html) {
  html = without_bom(html);
  std::size_t at = 0;
  while (true) {
    while (at < html.size() && ascii_space(html[at])) ++at;
    bool doctype = false;
    const std::size_t end = end_of_prologue_token(html, at, doctype);
    if (end == std::string_view::npos) return false;
    if (doctype) return true;
    at = end;
  }
}

std::string without_remote_loads(std::string_view page) {
  static constexpr std::string_view policy =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
      "style-src 'unsafe-inline'; font-src data:\"><meta charset=\"utf-8\">";
  const std::string_view html = without_bom(page);
  std::string out;
  out.reserve(html.size() + policy.size() + 64);
  if (prologue_has_doctype(html)) out += "<!DOCTYPE html>";
  out += policy;
  for (std::size_t i = 0; i < html.size(); ++i) {
    out += html[i];
    if (html[i] != '<') continue;
    for (std::string_view tag : {std::string_view("meta"), std::string_view("link")}) {
      const std::size_t next = i + 1 + tag.size();
      if (starts_with_nocase(html, i + 1, tag) && (next == html.size() || ascii_space(html[next]) ||
                                                   html[next] == '/' || html[next] == '>')) {
        out += "tarvelin-removed-";
        break;
      }
    }
  }
  return out;
}

std::string with_print_zoom(std::string_view html) {
  static constexpr std::string_view style = "<style>html{zoom:1.3}</style>";
  static_assert(kUnpatchedQtZoom == 1.3, "keep the style in step with the constant");
  std::string out(html);
  // Case-insensitive search for the opening head tag.
  const std::string lower = common::lower(html);
  auto head = lower.find("<head");
  if (head != std::string::npos) {
    auto end = lower.find('>', head);
    if (end != std::string::npos) {
      out.insert(end + 1, style);
      return out;
    }
  }
  out.insert(0, style);
  return out;
}

namespace {

// Writes the converter's own fontconfig once per folder: the system's fonts, our cache, and
// Liberation Sans answering to "Arial" (a scan-time edit, because the converter accepts a font
// only under the exact family name it asked for).
[[nodiscard]] std::expected<fs::path, std::string> ensure_fontconfig(const fs::path& dir) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  const fs::path file = dir / "fonts.conf";
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "  <dir>/usr/share/fonts</dir>\n  <dir>/usr/local/share/fonts</dir>\n"
      "  <cachedir>" + (dir / "cache").string() + "</cachedir>\n"
      "  <match target=\"scan\">\n    <test name=\"family\"><string>Liberation Sans</string></test>\n"
      "    <edit name=\"family\" mode=\"append\"><string>Arial</string></edit>\n  </match>\n"
      "  <alias><family>sans-serif</family><prefer><family>Liberation Sans</family></prefer></alias>\n"
      "  <alias><family>serif</family><prefer><family>Liberation Serif</family></prefer></alias>\n"
      "  <alias><family>monospace</family><prefer><family>Liberation Mono</family></prefer></alias>\n"
      "</fontconfig>\n";
  auto folder = platform::Dir::open(dir);
  if (!folder) return std::unexpected(folder.error().message());
  if (auto current = platform::read_regular_file(file); current && *current == text) return file;
  if (auto written = folder->replace_file("fonts.conf", text); !written) return std::unexpected(written.error().message());
  return file;
}

// A folder only this user can enter, for one conversion's HTML. Its name carries the process id,
// so that a later start knows it for a leftover once this process is gone.
[[nodiscard]] std::expected<fs::path, std::string> make_private_dir(const fs::path& root) {
  std::string pattern = (root / (platform::temporary_name(kConversionFolderPrefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return std::unexpected(std::string(std::strerror(errno)));
  return fs::path(pattern);
}

[[nodiscard]] std::expected<void, std::string> write_exclusive(const fs::path& path, std::string_view data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string why = std::strerror(errno);
      ::close(fd);
      return std::unexpected(why);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
  return {};
}

bool valid_utf8(const std::string& s) { return utf8_lossy(s) == s; }

// Whether the regular file `name` in `folder` begins as every PDF file does (a link does not
// count).
bool starts_as_pdf(const platform::Dir& folder, const std::string& name) {
  const int fd = ::openat(folder.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char head[5] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd, head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  return regular && got == sizeof head && std::string_view(head, sizeof head) == "%PDF-";
}

}  // namespace

std::expected<void, std::string> run_wkhtmltopdf(const ConverterSetup& setup, const fs::path& html_path,
                                                 const fs::path& output_path, const std::vector<std::string>& options) {
  auto program = setup.locate();
  if (!program) return std::unexpected("Failed to create sidecar command: " + program.error());
  std::vector<std::string> argv{program->string()};
  argv.insert(argv.end(), options.begin(), options.end());
  if (!valid_utf8(html_path.string())) return std::unexpected(std::string("Invalid temp HTML path"));
  if (!valid_utf8(output_path.string())) return std::unexpected(std::string("Invalid output path"));
  argv.push_back(html_path.string());
  argv.push_back(output_path.string());

  std::vector<std::pair<std::string, std::string>> env;
  if (!setup.fontconfig_dir.empty()) {
    if (auto conf = ensure_fontconfig(setup.fontconfig_dir)) env.emplace_back("FONTCONFIG_FILE", conf->string());
  }
  auto run = setup.run(argv, env);
  if (!run) return std::unexpected("Failed to execute wkhtmltopdf: " + run.error());
  if (run->timed_out) {
    return std::unexpected("wkhtmltopdf did not finish converting the HTML to PDF within " +
                           std::to_string(kConverterTimeLimit.count()) + " seconds and was stopped");
  }
  if (run->exit_code && *run->exit_code == 0) return {};
  std::string status = run->exit_code ? "Some(" + std::to_string(*run->exit_code) + ")" : "None";
  return std::unexpected("wkhtmltopdf failed with exit code " + status + ".\nStderr: " + utf8_lossy(run->stderr_text) +
                         "\nStdout: " + utf8_lossy(run->stdout_text));
}

std::expected<std::string, std::string> convert_html_to_pdf(const ConverterSetup& setup, std::string_view html,
                                                            const platform::Dir& folder, std::string_view file_name,
                                                            std::string_view template_file_name, Existing existing) {
  const bool schedule = template_file_name == kWeekScheduleFileName;
  const bool landscape = schedule || template_file_name == "caiet-cursant.html";
  auto dir = make_private_dir(setup.temp_root);
  if (!dir) return std::unexpected("Failed to write temporary HTML file: " + dir.error());
  // The page holds the school's data: it goes with the process should the conversion outlast it.
  const platform::Leftover temp_folder = platform::Leftover::folder(*dir);
  const fs::path html_path = *dir / temp_html_name();
  const std::string page = without_remote_loads(html);
  auto written = write_exclusive(html_path, setup.needs_zoom && setup.needs_zoom() ? with_print_zoom(page) : page);
  auto remove_all = [&] {
    std::error_code ec;
    fs::remove(html_path, ec);
    fs::remove(*dir, ec);
  };
  if (!written) {
    remove_all();
    return std::unexpected("Failed to write temporary HTML file: " + written.error());
  }
  std::string allow = dir->string();
  if (!valid_utf8(allow)) allow = "/tmp";
  // The converter writes to a name of its own inside the held folder, created here (exclusive,
  // never through a link) so that nobody else holds it. Its output replaces the document, by a
  // rename within that same folder, only when it is a PDF: the converter's exit status is 0 also
  // when it could not write, and an older file of the same name must not pass for the new one.
  // Hidden, and of a bounded length: a document name near the system's limit must still fit. It
  // carries the process id, so that a later start knows it for a leftover once this process is
  // gone.
  const std::string fresh = platform::private_name_prefix() + temp_html_name().substr(14, 36) + ".pdf";
  if (!platform::is_plain_name(file_name) || !valid_utf8(fresh)) {
    remove_all();
    return std::unexpected(std::string("Failed to create the PDF file: Invalid argument"));
  }
  const int reserved = ::openat(folder.fd(), fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (reserved < 0) {
    const std::string why = std::strerror(errno);
    remove_all();
    return std::unexpected("Failed to create the PDF file: " + why);
  }
  ::close(reserved);
  const platform::Leftover output = platform::Leftover::file(folder.fd(), fresh);
  auto ran = run_wkhtmltopdf(setup, html_path, folder.path() / fresh, converter_options(landscape, allow, schedule ? "10mm" : "0mm"));
  remove_all();
  auto drop_fresh = [&] { ::unlinkat(folder.fd(), fresh.c_str(), 0); };
  if (!ran) {
    drop_fresh();
    return std::unexpected(ran.error());
  }
  if (!starts_as_pdf(folder, fresh)) {
    drop_fresh();
    return std::unexpected(std::string("PDF generation completed but output file was not created"));
  }
  if (existing == Existing::Keep) {
    auto placed = folder.move_to_free_name(fresh, file_name);
    if (!placed) {
      drop_fresh();
      return std::unexpected("Failed to move the PDF into place: " + placed.error().message());
    }
    return *placed;
  }
  if (::renameat(folder.fd(), fresh.c_str(), folder.fd(), std::string(file_name).c_str()) != 0) {
    const std::string why = std::strerror(errno);
    drop_fresh();
    return std::unexpected("Failed to move the PDF into place: " + why);
  }
  return std::string(file_name);
}

std::expected<std::string, std::string> convert_html_to_pdf(const ConverterSetup& setup, std::string_view html,
                                                            const fs::path& output_path,
                                                            std::string_view template_file_name) {
  auto folder = platform::Dir::open(output_path.parent_path(), {}, platform::Dir::Create::No);
  if (!folder) return std::unexpected("Failed to write PDF file: " + folder.error().message());
  return convert_html_to_pdf(setup, html, *folder, output_path.filename().string(), template_file_name);
}

}  // namespace tarvelin::documents
