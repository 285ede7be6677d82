#pragma once
// The school's electronic invoices for RO e-Factura: one invoice of the school as a UBL 2.1
// document with the Romanian customization (CIUS-RO), built from its stored rows.
//
//   DocumentKind::invoice      the invoice itself: a UBL Invoice, type code 380;
//   DocumentKind::credit_note  what was cancelled of it: a UBL CreditNote, type code 381, referring
//                              to the invoice. For an invoice that was deleted, its whole total; for
//                              one whose instalments were cancelled (its enrolment withdrawn), the
//                              unpaid rest of those instalments. An invoice is never sent changed.
//
// The amounts are the invoice's own: its stored total is what the buyer owes (VAT included for a
// school that is a VAT payer), the discount is the difference to the base price, each amount in
// RON with two decimals. The tax is the one the invoice was issued with (kept beside its rows:
// whether the school paid VAT, the category, the rate, the exemption reason), for its credit note
// too; the VAT of an amount is its share at that rate as the database works it out, rounded once,
// half away from zero, and the net is the rest, so that the document's totals are the stored ones.
//
// No text is written with a character XML 1.0 does not allow (a row stored before that rule may
// hold one): it is left out.
//
// Before a document is built the rows are checked for what the national system would refuse and
// the school can mend (the CUI, the IBAN, an address, a county, the buyer's name, a total of 0,
// a number longer than the format takes):
// each problem names the field and the page where it is filled in. A document is built only when
// there is none.
//
// The reads name the school and the invoice explicitly; they run on any connection that can read
// the tables (the back end's own, as the sending loop has, or a request's under row security).
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pg.hpp"
#include "common/money.hpp"

namespace tarvelin::efactura {

enum class DocumentKind { invoice, credit_note };

// Something the school must mend before the document can be sent.
struct Problem {
  std::string field;    // the field, as its page labels it ("CUI", "Cont IBAN", "Județ", "Adresă" …)
  std::string message;  // Romanian sentence for the invoice's page
  std::string page;     // the interface route where it is filled in ("/dashboard/settings/efactura",
                        // "/dashboard/students/<id>", …)
};

// Options of one build; the defaults fit a first sending.
struct BuildOptions {
  // The credit note's own number; empty: the invoice's number followed by "-STORNO".
  std::string credit_note_number;
  // The credit note's date (YYYY-MM-DD); empty: the day the invoice was deleted or its enrolment
  // withdrawn, else today in Bucharest.
  std::string credit_note_date;
};

// A built document, with what the sender needs besides the XML.
struct Document {
  DocumentKind kind = DocumentKind::invoice;
  std::string xml;          // UTF-8, with the XML declaration
  bool buyer_is_person = true;  // true: upload through `uploadb2c`; false: `upload`
  std::string seller_cif;   // the school's CUI without "RO", digits only (the upload's `cif`)
  std::string number;       // the document's number (BT-1): the invoice's, or the credit note's
  std::string issue_date;   // the document's date, YYYY-MM-DD
  std::string invoice_id;   // the invoice the document belongs to
  std::string invoice_number;  // the invoice's number (for a credit note, the invoice it refers to)
  std::string invoice_date;    // the invoice's date, YYYY-MM-DD
  std::int64_t payable_bani = 0;  // the amount the document states as payable (credited), in bani
  std::string file_name;    // a file name for "Descarcă XML" ("INV-7.xml", "INV-7-STORNO.xml")
};

struct BuildError {
  enum class Code {
    not_found,  // no such invoice of the school (or, for a credit note, nothing cancelled)
    problems,   // the rows hold something the national system would refuse: see `problems`
    database,   // PostgreSQL failed: see `pg`
  };
  Code code = Code::database;
  std::vector<Problem> problems;
  db::PgError pg;
};

// The problems that keep the document of one invoice from being sent (none: it can be sent).
// BuildError::Code::problems is never answered here: the problems are the value.
[[nodiscard]] std::expected<std::vector<Problem>, BuildError> check_invoice(db::Connection& conn,
                                                                            std::string_view school_id,
                                                                            std::string_view invoice_id,
                                                                            DocumentKind kind = DocumentKind::invoice);

// The document of one invoice, or why it cannot be made.
[[nodiscard]] std::expected<Document, BuildError> build_document(db::Connection& conn, std::string_view school_id,
                                                                 std::string_view invoice_id,
                                                                 DocumentKind kind = DocumentKind::invoice,
                                                                 const BuildOptions& options = {});

// --- Pieces the document is made of, kept apart for their tests. ---

// The money module's (common/money.hpp): a decimal text at a scale ("1234.5" -> 123450 at 2),
// and bani as the format writes an amount ("1234.50").
using common::money::format_bani;
using common::money::parse_fixed;

// One instalment of the invoice's plan.
struct Instalment {
  std::int64_t bani = 0;
  std::string due;  // YYYY-MM-DD
};
// The payment terms (at most 300 characters): each instalment's due date and amount; when they
// do not fit, as many whole ones as leave room to count the others.
[[nodiscard]] std::string payment_terms(const std::vector<Instalment>& plan);
// Whether an IBAN (blanks allowed, any case) is a Romanian one whose ISO 13616 check digits hold.
[[nodiscard]] bool iban_is_valid(std::string_view iban);
// The ISO 3166-2:RO code of a county as the school or a student stores it ("Cluj" → "RO-CJ",
// "București" or "Bucuresti" → "RO-B"; letters' case and diacritics do not matter); nothing
// for an unknown name.
[[nodiscard]] std::optional<std::string> county_code(std::string_view county);
// The sector (1–6) a București address names ("Sector 3", "sectorul 3", "sect. 3", and with
// `short_form` "S3"), or nothing. A sector written as a word wins over a bare "S2" before it.
[[nodiscard]] std::optional<int> sector_of(std::string_view text, bool short_form = true);

}  // namespace tarvelin::efactura
