import { afterEach, describe, expect, it, vi } from 'vitest';
import { buildDocumentDataMap, fillTemplate, formatDocumentDate, recordedMapAsHtml, schoolKindLabel, withDerivedKeys, withRequestFields, type SchoolData, type StudentData } from './dataMap';
import { NO_EXAMS, trainingFields } from './trainingFields';
import { IMAGE_PLACEHOLDER_KEYS, MARKUP_KEYS, placeholderKeys } from './templates';

const templateTexts = import.meta.glob('../../../../templates/*.html', {
  query: '?raw',
  import: 'default',
  eager: true
}) as Record<string, string>;
const templates = new Map(Object.entries(templateTexts).map(([p, t]) => [p.replace(/^.*\//, ''), t]));
const sampleText = Object.values(
  import.meta.glob('../../../../templates/samples/sample-data.json', { query: '?raw', import: 'default', eager: true })
)[0] as string;
const countyWording = JSON.parse(
  Object.values(import.meta.glob('../../../../templates/samples/county-wording.json', { query: '?raw', import: 'default', eager: true }))[0] as string
) as { prefecture: [string, string][]; seat: [string, string, string, string][] };
const sample = JSON.parse(sampleText) as {
  request: {
    student: StudentData;
    school: SchoolData;
    fieldMappings: Record<string, string>;
    invoice: never;
    instructor: never;
    professor: never;
    vehicle: { registration_number: string };
    trailer: { registration_number: string };
  };
  values: Record<string, string>;
};

const escape = (t: string) =>
  t.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;').replaceAll("'", '&#39;');

const school: SchoolData = { name: 'Școala Test', address: 'Str. Mare 1', city: 'Sibiu', county: 'Sibiu', phone: '0269', email: 'a@b.ro' };
const student = (extra: Partial<StudentData> = {}): StudentData => ({ first_name: 'Mihai', last_name: 'Lungu', ...extra });
const mapOf = (extra: Partial<StudentData> = {}) => buildDocumentDataMap(student(extra), school);

afterEach(() => vi.useRealTimers());

describe('the data map of the sample request', () => {
  const r = sample.request;
  const build = () => {
    vi.useFakeTimers({ now: new Date(2026, 8, 7, 10, 0), toFake: ['Date'] });
    // with the further fields the request sends (the training's hours, file and exams)
    const map = buildDocumentDataMap(r.student, r.school, r.invoice, r.instructor, r.professor, {
      vehicle: r.vehicle.registration_number,
      trailer: r.trailer.registration_number
    });
    return withRequestFields(map, r.fieldMappings);
  };

  it('gives every placeholder of the templates the text the documents are meant to print', () => {
    const map = build();
    const keys = new Set([...templates.values()].flatMap(placeholderKeys));
    const checked: string[] = [];
    for (const key of keys) {
      if ((IMAGE_PLACEHOLDER_KEYS as readonly string[]).includes(key) || key.startsWith('payment.')) continue;
      const want = sample.values[key];
      const expected = (MARKUP_KEYS as readonly string[]).includes(key) ? want : escape(want);
      expect(map[key], key).toBe(expected);
      checked.push(key);
    }
    expect(checked.length).toBeGreaterThan(70);
  });

  it('leaves no placeholder but the images in any filled template (the receipt has its own map)', () => {
    const map = build();
    for (const [file, text] of templates) {
      if (file === 'chitanta-plata.html') continue;
      const left = placeholderKeys(fillTemplate(text, map));
      expect(left.filter((k) => !(IMAGE_PLACEHOLDER_KEYS as readonly string[]).includes(k)), file).toEqual([]);
    }
  });
});

describe('the data map of a sparse request', () => {
  it('fills every placeholder of every template for a new school and a student with only names', () => {
    // a school as the sign-up page makes it: its optional columns are null
    const newSchool = { ...school, cui: null, reg_com: null, authorization_number: null, director_name: null, manager_name: null, secretary_name: null };
    // and the training's fields of an enrolment with no lesson, file or exam yet
    const map = withRequestFields(
      buildDocumentDataMap(student({ cnp: '', birth_date: '' }), newSchool, null, null, null, null),
      trainingFields(null, null, NO_EXAMS)
    );
    for (const [file, text] of templates) {
      if (file === 'chitanta-plata.html') continue;
      const left = placeholderKeys(fillTemplate(text, map));
      expect(left.filter((k) => !(IMAGE_PLACEHOLDER_KEYS as readonly string[]).includes(k)), file).toEqual([]);
    }
  });
});

describe('student keys', () => {
  it('builds a student with no CNP, birth data or address with those keys empty', () => {
    const map = mapOf();
    expect(map['student.full_name']).toBe('Lungu Mihai');
    expect(map['student.address_full']).toBe('');
    expect(map['student.address_full_labels']).toBe('');
    expect(map['student.id_formatted']).toBe('');
    expect(map['student.is_carte_identitate']).toBe('true');
    expect(map['student.is_not_carte_identitate']).toBe('');
    expect(map['student.previous_name_section']).toBe('');
    expect(map['student.enrollment_count']).toBe('0');
    for (const absent of ['student.cnp', 'student.cnp_digit_1', 'student.gender', 'student.sex_m', 'student.birth_year', 'student.birth_place', 'student.email']) {
      expect(map[absent], absent).toBe('');
    }
  });

  it.each([
    // cnp, birth_date, birth_place, birth_county → expected keys
    ['2990101080014', null, null, null, { 'student.birth_county': 'Brașov', 'student.birth_place': 'Brașov', 'student.birth_city': 'Brașov', 'student.birth_year': '1999', 'student.birth_month': '01', 'student.birth_day': '01', 'student.gender': 'Feminin', 'student.gender_short': 'F', 'student.sex_f': 'X', 'student.sex_m': '' }],
    ['2990101470014', null, null, null, { 'student.birth_county': 'Necunoscut', 'student.birth_place': 'Necunoscut' }],
    ['1850315123456', null, ' ', '', { 'student.cnp_digit_1': '1', 'student.cnp_digit_13': '6', 'student.sex_m': 'X', 'student.sex_f': '', 'student.gender': 'Masculin', 'student.birth_year': '1985', 'student.birth_month': '03', 'student.birth_day': '15', 'student.birth_county': 'Cluj', 'student.birth_place': 'Cluj', 'student.birth_city': 'Cluj' }],
    ['1850315123456', '1985-03-16', 'Turda', 'Cluj', { 'student.birth_date': '16.03.1985', 'student.birth_day': '16', 'student.birth_place': 'Turda', 'student.birth_city': 'Turda', 'student.birth_county': 'Cluj' }],
    ['5020314123454', '2001-07-09', null, null, { 'student.birth_date': '09.07.2001', 'student.birth_year': '2001' }],
    ['3850315123456', null, null, null, { 'student.birth_year': '1885' }],
    ['9850315123456', null, null, null, { 'student.birth_year': '2085', 'student.gender': 'Feminin' }],
    ['0850315123456', null, null, null, { 'student.birth_year': '1985', 'student.gender': 'Feminin' }],
    // a short CNP: digits as far as it goes, no county, birth data from the second rule
    ['18503151', null, '  Sibiu ', 'Sibiu', { 'student.cnp_digit_8': '1', 'student.birth_place': 'Sibiu', 'student.birth_county': 'Sibiu', 'student.birth_city': 'Sibiu', 'student.birth_year': '1985', 'student.gender_short': 'M' }],
    ['18503151', null, 'Mediaș', '', { 'student.birth_place': 'Mediaș' }]
  ])('CNP %s with birth date %s, place %j, county %j', (cnp, birth_date, birth_place, birth_county, expected) => {
    const map = mapOf({ cnp, birth_date, birth_place, birth_county });
    for (const [key, value] of Object.entries(expected)) expect(map[key], key).toBe(value);
    const digits = Object.keys(map).filter((k) => k.startsWith('student.cnp_digit_') && map[k] !== '');
    expect(digits).toHaveLength(Math.min(cnp.length, 13));
  });

  it('counts an empty or blank field as not filled in', () => {
    const empty = mapOf({ cnp: '', birth_date: '', birth_place: 'Turda' });
    for (const key of ['student.cnp', 'student.cnp_digit_1', 'student.sex_f', 'student.sex_m', 'student.gender', 'student.gender_short', 'student.birth_date', 'student.birth_year']) {
      expect(empty[key], key).toBe('');
    }
    expect(empty['student.birth_place']).toBe('Turda');
    // an empty birth date does not hide the one the CNP gives
    const fromCnp = mapOf({ cnp: '5020314400011', birth_date: '' });
    expect([fromCnp['student.birth_date'], fromCnp['student.birth_year'], fromCnp['student.birth_month'], fromCnp['student.birth_day']]).toEqual(['', '2002', '03', '14']);
    // a no-break space is blank too
    const blank = mapOf({ address: ' ', address_number: '\u00A0', city: 'Cluj-Napoca', postal_code: '400001' });
    expect(blank['student.address_full']).toBe('Cluj-Napoca, 400001');
    expect(blank['student.address_full_labels']).toBe('Oraș <strong>Cluj-Napoca</strong>');
  });

  it('leaves the keys a short CNP cannot give empty', () => {
    const map = mapOf({ cnp: '18503151', birth_county: 'Sibiu' });
    expect(map['student.cnp_digit_9']).toBe('');
    const noCounty = mapOf({ cnp: '18503151', birth_place: 'Mediaș' });
    expect(noCounty['student.birth_county']).toBe('');
    expect(noCounty['student.birth_city']).toBe('');
    // six characters are too few for a birth date
    expect(mapOf({ cnp: '185031' })['student.birth_year']).toBe('');
  });

  it('escapes what comes from the records and keeps only its own markup', () => {
    const map = buildDocumentDataMap(
      student({ last_name: "O'Brien<", previous_name: 'Pop & "Fiul"', address: 'Mihai <Viteazu> & Co', city: 'Brașov' }),
      { ...school, name: 'Auto & Moto' }
    );
    expect(map['student.full_name']).toBe('O&#39;Brien&lt; Mihai');
    expect(map['student.previous_name_section']).toBe('Numele anterior <strong>Pop &amp; &quot;Fiul&quot;</strong>');
    expect(map['student.address_full_labels']).toBe(
      '<strong>Mihai &lt;Viteazu&gt; &amp; Co</strong>, Oraș <strong>Brașov</strong>'
    );
    expect(map['student.address_full']).toBe('Mihai &lt;Viteazu&gt; &amp; Co, Brașov');
    expect(map['school.name']).toBe('Auto &amp; Moto');
  });

  it('joins the address parts that are not blank, untrimmed, the postal code only in the plain form', () => {
    const map = mapOf({ address: 'Lalelelor', address_number: '  ', city: 'Brașov', county: 'Brașov', postal_code: '500001' });
    expect(map['student.address_full']).toBe('Lalelelor, Brașov, Brașov, 500001');
    expect(map['student.address_full_labels']).toBe(
      '<strong>Lalelelor</strong>, Oraș <strong>Brașov</strong>, Jud./sector <strong>Brașov</strong>'
    );
  });

  it.each([
    ['pasaport', 'X1', 'X123', 'Pașaport nr. X123', 'Pașaport', ''],
    ['permis_studii', null, '77', 'Permis unic de studii nr. 77', 'Permis unic de studii', ''],
    ['permis_sedere', null, '8', 'Permis unic de ședere nr. 8', 'Permis unic de ședere', ''],
    ['buletin_vechi', 'AB', '9', 'Act de identitate nr. 9', 'Act de identitate', ''],
    ['', 'CJ', '482915', 'Carte de Identitate seria CJ nr. 482915', 'Carte de Identitate', 'true'],
    [null, null, null, '', 'Carte de Identitate', 'true'],
    [null, ' ', '482915', 'Carte de Identitate nr. 482915', 'Carte de Identitate', 'true'],
    [null, 'CJ', null, 'Carte de Identitate seria CJ', 'Carte de Identitate', 'true'],
    ['pasaport', null, '', '', 'Pașaport', '']
  ])('identity document %j %j %j', (id_document_type, id_series, id_number, line, label, isCi) => {
    const map = mapOf({ id_document_type, id_series, id_number });
    expect(map['student.id_formatted']).toBe(line);
    expect(map['student.id_document_label']).toBe(label);
    expect(map['student.is_carte_identitate']).toBe(isCi);
    expect(map['student.is_not_carte_identitate']).toBe(isCi ? '' : 'true');
  });

  it.each([
    ['123/2025', '2025'],
    ['CJ/148/2026', '148'],
    ['123', '123'],
    ['123/', '123/'],
    ['7/2025/B', '2025'],
    [null, '']
  ])('registration number %j has the suffix %j', (enrollment_number, suffix) => {
    expect(mapOf({ enrollment_number })['student.enrollment_number_suffix']).toBe(suffix);
  });

  it('lists several enrolments when the record carries them, else the single one', () => {
    const single = mapOf({ enrollment_number: '12/2025', category: 'B' });
    expect([single['student.all_enrollment_numbers'], single['student.enrollment_count'], single['student.all_categories']]).toEqual(['12/2025', '1', 'B']);
    const several = mapOf({ enrollment_number: '12/2025', enrollment_numbers: ['12/2025', '3/2024'], enrollment_categories: ['B', 'A'], all_categories_formatted: 'B și A' });
    expect([several['student.all_enrollment_numbers'], several['student.enrollment_count'], several['student.all_categories']]).toEqual(['12/2025, 3/2024', '2', 'B și A']);
  });
});

describe('other keys', () => {
  it('gives empty invoice, staff and vehicle keys when there is nothing to read them from', () => {
    const map = mapOf();
    for (const key of ['invoice.number', 'invoice.date', 'invoice.total', 'invoice.base_price', 'invoice.discount', 'invoice.installments_count', 'school.instructor_name', 'school.instructor_license_date', 'school.professor_certificate_expiry', 'vehicle.registration_number', 'trailer.registration_number', 'school.cui']) {
      expect(map[key], key).toBe('');
    }
  });

  it('writes the instalment count in decimal, zero included, and dates as day.month.year', () => {
    const map = buildDocumentDataMap(student(), school, { installments_count: 0, date: '2025-01-31', total: '1500.5' }, { name: 'Ion Pop', license_date: '2019-05-10' }, { certificate_issue_date: '15.03.2024' });
    expect(map['invoice.installments_count']).toBe('0');
    expect(map['invoice.date']).toBe('31.01.2025');
    expect(map['invoice.total']).toBe('1500.5');
    expect(map['school.instructor_name']).toBe('Ion Pop');
    expect(map['school.instructor_license_date']).toBe('10.05.2019');
    expect(map['school.professor_certificate_issue_date']).toBe('15.03.2024');
  });

  // the host's own PDF documents are held to the same cases (host/tests/pdf_utils_test.cpp)
  it.each(countyWording.prefecture)('heads the prefect\'s institution of county %j as %j', (county, heading) => {
    expect(buildDocumentDataMap(student(), { ...school, county })['school.prefecture']).toBe(heading);
  });

  it.each([...countyWording.seat, ['Str. <Mare>', 'Dej', '', 'Str. &lt;Mare&gt;, Dej']])(
    'writes the school at %j, %j, county %j as %j',
    (address, city, county, line) => {
      expect(buildDocumentDataMap(student(), { ...school, address, city, county })['school.address_full']).toBe(line);
    }
  );

  it('derives the school\'s seat for a map stored before it existed', () => {
    const stored = { 'school.address': 'Str. Mică 2', 'school.city': 'București', 'school.county': 'București' };
    expect(withDerivedKeys(stored)['school.address_full']).toBe('Str. Mică 2, București');
    expect(withDerivedKeys({ ...stored, 'school.address_full': 'x' })['school.address_full']).toBe('x');
  });

  it.each([
    ['Școala de Șoferi Avantaj Auto S.R.L.', ''],
    ['  ȘCOALA AUTO DRUMUL', ''],
    ['Scoala Auto Rapid', ''],
    ['Şcoala Veche', ''],
    ['Școala', ''],
    ['Școala\u00A0Nouă', ''],
    ['Școlarizare Auto', 'Școala de conducători auto'],
    ['Scoalamea SRL', 'Școala de conducători auto'],
    ['Auto Rapid', 'Școala de conducători auto'],
    ['', 'Școala de conducători auto']
  ])('labels the school %j with %j before its name', (name, label) => {
    expect(schoolKindLabel(name)).toBe(label);
    expect(buildDocumentDataMap(student(), { ...school, name })['school.kind_label']).toBe(label);
  });

  it('derives the label for a map stored before it existed, and keeps a stored one', () => {
    expect(withDerivedKeys({ 'school.name': 'Auto Rapid' })['school.kind_label']).toBe('Școala de conducători auto');
    expect(withDerivedKeys({ 'school.name': 'Școala Nouă' })['school.kind_label']).toBe('');
    expect(withDerivedKeys({ 'school.name': 'Auto Rapid', 'school.kind_label': 'x' })['school.kind_label']).toBe('x');
  });

  it('derives the prefect\'s institution for a map stored before it existed, and keeps a stored one', () => {
    expect(withDerivedKeys({ 'school.county': 'București' })['school.prefecture']).toBe('Instituția Prefectului Municipiului București');
    expect(withDerivedKeys({ 'school.county': 'Cluj', 'school.prefecture': 'x' })['school.prefecture']).toBe('x');
    expect(withDerivedKeys({ 'student.cnp': '1' })).toEqual({ 'student.cnp': '1' });
  });

  it('dates the document with the local day', () => {
    vi.useFakeTimers({ now: new Date(2025, 0, 5, 23, 30), toFake: ['Date'] });
    const map = mapOf();
    expect(map['current.date']).toBe('05.01.2025');
    expect(map['current.year']).toBe('2025');
  });

  it.each([
    ['2024-03-05', '05.03.2024'],
    ['2024-3-5', '5.3.2024'],
    ['15.03.2024', '15.03.2024'],
    ['2024-03-05T10:00', '05T10:00.03.2024'],
    ['2024-03', '2024-03'],
    ['', ''],
    [null, '']
  ])('date text %j is shown as %j', (input, shown) => {
    expect(formatDocumentDate(input)).toBe(shown);
  });
});

describe('recordedMapAsHtml', () => {
  it('gives back unchanged every map the interface records, markup keys and tricky texts included', () => {
    const maps = [
      buildDocumentDataMap(
        student({
          last_name: "O'Brien<",
          previous_name: 'Pop & "Fiul" &amp;',
          address: 'Str. Mihai <Viteazu>, bl. 3 & Co',
          address_number: '7</strong>',
          city: 'Brașov',
          county: 'Sector 1',
          cnp: '1850315123456'
        }),
        { ...school, name: 'Auto & Moto &lt;SRL&gt;' },
        { number: 'F-1', total: '100', installments_count: 2 }
      ),
      mapOf(),
      // a snapshot's form: images recorded as empty texts; and an address from before the street
      // was written as typed
      { 'school.logo_img': '', 'student.address_full_labels': 'Str. <strong>Lalelelor</strong>, Nr. <strong>5</strong>' }
    ];
    for (const map of maps) expect(recordedMapAsHtml(map)).toEqual(map);
  });

  it('takes nothing in a recorded map as markup but the two keys\' own bold parts', () => {
    const cases: [key: string, recorded: unknown, filled: string][] = [
      ['student.last_name', '<img src="http://x/stampila.png">', '&lt;img src=&quot;http://x/stampila.png&quot;&gt;'],
      ['school.stamp_img', '<img src="data:image/png;base64,AAAA">', '&lt;img src=&quot;data:image/png;base64,AAAA&quot;&gt;'],
      ['student.full_name', 'Ion &amp; <b>Fiul</b>', 'Ion &amp; &lt;b&gt;Fiul&lt;/b&gt;'],
      ['student.full_name', '&#x3C;b&#x3E;', '&amp;#x3C;b&amp;#x3E;'],
      ['student.previous_name_section', 'Numele anterior <strong>Pop</strong>', 'Numele anterior <strong>Pop</strong>'],
      ['student.previous_name_section', 'Numele anterior <strong><img src=x></strong>', 'Numele anterior &lt;strong&gt;&lt;img src=x&gt;&lt;/strong&gt;'],
      ['student.previous_name_section', '<strong>Pop</strong><script>x()</script>', '&lt;strong&gt;Pop&lt;/strong&gt;&lt;script&gt;x()&lt;/script&gt;'],
      ['student.address_full_labels', '<strong>A</strong>, Oraș <strong>B</strong><img src=x>', '&lt;strong&gt;A&lt;/strong&gt;, Oraș &lt;strong&gt;B&lt;/strong&gt;&lt;img src=x&gt;'],
      ['student.address_full_labels', '<strong onclick="x()">A</strong>', '&lt;strong onclick=&quot;x()&quot;&gt;A&lt;/strong&gt;'],
      ['student.address_full_labels', '<a href=x>Str.</a> <strong>A</strong>', '&lt;a href=x&gt;Str.&lt;/a&gt; &lt;strong&gt;A&lt;/strong&gt;'],
      ['student.cnp', 1850315123456, '1850315123456'],
      ['student.cnp', { html: '<b>' }, ''],
      ['student.cnp', null, '']
    ];
    for (const [key, recorded, filled] of cases) expect(recordedMapAsHtml({ [key]: recorded })[key], `${key} ${String(recorded)}`).toBe(filled);
    // A key no placeholder has could only match a template's own text (a style rule's braces).
    expect(recordedMapAsHtml({ ' margin: 0 ': 'background:url(http://x/)', 'a.b': 'x' })).toEqual({ 'a.b': 'x' });
    expect(recordedMapAsHtml(null)).toEqual({});
  });
});

describe('fillTemplate', () => {
  it('fills both brace forms literally and leaves unknown placeholders', () => {
    expect(fillTemplate('{{a}} {a} {{b}}', { a: 'x' })).toBe('x x {{b}}');
    expect(fillTemplate('{{a.b}} {a.b} {{c}}', { 'a.b': '$&' })).toBe('$& $& {{c}}');
    expect(fillTemplate('{{a}}', { a: '$1\\n' })).toBe('$1\\n');
  });

  it('matches keys exactly, case included, and fills a value that holds a later key', () => {
    expect(fillTemplate('{{A}} {{a}}', { a: 'x' })).toBe('{{A}} x');
    expect(fillTemplate('{{a}}', new Map([['a', '{{b}}'], ['b', 'y']]))).toBe('y');
  });
});
