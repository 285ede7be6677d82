// The nine commands of the built-in documents: where they store, what they answer, the checks on
// ids and paths, and the file commands' guard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/app.hpp"
#include "bridge/command.hpp"
#include "pdf/files.hpp"
#include "temp_dir.hpp"

namespace tarvelin::bridge {
// Declared by hand here, so this line has to follow the definition when its signature changes.
std::vector<Command> pdf_commands();  // host/src/pdf/pdf_commands.cpp
}

namespace tarvelin::pdf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The names here and in student() carry letters outside ASCII (ț, ș, â), so the generate commands
// are run with such text and not only with plain Latin letters.
json school() {
  return json{{"name", "Școala"}, {"address", "Str. 1"}, {"phone", "0268"},
              {"email", "a@b.ro"}, {"cui", "RO1"},       {"reg_com", "J08/1/2000"}};
}
json student() {
  return json{{"first_name", "Ana"}, {"last_name", "Pop"}, {"cnp", "2990101123456"},
              {"id_document_type", "carte_identitate"}, {"id_series", "BV"}, {"id_number", "1"},
              {"address", "Str. 2"}, {"city", "Brașov"}, {"county", "Brașov"}, {"birth_date", "1999-01-01"},
              {"birth_place", "Râșnov"}, {"phone", "0722"}};
}

// googletest builds a new fixture for each test, so no test sees another's files. data_ is a
// subfolder of root_, which leaves room beside it for files that the path checks must treat as
// outside.
class PdfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tarvelin::test_support::fresh_test_folder("tarvelin-pdf-files-");
    data_ = root_ / "data";
    app_ = app::App::for_tests(data_);
  }
  // remove_all deletes a symlink itself and does not follow it, so the link made in the path guard
  // test needs no special handling.
  void TearDown() override { fs::remove_all(root_); }

  // Finds the command in pdf_commands() by exact name and runs its body directly on the calling
  // thread. args is moved only on a match, just before returning. A misspelt name comes back as an
  // error text, which the callers' checks on success or on the exact message then catch.
  bridge::CommandResult call(std::string_view name, json args) {
    for (auto& c : bridge::pdf_commands()) {
      if (c.name == name) return c.body(bridge::Payload{std::move(args)}, *app_);
    }
    return std::unexpected(std::string("no such command"));
  }

  fs::path root_, data_;
  std::unique_ptr<app::App> app_;
};

TEST_F(PdfFiles, GenerateCommandsStoreUnderTheirNamesAndAnswerTheDocumentPath) {
  json receipt{{"school", school()}, {"student_name", "Ana Pop"}, {"receipt_number", "1"}, {"amount", 250},
               {"payment_method", "Card"}, {"description", "Rata"}, {"date", "2025-03-07"}};
  auto r = call("generate_receipt_pdf", {{"data", receipt}, {"paymentId", "P1"}});
  // The streamed r.error() is evaluated only when the assertion fails. That matters because
  // error() may not be called on a result that holds a value.
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "documents/receipts/receipt_P1.pdf");
  EXPECT_TRUE(fs::is_regular_file(data_ / "documents/receipts/receipt_P1.pdf"));
  // Again for the same payment: the same name, replaced whole; no temporary file is left.
  ASSERT_TRUE(call("generate_receipt_pdf", {{"data", receipt}, {"paymentId", "P1"}}));
  // A default-constructed directory_iterator is the end marker, so distance counts the entries in
  // the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_ / "documents/receipts"), fs::directory_iterator()), 1);

  json contract{{"school", school()}, {"student", student()}, {"category", "B"}, {"theory_hours", 24},
                {"practical_hours", 30}, {"total_price", 3500}, {"payment_terms", "rate"},
                {"contract_date", "2024-09-02"}};
  r = call("generate_contract_pdf", {{"data", contract}, {"studentId", "S"}, {"enrollmentId", "E"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, "documents/S/contract_E.pdf");
  // The eight bytes read match the length of "%PDF-1.3". A shorter file would leave NUL characters
  // in head and fail the comparison.
  std::ifstream in(data_ / "documents/S/contract_E.pdf", std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  EXPECT_EQ(head, "%PDF-1.3");

  // json::array() states an empty list explicitly, as a bare {} would become JSON null. An invoice
  // without lines is still drawn and stored.
  json invoice{{"school", school()}, {"student", student()}, {"invoice_number", "F1"},
               {"invoice_date", "2025-03-07"}, {"line_items", json::array()}, {"subtotal", 0}, {"discount", 0},
               {"total", 0}};
  r = call("generate_invoice_pdf", {{"data", invoice}, {"invoiceId", "I"}, {"studentId", "S"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "documents/S/invoice_I.pdf");

  json consent{{"school", school()}, {"student", student()}, {"county", "Cluj"}};
  r = call("generate_criminal_record_consent_pdf", {{"data", consent}, {"studentId", "S"}});
  ASSERT_TRUE(r);
  const std::string path = r->get<std::string>();
  ASSERT_TRUE(path.starts_with("documents/S/criminal_record_consent_")) << path;
  // The prefix checked above is 36 characters long and ".pdf" is 4. A 44-character path ending in
  // "_1700.pdf" therefore gives a length of 44 - 36 - 4 = 4 and the stamp "1700". Changing the
  // student id "S" to a longer one shifts the 36.
  const std::string stamp = path.substr(36, path.size() - 36 - 4);
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_NE(stamp[0], '0');
  EXPECT_TRUE(fs::is_regular_file(data_ / path));
}

TEST_F(PdfFiles, UnsafeIdsAreRefusedBeforeAnythingIsWritten) {
  json consent{{"school", school()}, {"student", student()}, {"county", "Cluj"}};
  // Each id breaks the rule in its own way: a parent step, a slash, a colon, a backslash, two dots
  // inside a name, and nothing at all.
  for (const char* id : {"../x", "a/b", "C:x", "a\\b", "a..b", ""}) {
    auto r = call("generate_criminal_record_consent_pdf", {{"data", consent}, {"studentId", id}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "Invalid path: traversal not allowed") << id;
  }
  // The explicit length 3 keeps the NUL inside the id; built from the literal alone, the string
  // would stop at "p" and be an acceptable id. The data has all its fields, though most are empty,
  // so the refusal comes from the id.
  auto r = call("generate_receipt_pdf",
                {{"data", {{"school", school()}, {"student_name", ""}, {"receipt_number", ""}, {"amount", 1},
                           {"payment_method", ""}, {"description", ""}, {"date", ""}}},
                 {"paymentId", std::string("p\0q", 3)}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid path: traversal not allowed");
  // No call in this test succeeds, so a documents folder could only come from a command that
  // created it before checking the id.
  EXPECT_FALSE(fs::exists(data_ / "documents"));
}

TEST_F(PdfFiles, ArgumentFaultsComeFromTheBridgeBeforeDrawing) {
  auto r = call("generate_certificate_pdf", {{"studentId", "S"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `data` for command `generate_certificate_pdf`: command generate_certificate_pdf missing "
            "required key data");
  json consent{{"school", school()}, {"student", student()}, {"county", "Cluj"}};
  r = call("generate_criminal_record_consent_pdf", {{"data", consent}, {"studentId", 5}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `studentId` for command `generate_criminal_record_consent_pdf`: invalid type: integer `5`, "
            "expected a string");
  r = call("generate_invoice_pdf", {{"data", nullptr}, {"invoiceId", "I"}, {"studentId", "S"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "invalid args `data` for command `generate_invoice_pdf`: invalid type: null, expected struct InvoiceData");
  EXPECT_FALSE(fs::exists(data_ / "documents"));
}

TEST_F(PdfFiles, PathGuardAndFileCommands) {
  fs::create_directories(data_ / "documents/S");
  std::ofstream(data_ / "documents/S/a.pdf") << "%PDF";
  std::ofstream(data_ / "notes.txt") << "x";
  std::ofstream(data_ / "documents/S/notes.txt") << "x";
  fs::create_directories(root_ / "outside");
  std::ofstream(root_ / "outside/o.pdf") << "%PDF";
  fs::create_symlink(root_ / "outside/o.pdf", data_ / "documents/S/link.pdf");
  // The sibling's path begins with the same characters as data_, so a plain string prefix
  // comparison would wrongly take it as inside.
  fs::create_directories(root_ / "data-sibling");
  std::ofstream(root_ / "data-sibling/s.pdf") << "%PDF";

  auto path = call("get_pdf_path", {{"relativePath", "documents/S/a.pdf"}});
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (data_ / "documents/S/a.pdf").string());
  EXPECT_EQ(*call("get_pdf_path", {{"relativePath", (data_ / "documents/S/a.pdf").string()}}),
            (data_ / "documents/S/a.pdf").string());
  // Appending an empty path adds a trailing separator, hence the "/" after the data folder.
  EXPECT_EQ(*call("get_pdf_path", {{"relativePath", ""}}), data_.string() + "/");
  EXPECT_EQ(*call("get_pdf_path", {{"relativePath", "notes.txt"}}), (data_ / "notes.txt").string());

  // The first entry names no existing file yet gets the traversal text, so the dots are checked
  // before the disk is consulted. The link lies inside documents, but its target does not, and the
  // target decides.
  const std::pair<const char*, std::string> refused[] = {
      {"documents/a..b.pdf", "Invalid path: traversal not allowed"},
      {"documents/S/missing.pdf", "Invalid path: No such file or directory"},
      {"documents/S/link.pdf", "Path outside allowed directory"},
  };
  for (const auto& [rel, text] : refused) {
    for (const char* cmd : {"get_pdf_path", "open_pdf", "delete_pdf"}) {
      auto r = call(cmd, {{"relativePath", rel}});
      ASSERT_FALSE(r) << cmd << " " << rel;
      EXPECT_EQ(r.error(), text) << cmd << " " << rel;
    }
  }
  auto outside = call("get_pdf_path", {{"relativePath", (root_ / "data-sibling/s.pdf").string()}});
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "Path outside allowed directory");
  EXPECT_TRUE(fs::exists(root_ / "outside/o.pdf"));

  // Opening and deleting act only on PDF files within the documents folder.
  for (const char* cmd : {"open_pdf", "delete_pdf"}) {
    // This file is both outside documents and not a PDF; the answer shows that the folder is
    // checked before the file type. get_pdf_path accepted the same path above, as its limit is the
    // data folder.
    auto r = call(cmd, {{"relativePath", "notes.txt"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path outside allowed directory");
    r = call(cmd, {{"relativePath", "documents/S/notes.txt"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Invalid path: not a PDF file");
    // An empty path means the data folder itself, which lies above documents.
    r = call(cmd, {{"relativePath", ""}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Path outside allowed directory");
  }
  EXPECT_TRUE(fs::exists(data_ / "notes.txt"));

  std::string opened;
  // Passing an opener keeps the test from launching a real viewer and records what it would
  // receive. The view is copied into a string because it need not outlive the call.
  auto o = open_pdf(*app_, "documents/S/./a.pdf", [&](std::string_view p) -> std::expected<void, std::string> {
    opened = p;
    return {};
  });
  ASSERT_TRUE(o) << o.error();
  // The opener gets the resolved path, without the "./" step. Comparing with canonical() also
  // holds when the temporary folder is itself reached through a symlink.
  EXPECT_EQ(opened, fs::canonical(data_ / "documents/S/a.pdf").string());
  auto failed = open_pdf(*app_, "documents/S/a.pdf",
                         [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("no handler"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Failed to open PDF: no handler");

  // Deletion comes after the open checks because they need a.pdf to exist. Success is answered
  // with JSON null.
  auto del = call("delete_pdf", {{"relativePath", "documents/S/a.pdf"}});
  ASSERT_TRUE(del) << del.error();
  EXPECT_TRUE(del->is_null());
  EXPECT_FALSE(fs::exists(data_ / "documents/S/a.pdf"));

  // json::object() is needed for an empty argument object, since {} would pass null instead.
  auto missing = call("open_pdf", json::object());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `relativePath` for command `open_pdf`: command open_pdf missing required key relativePath");
}

TEST(PdfCommands, AllNineAreInTheTable) {
  for (const char* name : {"delete_pdf", "get_pdf_path", "open_pdf", "generate_contract_pdf", "generate_certificate_pdf",
                           "generate_receipt_pdf", "generate_invoice_pdf", "generate_exam_request_pdf",
                           "generate_criminal_record_consent_pdf"}) {
    // Looks the name up through find_command, where call() goes straight to pdf_commands(), so
    // this also covers registration with the bridge.
    const auto* c = bridge::find_command(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_EQ(c->answered, bridge::Answered::Task);
  }
}

}  // namespace
}  // namespace tarvelin::pdf
