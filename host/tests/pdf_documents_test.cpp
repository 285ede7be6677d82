// The six documents as drawn: fonts, sizes, positions and texts through a recording canvas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "pdf/documents.hpp"
#include "pdf/utils.hpp"
#include "pdf_fixtures.hpp"
#include "png_images.hpp"

namespace tarvelin::pdf {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Op = RecordingCanvas::Op;
using Kind = RecordingCanvas::Kind;
constexpr auto R = Font::Regular;
constexpr auto B = Font::Bold;
// The value lies far off the page, so it cannot be mistaken for a real position. It is copied
// unchanged into a Row, which is why expect_row can compare it with ==.
constexpr float C = -1000;  // "centred": the expected x is estimate_centered_x of the text

// One expected text. Positions are in millimetres and y grows upwards, so a list of rows read from
// top to bottom has falling y values; y stands first to make the steps between rows easy to
// follow.
struct Row {
  float y;
  float x;
  Font font;
  float size;
  std::string text;
  int page = 1;
};

// Runs one document's drawing function on a fresh canvas and hands back the recording. Each call
// starts from an empty record, so a test can change a field of its data and draw again without
// traces of the earlier result.
template <class Data, class Draw>
RecordingCanvas draw(const Data& d, Draw f) {
  RecordingCanvas c;
  f(d, c);
  return c;
}

// The texts in drawing order, which is what the tests that use an index rely on. They are copies,
// so the result stays valid when the canvas was a temporary, as in texts(draw(...)).
std::vector<Op> texts(const RecordingCanvas& c) {
  std::vector<Op> out;
  for (const auto& op : c.ops()) {
    if (op.kind == Kind::Text) out.push_back(op);
  }
  return out;
}

// Checks one recorded text against its row. The text is compared first and named in the later
// messages, so a wrong position can be traced to its line.
void expect_row(const Op& op, const Row& row) {
  // A centred row is measured with its own text, font and size, so its x needs no number in the
  // test and follows the font's widths.
  const float x = row.x == C ? estimate_centered_x(row.text, row.font, row.size) : row.x;
  EXPECT_EQ(op.text, row.text);
  EXPECT_EQ(op.font, row.font) << row.text;
  EXPECT_FLOAT_EQ(op.size, row.size) << row.text;
  EXPECT_NEAR(op.x, x, 1e-4) << row.text;
  EXPECT_NEAR(op.y, row.y, 1e-4) << row.text;
  EXPECT_EQ(op.page, row.page) << row.text;
}

// The texts drawn are exactly these, in this order.
void expect_texts(const RecordingCanvas& c, const std::vector<Row>& rows) {
  auto t = texts(c);
  ASSERT_EQ(t.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) expect_row(t[i], rows[i]);
}

// The first text that equals the argument as a whole, or null; a part of a longer text does not
// match, so "PRESTATOR" does not find "PRESTATOR:". The pointer leads into the canvas's record:
// keep the canvas alive and do not assign a new drawing to it while the pointer is in use.
const Op* find(const RecordingCanvas& c, std::string_view text) {
  for (const auto& op : c.ops()) {
    if (op.kind == Kind::Text && op.text == text) return &op;
  }
  return nullptr;
}

// Looks at the first occurrence only, so it suits texts that a document draws once. If the text is
// missing, the assertion leaves this helper but the calling test goes on to its next check.
void expect_at(const RecordingCanvas& c, const Row& row) {
  const Op* op = find(c, row.text);
  ASSERT_NE(op, nullptr) << row.text;
  expect_row(*op, row);
}

// The lines in drawing order, again as copies. The tests pick them by index, so a rule added
// earlier in a document shifts the later indexes.
std::vector<Op> lines(const RecordingCanvas& c) {
  std::vector<Op> out;
  for (const auto& op : c.ops()) {
    if (op.kind == Kind::Line) out.push_back(op);
  }
  return out;
}

// Start and end are compared as they were drawn: the same line drawn from right to left would
// fail.
void expect_line(const Op& op, float x1, float y1, float x2, float y2, int page = 1) {
  EXPECT_NEAR(op.x, x1, 1e-4);
  EXPECT_NEAR(op.y, y1, 1e-4);
  EXPECT_NEAR(op.x2, x2, 1e-4);
  EXPECT_NEAR(op.y2, y2, 1e-4);
  EXPECT_EQ(op.page, page);
}

// The expected form of a drawn line, with the same millimetre coordinates as Row and the first
// page unless another is given.
struct Line {
  float x1, y1, x2, y2;
  int page = 1;
};

// The lines drawn are exactly these, in this order.
void expect_lines(const RecordingCanvas& c, const std::vector<Line>& want) {
  // The size is asserted before the loop because l is indexed by the positions of want. A failed
  // assertion ends this helper alone; callers that must stop as well wrap the call in
  // ASSERT_NO_FATAL_FAILURE.
  auto l = lines(c);
  ASSERT_EQ(l.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const Line& w = want[i];
    expect_line(l[i], w.x1, w.y1, w.x2, w.y2, w.page);
  }
}

// A w x h PNG file with some transparency.
std::string png(int w, int h) {
  // Four bytes to a pixel, starting at zero, so the green and blue values stay zero throughout.
  std::string pixels(test_support::png_pixel_bytes(w, h, PNG_FORMAT_RGBA), '\0');
  // i steps by four, so i % 8 alternates between 0 and 4: the first pixel is transparent, the
  // second opaque, and so on. The red value is set to 200 in both kinds.
  for (std::size_t i = 0; i < pixels.size(); i += 4) pixels[i] = static_cast<char>(200), pixels[i + 3] = static_cast<char>(i % 8 ? 255 : 0);
  return test_support::png_bytes(w, h, PNG_FORMAT_RGBA, pixels);
}

// A folder for the image files a test draws, removed with its contents when the object goes out of
// scope. The paths given out by write are usable only while the object lives, so it is declared
// before the drawings that read them.
class TempFiles {
 public:
  // The process id keeps test programs that run at the same time apart. Two of these objects in
  // one process would share the folder, and the first to end would remove it for both.
  TempFiles() : dir_(fs::temp_directory_path() / ("tarvelin-pdf-doc-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~TempFiles() { fs::remove_all(dir_); }
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned. Binary mode keeps image bytes unchanged, and a name used twice
  // overwrites the earlier file.
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }

 private:
  fs::path dir_;
};

// ---- receipt --------------------------------------------------------------------------------

TEST(PdfReceipt, PageAsLaidOut) {
  auto d = sample_receipt();
  auto c = draw(d, draw_receipt);
  const auto& s = d.school;
  // The description fits its 165 mm on one line.
  const auto desc = wrap_text(d.description, Font::Regular, 10, 165);
  // Guards desc[0] below, and with it the positions under the description, which hold for a single
  // line.
  ASSERT_EQ(desc.size(), 1u);
  expect_texts(c, {
                      {270, C, B, 18, s.name},
                      {262, C, R, 9, s.address + " | Tel: " + s.phone + " | Email: " + s.email},
                      {256, C, R, 9, "CUI: RO123456 | Reg. Com.: J08/123/2010"},
                      {241, C, B, 20, "CHITANȚĂ"},
                      {231, C, R, 11, "Nr. CH-0042 din 5 martie 2024"},
                      {199, 20, B, 11, "Am primit de la:"},
                      {192, 25, R, 12, "Ștefan Țăranu"},
                      {180, 20, B, 11, "Suma de:"},
                      {180, 50, R, 12, "1234.56 RON"},
                      {173, 25, R, 10, "Adică: o mie două sute treizeci și patru de lei și cincizeci și șase de bani"},
                      {161, 20, B, 11, "Metoda de plată:"},
                      {161, 65, R, 11, "Numerar"},
                      {149, 20, B, 11, "Reprezentând:"},
                      {142, 25, R, 10, desc[0]},
                      {101, 20, R, 10, "Semnătura și ștampila:"},
                      {30, C, R, 8, "Chitanța este valabilă numai cu semnătura și ștampila unității emitente."},
                  });
  // Under the description at 142 the closing block keeps fixed steps: the rule 16 mm lower at 126,
  // the signature text 25 mm under that at 101, and the signature line another 15 mm down at 86.
  expect_lines(c, {{20, 211, 190, 211}, {20, 126, 190, 126}, {70, 86, 170, 86}});
}

TEST(PdfReceipt, ClosingBlockFollowsTheDescription) {
  auto d = sample_receipt();
  // Blank space counts as no lines at all: the closing block stands 6 mm higher than with one
  // line, with the rule at 132 instead of 126.
  d.description = " \t ";
  auto c = draw(d, draw_receipt);
  expect_at(c, {107, 20, R, 10, "Semnătura și ștampila:"});
  expect_line(lines(c)[1], 20, 132, 190, 132);
  expect_line(lines(c)[2], 70, 92, 170, 92);

  // Two words of 70 letters do not fit on one line here, so this makes three lines, at 142, 136
  // and 130. The closing block moves down by 6 mm for each line: the rule is again 16 mm under the
  // last one, at 114.
  d.description = std::string(70, 'a') + " " + std::string(70, 'b') + " " + std::string(70, 'c');
  c = draw(d, draw_receipt);
  expect_at(c, {130, 25, R, 10, std::string(70, 'c')});
  expect_at(c, {89, 20, R, 10, "Semnătura și ștampila:"});
  expect_line(lines(c)[1], 20, 114, 190, 114);
  expect_line(lines(c)[2], 70, 74, 170, 74);
  EXPECT_EQ(c.pages(), 1);
}

TEST(PdfReceipt, LongDescriptionContinuesOnASecondPageAboveTheFooter) {
  auto d = sample_receipt();
  d.description.clear();
  // Words of different letters let the test tell from the text alone which line landed where.
  for (int i = 0; i < 12; ++i) d.description += std::string(70, static_cast<char>('a' + i)) + " ";
  auto c = draw(d, draw_receipt);
  EXPECT_EQ(c.pages(), 2);
  // The narrow i and j words share a line: the last word is the eleventh line. The closing block
  // does not fit under it and takes that last line with it to the top of page 2, so it never
  // stands alone there; each page has its footer.
  expect_at(c, {88, 25, R, 10, std::string(70, 'k')});
  expect_at(c, {270, 25, R, 10, std::string(70, 'l'), 2});
  expect_line(lines(c)[1], 20, 254, 190, 254, 2);
  expect_at(c, {229, 20, R, 10, "Semnătura și ștampila:", 2});
  int footers = 0;
  for (const auto& op : texts(c)) {
    if (op.text.starts_with("Chitanța este valabilă")) {
      ++footers;
      EXPECT_FLOAT_EQ(op.y, 30);
    } else if (op.page == 1) {
      // 36 is one line step of 6 mm above the footer, the lowest place where body text may stand
      // on the first page.
      EXPECT_GE(op.y, 36) << op.text;
    }
  }
  EXPECT_EQ(footers, 2);
}

// ---- contract -------------------------------------------------------------------------------

TEST(PdfContract, HeadingPartiesAndArticlesWithoutLogo) {
  auto d = sample_contract();
  auto c = draw(d, draw_contract);
  const auto& s = d.school;
  // Without a logo the school's name opens the page at 270, and the positions on page 1 below
  // follow from that. The logo test compares its shifted page with these numbers.
  expect_at(c, {270, C, B, 16, s.name});
  expect_at(c, {263, C, R, 8, s.address + " | Tel: " + s.phone + " | Email: " + s.email});
  expect_at(c, {258, C, R, 8, "CUI: RO123456 | Reg. Com.: J08/123/2010"});
  expect_at(c, {246, C, B, 16, "CONTRACT DE PRESTĂRI SERVICII"});
  expect_at(c, {239, C, R, 10, "pentru pregătirea în vederea obținerii permisului de conducere"});
  expect_at(c, {229, C, R, 10, "Nr. ÎN-17 din 2 septembrie 2024"});
  expect_at(c, {217, 20, B, 11, "Art. 1 - PĂRȚILE CONTRACTANTE"});
  expect_at(c, {209, 20, B, 10, "PRESTATOR:"});
  expect_at(c, {198, 25, R, 9, "CUI: RO123456, Reg. Com.: J08/123/2010"});
  expect_at(c, {193, 25, R, 9, "Sediul: Str. Mihai Viteazu nr. 12, Brașov"});
  expect_at(c, {188, 25, R, 9, "Tel: 0268 123 456 | Email: contact@avantul.ro"});
  expect_at(c, {178, 20, B, 10, "BENEFICIAR:"});
  // The beneficiary's rows are 5 mm apart, so a row added or dropped here moves the articles after
  // it and may change where the page breaks.
  expect_at(c, {172, 25, R, 10, "Ștefan Țăranu"});
  expect_at(c, {167, 25, R, 9, "CNP: 1990101123456"});
  expect_at(c, {162, 25, R, 9, "Carte de Identitate seria BV nr. 123456"});
  expect_at(c, {157, 25, R, 9, "Născut/ă la data de 1 ianuarie 1999 în localitatea Râșnov"});
  expect_at(c, {152, 25, R, 9, "Domiciliu: Str. Înălțării nr. 3, Brașov, jud. Brașov"});
  expect_at(c, {147, 25, R, 9, "Tel: 0722 000 111"});
  expect_at(c, {135, 20, B, 11, "Art. 2 - OBIECTUL CONTRACTULUI"});
  expect_at(c, {127, 25, R, 9,
                "Prestatorul se obligă să furnizeze beneficiarului servicii de pregătire teoretică și practică "
                "pentru obținerea permisului"});
  expect_at(c, {122, 25, R, 9,
                "de conducere categoria B, în conformitate cu legislația în vigoare și programele aprobate de "
                "autoritatea competentă."});
  expect_at(c, {109, 20, B, 11, "Art. 3 - DURATA ȘI PROGRAMUL CURSULUI"});
  expect_at(c, {101, 25, R, 9, "3.1. Pregătirea teoretică: 24 ore"});
  expect_at(c, {73, 25, R, 9, "4.1. Valoarea totală a serviciilor: 3500.75 RON"});
  // The six leading spaces belong to the drawn text and indent the words under the sum; find
  // compares whole texts, so they must match exactly.
  expect_at(c, {68, 25, R, 9, "      În litere: trei mii cinci sute de lei și șaptezeci și cinci de bani"});
  expect_at(c, {63, 25, R, 9, "4.2. Modalitate de plată: în trei rate lunare"});
  expect_at(c, {20, 25, R, 9, "5.4. Să respecte confidențialitatea datelor personale ale beneficiarului."});
  // Art. 6 would stand at 7 mm: it opens the second page, and the steps below it hold.
  expect_at(c, {270, 20, B, 11, "Art. 6 - DREPTURILE ȘI OBLIGAȚIILE BENEFICIARULUI", 2});
  // The step from an article's title to its first line stays 8 mm across the page break: 270 to
  // 262 here, as 135 to 127 for Art. 2.
  expect_at(c, {262, 25, R, 9, "6.1. Să participe la cursurile teoretice și practice;", 2});
  expect_at(c, {229, 20, B, 11, "Art. 7 - REZILIEREA CONTRACTULUI", 2});
  expect_at(c, {221, 25, R, 9,
                "Contractul poate fi reziliat de comun acord sau în cazul neîndeplinirii obligațiilor contractuale. "
                "În caz de renunțare din",
                2});
  expect_at(c, {216, 25, R, 9, "partea beneficiarului, acesta va achita contravaloarea orelor consumate.", 2});
  expect_at(c, {203, 20, B, 11, "Art. 8 - DISPOZIȚII FINALE", 2});
  expect_at(c, {178, 20, R, 9, "Încheiat astăzi, 2 septembrie 2024", 2});
  expect_at(c, {163, 40, B, 10, "PRESTATOR", 2});
  expect_at(c, {163, 140, B, 10, "BENEFICIAR", 2});
  expect_at(c, {141, 140, R, 8, "(semnătură)", 2});
  // The signature block moves to page 2 together with its two lines, which start at the same x as
  // the names above them, 40 and 140.
  ASSERT_NO_FATAL_FAILURE(expect_lines(c, {{40, 144, 90, 144, 2}, {140, 144, 190, 144, 2}}));
  // This runs over the whole record, not just the texts, so a line or an image too near the bottom
  // edge fails as well.
  for (const auto& op : c.ops()) EXPECT_GE(op.y, 15) << op.text;
}

TEST(PdfContract, LogoMovesThePageAndSignatureImagesLieUnderTheLines) {
  TempFiles files;
  auto d = sample_contract();
  // The three files cover a usable logo, a usable signature and a stamp that is not an image, so
  // one drawing shows what is placed and what is passed over.
  d.school.logo_cached_path = files.write("logo.png", png(300, 150));
  d.school.director_signature_cached_path = files.write("sig.png", png(200, 60));
  d.school.stamp_cached_path = files.write("stamp.txt", "no image");
  auto c = draw(d, draw_contract);
  ASSERT_FALSE(c.ops().empty());
  // A reference into the record, not a copy: the loop below tells the logo from the other images
  // by its address. c must therefore stay unassigned until that loop is done, and the later
  // drawings go into other canvases.
  const Op& logo = c.ops().front();
  ASSERT_EQ(logo.kind, Kind::Image);
  // The logo is centred on a page 210 mm wide: (210 - 25.4) / 2 = 92.3. Its width of 25.4 mm for
  // 300 pixels comes to 300 pixels per inch.
  EXPECT_NEAR(logo.x, 92.3, 1e-4);
  EXPECT_NEAR(logo.y, 244.6, 1e-4);
  EXPECT_NEAR(logo.x2 - logo.x, 25.4, 1e-3);
  // The logo pushes the whole heading down by 33 mm, from 270 to 237. Art. 2 moves by the same
  // amount, from 135 to 102, so the steps between them are unchanged.
  expect_at(c, {237, C, B, 16, d.school.name});
  // the name's capitals (three quarters of its size high) stay clear of the logo's lower edge
  EXPECT_LT(237 + 16 * 0.75f / kPointsPerMm, logo.y);
  expect_at(c, {102, 20, B, 11, "Art. 2 - OBIECTUL CONTRACTULUI"});
  // Only the signature is placed (the stamp is no image), before the signature lines.
  int images = 0;
  // Later drawing covers earlier drawing, so the order in the record matters: once a line has been
  // seen, a signature image after it would lie on top of the line.
  bool line_seen = false;
  for (const auto& op : c.ops()) {
    if (op.kind == Kind::Line) line_seen = true;
    if (op.kind == Kind::Image && &op != &logo) {
      ++images;
      EXPECT_FALSE(line_seen);
      EXPECT_NEAR(op.x, 40, 1e-4);
      // The image stands 2 mm above the first signature line and starts at that line's left end, x
      // 40.
      EXPECT_NEAR(op.y, lines(c)[0].y + 2, 1e-4);
    }
  }
  EXPECT_EQ(images, 1);

  // The file begins with the right PNG signature but cannot be decoded. The contract is then laid
  // out as if no logo were set, with the name back at 270 and no gap left for the picture.
  d.school.logo_cached_path = files.write("broken.png", "\x89PNG\r\n\x1a\nbroken");
  auto no_logo = draw(d, draw_contract);
  expect_at(no_logo, {270, C, B, 16, d.school.name});
  // A path that leads nowhere gives the same page as no logo; drawing goes on without an error.
  d.school.logo_cached_path = "/nonexistent/logo.png";
  expect_at(draw(d, draw_contract), {135, 20, B, 11, "Art. 2 - OBIECTUL CONTRACTULUI"});
}

TEST(PdfContract, NumberLineIdentityAndCategoryLength) {
  auto d = sample_contract();
  // A missing number and an empty one differ: the missing one prints a blank to be filled in by
  // hand, the empty one prints nothing.
  d.enrollment_number.reset();
  expect_at(draw(d, draw_contract), {229, C, R, 10, "Nr. _______ din 2 septembrie 2024"});
  d.enrollment_number = "";  // the empty number leaves no double space
  expect_at(draw(d, draw_contract), {229, C, R, 10, "Nr. din 2 septembrie 2024"});

  // The type codes are matched exactly, capitals included: "Carte_Identitate" and "passport" both
  // fall back to the general wording. Of these forms, the identity card's is the one that shows
  // the series BV; the others print the number alone.
  const std::pair<const char*, const char*> ids[] = {
      {"carte_identitate", "Carte de Identitate seria BV nr. 123456"},
      {"pasaport", "Pașaport nr. 123456"},
      {"permis_sedere", "Permis unic de ședere nr. 123456"},
      {"permis_studii", "Permis unic de studii nr. 123456"},
      {"Carte_Identitate", "Act de identitate nr. 123456"},
      {"passport", "Act de identitate nr. 123456"},
  };
  for (const auto& [type, line] : ids) {
    d.student.id_document_type = type;
    expect_at(draw(d, draw_contract), {162, 25, R, 9, line});
  }
  // Prices are in bani, so this is 3500 lei with nothing left over. The sum then loses its
  // decimals and its words lose the part about bani, unlike 3500.75 in the sample.
  d.total_price = 350000;
  expect_at(draw(d, draw_contract), {73, 25, R, 9, "4.1. Valoarea totală a serviciilor: 3500 RON"});
  expect_at(draw(d, draw_contract), {68, 25, R, 9, "      În litere: trei mii cinci sute de lei"});

  d.category = "B";  // Art. 2 in two lines
  expect_at(draw(d, draw_contract), {109, 20, B, 11, "Art. 3 - DURATA ȘI PROGRAMUL CURSULUI"});
  // Nine more letters push the wrapped text of Art. 2 over its second line. The new line takes 5
  // mm, hence 104 instead of 109 for the next title.
  d.category = "BCDEFGHIJK";  // a third line: Art. 3 5 mm lower
  expect_at(draw(d, draw_contract), {104, 20, B, 11, "Art. 3 - DURATA ȘI PROGRAMUL CURSULUI"});
}

// ---- certificate ----------------------------------------------------------------------------

TEST(PdfCertificate, PageAsLaidOut) {
  auto d = sample_certificate();
  auto c = draw(d, draw_certificate);
  const auto& s = d.school;
  // The list is complete, so a text added to the certificate fails here by the count even if the
  // old rows keep their places.
  expect_texts(c, {
      {270, C, B, 18, s.name},
      {262, C, R, 9, s.address + " | Tel: " + s.phone + " | Email: " + s.email},
      {256, C, R, 9, "CUI: RO123456 | Reg. Com.: J08/123/2010"},
      {236, C, B, 22, "ADEVERINȚĂ"},
      {226, C, R, 11, "Nr. A-15 din 7 martie 2025"},
      {201, 20, R, 11, "Subsemnatul/Subsemnata,"},
      {191, 20, R, 11, "reprezentant legal al " + s.name},
      {176, 20, B, 12, "ADEVERESC CĂ:"},
      {161, 25, R, 11, "Domnul/Doamna Ștefan Țăranu"},
      {153, 25, R, 11, "CNP: 1990101123456"},
      {145, 25, R, 10, "Domiciliat/ă în: Str. Înălțării nr. 3, Brașov, jud. Brașov"},
      {130, 20, R, 11, "a absolvit cursurile de pregătire pentru obținerea permisului de conducere categoria B,"},
      {122, 20, R, 11, "conform următorului program:"},
      {110, 30, R, 11, "• Pregătire teoretică: 24 ore"},
      {102, 30, R, 11, "• Pregătire practică: 30 ore"},
      {87, 20, R, 11, "Prezenta adeverință se eliberează pentru a-i servi la înscrierea la examenul"},
      {79, 20, R, 11, "de obținere a permisului de conducere."},
      {64, 20, R, 10, "Data: 7 martie 2025"},
      {64, 120, R, 10, "Semnătura și ștampila:"},
      {30, C, R, 8, "Adeverința este valabilă numai cu semnătura și ștampila școlii de șoferi."},
  });
  // The line to sign on lies 15 mm under the signature text at 64 and starts at the same x, 120.
  ASSERT_NO_FATAL_FAILURE(expect_lines(c, {{120, 49, 190, 49}}));

  // Values are printed as they come: an empty first name leaves no double space, negative hours
  // keep their sign, and a date that is not in year-month-day form appears unchanged in both
  // places that show it.
  d.student.first_name = "";
  d.theory_hours_completed = -3;
  d.issue_date = "05.03.2025";
  c = draw(d, draw_certificate);
  expect_at(c, {161, 25, R, 11, "Domnul/Doamna Țăranu"});
  expect_at(c, {110, 30, R, 11, "• Pregătire teoretică: -3 ore"});
  expect_at(c, {226, C, R, 11, "Nr. A-15 din 05.03.2025"});
  expect_at(c, {64, 20, R, 10, "Data: 05.03.2025"});
}

// ---- invoice --------------------------------------------------------------------------------

TEST(PdfInvoice, HeadingRowsTotalsPlanAndNotice) {
  auto d = sample_invoice();
  auto c = draw(d, draw_invoice);
  expect_at(c, {270, 130, B, 20, "FACTURĂ"});
  expect_at(c, {262, 130, R, 11, "Nr. TV-2025-0007"});
  expect_at(c, {256, 130, R, 11, "Data: 7 martie 2025"});
  expect_at(c, {270, 20, B, 12, "FURNIZOR:"});
  expect_at(c, {250, 20, R, 10, "Reg. Com.: J08/123/2010"});
  expect_at(c, {217, 20, B, 12, "CUMPĂRĂTOR:"});
  expect_at(c, {197, 20, R, 10, "Adresa: Str. Înălțării nr. 3, Brașov, jud. Brașov"});
  expect_at(c, {163, 135, B, 10, "Preț unitar"});
  // Row 1 at 153; row 2 at 146 with its continuation at 139; totals from 133.
  expect_at(c, {153, 30, R, 10, "Curs teoretic și practic categoria B"});
  // Prices in the table carry no currency; the totals further down do.
  expect_at(c, {153, 135, R, 10, "3000.00"});
  expect_at(c, {146, 22, R, 10, "2"});
  expect_at(c, {146, 30, R, 10, "Ore suplimentare de conducere în trafic urban, cu"});
  expect_at(c, {146, 165, R, 10, "500.00"});
  expect_at(c, {139, 30, R, 9, "instructor autorizat și autoturism școală"});
  expect_at(c, {121, 135, B, 11, "Subtotal:"});
  expect_at(c, {121, 165, R, 11, "3500.00 RON"});
  expect_at(c, {114, 135, R, 11, "Discount:"});
  // The discount is held as a positive sum and drawn with a minus: 3500.00 - 12.50 gives the total
  // of 3487.50.
  expect_at(c, {114, 165, R, 11, "-12.50 RON"});
  expect_at(c, {97, 135, B, 12, "TOTAL:"});
  // The total in bold would pass the rule at 190 from x 165: it ends at the rule instead.
  expect_at(c, {97, 190 - text_width_mm("3487.50 RON", B, 12), B, 12, "3487.50 RON"});
  expect_at(c, {82, 20, B, 11, "Plan de plată:"});
  expect_at(c, {75, 25, R, 10, wrap_text(*d.payment_schedule, Font::Regular, 10, 165)[0]});
  expect_at(c, {34, C, R, 8,
                "Factura este emisă în conformitate cu legislația în vigoare. Documentul nu necesită semnătură și "
                "ștampilă pentru a fi valid conform Legii"});
  expect_at(c, {30, C, R, 8, "nr. 227/2015 privind Codul fiscal."});
  // In drawing order: the two rules around the column heads, the one that closes the table, the
  // short one above the total, and the one at 40 that separates the notice.
  expect_lines(c, {{20, 171, 190, 171}, {20, 161, 190, 161}, {20, 131, 190, 131}, {135, 105, 190, 105}, {20, 40, 190, 40}});
}

TEST(PdfInvoice, TotalsFollowTheRows) {
  auto d = sample_invoice();
  d.line_items.clear();
  d.discount = 0;
  d.payment_schedule.reset();
  auto c = draw(d, draw_invoice);
  // The closing rule lies 2 mm under the place where the next row would start, and the subtotal 12
  // mm under it. With no rows that place is the first row's own, 153, which gives 151 and 141.
  expect_line(lines(c)[2], 20, 151, 190, 151);
  expect_at(c, {141, 135, B, 11, "Subtotal:"});
  expect_at(c, {124, 135, B, 12, "TOTAL:"});
  EXPECT_EQ(find(c, "Discount:"), nullptr);
  EXPECT_EQ(find(c, "Plan de plată:"), nullptr);
  // A discount adds one row of 7 mm between the subtotal and the total, moving the total from 124
  // to 117.
  d.discount = 500;
  expect_at(draw(d, draw_invoice), {117, 135, B, 12, "TOTAL:"});
  // A negative discount draws no row, just as zero does.
  d.discount = -500;
  EXPECT_EQ(find(draw(d, draw_invoice), "Discount:"), nullptr);

  // Rows without a visible description still take their 7 mm: two of them end at 139, so the
  // subtotal stands at 127. The price of 10 bani must come out as 0.10, and a negative quantity
  // keeps its sign.
  d.line_items = {{"", 1, 10, 10}, {"  ", -2, 100, -200}};
  // A plan of a single space still counts as a plan and draws its title, whereas a missing one
  // draws nothing.
  d.payment_schedule = " ";
  c = draw(d, draw_invoice);
  expect_at(c, {146, 122, R, 10, "-2"});
  expect_at(c, {146, 30, R, 10, "  "});
  expect_at(c, {153, 135, R, 10, "0.10"});
  expect_at(c, {127, 135, B, 11, "Subtotal:"});
  expect_at(c, {95, 20, B, 11, "Plan de plată:"});

  // Each word fills most of the 88 mm column: three lines, the next row under the third.
  d.line_items = {{std::string(40, 'a') + " " + std::string(40, 'b') + " " + std::string(40, 'c'), 1, 100, 100},
                  {"next", 1, 100, 100}};
  c = draw(d, draw_invoice);
  // The first line of a description is in size 10 and the continuations are in size 9. The second
  // line is 7 mm under the first and later ones 6 mm apart: 153, 146, 140, and then the next row
  // at 134.
  expect_at(c, {146, 30, R, 9, std::string(40, 'b')});
  expect_at(c, {140, 30, R, 9, std::string(40, 'c')});
  expect_at(c, {134, 30, R, 10, "next"});
  // Capitals are wider than small letters: the same number of them needs more lines.
  d.line_items = {{std::string(20, 'W') + " " + std::string(20, 'W'), 1, 100, 100}, {"next", 1, 100, 100}};
  // 140 shows that the capitals took two lines, at 153 and 146; had they fitted on one, the next
  // row would stand at 146.
  expect_at(draw(d, draw_invoice), {140, 30, R, 10, "next"});
}

TEST(PdfInvoice, ManyRowsContinueOnASecondPageAndKeepClearOfTheNotice) {
  auto d = sample_invoice();
  // Twenty rows of 7 mm from 153 would put the last at 153 - 19 * 7 = 20, well under the rule at
  // 40, so the table has to break.
  d.line_items.assign(20, InvoiceLineItem{"Ore suplimentare", 1, 10000, 10000});
  auto c = draw(d, draw_invoice);
  EXPECT_EQ(c.pages(), 2);
  int notices = 0;
  for (const auto& op : texts(c)) {
    // The notice itself belongs below 40, so both of its lines are let through; other texts there
    // are failures. The first line also serves to count the notices, one for each page.
    if (op.text.starts_with("Factura este emisă")) ++notices;
    else if (op.text.starts_with("nr. 227/2015")) continue;
    else if (op.y < 40) ADD_FAILURE() << op.text << " at " << op.y << " on page " << op.page;
  }
  EXPECT_EQ(notices, 2);
  const Op* total = find(c, "TOTAL:");
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->page, 2);
  // The second page opens with the column heads, the rows 10 mm under them.
  int heads = 0;
  for (const auto& op : texts(c)) {
    if (op.text == "Descriere" && op.page == 2) {
      ++heads;
      EXPECT_FLOAT_EQ(op.y, 270);
    }
    // The remaining column heads share the height of "Descriere", so the bound includes 270
    // itself.
    if (op.page == 2 && op.text != "Descriere") EXPECT_LE(op.y, 270) << op.text;
  }
  EXPECT_EQ(heads, 1);
}

TEST(PdfInvoice, ADescriptionLongerThanAPageLeavesNoPageEmptyAndNothingBelowTheNotice) {
  auto d = sample_invoice();
  d.line_items = {{"", 1, 100, 100}};
  // Each word has 45 letters and the wrapping adds only spaces and hyphens, so the letters drawn
  // can be counted against 80 * 45 = 3600 however the lines fall.
  for (int i = 0; i < 80; ++i) d.line_items[0].description += std::string(45, static_cast<char>('a' + i % 26)) + " ";
  auto c = draw(d, draw_invoice);
  // Every letter of the description is drawn once, in its column, above the notice.
  std::vector<int> rows_per_page(c.pages() + 1, 0);
  std::size_t letters = 0;
  for (const auto& op : texts(c)) {
    // The description column is recognised by its x of exactly 30, where the column head stands
    // too and is therefore left out.
    if (op.x != 30 || op.text == "Descriere") continue;
    ++rows_per_page[op.page];
    EXPECT_GE(op.y, 46) << op.page;
    // The column is 88 mm wide from x 30 and so ends at 118; the small excess allows for rounding
    // in the float sum.
    EXPECT_LE(op.x + text_width_mm(op.text, R, op.size), 118.001f) << op.text;
    // a word cut across lines ends each cut line with a hyphen
    for (char ch : op.text) letters += ch != ' ' && ch != '-';
  }
  // The last page is left out of the check, since it may hold just the totals.
  for (int p = 1; p < c.pages(); ++p) EXPECT_GT(rows_per_page[p], 0) << "page " << p;
  // A lost line makes the count too low and a line repeated after a page break makes it too high.
  EXPECT_EQ(letters, 80u * 45u);
  EXPECT_GE(c.pages(), 3);
}

// ---- exam request ---------------------------------------------------------------------------

TEST(PdfExamRequest, TheoryWithoutFathersInitial) {
  auto d = sample_exam_request();
  auto c = draw(d, draw_exam_request);
  expect_at(c, {270, 120, R, 10, "Către:"});
  expect_at(c, {252, 120, R, 10, "a Vehiculelor (SPCRPCIV)"});
  expect_at(c, {232, C, B, 22, "CERERE"});
  expect_at(c, {224, C, R, 12, "pentru susținerea EXAMEN TEORIE"});
  expect_at(c, {216, C, R, 11, "în vederea obținerii permisului de conducere categoria B"});
  expect_at(c, {186, 20, R, 11, "Nume și prenume: Ștefan Țăranu"});
  expect_at(c, {178, 20, R, 11, "CNP: 1990101123456"});
  expect_at(c, {170, 20, R, 11, "Născut/ă la data de: 1 ianuarie 1999 în localitatea Râșnov"});
  expect_at(c, {162, 20, R, 11, "Act de identitate: Carte de Identitate seria BV nr. 123456"});
  expect_at(c, {154, 20, R, 10, "Domiciliat/ă în: Str. Înălțării nr. 3, Brașov, jud. Brașov"});
  expect_at(c, {146, 20, R, 11, "Telefon: 0722 000 111"});
  expect_at(c, {133, 20, B, 11, "Solicit:"});
  expect_at(c, {125, 25, R, 11,
                "înscrierea la examenul de verificare a cunoștințelor teoretice (probă scrisă) pentru obținerea"});
  // The second request line is 6 mm under the first, and the next title another 12 mm down at 107.
  // A change in the number of request lines moves the rest of the page by these 6 mm.
  expect_at(c, {119, 25, R, 11, "permisului de conducere categoria B."});
  expect_at(c, {107, 20, B, 11, "Am absolvit cursurile la:"});
  expect_at(c, {100, 25, R, 11, d.school.name});
  expect_at(c, {76, 20, B, 11, "Declar pe propria răspundere că:"});
  expect_at(c, {69, 25, R, 10, "• datele furnizate sunt corecte și complete;"});
  expect_at(c, {51, 25, R, 10, "• nu mi s-a retras permisul de conducere și nu am o interdicție de a conduce."});
  // Two request lines, the usual case: the date and the signature stay on the first page.
  expect_at(c, {39, 20, R, 10, "Data: 7 martie 2025"});
  expect_at(c, {39, 120, R, 10, "Semnătura solicitantului:"});
  ASSERT_NO_FATAL_FAILURE(expect_lines(c, {{120, 29, 190, 29}}));
  EXPECT_EQ(c.pages(), 1);
  EXPECT_EQ(find(c, "Inițiala tatălui:"), nullptr);
}

TEST(PdfExamRequest, FathersInitialAndExamKinds) {
  auto d = sample_exam_request();
  // An empty initial is still present: its label gets a row at 178, and what follows moves down by
  // 8 mm, the CNP from 178 to 170 and the date from 39 to 31. A missing initial has no row at all.
  d.student.father_initial = "";
  auto c = draw(d, draw_exam_request);
  expect_at(c, {178, 20, R, 11, "Inițiala tatălui:"});
  expect_at(c, {170, 20, R, 11, "CNP: 1990101123456"});
  expect_at(c, {125, 20, B, 11, "Solicit:"});
  expect_at(c, {43, 25, R, 10, "• nu mi s-a retras permisul de conducere și nu am o interdicție de a conduce."});
  // The father's initial as well: the closing block still fits on the first page.
  expect_at(c, {31, 20, R, 10, "Data: 7 martie 2025"});
  EXPECT_EQ(c.pages(), 1);

  // Without the row the request stands at 125 again, as in the theory test, because the practical
  // wording also takes two lines.
  d.student.father_initial.reset();
  d.exam_type = "practical";
  c = draw(d, draw_exam_request);
  expect_at(c, {224, C, R, 12, "pentru susținerea EXAMEN PRACTICĂ"});
  expect_at(c, {125, 25, R, 11,
                "înscrierea la examenul de verificare a aptitudinilor practice (probă de traseu) pentru obținerea"});

  // The exam type is matched exactly, so other capitals, the Romanian word and the empty text all
  // count as unknown. The title then names no kind of exam, and the request shrinks to one line,
  // which moves the following title up from 107 to 113.
  for (const char* other : {"Theory", "THEORY", "teorie", ""}) {
    d.exam_type = other;
    c = draw(d, draw_exam_request);
    expect_at(c, {224, C, R, 12, "pentru susținerea EXAMEN"});
    expect_at(c, {125, 25, R, 11, "înscrierea la examen pentru obținerea permisului de conducere categoria B."});
    expect_at(c, {113, 20, B, 11, "Am absolvit cursurile la:"});
    // One request line: the closing block 12 mm under the declaration.
    expect_at(c, {45, 20, R, 10, "Data: 7 martie 2025"});
    EXPECT_EQ(c.pages(), 1);
  }
  // With no category the sentence ends at the word before it, without a space left behind.
  d.category = "";
  c = draw(d, draw_exam_request);
  expect_at(c, {216, C, R, 11, "în vederea obținerii permisului de conducere categoria"});
}

// ---- criminal-record consent ----------------------------------------------------------------

TEST(PdfConsent, FormFilledFromTheStudent) {
  auto d = sample_consent();
  auto c = draw(d, draw_criminal_record_consent);
  auto t = texts(c);
  // The address row is longer than the page is wide: it wraps and moves the rows below it down.
  ASSERT_EQ(t.size(), 49u);
  expect_row(t[0], {280, 20, R, 9, "Ordin nr. 268/2010"});
  expect_row(t[4], {260.5f, 20, R, 9, "INSTITUȚIA PREFECTULUI – JUDEȚUL ARGEȘ"});
  // The right-hand block is drawn after the left one and starts again at 280, so y is not falling
  // throughout the record.
  expect_row(t[7], {280, 140, R, 9, "Nr............................."});
  expect_row(t[9], {233.5f, 95, B, 14, "FORMULAR"});
  // A filled blank has three full stops on either side of the value, and an empty one is a plain
  // run of full stops. The rows of this paragraph are 5.5 mm apart.
  expect_row(t[12], {210.5f, 20, R, 10, "Subsemnatul(a) (numele de familie), ...Țăranu..., prenumele ...Ștefan...,"});
  expect_row(t[13], {205, 20, R, 10,
                     "numele anterior .................., fiul/fiica lui ...Ion... și ...Maria..., născut(ă) în anul"});
  // The birth date is split over three blanks, with month and day keeping their leading zeros.
  expect_row(t[14], {199.5f, 20, R, 10,
                     "...1999..., luna ...01..., ziua ...01..., în ...Râșnov..., județul (sectorul) ..................,"});
  expect_row(t[15], {194, 20, R, 10,
                     "cu domiciliul în ...Brașov..., județul (sectorul) ...Brașov..., str. ...Str. Înălțării nr. 3... nr. "
                     ".................., bl."});
  expect_row(t[16], {188.5f, 20, R, 10, ".................., ap."});
  expect_row(t[17], {183, 20, R, 10,
                     ".................., posesor/posesoare al/a Carte de Identitate seria ...BV... nr. ...123456...,"});
  expect_row(t[18], {177.5f, 20, R, 10, "CNP ...1990101123456..."});
  // The box and its sentence are separate texts on one baseline, which lets the sentence wrap from
  // x 28 without running under the box.
  expect_row(t[19], {165.5f, 20, B, 11, "[X]"});
  expect_row(t[20], {165.5f, 28, R, 10, "Sunt de acord ca S.P.C.R.P.C.I.V. ARGEȘ să îmi prelucreze datele pentru obținerea"});
  expect_row(t[29], {113.5f, 20, R, 9, "S.P.C.R.P.C.I.V. din cadrul Instituției Prefectului – Județul Argeș, înregistrat la"});
  expect_row(t[34], {89.5f, 20, R, 9, "    Informațiile înregistrate sunt destinate utilizării de către operator și sunt"});
  expect_row(t[43], {37, 20, R, 10, "        Data"});
  expect_row(t[48], {15.5f, 52, R, 8, "conform prevederilor Regulamentului UE nr. 679 /2016 - M.M."});
  // The places to fill in are made of full stops in the text, so the form has no drawn lines.
  EXPECT_TRUE(lines(c).empty());
  EXPECT_EQ(c.pages(), 1);
}

TEST(PdfConsent, BlanksDatesIdentityAndCounty) {
  auto d = sample_consent();
  // The order is wrong in the first date, the day does not exist in the second, the third has a
  // time attached and the fourth is empty. None is used in part: the year, month and day blanks
  // stay open together.
  for (const char* bad : {"09.03.2001", "2001-02-30", "2001-03-09T10:00:00", ""}) {
    d.student.birth_date = bad;
    // Eighteen full stops in each of the three date blanks.
    EXPECT_TRUE(texts(draw(d, draw_criminal_record_consent))[14].text.starts_with(
        ".................., luna .................., ziua ..................,"))
        << bad;
  }
  d.student.birth_date = "2001-03-09";
  EXPECT_TRUE(texts(draw(d, draw_criminal_record_consent))[14].text.starts_with("...2001..., luna ...03..., ziua ...09..."));

  // Capitals matter in the type here as well. An unknown type gives the general wording in small
  // letters, since it stands mid-sentence, and drops the series.
  d.student.id_document_type = "CARTE_IDENTITATE";
  EXPECT_EQ(texts(draw(d, draw_criminal_record_consent))[17].text,
            ".................., posesor/posesoare al/a act de identitate nr. ...123456...,");
  d.student.id_document_type = "pasaport";
  // An empty number leaves a blank of full stops to write in, where an empty county, below, is
  // left out without a trace.
  d.student.id_number = "";
  EXPECT_EQ(texts(draw(d, draw_criminal_record_consent))[17].text,
            ".................., posesor/posesoare al/a Pașaport nr. ..................,");

  d.county = "";  // an empty county leaves no stray space
  auto t = texts(draw(d, draw_criminal_record_consent));
  EXPECT_EQ(t[4].text, "INSTITUȚIA PREFECTULUI");
  EXPECT_EQ(t[20].text, "Sunt de acord ca S.P.C.R.P.C.I.V. să îmi prelucreze datele pentru obținerea");
  EXPECT_EQ(t[29].text, "S.P.C.R.P.C.I.V. din cadrul Instituției Prefectului, înregistrat la");
  // The prefect's institution as the templates head it: the capital's is the municipality's.
  for (const auto& [county, heading] : {std::pair{"Cluj", "INSTITUȚIA PREFECTULUI – JUDEȚUL CLUJ"},
                                        std::pair{"București", "INSTITUȚIA PREFECTULUI MUNICIPIULUI BUCUREȘTI"}}) {
    d.county = county;
    t = texts(draw(d, draw_criminal_record_consent));
    EXPECT_EQ(t[4].text, heading);
    // The drawn form writes the county in capitals without an abbreviation in front of it, in the
    // heading as well as in the other texts.
    for (const auto& op : t) EXPECT_EQ(op.text.find("JUD. "), std::string::npos) << op.text;
  }
}

// ---- long values ----------------------------------------------------------------------------

// Every text lies between the 20 mm margins and above `bottom`, and no two texts overprint each
// other (baselines closer than most of a line's height with their widths overlapping).
void expect_inside_and_apart(const RecordingCanvas& c, float bottom) {
  // Compares each pair of texts on a page once, using the measured width of each, so it needs no
  // expected positions and works for whatever values the fixtures hold.
  const auto t = texts(c);
  for (std::size_t i = 0; i < t.size(); ++i) {
    const float w = text_width_mm(t[i].text, t[i].font, t[i].size);
    // The margins are 20 and 190; the hundredth of a millimetre on either side absorbs rounding,
    // so a text that ends exactly on the margin passes.
    EXPECT_GE(t[i].x, 19.99f) << t[i].text;
    EXPECT_LE(t[i].x + w, 190.01f) << t[i].text;
    EXPECT_GE(t[i].y, bottom) << t[i].text;
    EXPECT_LE(t[i].y, 285) << t[i].text;
    for (std::size_t j = i + 1; j < t.size(); ++j) {
      if (t[j].page != t[i].page) continue;
      // A point is about 0.3528 mm, and seven tenths of the larger size count as its height: for
      // two texts in size 10 the baselines must be about 2.5 mm apart.
      const float height = std::max(t[i].size, t[j].size) * 0.3528f * 0.7f;
      const float wj = text_width_mm(t[j].text, t[j].font, t[j].size);
      const bool rows_meet = std::abs(t[i].y - t[j].y) < height;
      // Strict comparisons let two texts touch edge to edge. Both this and rows_meet must hold for
      // an overlap, so columns side by side on one baseline are fine.
      const bool columns_meet = t[i].x < t[j].x + wj && t[j].x < t[i].x + w;
      EXPECT_FALSE(rows_meet && columns_meet) << "\"" << t[i].text << "\" over \"" << t[j].text << "\"";
    }
  }
}

TEST(PdfLongValues, EveryDocumentKeepsItsTextsInsideThePageAndApart) {
  // The lower bound is each document's own: 30 where a footer line stands at that height, 15 or 12
  // where the body may run further down.
  expect_inside_and_apart(draw(long_receipt(), draw_receipt), 30);
  expect_inside_and_apart(draw(long_contract(), draw_contract), 15);
  expect_inside_and_apart(draw(long_certificate(), draw_certificate), 30);
  expect_inside_and_apart(draw(long_exam_request(), draw_exam_request), 12);
  expect_inside_and_apart(draw(long_consent(), draw_criminal_record_consent), 12);

  const auto invoice = draw(long_invoice(), draw_invoice);
  expect_inside_and_apart(invoice, 30);
  // The descriptions keep to their column, left of the quantities; the supplier keeps left of the
  // invoice's own number and date.
  const Op* buyer = find(invoice, "CUMPĂRĂTOR:");
  ASSERT_NE(buyer, nullptr);
  for (const auto& op : texts(invoice)) {
    const float end = op.x + text_width_mm(op.text, op.font, op.size);
    // The quantities start at 122, so a description that ends by 120 leaves a gap before them.
    if (op.x == 30 && op.text != "Descriere") EXPECT_LE(end, 120) << op.text;
    if (op.page == 1 && op.x == 20 && op.y > buyer->y) EXPECT_LE(end, 128) << op.text;
  }
  // The payment plan stays whole with its title (here on a second page).
  const Op* plan = find(invoice, "Plan de plată:");
  ASSERT_NE(plan, nullptr);
  int plan_lines = 0;
  for (const auto& op : texts(invoice)) {
    // On the invoice, x 25 identifies the lines of the plan. They are counted as well, because a
    // plan that was not drawn would pass the page check in the loop.
    if (op.x == 25) {
      ++plan_lines;
      EXPECT_EQ(op.page, plan->page) << op.text;
    }
  }
  EXPECT_EQ(plan_lines, 2);
}

TEST(PdfLongValues, ALongAddressWrapsOnTheConsentFormAndTheFootStaysTogether) {
  auto d = long_consent();
  // Two long values replace those of the fixture, so more of the form's rows wrap and the foot is
  // pushed lower than with the sample data.
  d.student.address = "Str. Mihail Kogălniceanu, colț cu Bulevardul Independenței";
  d.student.birth_place = "Câmpulung Moldovenesc";
  auto c = draw(d, draw_criminal_record_consent);
  expect_inside_and_apart(c, 12);
  // The date, the signature and the note at the foot are on one page, in their order.
  const Op* date = find(c, "        Data");
  const Op* note = find(c, "conform prevederilor Regulamentului UE nr. 679 /2016 - M.M.");
  ASSERT_NE(date, nullptr);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(date->page, note->page);
  // Position tells the order only within a page, so this comparison depends on the equal pages
  // checked just before it.
  EXPECT_GT(date->y, note->y);
}

}  // namespace
}  // namespace tarvelin::pdf
