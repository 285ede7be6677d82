/*
 * Turns one stored invoice into the UBL XML of an e-Factura invoice or credit note, or into the
 * list of problems that stop it. Checking and building start the same way: a single query reads
 * everything, and payable amount, number and problems are worked out from its one row. Building
 * goes on only when the problem list is empty, and the XML step relies on that, since it uses the
 * two parties' places without testing them again. Amounts travel as whole bani; the VAT shares
 * come from the database, and net figures are found by subtraction. Text from the row passes
 * through xml_text, so stored control characters do not reach the document.
 */
#include "efactura/document.hpp"

#include <libxml/xmlwriter.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <memory>
#include <regex>

#include <nlohmann/json.hpp>

#include "efactura/texts.hpp"
#include "http/util.hpp"
#include "efactura/ubl_names.hpp"

namespace tarvelin::efactura {

namespace {

constexpr const char* kCustomization = "urn:cen.eu:en16931:2017#compliant#urn:efactura.mfinante.ro:CIUS-RO:1.0.1";
constexpr const char* kNoCnp = "0000000000000";

constexpr const char* kFiscalPage = "/dashboard/settings/efactura";
constexpr const char* kProfilePage = "/dashboard/settings";

// Everything one document is made of, as the database stores it.
constexpr const char* kRowsSql = R"SQL(
select s.name as school_name, s.cui, s.reg_com, s.address as school_address, s.city as school_city,
       s.county as school_county, s.phone as school_phone, s.email as school_email,
       tax.vat_payer, tax.vat_category, tax.vat_rate::text as vat_rate, s.vat_payer as school_vat_payer,
       coalesce(tax.vat_exemption_reason, nullif(btrim(s.vat_exemption_reason), '')) as vat_exemption_reason,
       s.iban, s.bank_name, s.sector::text as school_sector, s.invoice_buyer_cnp,
       i.id::text as invoice_id, i.invoice_number, i.invoice_date::text as invoice_date,
       i.base_price::text as base_price, i.discount_type, i.discount_value::text as discount_value,
       i.discount_reason, i.total_price::text as total_price,
       (i.deleted_at at time zone 'Europe/Bucharest')::date::text as deleted_on,
       st.id::text as student_id, st.first_name, st.last_name, st.cnp, st.address, st.address_number,
       st.bloc, st.apartament, st.city, st.county, st.postal_code,
       c.code as service_code, c.name as service_name,
       e.withdrawn_on::text as withdrawn_on,
       private.today()::text as today,
       (select d.issue_date::text from public.efactura_documents d
         where d.invoice_id = i.id and d.kind = 'credit_note') as credit_note_date,
       private.vat_share(i.total_price, tax.vat_rate)::text as total_vat,
       private.vat_share(i.base_price, tax.vat_rate)::text as base_vat,
       x.credited::text as credited, private.vat_share(x.credited, tax.vat_rate)::text as credited_vat,
       (select coalesce(json_agg(json_build_object('amount', ps.amount::text, 'due', ps.due_date::text)
                                 order by ps.installment_number, ps.due_date, ps.id), '[]')
          from public.payment_schedule ps
         where ps.student_invoice_id = i.id and ps.school_id = i.school_id and ps.deleted_at is null)::text
         as instalments
  from public.student_invoices i
  join public.schools s on s.id = i.school_id
  join public.students st on st.id = i.student_id and st.school_id = i.school_id
  left join public.student_enrollments e on e.id = i.enrollment_id and e.school_id = i.school_id
  left join public.categories c on c.id = coalesce(e.category_id, st.category_id) and c.school_id = i.school_id
  -- the tax the invoice was issued with (the settings only for a row stored without it)
  cross join lateral (
    select i.vat_payer, i.vat_category, i.vat_rate, i.vat_exemption_reason where i.vat_category is not null
    union all
    select * from private.invoice_tax_now(i.school_id, i.student_id, i.enrollment_id) where i.vat_category is null) tax
  -- what a credit note credits: the whole invoice when it was deleted, else the unpaid rest of
  -- its cancelled instalments
  cross join lateral (
    select case when i.deleted_at is not null then i.total_price
                else least(i.total_price, (select coalesce(sum(ps.amount - ps.paid_amount), 0)
                                             from public.payment_schedule ps
                                            where ps.student_invoice_id = i.id and ps.school_id = i.school_id
                                              and ps.deleted_at is null and ps.status = 'cancelled'
                                              and ps.paid_amount < ps.amount)) end as credited) x
 where i.id = $1::uuid and i.school_id = $2::uuid
)SQL";

// One invoice's rows, read once.
struct Rows {
  // Borrowed, not owned: the Result must outlive this wrapper. Reads go to row 0, so the result
  // must hold a row, which read_rows ensures by answering not_found for an empty one.
  const db::Result* result = nullptr;
  // every text as an XML document can carry it: a row stored before the rules may hold a
  // control character
  std::string text(std::string_view column) const {
    // A null column comes back as an empty string, so callers cannot tell null from empty and
    // treat both as missing.
    auto v = result->get(0, column);
    return v ? xml_text(*v) : std::string();
  }
  std::string trimmed(std::string_view column) const { return trim(text(column)); }
  // PostgreSQL writes a true boolean as "t" in text form; false and null both read as false here.
  bool flag(std::string_view column) const { return text(column) == "t"; }
};

std::unexpected<BuildError> db_failure(db::PgError e) {
  return std::unexpected(BuildError{BuildError::Code::database, {}, std::move(e)});
}
std::unexpected<BuildError> not_found() { return std::unexpected(BuildError{BuildError::Code::not_found, {}, {}}); }

// Keeps ASCII digits and drops everything else, so "400-124" gives "400124".
std::string digits_of(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= '0' && c <= '9') out += c;
  return out;
}

// Reorders an ISO date by position: "2025-03-09" becomes "09.03.2025". Only the length is tested;
// a text that is not ten characters long is returned as it came.
std::string date_ro(std::string_view iso) {
  if (iso.size() != 10) return std::string(iso);
  return std::string(iso.substr(8, 2)) + "." + std::string(iso.substr(5, 2)) + "." + std::string(iso.substr(0, 4));
}

// Bani with a comma, as the school's pages write an amount ("1234,50").
std::string amount_ro(std::int64_t bani) {
  std::string s = format_bani(bani);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// The VAT of one document: its category (S, E or O) and rate in hundredths of a percent.
struct Tax {
  std::string category = "O";
  std::int64_t rate_hundredths = 0;  // 2100 for 21 %
  std::string reason;                // the exemption reason (E, O)
  std::string reason_code;           // VATEX-EU-O for O
};

// Writes a rate without needless zeros: 2100 gives "21", 950 gives "9.5", 905 gives "9.05".
// Expects a rate that is not negative.
std::string format_rate(std::int64_t hundredths) {
  std::string s = std::to_string(hundredths / 100);
  if (hundredths % 100) {
    // Adding 100 keeps the leading zero of the decimals: for 905 the remainder 5 becomes "105",
    // and dropping the first character leaves "05".
    std::string d = std::to_string(100 + hundredths % 100).substr(1);
    if (d.back() == '0') d.pop_back();
    s += "." + d;
  }
  return s;
}

// The tax the invoice was issued with (its credit note reverses the same).
Tax tax_of(const Rows& r) {
  Tax t;
  std::string category = r.text("vat_category");
  // Whatever is not S or E, a null included, is treated as O.
  t.category = category == "S" || category == "E" ? category : "O";
  if (t.category == "S") {
    t.rate_hundredths = parse_fixed(r.text("vat_rate"), 2).value_or(0);
  } else {
    // The rate stays 0 for E and O. The exemption code is set for O alone; E has to carry its
    // reason as text, and problems_of refuses it without one.
    t.reason = r.trimmed("vat_exemption_reason");
    if (t.category == "O") t.reason_code = "VATEX-EU-O";
  }
  return t;
}

// A street address in the three lines the format has room for (150, 100 and 100 characters),
// cut between words; what does not fit ends in "…".
std::array<std::string, 3> address_lines(std::string_view whole) {
  std::array<std::string, 3> lines;
  const std::size_t room[3] = {150, 100, 100};
  std::string rest = trim(whole);
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    if (utf8_length(rest) <= room[i]) {
      lines[i] = rest;
      break;
    }
    // No line is left after the third, so the remainder is cut here instead of being split.
    if (i == 2) {
      lines[i] = cut_text(rest, room[i]);
      break;
    }
    auto [head, tail] = split_at_word(rest, room[i]);
    lines[i] = head;
    rest = tail;
  }
  return lines;
}

// The student's address: the street, then the number, block and flat the form keeps apart.
std::string student_address(const Rows& r) {
  // Parts that are blank are skipped and the separator goes in only after earlier text, so a
  // street with number 5 and flat 12 but no block gives "Strada Lungă, nr. 5, ap. 12".
  std::string whole = r.trimmed("address");
  auto add = [&](std::string_view label, std::string value) {
    value = trim(value);
    if (value.empty()) return;
    if (!whole.empty()) whole += ", ";
    whole += std::string(label) + value;
  };
  add("nr. ", r.text("address_number"));
  add("bl. ", r.text("bloc"));
  add("ap. ", r.text("apartament"));
  return whole;
}

// The county code and the town as the format writes them: for București the sector ("SECTOR3").
struct Place {
  std::string subentity;  // "RO-CJ"
  std::string city;
};

// Fails on the same conditions that check_place reports: an unknown county, București without a
// sector, another county without a town. Keep the two in step, because write_document dereferences
// the result on the strength of that check.
std::optional<Place> place_of(std::string_view county, std::string_view city, std::optional<int> sector) {
  auto code = county_code(county);
  if (!code) return std::nullopt;
  Place p{*code, std::string()};
  if (*code == "RO-B") {
    if (!sector) return std::nullopt;
    p.city = "SECTOR" + std::to_string(*sector);
  } else {
    p.city = cut_text(trim(city), 50);
    if (p.city.empty()) return std::nullopt;
  }
  return p;
}

// The sector chosen in the settings wins; the town and then the county are searched only when that
// column does not hold a single digit from 1 to 6.
std::optional<int> school_sector(const Rows& r) {
  std::string s = r.text("school_sector");
  if (s.size() == 1 && s[0] >= '1' && s[0] <= '6') return s[0] - '0';
  if (auto s = sector_of(r.text("school_city"))) return s;
  return sector_of(r.text("school_county"));
}

// The town and the county name the sector; the street only by the word, since a bare "S2" in a
// street address is as likely a block.
std::optional<int> student_sector(const Rows& r) {
  if (auto s = sector_of(r.text("city"))) return s;
  if (auto s = sector_of(r.text("county"))) return s;
  return sector_of(r.text("address"), false);
}

// Family name first. The outer trim removes the joining space when one of the names is missing.
std::string buyer_name(const Rows& r) {
  std::string name = trim(r.trimmed("last_name") + " " + r.trimmed("first_name"));
  return cut_text(name, 200);
}

// Where a party is: a county of the list, and the town, or for București the sector.
struct PlaceCheck {
  std::string county, city;
  std::optional<int> sector;
  const char* whose;         // "școlii", "cursantului"
  const char* city_field;    // the town's label on its page
  const char* sector_field;  // where the sector is written
  const char* sector_message;
  std::string page;
};

// Adds at most one problem for each party, the first that applies: the sector or town can be
// judged only once the county is known. For București the town is not asked for, since the sector
// takes its place.
void check_place(std::vector<Problem>& out, const PlaceCheck& p) {
  std::string whose = p.whose;
  auto code = county_code(p.county);
  if (!code)
    out.push_back({"Județ",
                   trim(p.county).empty() ? "Lipsește județul " + whose + "."
                                          : "Județul " + whose + " nu este un județ din listă: alegeți-l din nou.",
                   p.page});
  else if (*code == "RO-B" && !p.sector)
    out.push_back({p.sector_field, p.sector_message, p.page});
  else if (*code != "RO-B" && trim(p.city).empty())
    out.push_back({p.city_field, "Lipsește localitatea " + whose + ".", p.page});
}

// A count as Romanian says it: "1 rată", "12 rate", "24 de rate", "201 caractere".
std::string count_ro(std::size_t n, std::string_view one, std::string_view many) {
  if (n == 1) return "1 " + std::string(one);
  // The last two digits decide: 1 to 19 take no "de", while 0 and 20 to 99 do. So 101 gives rest 1
  // and "101 rate", 124 gives rest 24 and "124 de rate", and 100 gives rest 0 and "100 de rate".
  std::size_t rest = n % 100;
  return std::to_string(n) + (rest >= 1 && rest <= 19 ? " " : " de ") + std::string(many);
}

// The document's number (BT-1): the invoice's, or its credit note's.
std::string document_number(const Rows& r, DocumentKind kind, const BuildOptions& options) {
  // A credit note without a number of its own takes the invoice's plus "-STORNO", seven characters
  // more. An invoice number of 195 characters therefore fits the limit of 200 while its credit
  // note, at 202, does not.
  if (kind == DocumentKind::invoice) return r.trimmed("invoice_number");
  return options.credit_note_number.empty() ? r.trimmed("invoice_number") + "-STORNO"
                                            : xml_text(trim(options.credit_note_number));
}

// Characters of a text as the format counts them: runs of blanks as one, none at either end.
std::size_t counted_length(std::string_view s) {
  // For "  A  B " the leading blanks are ignored, A counts 1, the blanks between count 1 when B
  // arrives, and B counts 1. The last blank stays pending and is never added, so the result is 3.
  std::size_t n = 0;
  bool blank = true;  // so that blanks at the start do not count
  bool pending = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      pending = !blank;
      continue;
    }
    // UTF-8 continuation bytes are skipped, so a letter such as "Ș", two bytes long, counts as one
    // character.
    if ((c & 0xC0) == 0x80) continue;
    // A run of blanks is counted only when a character follows it, which is what leaves blanks at
    // the end out.
    if (pending) ++n;
    pending = false;
    blank = false;
    ++n;
  }
  return n;
}

constexpr std::size_t kNumberRoom = 200;  // the longest number the format takes (BR-RO-L200)

// Gathers all the problems instead of stopping at the first, so the user can mend them in one go;
// each names the field and the page where it is edited. An empty list is what allows
// write_document to run.
std::vector<Problem> problems_of(const Rows& r, DocumentKind kind, std::int64_t payable_bani,
                                 const std::string& number) {
  std::vector<Problem> out;
  auto add = [&](std::string field, std::string message, std::string page) {
    out.push_back(Problem{std::move(field), std::move(message), std::move(page)});
  };
  std::string student_page = "/dashboard/students/" + r.text("student_id");

  if (cui_digits(r.text("cui")).empty())
    add("CUI", r.trimmed("cui").empty() ? "Lipsește CUI-ul școlii." : "CUI-ul școlii nu este valid.", kProfilePage);
  // the school's settings as they are now (an invoice keeps the tax it was issued with)
  else if (!r.flag("school_vat_payer") && upper_ascii(r.trimmed("cui")).starts_with("RO"))
    add("CUI", "CUI-ul școlii începe cu „RO”, dar școala nu este marcată plătitoare de TVA: scrieți CUI-ul fără „RO” "
               "sau marcați școala plătitoare de TVA.",
        kFiscalPage);
  if (r.trimmed("school_address").empty()) add("Adresă", "Lipsește adresa școlii.", kProfilePage);
  check_place(out, {r.text("school_county"), r.text("school_city"), school_sector(r), "școlii", "Localitate", "Sector",
                    "Alegeți sectorul școlii din București.", kFiscalPage});
  if (r.trimmed("iban").empty())
    add("Cont IBAN", "Lipsește contul IBAN al școlii.", kFiscalPage);
  else if (!iban_is_valid(r.text("iban")))
    add("Cont IBAN", "Contul IBAN al școlii nu este valid.", kFiscalPage);
  // Only category E needs a written reason; O is already explained by its exemption code.
  Tax tax = tax_of(r);
  if (tax.category == "E" && tax.reason.empty())
    add("Motivul scutirii de TVA", "Lipsește motivul scutirii de TVA al serviciilor scutite.", kFiscalPage);

  if (r.trimmed("first_name").empty() || r.trimmed("last_name").empty())
    add("Nume", "Lipsește numele sau prenumele cursantului.", student_page);
  if (r.trimmed("address").empty()) add("Stradă", "Lipsește adresa cursantului.", student_page);
  check_place(out, {r.text("county"), r.text("city"), student_sector(r), "cursantului", "Oraș", "Oraș",
                    "Pentru București, scrieți sectorul cursantului la oraș (ex: Sector 3).", student_page});

  std::string invoice_page = "/dashboard/payments/" + r.text("invoice_id");
  // The number checked is the one the document will carry, so the "-STORNO" ending counts towards
  // the limit.
  if (std::size_t n = counted_length(number); n > kNumberRoom)
    add("Prefix factură",
        std::string(kind == DocumentKind::invoice ? "Numărul facturii" : "Numărul facturii storno") + " are " +
            count_ro(n, "caracter", "caractere") + ", iar e-Factura primește cel mult " +
            count_ro(kNumberRoom, "caracter", "caractere") +
            ": prefixul facturilor din Setări este prea lung.",
        kProfilePage);

  // An amount that could not be parsed also lands here, because payable_of turns it into 0. For a
  // credit note, 0 means the invoice was not deleted and has no cancelled instalment with an
  // unpaid rest.
  if (payable_bani <= 0) {
    add("Total",
        kind == DocumentKind::invoice ? "Factura are totalul 0 RON: e-Factura nu primește o factură fără valoare."
                                      : "Nu este nimic anulat din această factură.",
        invoice_page);
  }
  return out;
}

// What the document states as payable: the invoice's total, or what was cancelled of it.
std::int64_t payable_of(const Rows& r, DocumentKind kind) {
  return parse_fixed(r.text(kind == DocumentKind::invoice ? "total_price" : "credited"), 2).value_or(0);
}

// The VAT the payable amount holds.
std::int64_t vat_of(const Rows& r, DocumentKind kind) {
  return parse_fixed(r.text(kind == DocumentKind::invoice ? "total_vat" : "credited_vat"), 2).value_or(0);
}

// Keeps the order of the query, by instalment number and then due date; write_document takes the
// last entry's date as the due date.
std::vector<Instalment> instalments_of(const Rows& r) {
  std::vector<Instalment> out;
  // Parsing without exceptions: bad JSON gives a discarded value, which is not an array, and the
  // plan comes back empty.
  auto list = nlohmann::json::parse(r.text("instalments"), nullptr, false);
  if (!list.is_array()) return out;
  for (const auto& x : list) {
    // A null due date is not a string, so that entry is skipped. Both keys must be present in each
    // entry, as the query writes them, because operator[] on a const object does not check for a
    // missing key.
    if (!x.is_object() || !x["amount"].is_string() || !x["due"].is_string()) continue;
    out.push_back(Instalment{parse_fixed(x["amount"].get<std::string>(), 2).value_or(0), x["due"].get<std::string>()});
  }
  return out;
}

// --- the XML writer, kept to one element at a time; it never writes a character XML 1.0 does
// not allow ---

class Writer {
 public:
  // The success flag starts false and becomes true only when the XML declaration was written. If
  // the buffer or the writer cannot be created, it stays false and finish returns nothing.
  Writer() : buffer_(xmlBufferCreate()), writer_(buffer_ ? xmlNewTextWriterMemory(buffer_, 0) : nullptr) {
    if (writer_) {
      xmlTextWriterSetIndent(writer_, 1);
      xmlTextWriterSetIndentString(writer_, BAD_CAST "  ");
      ok_ = xmlTextWriterStartDocument(writer_, "1.0", "UTF-8", nullptr) >= 0;
    }
  }
  // The writer is freed first because it still writes into the buffer when it is closed.
  ~Writer() {
    if (writer_) xmlFreeTextWriter(writer_);
    if (buffer_) xmlBufferFree(buffer_);
  }
  // Not copyable: two copies would free the same libxml2 objects twice.
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Each open needs its own close, in nested order; a missing one puts the elements that follow at
  // the wrong depth.
  void open(const char* name) { check(xmlTextWriterStartElement(writer_, BAD_CAST name)); }
  void close() { check(xmlTextWriterEndElement(writer_)); }
  // Must come straight after open, before any text or child element, since libxml2 accepts
  // attributes only while the start tag is still open. leaf keeps that order.
  void attribute(const char* name, const std::string& value) {
    check(xmlTextWriterWriteAttribute(writer_, BAD_CAST name, BAD_CAST xml_text(value).c_str()));
  }
  // <name attr="…">text</name>
  void leaf(const char* name, const std::string& text, const char* attr = nullptr, const std::string& attr_value = {}) {
    open(name);
    if (attr) attribute(attr, attr_value);
    check(xmlTextWriterWriteString(writer_, BAD_CAST xml_text(text).c_str()));
    close();
  }
  void amount(const char* name, std::int64_t bani) { leaf(name, format_bani(bani), "currencyID", "RON"); }

  // Ends the document and flushes before the buffer is read, as text may still wait inside the
  // writer. One failed call anywhere makes the whole result empty, so a partial document is not
  // returned.
  std::optional<std::string> finish() {
    if (!writer_) return std::nullopt;
    check(xmlTextWriterEndDocument(writer_));
    check(xmlTextWriterFlush(writer_));
    if (!ok_) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer_)),
                       static_cast<std::size_t>(xmlBufferLength(buffer_)));
  }

 private:
  // Failures are remembered and never cleared, which lets callers write element after element and
  // look at the outcome once, in finish.
  void check(int rc) {
    if (rc < 0) ok_ = false;
  }
  // Declared before the writer because members are initialised in this order and the writer is
  // created over this buffer.
  xmlBufferPtr buffer_;
  xmlTextWriterPtr writer_;
  bool ok_ = false;
};

// The order of the elements is fixed by the UBL schema, which is why the third address line comes
// after the county and not beside the other two. An empty postal code leaves its element out.
void write_address(Writer& w, const std::array<std::string, 3>& lines, const Place& place, const std::string& postal) {
  w.open("cac:PostalAddress");
  w.leaf("cbc:StreetName", lines[0]);
  if (!lines[1].empty()) w.leaf("cbc:AdditionalStreetName", lines[1]);
  w.leaf("cbc:CityName", place.city);
  if (!postal.empty()) w.leaf("cbc:PostalZone", postal);
  w.leaf("cbc:CountrySubentity", place.subentity);
  if (!lines[2].empty()) {
    w.open("cac:AddressLine");
    w.leaf("cbc:Line", lines[2]);
    w.close();
  }
  w.open("cac:Country");
  w.leaf("cbc:IdentificationCode", "RO");
  w.close();
  w.close();
}

// Category O is written without a percentage, while E states 0. The reason goes into the VAT
// breakdown and not into the line's own tax category, which is what with_reason selects.
void write_tax_category(Writer& w, const char* element, const Tax& tax, bool with_reason) {
  w.open(element);
  w.leaf("cbc:ID", tax.category);
  if (tax.category != "O") w.leaf("cbc:Percent", format_rate(tax.rate_hundredths));
  if (with_reason && !tax.reason_code.empty()) w.leaf("cbc:TaxExemptionReasonCode", tax.reason_code);
  if (with_reason && !tax.reason.empty()) w.leaf("cbc:TaxExemptionReason", cut_text(tax.reason, 100));
  w.open("cac:TaxScheme");
  w.leaf("cbc:ID", "VAT");
  w.close();
  w.close();
}

// The amounts of the one line, net of VAT, in bani: each amount with VAT less the VAT it holds,
// as the database works it out (its share at the rate, rounded once), so that net and VAT add
// up to what the invoice says the buyer owes.
struct Amounts {
  std::int64_t price = 0;      // the net unit price (base price)
  std::int64_t allowance = 0;  // the net discount
  std::int64_t net = 0;        // price − allowance
  std::int64_t vat = 0;
  std::int64_t payable = 0;    // what the buyer owes, as the invoice says: net + vat
};

// Example in bani: base 250000 holding 43388 VAT, payable 230000 holding 39917. The net is 190083,
// the net price 206612 and the allowance their difference, 16529; net plus VAT gives back exactly
// 230000.
Amounts amounts_of(std::int64_t gross_base, std::int64_t base_vat, std::int64_t gross_payable, std::int64_t vat) {
  Amounts a;
  a.payable = gross_payable;
  a.vat = vat;
  a.net = gross_payable - vat;
  // The price is never below the net, so the allowance cannot turn negative when the total exceeds
  // the base or the two VAT roundings fall differently; in that case the price equals the net and
  // the allowance is 0.
  a.price = std::max(gross_base - base_vat, a.net);
  a.allowance = a.price - a.net;
  return a;
}

}  // namespace

// --- pieces ---

std::string payment_terms(const std::vector<Instalment>& plan) {
  // The note must fit in 300 characters. With 24 instalments of 1234,50 the full list takes 506,
  // so instalments are dropped from the end: 13 with the closing count make 305, 12 make 285, and
  // the note lists 12 and ends in "și încă 12 rate."
  constexpr std::size_t kRoom = 300;
  if (plan.empty()) return "Plata integrală la data facturii.";
  if (plan.size() == 1) return "Plata integrală până la " + date_ro(plan[0].due) + ".";
  // the first n instalments, each whole
  auto first = [&](std::size_t n) {
    // The heading states the full number of instalments even when fewer are listed.
    std::string out = "Plata în " + count_ro(plan.size(), "rată", "rate") + " (RON): ";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "; " : "") + date_ro(plan[i].due) + " " + amount_ro(plan[i].bani);
    return out;
  };
  std::string all = first(plan.size()) + ".";
  if (utf8_length(all) <= kRoom) return all;
  // as many as leave room to count the others
  for (std::size_t n = plan.size() - 1; n > 0; --n) {
    std::string out = first(n) + "; … și încă " + count_ro(plan.size() - n, "rată", "rate") + ".";
    if (utf8_length(out) <= kRoom) return out;
  }
  // Reached when not even one instalment fits beside the count; the heading alone is kept.
  return cut_text(first(0), kRoom);
}

// Accepts Romanian accounts only: 24 characters once blanks are dropped, in either case. Then
// comes the standard mod 97 check: the first four characters move to the end, letters become 10 to
// 35, and the remainder must be 1.
bool iban_is_valid(std::string_view iban) {
  std::string s;
  for (char c : iban) {
    if (c == ' ' || c == '\t') continue;
    s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  static const std::regex shape("^RO[0-9]{2}[A-Z]{4}[0-9A-Z]{16}$");
  if (!std::regex_match(s, shape)) return false;
  std::string moved = s.substr(4) + s.substr(0, 4);
  int rest = 0;
  for (char c : moved) {
    if (c >= '0' && c <= '9') {
      // The remainder is reduced at each character, so the long number never has to fit in an int.
      rest = (rest * 10 + (c - '0')) % 97;
    } else {
      int n = c - 'A' + 10;
      // A letter stands for two digits, hence the shift by 100: with remainder 5, 'R' is 27, and
      // 527 leaves 42.
      rest = (rest * 100 + n) % 97;
    }
  }
  return rest == 1;
}

// Both sides are compared in folded form, so the key can be matched against plain lowercase text
// without diacritics. An empty name or one outside the list gives no code.
std::optional<std::string> county_code(std::string_view county) {
  std::string key = fold_name(county);
  if (key.empty()) return std::nullopt;
  for (const auto& [name, code] : kCounties)
    if (fold_name(name) == key) return std::string(code);
  // The trailing blank in "bucuresti " lets a county field that also names the sector, such as
  // "București sector 3", still count as București.
  if (key == "municipiul bucuresti" || key == "bucharest" || key.starts_with("bucuresti ")) return "RO-B";
  // Drops the eight characters of "judetul " and looks again; the text gets shorter with each
  // call, so the recursion ends.
  if (key.starts_with("judetul ")) return county_code(key.substr(8));
  return std::nullopt;
}

std::optional<int> sector_of(std::string_view text, bool short_form) {
  std::string key = fold_name(text);
  // the sector written as one ("Sector 3", "sectorul 3", "sect. 3") before a bare "S3", which
  // may as well name a block ("Bl. S2, Sector 3" is in sector 3)
  static const std::regex word(R"((?:^|[^a-z])sect(?:or(?:ul)?)?\s*\.?\s*([1-6])(?![0-9]))");
  // The letter must not follow another letter, so the final s of a word is not taken for a sector.
  // As in the pattern above, no digit may follow the number, so "S12" is not read as sector 1.
  static const std::regex letter(R"((?:^|[^a-z])s\s*\.?\s*([1-6])(?![0-9]))");
  std::smatch m;
  if (std::regex_search(key, m, word)) return m[1].str()[0] - '0';
  if (short_form && std::regex_search(key, m, letter)) return m[1].str()[0] - '0';
  return std::nullopt;
}

// --- the document ---

namespace {

// A malformed id is answered as not_found before the query, where the uuid cast would raise a
// database error. An invoice of another school is not_found too, since the query asks for both
// ids.
[[nodiscard]] std::expected<db::Result, BuildError> read_rows(db::Connection& conn, std::string_view school_id,
                                                              std::string_view invoice_id) {
  if (!http::is_uuid(school_id) || !http::is_uuid(invoice_id)) return not_found();
  // The parameters go in the query's order, invoice first and school second, the reverse of this
  // function's arguments.
  auto rows = conn.exec(kRowsSql, {std::string(invoice_id), std::string(school_id)});
  if (!rows) return db_failure(rows.error());
  if (rows->rows.empty()) return not_found();
  return std::move(*rows);
}

// Call it only after problems_of came back empty. The elements follow the sequence of the UBL
// schema, so moving a block can make the document invalid. An empty string means the writer
// failed.
std::string write_document(const Rows& r, DocumentKind kind, const Document& doc, const Tax& tax,
                           const Amounts& a, const std::vector<Instalment>& plan) {
  const bool credit = kind == DocumentKind::credit_note;
  Writer w;
  w.open(credit ? "CreditNote" : "Invoice");
  w.attribute("xmlns", ubl::ns(credit ? "CreditNote-2" : "Invoice-2"));
  w.attribute("xmlns:cac", ubl::ns("CommonAggregateComponents-2"));
  w.attribute("xmlns:cbc", ubl::ns("CommonBasicComponents-2"));
  w.leaf("cbc:UBLVersionID", "2.1");
  w.leaf("cbc:CustomizationID", kCustomization);
  w.leaf("cbc:ID", doc.number);
  w.leaf("cbc:IssueDate", doc.issue_date);
  // The due date is that of the last instalment, or the invoice's own date when there is no plan,
  // which agrees with what payment_terms says.
  std::string due = plan.empty() ? doc.invoice_date : plan.back().due;
  if (!credit) w.leaf("cbc:DueDate", due);
  w.leaf(credit ? "cbc:CreditNoteTypeCode" : "cbc:InvoiceTypeCode", credit ? "381" : "380");
  if (credit) {
    // Follows the same test as the credited amount in the query: a deleted invoice is credited
    // whole, any other for its cancelled instalments.
    std::string why = r.text("deleted_on").empty() ? "Stornare: ratele anulate la retragerea cursantului."
                                                   : "Stornare: factura a fost anulată.";
    w.leaf("cbc:Note", why);
  }
  w.leaf("cbc:DocumentCurrencyCode", "RON");
  // A credit note names the invoice it reverses, by number and date.
  if (credit) {
    w.open("cac:BillingReference");
    w.open("cac:InvoiceDocumentReference");
    w.leaf("cbc:ID", doc.invoice_number);
    w.leaf("cbc:IssueDate", doc.invoice_date);
    w.close();
    w.close();
  }

  // the seller
  std::string cif = doc.seller_cif;
  w.open("cac:AccountingSupplierParty");
  w.open("cac:Party");
  w.open("cac:PartyName");
  w.leaf("cbc:Name", cut_text(r.trimmed("school_name"), 200));
  w.close();
  auto school_place = place_of(r.text("school_county"), r.text("school_city"), school_sector(r));
  write_address(w, address_lines(r.text("school_address")), *school_place, "");
  w.open("cac:PartyTaxScheme");
  // Reads the tax status the invoice was issued with, not the school's present setting, so a later
  // change does not alter the document.
  if (r.flag("vat_payer")) {
    w.leaf("cbc:CompanyID", "RO" + cif);
    w.open("cac:TaxScheme");
    w.leaf("cbc:ID", "VAT");
    w.close();
  } else {
    // a school that is not a VAT payer gives its CUI as its tax registration, without "RO"
    w.leaf("cbc:CompanyID", cif);
    w.open("cac:TaxScheme");
    w.close();
  }
  w.close();
  w.open("cac:PartyLegalEntity");
  w.leaf("cbc:RegistrationName", cut_text(r.trimmed("school_name"), 200));
  // the trade register number; a school without one is registered by its CUI
  w.leaf("cbc:CompanyID", r.trimmed("reg_com").empty() ? cif : r.trimmed("reg_com"));
  w.close();
  if (!r.trimmed("school_phone").empty() || !r.trimmed("school_email").empty()) {
    w.open("cac:Contact");
    if (!r.trimmed("school_phone").empty()) w.leaf("cbc:Telephone", cut_text(r.trimmed("school_phone"), 100));
    if (!r.trimmed("school_email").empty()) w.leaf("cbc:ElectronicMail", cut_text(r.trimmed("school_email"), 100));
    w.close();
  }
  w.close();
  w.close();

  // the buyer: a person, named by the CNP or by the format's thirteen zeros
  std::string cnp = digits_of(r.text("cnp"));
  // The CNP is sent only when the school's setting asks for it and the stored value is exactly 13
  // digits with nothing between them; otherwise the placeholder is written.
  if (!r.flag("invoice_buyer_cnp") || cnp.size() != 13 || digits_of(r.trimmed("cnp")) != r.trimmed("cnp"))
    cnp = kNoCnp;
  auto buyer_place = place_of(r.text("county"), r.text("city"), student_sector(r));
  w.open("cac:AccountingCustomerParty");
  w.open("cac:Party");
  w.open("cac:PartyName");
  w.leaf("cbc:Name", buyer_name(r));
  w.close();
  // A postal code that does not come to six digits is left out rather than reported, so it never
  // blocks the document.
  std::string postal = digits_of(r.text("postal_code"));
  write_address(w, address_lines(student_address(r)), *buyer_place, postal.size() == 6 ? postal : "");
  w.open("cac:PartyLegalEntity");
  w.leaf("cbc:RegistrationName", buyer_name(r));
  w.leaf("cbc:CompanyID", cnp);
  w.close();
  w.close();
  w.close();

  // how it is paid: into the school's account
  if (!credit) {
    w.open("cac:PaymentMeans");
    std::string bank = r.trimmed("bank_name");
    if (bank.empty()) w.leaf("cbc:PaymentMeansCode", "30");
    else w.leaf("cbc:PaymentMeansCode", "30", "name", cut_text("Transfer bancar, " + bank, 100));
    w.open("cac:PayeeFinancialAccount");
    // The account passed iban_is_valid, which ignores blanks and case; here it is written without
    // blanks and in capitals.
    w.leaf("cbc:ID", upper_ascii(digits_and_letters(r.text("iban"))));
    w.leaf("cbc:Name", cut_text(r.trimmed("school_name"), 200));
    w.close();
    w.close();
    w.open("cac:PaymentTerms");
    w.leaf("cbc:Note", payment_terms(plan));
    w.close();
  }

  // the VAT breakdown: one category
  w.open("cac:TaxTotal");
  w.amount("cbc:TaxAmount", a.vat);
  w.open("cac:TaxSubtotal");
  w.amount("cbc:TaxableAmount", a.net);
  w.amount("cbc:TaxAmount", a.vat);
  write_tax_category(w, "cac:TaxCategory", tax, true);
  w.close();
  w.close();

  w.open("cac:LegalMonetaryTotal");
  // With one line and no charges on the document as a whole, the line total and the total without
  // VAT are the same net amount, and adding the VAT gives the payable one.
  w.amount("cbc:LineExtensionAmount", a.net);
  w.amount("cbc:TaxExclusiveAmount", a.net);
  w.amount("cbc:TaxInclusiveAmount", a.payable);
  w.amount("cbc:PayableAmount", a.payable);
  w.close();

  // the one line: the training service, with the discount as the line's allowance
  std::string service = r.trimmed("service_name");
  std::string code = r.trimmed("service_code");
  std::string item = service.empty() ? "Servicii de școlarizare" : service;
  if (!code.empty()) item += " (categoria " + code + ")";
  if (credit) item = "Stornare " + item;
  w.open(credit ? "cac:CreditNoteLine" : "cac:InvoiceLine");
  w.leaf("cbc:ID", "1");
  w.leaf(credit ? "cbc:CreditedQuantity" : "cbc:InvoicedQuantity", "1", "unitCode", "C62");
  w.amount("cbc:LineExtensionAmount", a.net);
  // Left out when there is no discount. A credit note never has one, since build_document gives it
  // the same amount as base and as payable.
  if (a.allowance > 0) {
    w.open("cac:AllowanceCharge");
    w.leaf("cbc:ChargeIndicator", "false");
    w.leaf("cbc:AllowanceChargeReasonCode", "95");
    std::string reason = "Discount";
    // A percentage is shown in the reason: "10.00" is read as 1000 hundredths and written
    // "Discount 10%". Any other discount type shows only the word and the school's reason.
    if (r.text("discount_type") == "percent") {
      auto pct = parse_fixed(r.text("discount_value"), 2);
      if (pct) reason += " " + format_rate(*pct) + "%";
    }
    std::string why = r.trimmed("discount_reason");
    if (!why.empty()) reason += ": " + why;
    w.leaf("cbc:AllowanceChargeReason", cut_text(reason, 100));
    w.amount("cbc:Amount", a.allowance);
    w.close();
  }
  w.open("cac:Item");
  w.leaf("cbc:Name", cut_text(item, 100));
  write_tax_category(w, "cac:ClassifiedTaxCategory", tax, false);
  w.close();
  w.open("cac:Price");
  // The quantity is 1, so price less allowance must equal the line's net amount; amounts_of
  // guarantees it.
  w.amount("cbc:PriceAmount", a.price);
  w.close();
  w.close();

  w.close();
  auto xml = w.finish();
  return xml ? *xml : std::string();
}

}  // namespace

// Runs the same checks as build_document without writing XML. It has no options, so a credit note
// is checked under the default "-STORNO" number, which may differ from the number it is finally
// given.
std::expected<std::vector<Problem>, BuildError> check_invoice(db::Connection& conn, std::string_view school_id,
                                                              std::string_view invoice_id, DocumentKind kind) {
  auto rows = read_rows(conn, school_id, invoice_id);
  if (!rows) return std::unexpected(rows.error());
  Rows r{&*rows};
  return problems_of(r, kind, payable_of(r, kind), document_number(r, kind, {}));
}

std::expected<Document, BuildError> build_document(db::Connection& conn, std::string_view school_id,
                                                   std::string_view invoice_id, DocumentKind kind,
                                                   const BuildOptions& options) {
  auto rows = read_rows(conn, school_id, invoice_id);
  if (!rows) return std::unexpected(rows.error());
  Rows r{&*rows};
  std::int64_t payable = payable_of(r, kind);
  std::string number = document_number(r, kind, options);
  // Nothing is written while a problem remains; the caller gets the whole list inside the error.
  if (auto problems = problems_of(r, kind, payable, number); !problems.empty())
    return std::unexpected(BuildError{BuildError::Code::problems, std::move(problems), {}});

  Document doc;
  doc.kind = kind;
  doc.buyer_is_person = true;  // an invoice is made out to a student
  doc.seller_cif = cui_digits(r.text("cui"));
  doc.invoice_id = r.text("invoice_id");
  doc.invoice_number = r.trimmed("invoice_number");
  doc.invoice_date = r.text("invoice_date");
  doc.payable_bani = payable;
  doc.number = number;
  if (kind == DocumentKind::invoice) {
    doc.issue_date = doc.invoice_date;
  } else {
    // The first date found wins: the caller's, the one already stored for the credit note, the day
    // of deletion, then the day of withdrawal.
    std::string date = options.credit_note_date;
    if (date.empty()) date = r.text("credit_note_date");
    if (date.empty()) date = r.text("deleted_on");
    if (date.empty()) date = r.text("withdrawn_on");
    // A credit note cannot be dated before its invoice: a student withdrawn on 2025-02-10 with an
    // invoice of 2025-03-01 gets today's date. ISO dates compare correctly as plain text.
    if (date.empty() || date < doc.invoice_date) date = r.text("today");
    doc.issue_date = date;
  }
  doc.file_name = file_name_of(doc.number) + ".xml";

  Tax tax = tax_of(r);
  std::int64_t vat = vat_of(r, kind);
  // An invoice shows its base price and discount. A credit note passes the credited amount as both
  // base and payable, so its price equals its net and there is no allowance.
  Amounts a = kind == DocumentKind::invoice
                  ? amounts_of(parse_fixed(r.text("base_price"), 2).value_or(0),
                               parse_fixed(r.text("base_vat"), 2).value_or(0), payable, vat)
                  : amounts_of(payable, vat, payable, vat);
  doc.xml = write_document(r, kind, doc, tax, a, instalments_of(r));
  // An empty text is how write_document reports a failed write; it is returned as a database error
  // with a message of its own, since BuildError is the only error type callers receive.
  if (doc.xml.empty())
    return db_failure(db::PgError{"XX000", "Documentul e-Factura nu a putut fi scris.", "", "", ""});
  return doc;
}

}  // namespace tarvelin::efactura
