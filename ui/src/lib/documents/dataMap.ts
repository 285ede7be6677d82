/**
 * The document data map: a student's, school's, invoice's, staff's and vehicles' records turned
 * into the flat table of placeholder values the templates use ("student.full_name" → "Lungu Mihai"),
 * and the filling of a template text from such a table.
 *
 * This is the one place where records become placeholder texts. The same map fills a document
 * rendered in a plain browser, is what its snapshot records, and is sent whole to the desktop
 * host (`generate_document_pdf`'s `dataMap`), which fills its built-in copy of the template with
 * it and derives nothing from the records itself.
 *
 * Line of trust: this side escapes. Every value is HTML text: what comes from a record is escaped
 * once, as it enters the map (`escapeHtml`), and the only markup is the one the map adds itself
 * (the bold parts of the previous name and of the labelled address). `fillTemplate` and the host
 * therefore insert values as they are, and nothing after the map escapes or un-escapes a value
 * again; a map read back from a stored snapshot is made HTML text again by `recordedMapAsHtml`.
 */
import { cnpCountyNames } from '$lib/shell/cnp';
import { PLACEHOLDER_KEY, expandRepeats } from './templates';

/** Placeholder key → HTML text, in insertion order. */
export type DocumentDataMap = Record<string, string>;

type Text = string | null | undefined;

/** The student as documents see it (the request's `StudentData` and a few optional lists). */
export interface StudentData {
  id?: string;
  first_name: string;
  last_name: string;
  previous_name?: Text;
  father_initial?: Text;
  father_name?: Text;
  mother_name?: Text;
  citizenship?: Text;
  cnp?: Text;
  birth_date?: Text;
  birth_place?: Text;
  birth_county?: Text;
  birth_country?: Text;
  gender?: Text;
  email?: Text;
  phone?: Text;
  address?: Text;
  address_number?: Text;
  city?: Text;
  county?: Text;
  postal_code?: Text;
  id_document_type?: Text;
  id_series?: Text;
  id_number?: Text;
  id_issued_by?: Text;
  id_issue_date?: Text;
  id_expiry_date?: Text;
  emergency_contact_name?: Text;
  emergency_contact_phone?: Text;
  emergency_contact_relationship?: Text;
  enrollment_date?: Text;
  enrollment_number?: Text;
  completion_date?: Text;
  status?: Text;
  category?: Text;
  category_code?: Text;
  /** The training service's price and practical hours (the supplementary-hours contract's terms). */
  category_price?: Text;
  category_practical_hours?: Text;
  arr_registry?: Text;
  series?: Text;
  group?: Text;
  medical_certificate_number?: Text;
  medical_certificate_date?: Text;
  medical_certificate_expiry?: Text;
  medical_facility?: Text;
  /** For a student with several enrolments: their numbers, and the text that lists them. */
  enrollment_numbers?: string[] | null;
  all_enrollment_numbers_formatted?: Text;
  enrollment_categories?: string[] | null;
  all_categories_formatted?: Text;
  /** Further keys travel to the host, which ignores them; the map does not read them. */
  [extra: string]: unknown;
}

/** The school as documents see it: its row's texts (and, after the image refresh, cached paths). */
export interface SchoolData {
  name: Text;
  address: Text;
  city: Text;
  county: Text;
  phone: Text;
  email: Text;
  cui?: Text;
  reg_com?: Text;
  authorization_number?: Text;
  director_name?: Text;
  manager_name?: Text;
  secretary_name?: Text;
}

export interface InvoiceData {
  number?: Text;
  date?: Text;
  total?: Text;
  base_price?: Text;
  discount?: Text;
  installments_count?: number | null;
}

export interface InstructorData {
  name?: Text;
  license?: Text;
  license_date?: Text;
  [extra: string]: unknown;
}

export interface ProfessorData {
  name?: Text;
  certificate_series?: Text;
  certificate_number?: Text;
  certificate_issue_date?: Text;
  certificate_expiry?: Text;
  [extra: string]: unknown;
}

/** The registration numbers of the enrolment's vehicle and trailer (empty when it has none). */
export interface VehicleNumbers {
  vehicle: string;
  trailer: string;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** The five characters that matter in HTML text and attributes, escaped ("&" among them). */
export function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ESCAPES[c]);
}

const UNESCAPES: Record<string, string> = Object.fromEntries(Object.entries(ESCAPES).map(([c, e]) => [e, c]));

/** The text an `escapeHtml` result stands for: its five escapes turned back, in one pass. */
export function unescapeHtml(html: string): string {
  return html.replace(/&(?:amp|lt|gt|quot|#39);/g, (e) => UNESCAPES[e]);
}

const PREVIOUS_NAME_LABEL = 'Numele anterior ';
const PREVIOUS_NAME_SECTION = new RegExp(`^${PREVIOUS_NAME_LABEL}<strong>([^<]*)</strong>$`);

/** "Numele anterior <strong>…</strong>" around the escaped name; empty without a name. */
function previousNameSection(name: string): string {
  return name === '' ? '' : `${PREVIOUS_NAME_LABEL}<strong>${escapeHtml(name)}</strong>`;
}

/** The labelled address: each label followed by its part, escaped, in bold; joined with ", ". */
function labelledAddress(parts: readonly (readonly [label: string, text: string])[]): string {
  return parts.map(([label, text]) => `${label}<strong>${escapeHtml(text)}</strong>`).join(', ');
}

/**
 * The labels of the labelled address, the street's first: it is written as typed, since the
 * student form asks for its kind ("Str.", "Bd.") too; documents made earlier still say "Str. ".
 */
const ADDRESS_LABELS = ['', 'Str. ', 'Nr. ', 'Oraș ', 'Jud./sector '];

/** The (label, text) parts of a labelled address as `labelledAddress` writes it; null for anything else. */
function labelledAddressParts(html: string): [string, string][] | null {
  const parts: [string, string][] = [];
  const part = /^(.*?)<strong>([^<]*)<\/strong>/;
  let rest = html;
  while (rest !== '') {
    if (parts.length > 0) {
      if (!rest.startsWith(', ')) return null;
      rest = rest.slice(2);
    }
    const m = part.exec(rest);
    if (!m || !ADDRESS_LABELS.includes(m[1])) return null;
    parts.push([m[1], unescapeHtml(m[2])]);
    rest = rest.slice(m[0].length);
  }
  return parts;
}

/**
 * A data map recorded in a stored document (its snapshot), made safe to fill a page again.
 * Anyone who may write the document's row can write this record, so nothing in it is taken as
 * markup: every value is read back as the text it stands for and escaped with
 * `escapeHtml`, as a new map's values are; the two keys with markup of their own are rebuilt from
 * their text parts, and one that is not in their form is escaped whole. A key that is not a
 * placeholder's name is dropped. A map the interface recorded comes back unchanged.
 */
export function recordedMapAsHtml(recorded: unknown): DocumentDataMap {
  const map: DocumentDataMap = {};
  if (typeof recorded !== 'object' || recorded === null) return map;
  for (const [key, value] of Object.entries(recorded)) {
    if (!PLACEHOLDER_KEY.test(key)) continue;
    const html = raw(value);
    const asText = escapeHtml(unescapeHtml(html));
    if (key === 'student.previous_name_section') {
      const m = PREVIOUS_NAME_SECTION.exec(html);
      map[key] = html === '' ? '' : m ? previousNameSection(unescapeHtml(m[1])) : asText;
    } else if (key === 'student.address_full_labels') {
      const parts = labelledAddressParts(html);
      map[key] = parts ? labelledAddress(parts) : asText;
    } else {
      map[key] = asText;
    }
  }
  return map;
}

/** A record's field as text: a number is written in decimal, anything but a text is empty. */
function raw(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

const isPresent = (value: unknown): boolean => raw(value) !== '';
const isBlank = (value: unknown): boolean => raw(value).trim() === '';

/**
 * A year-month-day text as day.month.year (2024-03-05 → 05.03.2024). Only a text of exactly
 * three "-"-separated parts is turned; the parts are neither padded nor checked. Any other text
 * stays as it is; an absent date is the empty text.
 */
export function formatDocumentDate(value: unknown): string {
  const text = raw(value);
  if (text === '') return '';
  const parts = text.split('-');
  if (parts.length !== 3) return text;
  return `${parts[2]}.${parts[1]}.${parts[0]}`;
}

/** Labels of the identity document types. */
export const idDocumentLabels: Readonly<Record<string, string>> = Object.freeze({
  carte_identitate: 'Carte de Identitate',
  pasaport: 'Pașaport',
  permis_studii: 'Permis unic de studii',
  permis_sedere: 'Permis unic de ședere'
});

const OTHER_ID_LABEL = 'Act de identitate';
const DEFAULT_ID_TYPE = 'carte_identitate';

function idLabel(type: string): string {
  return Object.hasOwn(idDocumentLabels, type) ? idDocumentLabels[type] : OTHER_ID_LABEL;
}

/**
 * The identity document line ("Carte de Identitate seria CJ nr. 482915"); plain text. It names
 * only the parts filled in, and is empty with neither, so that the templates print a blank.
 */
export function formatIdDocument(type: Text, series: Text, number: Text): string {
  const t = isPresent(type) ? raw(type) : DEFAULT_ID_TYPE;
  const s = raw(series).trim() === '' ? '' : ` seria ${raw(series)}`;
  const n = raw(number).trim() === '' ? '' : ` nr. ${raw(number)}`;
  if (t === DEFAULT_ID_TYPE) return s || n ? `Carte de Identitate${s}${n}` : '';
  return n ? `${idLabel(t)}${n}` : '';
}

/** The county of birth named by characters 8 and 9 of a CNP ("Necunoscut" for an unknown code). */
export function countyFromCnp(cnp: string): string {
  return cnp.length >= 9 ? cnpCountyNames(cnp.slice(7, 9)) : 'Necunoscut';
}

/** A man's CNP begins with 1, 3, 5 or 7; every other first character is read as a woman's. */
export function isMaleCnp(cnp: string): boolean {
  return '1357'.includes(cnp[0] ?? '-') && cnp.length > 0;
}

/** The birth year, month and day written in a CNP (century from its first character), unchecked. */
export function birthDateFromCnp(cnp: string): { year: string; month: string; day: string } {
  const first = cnp[0];
  const century = first === '1' || first === '2' ? '19' : first === '3' || first === '4' ? '18' : first >= '5' && first <= '9' ? '20' : '19';
  return { year: century + cnp.slice(1, 3), month: cnp.slice(3, 5), day: cnp.slice(5, 7) };
}

function twoDigits(n: number): string {
  return String(n).padStart(2, '0');
}

/** Today's local date as dd.mm.yyyy, the form `current.date` takes. */
export function documentDateOf(moment: Date): string {
  return `${twoDigits(moment.getDate())}.${twoDigits(moment.getMonth() + 1)}.${String(moment.getFullYear()).padStart(4, '0')}`;
}

function listOf(value: unknown): string[] {
  return Array.isArray(value) ? value.map(raw) : [];
}

/** The keys set only from a filled-in field; the map gives each the empty text otherwise. */
const PRESENCE_KEYS = [
  'student.previous_name', 'student.father_initial', 'student.father_name', 'student.mother_name',
  'student.citizenship', 'student.cnp', ...Array.from({ length: 13 }, (_, i) => `student.cnp_digit_${i + 1}`),
  'student.birth_county', 'student.birth_place', 'student.birth_city', 'student.sex_m', 'student.sex_f',
  'student.gender', 'student.gender_short', 'student.birth_date', 'student.birth_year', 'student.birth_month',
  'student.birth_day', 'student.birth_country', 'student.email', 'student.phone', 'student.address',
  'student.address_number', 'student.city', 'student.county', 'student.postal_code', 'student.id_series',
  'student.id_number'
] as const;

/**
 * The data map of one document. Every key is set: the CNP and what follows from it and the
 * optional personal fields hold their value when their source has one, else the empty text.
 */
export function buildDocumentDataMap(
  student: StudentData,
  school: SchoolData,
  invoice?: InvoiceData | null,
  instructor?: InstructorData | null,
  professor?: ProfessorData | null,
  vehicles?: VehicleNumbers | null
): DocumentDataMap {
  const map: DocumentDataMap = {};
  const put = (key: string, text: string) => {
    map[key] = escapeHtml(text);
  };
  /** Sets the key to the field only when the field has a value. */
  const putPresent = (key: string, value: unknown) => {
    if (isPresent(value)) put(key, raw(value));
  };
  const s = student;

  put('student.first_name', raw(s.first_name));
  put('student.last_name', raw(s.last_name));
  put('student.full_name', `${raw(s.last_name)} ${raw(s.first_name)}`);
  putPresent('student.previous_name', s.previous_name);
  map['student.previous_name_section'] = previousNameSection(raw(s.previous_name));
  putPresent('student.father_initial', s.father_initial);
  putPresent('student.father_name', s.father_name);
  putPresent('student.mother_name', s.mother_name);
  putPresent('student.citizenship', s.citizenship);

  const cnp = raw(s.cnp);
  const cnpChars = Array.from(cnp);
  if (cnp !== '') {
    put('student.cnp', cnp);
    cnpChars.slice(0, 13).forEach((c, i) => put(`student.cnp_digit_${i + 1}`, c));
    if (cnpChars.length >= 9) {
      const county = countyFromCnp(cnp);
      const birthCounty = raw(s.birth_county).trim();
      const birthPlace = raw(s.birth_place).trim();
      put('student.birth_county', birthCounty !== '' ? birthCounty : county);
      const place = birthPlace !== '' ? birthPlace : county;
      put('student.birth_place', place);
      put('student.birth_city', place);
    }
    const male = isMaleCnp(cnp);
    map['student.sex_m'] = male ? 'X' : '';
    map['student.sex_f'] = male ? '' : 'X';
    map['student.gender'] = male ? 'Masculin' : 'Feminin';
    map['student.gender_short'] = male ? 'M' : 'F';
    if (!isPresent(s.birth_date) && cnpChars.length >= 7) {
      const born = birthDateFromCnp(cnp);
      put('student.birth_year', born.year);
      put('student.birth_month', born.month);
      put('student.birth_day', born.day);
    }
  }
  if (isPresent(s.birth_date)) {
    put('student.birth_date', formatDocumentDate(s.birth_date));
    const parts = raw(s.birth_date).split('-');
    if (parts.length === 3) {
      put('student.birth_year', parts[0]);
      put('student.birth_month', parts[1]);
      put('student.birth_day', parts[2]);
    }
  }
  putPresent('student.birth_country', s.birth_country);
  if (cnpChars.length < 9) {
    const birthPlace = raw(s.birth_place).trim();
    const birthCounty = raw(s.birth_county).trim();
    if (birthPlace !== '') put('student.birth_place', birthPlace);
    if (birthCounty !== '') {
      put('student.birth_county', birthCounty);
      put('student.birth_city', birthCounty);
    }
  }

  putPresent('student.email', s.email);
  putPresent('student.phone', s.phone);
  putPresent('student.address', s.address);
  putPresent('student.address_number', s.address_number);
  putPresent('student.city', s.city);
  putPresent('student.county', s.county);
  putPresent('student.postal_code', s.postal_code);
  map['student.address_full'] = [s.address, s.address_number, s.city, s.county, s.postal_code]
    .filter((part) => !isBlank(part))
    .map((part) => escapeHtml(raw(part)))
    .join(', ');
  const labelled: [string, unknown][] = [
    ['', s.address],
    ['Nr. ', s.address_number],
    ['Oraș ', s.city],
    ['Jud./sector ', s.county]
  ];
  map['student.address_full_labels'] = labelledAddress(
    labelled.filter(([, part]) => !isBlank(part)).map(([label, part]) => [label, raw(part)] as const)
  );

  const idType = isPresent(s.id_document_type) ? raw(s.id_document_type) : DEFAULT_ID_TYPE;
  put('student.id_document_type', idType);
  put('student.id_document_label', idLabel(idType));
  putPresent('student.id_series', s.id_series);
  putPresent('student.id_number', s.id_number);
  put('student.id_formatted', formatIdDocument(idType, s.id_series, s.id_number));
  map['student.is_carte_identitate'] = idType === DEFAULT_ID_TYPE ? 'true' : '';
  map['student.is_not_carte_identitate'] = idType === DEFAULT_ID_TYPE ? '' : 'true';
  put('student.id_issued_by', raw(s.id_issued_by));
  for (const field of ['id_issue_date', 'id_expiry_date'] as const) put(`student.${field}`, formatDocumentDate(s[field]));
  for (const field of ['emergency_contact_name', 'emergency_contact_phone', 'emergency_contact_relationship'] as const) {
    put(`student.${field}`, raw(s[field]));
  }

  const number = raw(s.enrollment_number);
  put('student.enrollment_date', formatDocumentDate(s.enrollment_date));
  put('student.enrollment_number', number);
  const second = number.split('/')[1];
  put('student.enrollment_number_suffix', number === '' ? '' : second ? second : number);
  put('student.completion_date', formatDocumentDate(s.completion_date));
  for (const field of ['status', 'category', 'category_code', 'category_price', 'category_practical_hours', 'arr_registry', 'series', 'group'] as const) {
    put(`student.${field}`, raw(s[field]));
  }

  const numbers = listOf(s.enrollment_numbers);
  const categories = listOf(s.enrollment_categories);
  put(
    'student.all_enrollment_numbers',
    numbers.length > 0
      ? isPresent(s.all_enrollment_numbers_formatted)
        ? raw(s.all_enrollment_numbers_formatted)
        : numbers.join(', ')
      : number
  );
  map['student.enrollment_count'] = numbers.length > 0 ? String(numbers.length) : number !== '' ? '1' : '0';
  put(
    'student.all_categories',
    categories.length > 0
      ? isPresent(s.all_categories_formatted)
        ? raw(s.all_categories_formatted)
        : categories.join(', ')
      : raw(s.category)
  );
  put('student.medical_certificate_number', raw(s.medical_certificate_number));
  put('student.medical_certificate_date', formatDocumentDate(s.medical_certificate_date));
  put('student.medical_certificate_expiry', formatDocumentDate(s.medical_certificate_expiry));
  put('student.medical_facility', raw(s.medical_facility));

  for (const field of ['name', 'address', 'city', 'county', 'phone', 'email', 'cui', 'reg_com', 'authorization_number', 'director_name', 'manager_name', 'secretary_name'] as const) {
    put(`school.${field}`, raw(school[field]));
  }
  put('school.prefecture', prefectureOf(raw(school.county)));
  put('school.kind_label', schoolKindLabel(raw(school.name)));
  put('school.address_full', schoolAddressFull(raw(school.address), raw(school.city), raw(school.county)));
  put('school.instructor_name', raw(instructor?.name));
  put('school.instructor_license', raw(instructor?.license));
  put('school.instructor_license_date', formatDocumentDate(instructor?.license_date));
  put('vehicle.registration_number', raw(vehicles?.vehicle));
  put('trailer.registration_number', raw(vehicles?.trailer));
  put('school.professor_name', raw(professor?.name));
  put('school.professor_certificate_series', raw(professor?.certificate_series));
  put('school.professor_certificate_number', raw(professor?.certificate_number));
  put('school.professor_certificate_issue_date', formatDocumentDate(professor?.certificate_issue_date));
  put('school.professor_certificate_expiry', formatDocumentDate(professor?.certificate_expiry));

  put('invoice.number', raw(invoice?.number));
  put('invoice.date', formatDocumentDate(invoice?.date));
  put('invoice.total', raw(invoice?.total));
  put('invoice.base_price', raw(invoice?.base_price));
  put('invoice.discount', raw(invoice?.discount));
  const count = invoice?.installments_count;
  map['invoice.installments_count'] = typeof count === 'number' && Number.isFinite(count) ? String(count) : '';

  const now = new Date();
  map['current.date'] = documentDateOf(now);
  map['current.year'] = String(now.getFullYear()).padStart(4, '0');

  // What the records leave unfilled prints empty, never as its placeholder.
  for (const key of PRESENCE_KEYS) map[key] ??= '';
  return map;
}

/**
 * The map with a request's further fields (plain texts, such as the notebook's lessons) added,
 * escaped as every value is; a key the map has already, or one that is no placeholder key, is
 * left out. The host adds them to its own map by the same rule.
 */
export function withRequestFields(map: DocumentDataMap, fields: Readonly<Record<string, string>>): DocumentDataMap {
  const out: DocumentDataMap = { ...map };
  for (const [key, value] of Object.entries(fields)) {
    if (!PLACEHOLDER_KEY.test(key) || Object.hasOwn(out, key)) continue;
    out[key] = escapeHtml(typeof value === 'string' ? value : '');
  }
  return out;
}

/** A county as written, compared without case, diacritics or a leading "Municipiul". */
const isBucharest = (county: string) =>
  county
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .trim()
    .toLowerCase()
    .replace(/^municipiul\s+/, '') === 'bucuresti';

/**
 * The prefect's institution of the school's county, as its forms head it: "Instituția
 * Prefectului – Județul Cluj", "Instituția Prefectului Municipiului București" for the capital
 * (not a county), and the bare "Instituția Prefectului" when no county is known.
 */
export function prefectureOf(county: string): string {
  const name = county.trim();
  if (name === '') return 'Instituția Prefectului';
  if (isBucharest(name)) return 'Instituția Prefectului Municipiului București';
  return `Instituția Prefectului – Județul ${name}`;
}

/**
 * The words that say what the school is, before its name: "Școala de conducători auto", or
 * nothing when the name begins with "Școala" itself (in any case, with or without diacritics),
 * so that "Școala de Șoferi Avantaj" is not labelled twice.
 */
export function schoolKindLabel(name: string): string {
  const folded = name.normalize('NFD').replace(/[\u0300-\u036f]/g, '').trimStart().toLowerCase();
  return /^scoala(?![\p{L}\p{N}])/u.test(folded) ? '' : 'Școala de conducători auto';
}

/**
 * The school's seat on one line: address, town and "jud. " with the county, each only when
 * filled in, and no county for the capital, which has none ("Str. Mică 2, București").
 */
export function schoolAddressFull(address: string, city: string, county: string): string {
  const parts = [address.trim(), city.trim()];
  if (county.trim() !== '' && !isBucharest(county)) parts.push(`jud. ${county.trim()}`);
  return parts.filter((p) => p !== '').join(', ');
}

/**
 * A stored map with the keys that later templates derive from its values: a document recorded
 * before a template gained such a key is made again without its placeholder showing. The values
 * are HTML text already, and so is what is derived from them.
 */
export function withDerivedKeys(map: Readonly<Record<string, string>>): Record<string, string> {
  const out = { ...map };
  if (out['school.prefecture'] === undefined && typeof out['school.county'] === 'string') {
    out['school.prefecture'] = prefectureOf(out['school.county']);
  }
  if (out['school.kind_label'] === undefined && typeof out['school.name'] === 'string') {
    out['school.kind_label'] = schoolKindLabel(out['school.name']);
  }
  const seatKeys = ['school.address', 'school.city', 'school.county'];
  if (out['school.address_full'] === undefined && seatKeys.some((key) => typeof out[key] === 'string')) {
    const part = (key: string) => (typeof out[key] === 'string' ? out[key] : '');
    out['school.address_full'] = schoolAddressFull(part('school.address'), part('school.city'), part('school.county'));
  }
  return out;
}

/** Every occurrence of `needle` in `text` replaced by `value`, literally ("$" has no meaning). */
function replaceAllLiteral(text: string, needle: string, value: string): string {
  return text.split(needle).join(value);
}

/**
 * The template text with its repeated blocks written out (`expandRepeats`), then each entry's
 * placeholder, in double braces and then in single braces, replaced by the entry's value, entry by entry in the map's order. Values are inserted as they
 * are; a placeholder whose key the map lacks stays as written.
 */
export function fillTemplate(templateText: string, map: Readonly<Record<string, string>> | ReadonlyMap<string, string>): string {
  const entries = map instanceof Map ? [...map.entries()] : Object.entries(map as Record<string, string>);
  const lookup = new Map<string, string>(entries.map(([k, v]) => [k, typeof v === 'string' ? v : String(v ?? '')]));
  // repeated blocks first, so that their copies' placeholders are filled like any other
  let text = expandRepeats(templateText, (key) => lookup.has(key), (key) => lookup.get(key));
  for (const [key, value] of entries) {
    const v = typeof value === 'string' ? value : String(value ?? '');
    text = replaceAllLiteral(text, `{{${key}}}`, v);
    text = replaceAllLiteral(text, `{${key}}`, v);
  }
  return text;
}
