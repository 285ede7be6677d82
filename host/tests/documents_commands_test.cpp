/*
 * Runs the document commands against a folder of their own, with the converter, the viewer and the
 * printer replaced by functions that record what they were given. A request passes through
 * template lookup, path checks and image embedding to the fake converter, and the tests then look
 * at the captured HTML and arguments, the returned path or error text, and the files on disk. Much
 * of it guards boundaries: which paths may be read or written, that links are not followed out of
 * them, and that a user's file in Downloads is never replaced. The last two tests cover base64 and
 * the decoding of requests and need no folder.
 */
#include "documents/commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "app/app.hpp"
#include "bridge/args.hpp"
#include "documents/builtin_templates.hpp"
#include "documents/folders.hpp"
#include "documents/request_decoding.hpp"
#include "pdf/files.hpp"
#include "file_bytes.hpp"
#include "temp_dir.hpp"
#include "window_folders.hpp"

using namespace tarvelin;
using namespace tarvelin::documents;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Makes the parent folders first, so a test can name a deep path directly. The stream is a
// temporary and is closed at the end of the statement, so the bytes are on disk when the next line
// runs.
void write(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

using test_support::read_bytes;

class DocumentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    root = test_support::fresh_test_folder("doc_cmd_test_");
    app = test_support::app_in(root);
    fs::create_directories(root / "tmp");

    converter.locate = [] { return fs::path("/fake/wkhtmltopdf"); };
    // Stands for the converter program: the last argument is the PDF to write and the one before
    // it the HTML to read. The HTML is copied here, during the run, so the tests need not rely on
    // the input file lasting longer. The bytes written begin with %PDF-, which the commands ask of
    // a document.
    converter.run = [this](const std::vector<std::string>& argv, const auto&) -> std::expected<ConverterRun, std::string> {
      converted_html = read_bytes(argv[argv.size() - 2]);
      last_argv = argv;
      write(argv.back(), "%PDF-1.4 fake");
      return ConverterRun{0, "", ""};
    };
    converter.needs_zoom = [] { return false; };
    converter.temp_root = root / "tmp";
    // Effects holds only a pointer, so a test can still change the fixture's converter and the
    // commands will see it; the converter has to outlive every use of effects.
    effects.converter = &converter;
    effects.open = [this](const fs::path& p) -> std::expected<void, std::string> {
      opened.push_back(p);
      return {};
    };
    effects.print = [this](const fs::path& p) -> std::expected<void, std::string> {
      printed.push_back(p);
      return {};
    };
    // The template source is set through a free function and not through the App, so it outlasts
    // the fixture. Two templates are enough: one with a text field and an image field, one that
    // prints landscape.
    set_template_source([](std::string_view key) -> std::optional<std::string> {
      if (key == "/templates/contract-scolarizare.html") return "<p>{{student.full_name}} {{school.logo_img}}</p>";
      if (key == "/templates/caiet-cursant.html") return "<p>caiet</p>";
      return std::nullopt;
    });
  }
  void TearDown() override {
    // Cleared so that the next test does not get this fixture's templates.
    set_template_source({});
    fs::remove_all(root);
  }

  // A request that succeeds as it stands. Each test changes only the field it is about, so a
  // refusal can be put down to that field.
  GenerateDocumentRequest request(std::string template_path = "/templates/contract-scolarizare.html",
                                  std::string output = "Contract_Pop_Ana.pdf") {
    GenerateDocumentRequest r;
    r.templatePath = std::move(template_path);
    r.outputPath = std::move(output);
    r.student.id = "student-1";
    r.student.first_name = "Ana";
    r.student.last_name = "Pop";
    r.school.name = "Școala";
    r.dataMap = {{"student.full_name", "Pop Ana"}};
    return r;
  }

  fs::path root;
  std::unique_ptr<app::App> app;
  ConverterSetup converter;
  Effects effects;
  std::string converted_html;
  std::vector<std::string> last_argv;
  std::vector<fs::path> opened, printed;
};

}  // namespace

TEST_F(DocumentCommands, GeneratesIntoTheStudentsFolderWithImages) {
  auto logo = root / "data" / "image_cache" / "s1" / "logo.png";
  write(logo, "PNG");
  auto r = request();
  r.school.id = "s1";
  r.school.logo_cached_path = logo.string();
  // The stamp's file does not exist, and the document must still be made: a missing image is no
  // reason to fail.
  r.school.stamp_cached_path = (root / "missing.png").string();
  auto path = generate_document_pdf(*app, r, effects);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (root / "data" / "documents" / "generated" / "student-1" / "Contract_Pop_Ana.pdf").string());
  EXPECT_TRUE(fs::exists(*path));
  // "PNG" is UE5H in base64. The expected page goes through without_remote_loads as well, so this
  // test covers the filled fields and the image tag and does not spell out what that function
  // adds.
  EXPECT_EQ(converted_html, without_remote_loads("<p>Pop Ana <img src=\"data:image/png;base64,UE5H\" style=\"display:block; margin:0 auto 8px auto; max-height:72px;\" /></p>"));
}

TEST_F(DocumentCommands, EmbedsOnlyImagesFromTheSchoolsOwnCacheFolder) {
  const fs::path cache = root / "data" / "image_cache";
  write(cache / "s1" / "logo.png", "OWN");
  write(cache / "s2" / "logo.png", "OTHER");
  write(root / "data" / "secret.txt", "SECRET");
  // The link's own path lies in the school's folder and only its target does not, so a check of
  // the path's text alone would let it through.
  fs::create_symlink(root / "data" / "secret.txt", cache / "s1" / "link.png");
  const std::string own_logo = (cache / "s1" / "logo.png").string();
  struct Case {
    const char* what;
    std::optional<std::string> school_id;
    std::string path;
    bool embedded;
  };
  // The path is judged by where it leads. The detour through s2 ends in s1 and is accepted, while
  // the link in s1 ends outside and is not. Without a usable school id there is no folder to
  // compare with, so even the school's own logo is left out.
  const Case cases[] = {
      {"its own logo", "s1", own_logo, true},
      {"its own logo, named through a detour", "s1", (cache / "s2" / ".." / "s1" / "logo.png").string(), true},
      {"another school's logo", "s1", (cache / "s2" / "logo.png").string(), false},
      {"a file outside the cache", "s1", (root / "data" / "secret.txt").string(), false},
      {"a link in its folder to a file outside it", "s1", (cache / "s1" / "link.png").string(), false},
      {"the cache folder itself", "s1", (cache / "s1").string(), false},
      {"no school id", std::nullopt, own_logo, false},
      {"a school id that climbs", "s1/..", own_logo, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request();
    r.school.id = c.school_id;
    r.school.logo_cached_path = c.path;
    // A refused image does not refuse the document: generation has to succeed in every case, only
    // without the picture. Each run also overwrites converted_html, so no case sees the page of
    // the one before.
    ASSERT_TRUE(generate_document_pdf(*app, r, effects));
    EXPECT_EQ(converted_html.find("base64,") != std::string::npos, c.embedded) << converted_html;
    EXPECT_EQ(converted_html.find("U0VDUkVU"), std::string::npos);  // "SECRET"
  }
}

TEST_F(DocumentCommands, GenerationRefusals) {
  struct Case {
    std::string template_path, output, student_id, expected;
  };
  // The template name is accepted with or without the /templates/ prefix, and the error shows it
  // without, so "/templates/" alone leaves an empty name. Any ".." in the output is refused, even
  // inside a name such as a..b.pdf. An absolute output would replace the folder it is joined to,
  // and an empty student id would drop the student's own folder from the path.
  const Case cases[] = {
      {"/templates/", "a.pdf", "s", "Unknown template: "},
      {"/templates/chitanta-plata.html", "a.pdf", "s", "Unknown template: chitanta-plata.html"},
      {"/templates/nope.html", "../x.pdf", "s", "Unknown template: nope.html"},  // template first
      {"contract-scolarizare.html", "a..b.pdf", "s", "Invalid output path"},
      {"contract-scolarizare.html", "/etc/x.pdf", "s", "Path traversal detected"},
      {"contract-scolarizare.html", "a.pdf", "../s", "Path traversal detected"},
      {"contract-scolarizare.html", "a.pdf", "", "Path traversal detected"},
      // Only PDF names, at any depth of the output path.
      {"contract-scolarizare.html", "notite.txt", "s", "Invalid output filename"},
      {"contract-scolarizare.html", "sub/run.sh", "s", "Invalid output filename"},
      {"contract-scolarizare.html", "Contract.pdf.desktop", "s", "Invalid output filename"},
      {"contract-scolarizare.html", ".pdf", "s", "Invalid output filename"},
  };
  for (const auto& c : cases) {
    auto r = request(c.template_path, c.output);
    r.student.id = c.student_id;
    auto out = generate_document_pdf(*app, r, effects);
    ASSERT_FALSE(out) << c.output;
    EXPECT_EQ(out.error(), c.expected);
  }
  EXPECT_FALSE(fs::exists("/etc/x.pdf"));
  // The fixture is new for each test, so an empty last_argv here means that none of the cases
  // above got as far as converting.
  EXPECT_TRUE(last_argv.empty()) << "the converter never ran";
  EXPECT_FALSE(fs::exists(root / "data" / "documents" / "generated" / "s" / "notite.txt"));
}

TEST_F(DocumentCommands, SymlinkedSubfolderCannotLeaveTheStudentsFolder) {
  auto folder = root / "data" / "documents" / "generated" / "student-1";
  fs::create_directories(folder);
  // "out/x.pdf" has nothing suspicious in its text; that it leaves the student's folder shows only
  // once the link is resolved.
  fs::create_directory_symlink(root / "tmp", folder / "out");
  auto out = generate_document_pdf(*app, request("contract-scolarizare.html", "out/x.pdf"), effects);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Path traversal detected");
  // A real sub-folder is fine, and caiet-cursant prints landscape.
  auto ok = generate_document_pdf(*app, request("/templates/caiet-cursant.html", "sub/c.pdf"), effects);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->ends_with("student-1/sub/c.pdf"));
  // The orientation option is looked for at its exact place, so a new converter option put in
  // front of it would have to move this index, and the one in the test of PDFs from HTML.
  EXPECT_EQ(last_argv[3], "--orientation");
}

// Links planted in the data folder or in Downloads: every write either refuses or replaces the
// link itself; nothing outside is created or changed.
TEST_F(DocumentCommands, NoWriteGoesThroughALink) {
  const fs::path outside = root / "outside";
  const fs::path data = root / "data";
  const fs::path student = data / "documents" / "generated" / "student-1";
  const fs::path downloads = root / "Downloads";
  const fs::path source = data / "documents" / "generated" / "s2" / "Contract.pdf";
  const std::string pdf64 = base64_encode("%PDF-1.7 new");
  using Outcome = std::expected<void, std::string>;
  // The commands return different value types. This keeps only success or the error text, so that
  // one table can hold them all.
  auto done = [](const auto& r) -> Outcome {
    if (r) return {};
    return std::unexpected(r.error());
  };
  // plant and act are functions because the folders are emptied before each case: the link has to
  // be made after that, and the command run after the link.
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::function<Outcome()> act;
    std::string refusal;     // empty: the command succeeds (and replaced the link)
    fs::path now_regular;    // where a real file must stand afterwards
  };
  // Under the app's own documents a link in place of the output file is replaced by a real file,
  // while a link in place of a folder refuses the whole command. The text about too many levels of
  // symbolic links is the system's for ELOOP, passed on behind the command's own words.
  const Case cases[] = {
      {"dangling link as output name", [&] { fs::create_symlink(outside / "planted.pdf", student / "Contract.pdf"); },
       [&] { return done(generate_document_pdf(*app, request("contract-scolarizare.html", "Contract.pdf"), effects)); },
       "", student / "Contract.pdf"},
      {"output name linked to a file outside", [&] { fs::create_symlink(outside / "victim.pdf", student / "Contract.pdf"); },
       [&] { return done(generate_document_pdf(*app, request("contract-scolarizare.html", "Contract.pdf"), effects)); },
       "", student / "Contract.pdf"},
      {"linked student folder",
       [&] {
         // remove deletes only an empty folder, which this one is, since the source PDF lies under
         // s2. The name has to be free before the link can take it.
         fs::remove(student);
         fs::create_directory_symlink(outside, student);
       },
       [&] { return done(generate_document_pdf(*app, request(), effects)); }, "Path traversal detected", {}},
      {"linked documents folder",
       [&] {
         fs::remove_all(data / "documents");
         fs::create_directory_symlink(outside, data / "documents");
       },
       [&] { return done(generate_document_pdf(*app, request(), effects)); },
       "Failed to create documents directory: Too many levels of symbolic links", {}},
      {"built-in PDF into a linked student folder",
       [&] {
         fs::create_directories(data / "documents");
         fs::create_directory_symlink(outside, data / "documents" / "student-9");
       },
       [&] { return done(pdf::store_pdf(*app, "%PDF-1.4", "student-9", "contract_", "e1", {"student-9", "e1"})); },
       "Invalid path: traversal not allowed", {}},
      // In Downloads a link is left standing, as any file there, and the document goes beside it.
      {"link in Downloads, download_document", [&] { fs::create_symlink(outside / "victim.pdf", downloads / "Contract.pdf"); },
       [&] { return done(download_document(*app, source.string())); }, "", downloads / "Contract (1).pdf"},
      {"link in Downloads, generate_pdf_from_html", [&] { fs::create_symlink(outside / "victim.pdf", downloads / "R.pdf"); },
       [&] { return done(generate_pdf_from_html(*app, "<p/>", "x.html", "R.pdf", effects)); }, "", downloads / "R (1).pdf"},
      {"dangling link in Downloads, save_and_open_pdf", [&] { fs::create_symlink(outside / "planted.pdf", downloads / "S.pdf"); },
       [&] { return done(save_and_open_pdf(*app, pdf64, "S.pdf", effects)); }, "", downloads / "S (1).pdf"},
      {"linked templates folder",
       [&] {
         fs::create_directories(data / "documents");
         fs::create_directory_symlink(outside, data / "documents" / "templates");
       },
       [&] { return done(save_template_file(*app, "x.docx", pdf64, "contract")); },
       "Failed to create templates directory: Too many levels of symbolic links", {}},
  };
  for (const auto& c : cases) {
    for (const auto& dir : {data, downloads, outside}) {
      // remove_all deletes a link itself and does not follow it, so a link left by the case before
      // does not take its target along.
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    fs::create_directories(student);
    // The source and the victim are put back for every case before plant runs, because some plants
    // remove the documents folder and the checks below count on the victim's bytes.
    write(source, "%PDF-1.4 source");
    write(outside / "victim.pdf", "keep");
    c.plant();
    auto out = c.act();
    if (c.refusal.empty()) {
      EXPECT_TRUE(out) << c.name << ": " << out.error();
    } else {
      ASSERT_FALSE(out) << c.name;
      EXPECT_EQ(out.error(), c.refusal) << c.name;
    }
    EXPECT_EQ(read_bytes(outside / "victim.pdf"), "keep") << c.name;
    // One entry means the victim alone: planted.pdf, the target of the dangling links, was not
    // created by writing through them.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1) << c.name;
    if (!c.now_regular.empty()) {
      // symlink_status looks at the name itself. The plain status would follow a link to a regular
      // file and pass even if the link were still there.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.now_regular))) << c.name;
      EXPECT_TRUE(read_bytes(c.now_regular).starts_with("%PDF-")) << c.name;
    }
  }
}

// The user's own files in Downloads: whatever a document command writes there, a file of the
// same name keeps every byte, and the document takes the next free name, which the answer gives.
TEST_F(DocumentCommands, AUsersFileOfTheSameNameInDownloadsIsKeptByteForByte) {
  const fs::path downloads = root / "Downloads";
  const fs::path generated = root / "data" / "documents" / "generated" / "student-1" / "Contract_Pop_Ana.pdf";
  const std::string users_own = "%PDF-1.4 the user's own, annotated\n\x00\xff";
  using Write = std::function<std::expected<std::string, std::string>()>;
  // The same name through three ways of writing: a copy of a stored PDF, a converted page and
  // decoded bytes. Each has to give way to the user's file in the same manner.
  const std::pair<const char*, Write> commands[] = {
      {"download_document", [&] { return download_document(*app, generated.string()); }},
      {"generate_pdf_from_html",
       [&] { return generate_pdf_from_html(*app, "<p/>", "x.html", "Contract_Pop_Ana.pdf", effects); }},
      {"save_and_open_pdf", [&] { return save_and_open_pdf(*app, base64_encode("%PDF-1.7 new"), "Contract_Pop_Ana.pdf", effects); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    fs::remove_all(downloads);
    fs::create_directories(downloads);
    write(generated, "%PDF-1.4 generated");
    write(downloads / "Contract_Pop_Ana.pdf", users_own);
    // Two taken names in a row show that the search goes on past "(1)" and does not stop at the
    // first number.
    write(downloads / "Contract_Pop_Ana (1).pdf", users_own);
    opened.clear();
    auto first = command();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, (downloads / "Contract_Pop_Ana (2).pdf").string());
    // The command's own first result is treated like any other file, so a repeat moves on from
    // "(2)" to "(3)" and does not overwrite it.
    auto second = command();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, (downloads / "Contract_Pop_Ana (3).pdf").string());
    EXPECT_EQ(read_bytes(downloads / "Contract_Pop_Ana.pdf"), users_own);
    EXPECT_EQ(read_bytes(downloads / "Contract_Pop_Ana (1).pdf"), users_own);
    EXPECT_TRUE(read_bytes(*first).starts_with("%PDF-"));
    EXPECT_NE(read_bytes(*first), users_own);
    // Nothing else is left behind (no private names), and what opens is what was written.
    EXPECT_EQ(std::distance(fs::directory_iterator(downloads), fs::directory_iterator()), 4);
    // download_document opens nothing and leaves the list empty, so the check is for the other
    // two. The list was cleared above, so the last entry belongs to this command.
    if (!opened.empty()) EXPECT_EQ(opened.back(), fs::path(*second));
  }
}

// A text generated under the student's documents and then downloaded would have replaced the
// user's own file of that name with PDF bytes: neither command takes a name that is not a PDF's.
TEST_F(DocumentCommands, ATextNameIsNeitherGeneratedNorCopiedIntoDownloads) {
  const fs::path notes = root / "Downloads" / "notite.txt";
  write(notes, "lista mea\n");
  auto made = generate_document_pdf(*app, request("contract-scolarizare.html", "notite.txt"), effects);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "Invalid output filename");
  // Such a file put under the documents folder by other means, or a PDF renamed to .txt.
  const fs::path text = root / "data" / "documents" / "generated" / "student-1" / "notite.txt";
  // The second content does begin like a PDF, so it is the name that refuses it: a document needs
  // both the name and the bytes.
  for (const char* bytes : {"text", "%PDF-1.4 renamed"}) {
    write(text, bytes);
    auto copied = download_document(*app, text.string());
    ASSERT_FALSE(copied) << bytes;
    EXPECT_EQ(copied.error(), "Failed to copy file to Downloads: not a PDF document");
  }
  EXPECT_EQ(read_bytes(notes), "lista mea\n");
  // Only the user's notes are there, so a refused copy leaves no numbered or half-written file
  // either.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Downloads"), fs::directory_iterator()), 1);
}

TEST_F(DocumentCommands, PathGuard) {
  write(root / "Downloads" / "a.pdf", "%PDF-x");
  // This folder's path begins with the very characters of the Downloads path, so the guard has to
  // compare whole path components and not text prefixes.
  write(root / "Downloads2" / "b.pdf", "%PDF-x");
  write(root / "data" / "documents" / "c.pdf", "%PDF-x");
  write(root / "data" / "documents" / "templates" / "contract_1.docx", "DOCX");
  fs::create_directories(root / "outside");
  fs::create_symlink(root / "outside", root / "Downloads" / "link");
  write(root / "outside" / "d.pdf", "%PDF-x");
  // The rest of the data folder: the local back end's secrets and cluster, crash records, the
  // web view's store, the image cache; a link among the documents that leads there.
  const fs::path backend = root / "data" / "backend";
  write(backend / "secrets" / "jwt_secret", "secret");
  write(backend / "postgres" / "data" / "PG_VERSION", "15");
  write(backend / "postgres" / "data" / "base" / "1" / "1259.pdf", "%PDF-not really");
  write(root / "data" / "crashes" / "a.json", "{}");
  write(root / "data" / "webview" / "localstorage" / "x.sqlite3", "tokens");
  write(root / "data" / "image_cache" / "s1" / "logo.png", "PNG");
  // Named from inside the documents folder, which is allowed, but leading to the secrets; the
  // resolved path has to decide.
  fs::create_symlink(backend / "secrets", root / "data" / "documents" / "secrets");
  struct Case {
    fs::path path;
    std::string expected;  // empty: allowed
  };
  // A path with ".." is refused by its text, even where it would lead back to an allowed file or
  // is only part of a name. The others are resolved first, so a missing file gives the system's
  // error. The guard takes folders and files that are not PDFs as well; asking for a PDF is left
  // to the single commands.
  const Case cases[] = {
      {root / "Downloads" / "a.pdf", ""},
      {root / "data" / "documents" / "c.pdf", ""},
      {root / "data" / "documents", ""},
      {root / "Downloads" / "x" / ".." / "a.pdf", "Invalid file path: path traversal detected"},
      {root / "Downloads" / "a..b.pdf", "Invalid file path: path traversal detected"},
      {root / "Downloads2" / "b.pdf", "File path is outside allowed directories"},
      {root / "Downloads" / "link" / "d.pdf", "File path is outside allowed directories"},
      {root / "Downloads" / "missing.pdf", "Invalid file path: No such file or directory"},
      {"", "Invalid file path: No such file or directory"},
      {root / "data" / "documents" / "templates" / "contract_1.docx", ""},
      {root / "data", "File path is outside allowed directories"},
      {backend / "secrets" / "jwt_secret", "File path is outside allowed directories"},
      {backend / "postgres" / "data" / "PG_VERSION", "File path is outside allowed directories"},
      {backend / "postgres" / "data" / "base" / "1" / "1259.pdf", "File path is outside allowed directories"},
      {root / "data" / "crashes" / "a.json", "File path is outside allowed directories"},
      {root / "data" / "webview" / "localstorage" / "x.sqlite3", "File path is outside allowed directories"},
      {root / "data" / "image_cache" / "s1" / "logo.png", "File path is outside allowed directories"},
      {root / "data" / "documents" / "secrets" / "jwt_secret", "File path is outside allowed directories"},
  };
  for (const auto& c : cases) {
    auto g = guard_file_path(*app, c.path.string());
    if (c.expected.empty()) {
      EXPECT_TRUE(g) << c.path << ": " << g.error();
    } else {
      ASSERT_FALSE(g) << c.path;
      EXPECT_EQ(g.error(), c.expected) << c.path;
    }
  }
}

TEST_F(DocumentCommands, BackEndFilesAreRefusedByEveryFileCommand) {
  const fs::path backend = root / "data" / "backend";
  const fs::path files[] = {backend / "secrets" / "jwt_secret", backend / "postgres" / "data" / "global" / "pg_control",
                            backend / "postgres" / "data" / "base" / "1" / "1259.pdf"};
  // The .pdf file gets a real PDF opening, so its refusal can come only from where it lies and not
  // from a check of name or content.
  for (const auto& f : files) write(f, f.extension() == ".pdf" ? "%PDF-1.4 cluster" : "secret bytes");
  using Command = std::function<std::expected<void, std::string>(const std::string&)>;
  // One signature for all four, so that each command meets each file. download_document returns a
  // path, which is dropped here.
  const std::pair<const char*, Command> commands[] = {
      {"download",
       [&](const std::string& p) -> std::expected<void, std::string> {
         auto copy = download_document(*app, p);
         if (!copy) return std::unexpected(copy.error());
         return {};
       }},
      {"open", [&](const std::string& p) { return open_document(*app, p, effects); }},
      {"print", [&](const std::string& p) { return print_document(*app, p, effects); }},
      {"delete", [&](const std::string& p) { return delete_document_file(*app, p); }},
  };
  // Also where the data folder lies inside the Downloads folder.
  auto inside = app::App::for_tests(root / "Downloads" / "share" / "ro.ostek.tarvelin", root / "Downloads");
  // Here the back end's files do lie under Downloads, which is an allowed folder, so being inside
  // an allowed folder cannot be enough: the app's own data has to be kept out of it.
  write(root / "Downloads" / "share" / "ro.ostek.tarvelin" / "backend" / "secrets" / "jwt_secret", "secret bytes");
  for (const auto& [name, command] : commands) {
    for (const auto& f : files) {
      auto r = command(f.string());
      ASSERT_FALSE(r) << name << " " << f;
      EXPECT_EQ(r.error(), "File path is outside allowed directories") << name << " " << f;
      // Looked at after every command, since delete is among them and could report an error after
      // it had already removed the file.
      EXPECT_TRUE(fs::exists(f)) << name << " " << f;
    }
  }
  const auto nested = root / "Downloads" / "share" / "ro.ostek.tarvelin" / "backend" / "secrets" / "jwt_secret";
  EXPECT_EQ(download_document(*inside, nested.string()).error(), "File path is outside allowed directories");
  EXPECT_EQ(delete_document_file(*inside, nested.string()).error(), "File path is outside allowed directories");
  EXPECT_TRUE(fs::exists(nested));
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(printed.empty());
  // Downloads holds just the nested data folder, so no refused download left a copy behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Downloads"), fs::directory_iterator()), 1) << "only share/";
}

TEST_F(DocumentCommands, FileCommandsWorkOnlyOnGuardedPdfFiles) {
  const auto pdf = root / "data" / "documents" / "generated" / "s" / "doc.pdf";
  write(pdf, "%PDF-1.4 real");
  const auto not_pdf = root / "data" / "documents" / "notes.txt";
  write(not_pdf, "hello");
  const auto renamed = root / "data" / "documents" / "fake.pdf";
  // A PDF by name and a script by content: the commands have to read the opening bytes and not go
  // by the extension.
  write(renamed, "#!/bin/sh");

  EXPECT_TRUE(open_document(*app, pdf.string(), effects));
  ASSERT_EQ(opened.size(), 1u);
  // The viewer gets the resolved path that the guard approved and not the text passed in, so what
  // was checked is what is opened.
  EXPECT_EQ(opened[0], fs::canonical(pdf));
  EXPECT_EQ(open_document(*app, not_pdf.string(), effects).error(), "Failed to open document: not a PDF document");
  EXPECT_EQ(open_document(*app, renamed.string(), effects).error(), "Failed to open document: not a PDF document");
  EXPECT_EQ(print_document(*app, renamed.string(), effects).error(), "Failed to print: not a PDF document");
  EXPECT_TRUE(print_document(*app, pdf.string(), effects));
  EXPECT_EQ(printed.size(), 1u);
  // Still one, from the open above: printing does not also open the document.
  EXPECT_EQ(opened.size(), 1u);

  auto copy = download_document(*app, pdf.string());
  ASSERT_TRUE(copy) << copy.error();
  EXPECT_EQ(read_bytes(*copy), "%PDF-1.4 real");
  // Downloading the copy again must not truncate it (source and target are one file).
  auto again = download_document(*app, *copy);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_bytes(*again), "%PDF-1.4 real");
  // The documents folder passes the guard, as PathGuard shows, so the failure has to come from the
  // copy step and carry its prefix.
  EXPECT_TRUE(download_document(*app, (root / "data" / "documents").string()).error().starts_with("Failed to copy file to Downloads: "));

  EXPECT_TRUE(delete_document_file(*app, pdf.string()));
  EXPECT_FALSE(fs::exists(pdf));
  // The folder still holds notes.txt and fake.pdf. Deleting works on a single file and must not
  // take a folder with its contents.
  EXPECT_TRUE(delete_document_file(*app, (root / "data" / "documents").string()).error().starts_with("Failed to delete document: "));
}

TEST_F(DocumentCommands, SaveAndOpenPdfChecksInOrder) {
  const std::string pdf64 = base64_encode("%PDF-1.7 x");
  // Both arguments are bad and the base64 error wins, so the data is decoded before the name is
  // looked at.
  EXPECT_TRUE(save_and_open_pdf(*app, "not base64!", "../x.pdf", effects).error().starts_with("Failed to decode base64: "));
  for (const char* bad : {"receipts/x.pdf", "..x.pdf", "C:x.pdf", ""}) {
    EXPECT_EQ(save_and_open_pdf(*app, pdf64, bad, effects).error(), "Invalid filename") << bad;
  }
  // With good base64 and a good name, only the decoded bytes are left to refuse: they do not begin
  // like a PDF.
  EXPECT_EQ(save_and_open_pdf(*app, base64_encode("MZ binary"), "x.pdf", effects).error(),
            "Failed to write PDF to Downloads: not a PDF document");
  auto ok = save_and_open_pdf(*app, pdf64, "Chitanta_1.pdf", effects);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(read_bytes(*ok), "%PDF-1.7 x");
  EXPECT_EQ(opened.back(), root / "Downloads" / "Chitanta_1.pdf");
}

TEST_F(DocumentCommands, PdfFromHtmlGoesToDownloadsAndOpens) {
  EXPECT_EQ(generate_pdf_from_html(*app, "<p/>", "x.html", "a..pdf", effects).error(), "Invalid output filename");
  EXPECT_EQ(generate_pdf_from_html(*app, "<p/>", "x.html", "C:a.pdf", effects).error(), "Invalid output filename");
  // Only a PDF name: nothing else is written into Downloads, replaces a file there, or is opened.
  write(root / "Downloads" / "run.sh", "#!/bin/sh\necho the user's own\n");
  // The name has to end in .pdf with something before it: ".pdf" has no stem, "a.pdf.sh" ends
  // otherwise, and in "a.pdf " the trailing space is part of the extension.
  for (const char* name : {"run.sh", "x.desktop", "page.html", "document", ".pdf", "a.pdf.sh", "a.pdf "}) {
    EXPECT_EQ(generate_pdf_from_html(*app, "<p/>", "x.html", name, effects).error(), "Invalid output filename") << name;
  }
  EXPECT_EQ(read_bytes(root / "Downloads" / "run.sh"), "#!/bin/sh\necho the user's own\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "Downloads"), fs::directory_iterator()), 1);
  EXPECT_TRUE(opened.empty());
  EXPECT_TRUE(last_argv.empty()) << "the converter never ran";
  // The extension counts in either case. The call below asks for the name in lower case, which on
  // a case-sensitive file system is another file, so it gets its plain name and no number.
  ASSERT_TRUE(generate_pdf_from_html(*app, "<p/>", "x.html", "Chitanta_7.PDF", effects));
  auto ok = generate_pdf_from_html(*app, "<p>chitanță</p>", "/templates/caiet-cursant.html", "Chitanta_7.pdf", effects);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, (root / "Downloads" / "Chitanta_7.pdf").string());
  EXPECT_NE(last_argv[3], "--orientation");  // a folder in front: portrait
  EXPECT_EQ(opened.back(), root / "Downloads" / "Chitanta_7.pdf");
  // From here on the viewer fails. The file has been written by then and stays, and the error
  // names it so that the user can find it.
  effects.open = [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected(std::string("no viewer")); };
  EXPECT_EQ(generate_pdf_from_html(*app, "<p/>", "x.html", "b.pdf", effects).error(),
            "Failed to open PDF: no viewer\nFile: " + (root / "Downloads" / "b.pdf").string());
  EXPECT_TRUE(fs::exists(root / "Downloads" / "b.pdf"));
  // The failure names the file written, also when it took the next free name.
  EXPECT_EQ(generate_pdf_from_html(*app, "<p/>", "x.html", "b.pdf", effects).error(),
            "Failed to open PDF: no viewer\nFile: " + (root / "Downloads" / "b (1).pdf").string());
  // b.pdf and b (1).pdf are already there from the two failed openings above, so this command
  // takes "(2)" although it makes its PDF in another way.
  EXPECT_EQ(save_and_open_pdf(*app, base64_encode("%PDF-1.7"), "b.pdf", effects).error(),
            "Failed to open PDF: no viewer\nFile: " + (root / "Downloads" / "b (2).pdf").string());
}

TEST_F(DocumentCommands, TemplateFiles) {
  // Listing before anything was saved is not an error: it makes the folder and finds it empty.
  auto empty = list_template_files(*app);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_TRUE(fs::is_directory(root / "data" / "documents" / "templates"));

  const std::string data = base64_encode("DOCX");
  auto a = save_template_file(*app, "model.DOCX", data, "contract");
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->starts_with("contract_") && a->ends_with(".DOCX"));
  // The stored name is the prefix and an underscore, 36 generated characters and the extension
  // with its dot: 9 + 36 + 5 = 50 here. The upload's own name is not kept, only its extension, in
  // the case it was given.
  EXPECT_EQ(a->size(), std::string("contract_").size() + 36 + 5);
  // A name that is only ".docx" has no extension as std::filesystem sees it, so like "noextension"
  // it ends in .docx by default.
  EXPECT_TRUE(save_template_file(*app, ".docx", data, "t")->ends_with(".docx"));
  EXPECT_TRUE(save_template_file(*app, "noextension", data, "t")->ends_with(".docx"));
  // The type becomes the start of the file name, so it is checked as strictly as the extension is
  // on the next line.
  EXPECT_EQ(save_template_file(*app, "x.docx", data, "../x").error(), "Invalid filename");
  EXPECT_EQ(save_template_file(*app, "x.sh;rm", data, "t").error(), "Invalid filename");
  EXPECT_TRUE(save_template_file(*app, "x.docx", "%%%", "t").error().starts_with("Failed to decode file data: "));
  // Three saves succeeded and three were refused, so the refused ones left no file. The two saved
  // with type "t" also got different names.
  EXPECT_EQ(list_template_files(*app)->size(), 3u);
}

TEST(DocumentBase64, RoundTripsAndRefusesLooseInput) {
  // Lengths 0 to 4 go through each padding: "a" needs two signs (YQ==), "ab" one (YWI=) and "abc"
  // none (YWJj).
  for (std::string s : {"", "a", "ab", "abc", "abcd", "ș\xff\x00z"}) {
    auto back = base64_decode(base64_encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  // QUJD is "ABC" and would decode by itself. What spoils the others is a line end, a missing or
  // misplaced padding sign, a data: prefix or a space: the decoder skips nothing and repairs
  // nothing.
  for (const char* bad : {"QUJD\n", "QUJ", "Q===", "QU=D", "data:QUJD", "QUJD QUJD"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(DocumentRequestDecoding, MessagesOfTheRequestRecords) {
  // The smallest request that decodes. The records left out, such as invoice, then have no value,
  // and each case below spoils one copy of this.
  const json minimal = {{"templatePath", ""},
                        {"outputPath", ""},
                        {"student", {{"id", "s"}, {"first_name", "A"}, {"last_name", "B"}}},
                        {"school", {{"name", "n"}, {"address", "a"}, {"city", "c"}, {"county", "j"}, {"phone", "p"}, {"email", "e"}}},
                        {"fieldMappings", json::object()},
                        {"dataMap", {{"student.full_name", "B A"}}}};
  auto decode = [](const json& request) {
    // The bridge hands over an object with one member per argument, so the request is wrapped
    // under its name; the same name comes back in the error's prefix.
    bridge::Payload p{json{{"request", request}}};
    return bridge::read_record<GenerateDocumentRequest>(p, "generate_document_pdf", "request");
  };
  const std::string prefix = "invalid args `request` for command `generate_document_pdf`: ";
  ASSERT_TRUE(decode(minimal));
  EXPECT_FALSE(decode(minimal)->invoice.has_value());

  struct Case {
    std::function<void(json&)> change;
    std::string message;
  };
  // A whole number written as 3.0 is still refused for an i32. 2147483648 is one above the largest
  // i32, so it is an invalid value and not an invalid type. With both names missing only
  // first_name is reported, since decoding stops at the first error. Where school and student are
  // both wrong the school's error comes out, as the JSON object keeps its keys sorted.
  const Case cases[] = {
      {[](json& r) { r.erase("fieldMappings"); }, "missing field `fieldMappings`"},
      {[](json& r) { r["fieldMappings"] = nullptr; }, "invalid type: null, expected a map"},
      {[](json& r) { r["fieldMappings"] = json::array(); }, "invalid type: sequence, expected a map"},
      {[](json& r) { r["fieldMappings"] = {{"a", 1}}; }, "invalid type: integer `1`, expected a string"},
      {[](json& r) { r.erase("dataMap"); }, "missing field `dataMap`"},
      {[](json& r) { r["dataMap"] = {{"student.full_name", nullptr}}; }, "invalid type: null, expected a string"},
      {[](json& r) { r["invoice"] = {{"installments_count", 3.0}}; }, "invalid type: floating point `3.0`, expected i32"},
      {[](json& r) { r["invoice"] = {{"installments_count", 2147483648LL}}; }, "invalid value: integer `2147483648`, expected i32"},
      {[](json& r) { r["invoice"] = {{"installments_count", "3"}}; }, "invalid type: string \"3\", expected i32"},
      {[](json& r) { r["student"].erase("first_name"); r["student"].erase("last_name"); }, "missing field `first_name`"},
      {[](json& r) { r["school"]["city"] = nullptr; r["student"].erase("id"); }, "invalid type: null, expected a string"},
      {[](json& r) { r["instructor"] = json::array({"a", "b"}); }, "invalid length 2, expected struct InstructorData with 3 elements"},
      {[](json& r) { r["instructor"] = json::array({"a", "b", "c", "d"}); }, "invalid length 4, expected fewer elements in array"},
      {[](json& r) { r["vehicle"] = json::array(); }, "invalid length 0, expected struct VehicleData with 1 element"},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no change carries over to the next one.
    json r = minimal;
    c.change(r);
    auto out = decode(r);
    ASSERT_FALSE(out) << c.message;
    EXPECT_EQ(out.error(), prefix + c.message);
  }
  EXPECT_EQ(decode(nullptr).error(), prefix + "invalid type: null, expected struct GenerateDocumentRequest");

  // A record may also come as an array, its values matched to fields by position. The array must
  // then cover the fields; with the three values added below it has all 11 and decodes.
  json as_array = json::array({"", "", minimal["student"], minimal["school"], nullptr, json::object(), nullptr, nullptr});
  EXPECT_EQ(decode(as_array).error(), prefix + "invalid length 9, expected struct GenerateDocumentRequest with 11 elements");
  as_array.push_back(nullptr);
  as_array.push_back(json::object());
  as_array.push_back(json::object());
  auto ok = decode(as_array);
  ASSERT_TRUE(ok) << ok.error();
  // An empty object still gives an instructor, only one without a name, which is not the same as
  // having no instructor at all.
  EXPECT_TRUE(ok->instructor.has_value());
  EXPECT_FALSE(ok->instructor->name.has_value());
}
