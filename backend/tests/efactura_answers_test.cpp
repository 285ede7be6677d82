// The national system's answers as the sender reads them: the upload's index or its refusal,
// stareMesaj's states, the list of messages (an empty one is not a failure), the token answer,
// an answer's ZIP (the document it holds, or the reasons of its error file), and the digest's
// e-Factura line.
#include <gtest/gtest.h>
#include <zip.h>

#include <map>
#include <string>

#include "efactura/anaf.hpp"
#include "efactura/ubl_names.hpp"
#include "efactura/xml_read.hpp"
#include "reminders/digest.hpp"

using namespace tarvelin;
using namespace tarvelin::efactura;

namespace {

std::string make_zip(const std::map<std::string, std::string>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(out);
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  for (const auto& [name, text] : files) {
    zip_source_t* s = zip_source_buffer(archive, text.data(), text.size(), 0);
    zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(archive);
  zip_source_open(out);
  zip_source_seek(out, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(out);
  zip_source_seek(out, 0, SEEK_SET);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  zip_source_read(out, bytes.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(out);
  zip_source_free(out);
  return bytes;
}

}  // namespace

TEST(EfacturaAnswers, UploadGivesItsIndexOrItsRefusal) {
  auto ok = parse_upload_answer(
      R"(<?xml version="1.0"?><header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" dateResponse="202612170930" ExecutionStatus="0" index_incarcare="5001120362"/>)");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->index, "5001120362");
  auto refused = parse_upload_answer(
      R"(<header xmlns="mfp:anaf:dgti:spv:respUploadFisier:v1" ExecutionStatus="1"><Errors errorMessage="Fisierul transmis nu este valid."/></header>)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Failure::Kind::refused);
  EXPECT_EQ(refused.error().message, "Fisierul transmis nu este valid.");
  // An answer that is not the service's own may have come after the upload was taken.
  auto garbled = parse_upload_answer("<html>Bad gateway</html>");
  ASSERT_FALSE(garbled);
  EXPECT_EQ(garbled.error().kind, Failure::Kind::server);
}

TEST(EfacturaAnswers, StatusStatesAndTheirErrors) {
  struct Case {
    const char* xml;
    const char* state;
    const char* download;
  } cases[] = {
      {R"(<header xmlns="mfp:anaf:dgti:efactura:stareMesajFactura:v1" stare="ok" id_descarcare="3001"/>)", "ok", "3001"},
      {R"(<header stare="nok" id_descarcare="3002"/>)", "nok", "3002"},
      {R"(<header stare="in prelucrare"/>)", "in prelucrare", ""},
      {R"(<header stare="XML cu erori nepreluat de sistem"/>)", "XML cu erori nepreluat de sistem", ""},
  };
  for (const auto& c : cases) {
    auto a = parse_status_answer(c.xml);
    ASSERT_TRUE(a) << c.xml;
    EXPECT_EQ(a->state, c.state);
    EXPECT_EQ(a->download_id, c.download);
  }
  auto unknown = parse_status_answer(R"(<header><Errors errorMessage="Nu exista factura cu id_incarcare= 9"/></header>)");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "Nu exista factura cu id_incarcare= 9");
  // An entity of the answer never reads a file of this computer.
  auto entity = parse_status_answer(R"(<!DOCTYPE h [<!ENTITY x SYSTEM "file:///etc/passwd">]><header stare="&x;"/>)");
  if (entity) EXPECT_EQ(entity->state.find("root:"), std::string::npos);
}

TEST(EfacturaAnswers, MessagesListedOrNoneAtAll) {
  auto listed = parse_messages(
      R"({"mesaje":[{"data_creare":"202612170931","cif":"12345678","id_solicitare":"5001","detalii":"x","tip":"FACTURA TRIMISA","id":"3001"}],"serial":"s","cui":"12345678","titlu":"t"})");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].upload_index, "5001");
  EXPECT_EQ((*listed)[0].id, "3001");
  auto none = parse_messages(R"({"eroare":"Nu exista mesaje in ultimele 3 zile","titlu":"Lista Mesaje"})");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(parse_messages(R"({"eroare":"Nu aveti dreptul de inteles pentru CIF=1"})"));
  EXPECT_FALSE(parse_messages("not json"));
}

TEST(EfacturaAnswers, TokensWithTheirEnd) {
  auto t = parse_tokens(R"({"access_token":"a","refresh_token":"r","expires_in":7776000,"token_type":"Bearer"})", 1000);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->expires_at, 1000 + 7776000);
  EXPECT_EQ(t->refresh_token, "r");
  EXPECT_FALSE(parse_tokens(R"({"error":"invalid_grant"})", 0));
}

TEST(EfacturaAnswers, AnswerZipHoldsTheDocumentOrTheReasons) {
  auto accepted = read_answer(make_zip({
      {"5001.xml", "<Invoice xmlns=\"" + ubl::ns("Invoice-2") + "\" xmlns:cbc=\"" + ubl::ns("CommonBasicComponents-2") +
                       R"("><cbc:CustomizationID>c</cbc:CustomizationID><cbc:ID>F-12</cbc:ID><cbc:IssueDate>2026-12-17</cbc:IssueDate></Invoice>)"},
      {"semnatura_5001.xml", R"(<Signature xmlns="http://www.w3.org/2000/09/xmldsig#"/>)"},
  }));
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->document_root, "Invoice");
  EXPECT_EQ(accepted->document_number, "F-12");
  EXPECT_EQ(accepted->document_date, "2026-12-17");
  EXPECT_TRUE(accepted->reasons.empty());
  auto refused = read_answer(make_zip({
      {"5002.xml", R"(<header xmlns="mfp:anaf:dgti:efactura:mesajEroriFactuta:v1" ExecutionStatus="1" Index_incarcare="5002"><Error errorMessage="E: [BR-RO-010] lipsește numărul"/><Error errorMessage="E: [BR-CO-15] total greșit"/></header>)"},
  }));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->reasons, (std::vector<std::string>{"E: [BR-RO-010] lipsește numărul", "E: [BR-CO-15] total greșit"}));
  EXPECT_TRUE(refused->document_number.empty());
  EXPECT_FALSE(read_answer("PK but not a zip"));
}

TEST(EfacturaAnswers, AnswerZipBoundedInEntriesAndSizeAndOnlyItsXmlRead) {
  // two entries as the national system sends them, and one more beside them that is not read
  auto files = zip_files(make_zip({{"5001.xml", "<a/>"}, {"semnatura_5001.xml", "<s/>"}, {"readme.txt", "x"}}), ZipLimits{});
  ASSERT_TRUE(files);
  EXPECT_EQ(files->size(), 2u);
  EXPECT_FALSE(files->contains("readme.txt"));
  // more entries than any answer holds: not read at all
  std::map<std::string, std::string> many;
  for (int i = 0; i < 17; ++i) many.emplace("f" + std::to_string(i) + ".xml", "<a/>");
  EXPECT_FALSE(zip_files(make_zip(many), ZipLimits{}));
  EXPECT_FALSE(read_answer(make_zip(many)));
  // a small ZIP whose entries unpack to more than the bound in all (deflated blanks)
  std::string blanks(9u << 20, ' ');
  std::string bomb = make_zip({{"a.xml", blanks}, {"b.xml", blanks}, {"c.xml", blanks}});
  EXPECT_LT(bomb.size(), 1u << 20);
  EXPECT_FALSE(zip_files(bomb, ZipLimits{}));
  EXPECT_TRUE(zip_files(make_zip({{"a.xml", blanks}, {"b.xml", blanks}}), ZipLimits{}));
  // a ZIP larger than any answer may be
  EXPECT_FALSE(zip_files(std::string(13u << 20, 'P'), ZipLimits{}));
}

// Whose document an answer holds: the seller's CUI, from its VAT registration, its CUI given as
// tax registration (a school not paying VAT), or its legal registration; never the buyer's.
TEST(EfacturaAnswers, AnswerZipNamesItsSeller) {
  const std::string open = "<Invoice xmlns=\"" + ubl::ns("Invoice-2") + "\" xmlns:cbc=\"" + ubl::ns("CommonBasicComponents-2") +
                           "\" xmlns:cac=\"" + ubl::ns("CommonAggregateComponents-2") +
                           "\"><cbc:ID>INV-1</cbc:ID><cbc:IssueDate>2026-12-17</cbc:IssueDate>";
  const std::string buyer =
      "<cac:AccountingCustomerParty><cac:Party><cac:PartyTaxScheme><cbc:CompanyID>RO12345678</cbc:CompanyID>"
      "</cac:PartyTaxScheme></cac:Party></cac:AccountingCustomerParty>";
  auto seller = [&](const std::string& party) {
    return "<cac:AccountingSupplierParty><cac:Party>" + party + "</cac:Party></cac:AccountingSupplierParty>";
  };
  const struct {
    std::string body, want;
  } cases[] = {
      {seller("<cac:PartyTaxScheme><cbc:CompanyID>RO 12345678</cbc:CompanyID></cac:PartyTaxScheme>"), "12345678"},
      {seller("<cac:PartyTaxScheme><cbc:CompanyID>12345678</cbc:CompanyID></cac:PartyTaxScheme>"), "12345678"},
      {seller("<cac:PartyLegalEntity><cbc:CompanyID>40000000</cbc:CompanyID></cac:PartyLegalEntity>"), "40000000"},
      // a supplier's invoice to the school: the school is the buyer, the seller someone else
      {buyer + seller("<cac:PartyTaxScheme><cbc:CompanyID>RO40000000</cbc:CompanyID></cac:PartyTaxScheme>"), "40000000"},
      {buyer, ""},
  };
  for (const auto& c : cases) {
    auto answer = read_answer(make_zip({{"5003.xml", open + c.body + "</Invoice>"}}));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->seller_cif, c.want) << c.body;
    EXPECT_EQ(answer->document_number, "INV-1");
  }
}

TEST(EfacturaAnswers, DigestLinesOfInvoicesPastTheirFifthWorkingDay) {
  nlohmann::json list = {{"total", 2},
                         {"items", {{{"kind", "efactura_invoice"}, {"date", "2026-12-16"}, {"days", -1}, {"name", "Factura F-1 nu este acceptată în e-Factura"}},
                                    {{"kind", "efactura_invoice"}, {"date", "2026-12-17"}, {"days", 0}, {"name", "Factura F-2 nu este acceptată în e-Factura"}}}}};
  auto text = reminders::compose_digest("Școala", "2026-12-17", list).text;
  EXPECT_NE(text.find("16.12.2026 · termen depășit de 1 zi · Factura F-1 nu este acceptată în e-Factura"), std::string::npos) << text;
  EXPECT_NE(text.find("17.12.2026 · termen azi · Factura F-2 nu este acceptată în e-Factura"), std::string::npos) << text;
}
