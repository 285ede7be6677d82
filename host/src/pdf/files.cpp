/*
 * Stores finished PDF bytes below the application data directory and turns relative paths from
 * callers back into checked absolute ones. store_pdf answers with a relative path, the form in
 * which the other commands take theirs. get_pdf_path passes through guard_pdf_path alone, while
 * open_pdf and delete_pdf go through guard_document, which adds narrower limits on top of it.
 * Nothing is remembered between calls: each one asks App for the data directory again, and
 * failures come back as message text.
 */
#include "pdf/files.hpp"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "app/app.hpp"
#include "documents/folders.hpp"
#include "platform/dir.hpp"
#include "common/ignore.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"

namespace tarvelin::pdf {

namespace {

std::expected<fs::path, std::string> data_dir(const app::App& app) {
  auto dir = app.data_dir();
  if (!dir) return std::unexpected("Failed to get app data directory: " + dir.error());
  return *dir;
}

// The checked path of a document that `open_pdf` or `delete_pdf` may act on.
[[nodiscard]] std::expected<fs::path, std::string> guard_document(const app::App& app, std::string_view relative_path) {
  auto guarded = guard_pdf_path(app, relative_path);
  if (!guarded) return std::unexpected(std::move(guarded.error()));
  auto dir = data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  std::error_code ec;
  // The guarded path has its links resolved, so "documents" must be resolved too, or a data
  // directory reached through a link would never match. A missing folder sets ec and is refused;
  // the equality test rules out the folder itself.
  fs::path documents = fs::canonical(*dir / "documents", ec);
  if (ec || !documents::is_under(guarded->canonical, documents) || guarded->canonical == documents) {
    return std::unexpected(std::string("Path outside allowed directory"));
  }
  // Taken from the resolved name, not the one received: a link "a.pdf" that leads to "notes.txt"
  // is refused here, while "A.PDF" passes through the lowering.
  const std::string ext = common::lower(guarded->canonical.extension().string());
  if (ext != ".pdf" || !fs::is_regular_file(guarded->canonical, ec)) {
    return std::unexpected(std::string("Invalid path: not a PDF file"));
  }
  return guarded->canonical;
}

}  // namespace

std::string unix_time_stamp() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

std::expected<std::string, std::string> store_pdf(const app::App& app, std::string_view bytes,
                                                  std::string_view folder, std::string_view prefix,
                                                  std::optional<std::string_view> variable,
                                                  std::initializer_list<std::string_view> checked_ids) {
  auto dir = data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  for (auto id : checked_ids) {
    if (!documents::is_single_name(id)) return std::unexpected(std::string("Invalid path: traversal not allowed"));
  }
  // Reached without following links: a link standing for "documents" or the student's folder is
  // refused before anything is created beyond it.
  auto target = platform::Dir::open(*dir, {"documents", std::string(folder)});
  // A refused link gets the same message as a bad id; other failures keep the system's reason.
  if (!target) {
    if (platform::is_link_refusal(target.error())) return std::unexpected(std::string("Invalid path: traversal not allowed"));
    return std::unexpected("Failed to create documents directory: " + target.error().message());
  }
  // Prefix "bill_" with variable "12" gives "bill_12.pdf". Only an absent variable brings in the
  // time stamp; a present but empty one is used as it is.
  const std::string file_name =
      std::string(prefix) + (variable ? std::string(*variable) : unix_time_stamp()) + ".pdf";
  if (auto written = target->replace_file(file_name, bytes); !written) {
    return std::unexpected("Failed to write PDF file: " + written.error().message());
  }
  return "documents/" + std::string(folder) + "/" + file_name;
}

std::expected<GuardedPath, std::string> guard_pdf_path(const app::App& app, std::string_view relative_path) {
  auto dir = data_dir(app);
  if (!dir) return std::unexpected(std::move(dir.error()));
  // A plain substring test, so a harmless name such as "a..b.pdf" is refused as well.
  if (relative_path.find("..") != std::string_view::npos) {
    return std::unexpected(std::string("Invalid path: traversal not allowed"));
  }
  GuardedPath out;
  // An absolute right-hand side replaces the left one: "/etc/hosts" stays "/etc/hosts" after the
  // join. The is_under test below is what turns it away.
  out.joined = *dir / fs::path(std::string(relative_path));
  std::error_code ec;
  // canonical needs every part of the path to exist, so a missing file normally ends here with
  // "Invalid path: ".
  out.canonical = fs::canonical(out.joined, ec);
  if (ec) return std::unexpected("Invalid path: " + ec.message());
  fs::path root = fs::canonical(*dir, ec);
  if (ec) root = *dir;
  if (!documents::is_under(out.canonical, root)) return std::unexpected(std::string("Path outside allowed directory"));
  ignore_result(fs::status(out.joined, ec), "ec says whether the file is there");
  if (ec) return std::unexpected("PDF file not found: " + std::string(relative_path));
  return out;
}

std::expected<std::string, std::string> get_pdf_path(const app::App& app, std::string_view relative_path) {
  auto guarded = guard_pdf_path(app, relative_path);
  if (!guarded) return std::unexpected(std::move(guarded.error()));
  // The joined form is returned, with links unresolved, unlike the path that open_pdf and
  // delete_pdf act on. File names on POSIX systems are arbitrary bytes, hence the UTF-8 test
  // before the path goes out as text.
  std::string text = guarded->joined.string();
  if (!common::utf8::is_valid(text)) return std::unexpected(std::string("Invalid file path"));
  return text;
}

std::expected<void, std::string> open_pdf(const app::App& app, std::string_view relative_path, const Opener& opener) {
  auto path = guard_document(app, relative_path);
  if (!path) return std::unexpected(std::move(path.error()));
  // The opener runs only after both guards have passed.
  if (auto opened = opener(path->string()); !opened) return std::unexpected("Failed to open PDF: " + opened.error());
  return {};
}

std::expected<void, std::string> delete_pdf(const app::App& app, std::string_view relative_path) {
  auto path = guard_document(app, relative_path);
  if (!path) return std::unexpected(std::move(path.error()));
  // The path is already resolved, so where a link was named, the file it leads to is removed and
  // the link itself stays.
  if (::unlink(path->c_str()) != 0) return std::unexpected("Failed to delete PDF: " + std::string(std::strerror(errno)));
  return {};
}

}  // namespace tarvelin::pdf
