import { describe, expect, it } from 'vitest';
import { templateFiles } from './types';
import { expandRepeatsWith, IMAGE_PLACEHOLDER_KEYS, MARKUP_KEYS, placeholderKeys } from './templates';

// The one copy of the templates: the interface serves these files and the host embeds them.
const templateTexts = import.meta.glob('../../../../templates/*.html', {
  query: '?raw',
  import: 'default',
  eager: true
}) as Record<string, string>;
const sampleTexts = import.meta.glob('../../../../templates/samples/sample-data.json', {
  query: '?raw',
  import: 'default',
  eager: true
}) as Record<string, string>;
const byName = new Map(
  Object.entries({ ...templateTexts, ...sampleTexts }).map(([path, text]) => [path.replace(/^.*\/templates\//, ''), text])
);
function read(file: string): string {
  const text = byName.get(file);
  if (text === undefined) throw new Error(`missing template file ${file}`);
  return text;
}

const cnpDigits = Array.from({ length: 13 }, (_, i) => `student.cnp_digit_${i + 1}`);

interface Expected {
  title: string;
  fontSize: string;
  pages: number;
  /** A4 sheets inside a page container whose text runs over more than one sheet. */
  sheets?: number;
  placeholders: string[];
}

const expected: Record<string, Expected> = {
  'acord-prelucrare-date.html': {
    title: 'Acord Prelucrare Date Personale',
    fontSize: '14pt',
    pages: 1,
    placeholders: ['student.full_name', 'student.id_formatted', 'student.id_issued_by', 'student.id_issue_date', 'student.cnp', 'school.name', 'current.date']
  },
  'cerere-inscriere.html': {
    title: 'Cerere de Înscriere',
    fontSize: '14pt',
    pages: 1,
    placeholders: ['school.logo_img', 'student.full_name', 'school.name', 'current.date', 'school.manager_name', 'school.manager_signature_img', 'school.stamp_img']
  },
  'contract-scolarizare.html': {
    title: 'Contract de Școlarizare',
    fontSize: '12pt',
    pages: 1,
    sheets: 3,
    placeholders: [
      'school.authorization_number', 'student.enrollment_number_suffix', 'student.enrollment_date', 'school.name',
      'school.director_name', 'school.city', 'school.address', 'school.reg_com', 'student.full_name', 'student.address',
      'student.address_number', 'student.city', 'student.county', 'student.id_formatted', 'student.cnp', 'student.phone',
      'student.arr_registry', 'student.category_code', 'invoice.total', 'invoice.installments_count',
      'school.director_signature_img', 'school.stamp_img'
    ]
  },
  'contract-ore-suplimentare.html': {
    title: 'Contract Ore Suplimentare',
    fontSize: '12pt',
    pages: 1,
    sheets: 2,
    placeholders: [
      'school.logo_img', 'school.name', 'school.authorization_number', 'student.enrollment_number_suffix',
      'student.enrollment_date', 'school.director_name', 'school.address_full', 'school.phone',
      'school.reg_com', 'school.cui', 'student.full_name', 'student.address_full_labels', 'student.id_formatted',
      'student.cnp', 'student.arr_registry', 'student.category_practical_hours', 'student.category_price',
      'school.director_signature_img', 'school.stamp_img'
    ]
  },
  'cerere-sef-serviciu.html': {
    title: 'Cerere Șef Serviciu',
    fontSize: '10pt',
    pages: 1,
    placeholders: [
      'student.full_name', 'student.city', 'student.address', 'student.address_number', 'student.county',
      'student.id_document_label', 'student.id_series', 'student.id_number', 'student.id_issued_by',
      'student.id_issue_date', 'student.id_expiry_date', ...cnpDigits, 'student.category_code', 'school.kind_label', 'school.name',
      'school.instructor_name', 'exam.file_submitted_date', 'exam.theory_date', 'exam.practical_date', 'current.date'
    ]
  },
  'fise-scolarizare.html': {
    title: 'Fișă de Școlarizare',
    fontSize: '10pt',
    pages: 2,
    placeholders: [
      'school.prefecture', 'school.kind_label', 'school.name', 'school.authorization_number', ...cnpDigits, 'student.last_name',
      'student.first_name', 'student.previous_name_section', 'student.father_name', 'student.mother_name',
      'student.citizenship', 'student.gender_short', 'student.birth_date', 'student.birth_country',
      'student.birth_county', 'student.birth_city', 'student.address_full_labels', 'student.id_formatted',
      'student.id_issued_by', 'student.id_issue_date', 'student.category_code', 'student.enrollment_date',
      'student.completion_date', 'training.theory_hours_held', 'training.practical_hours_held', 'school.director_name',
      'school.director_signature_img', 'school.stamp_img', 'school.secretary_name', 'school.secretary_signature_img',
      'student.medical_certificate_date', 'student.medical_certificate_expiry', 'file.psychological_date',
      'file.psychological_valid_until', 'file.criminal_record_label', 'file.criminal_record_date',
      'file.criminal_record_valid_until', 'file.schooling_sheet_date', 'school.professor_name',
      'school.professor_certificate_series', 'school.professor_certificate_number',
      'school.professor_certificate_issue_date', 'school.instructor_name', 'school.instructor_license',
      'school.instructor_license_date', 'student.medical_certificate_number', 'student.medical_facility'
    ]
  },
  'caiet-cursant.html': {
    title: 'Caiet Cursant',
    fontSize: '8pt',
    pages: 3,
    placeholders: [
      'school.logo_img', 'school.name', 'school.city', 'student.full_name', 'training.theory_hours_held', 'training.practical_hours_held',
      'student.medical_certificate_date', 'student.medical_certificate_expiry', 'file.psychological_date', 'file.psychological_valid_until',
      'file.criminal_record_label', 'file.criminal_record_date', 'file.criminal_record_valid_until', 'file.schooling_sheet_date',
      'student.category_code', 'school.instructor_name',
      'school.authorization_number', 'school.address', 'school.phone', 'school.email', 'school.manager_signature_img',
      'school.manager_name', 'school.stamp_img', 'student.cnp', 'student.address_full', 'student.arr_registry',
      'student.enrollment_number_suffix', 'student.enrollment_date', 'student.series', 'student.group',
      'school.director_name', 'school.director_signature_img'
    ]
  },
  'formular-cazier.html': {
    title: 'Formular Consimțământ Cazier Judiciar',
    fontSize: '12pt',
    pages: 1,
    placeholders: [
      'school.prefecture', 'student.last_name', 'student.previous_name', 'student.first_name', 'student.father_name',
      'student.mother_name', 'student.birth_year', 'student.birth_month',
      'student.birth_day', 'student.birth_place', 'student.birth_county', 'student.address_full_labels',
      'student.id_formatted', 'student.cnp'
    ]
  },
  'fisa-penalizare-examen.html': {
    title: 'Fișă Penalizare Examen',
    fontSize: '8pt',
    pages: 1,
    placeholders: [
      'school.logo_img', 'school.kind_label', 'school.name', 'student.full_name', 'student.cnp', 'student.category_code',
      'school.instructor_name', 'vehicle.registration_number', 'trailer.registration_number'
    ]
  },
  'chitanta-plata.html': {
    title: 'Chitanță',
    fontSize: '11pt',
    pages: 1,
    placeholders: [
      'school.name', 'school.cui', 'school.reg_com', 'school.address_full',
      'payment.receipt_number', 'payment.date', 'student.full_name', 'student.cnp', 'payment.amount', 'invoice.number',
      'payment.method', 'payment.notes'
    ]
  }
};

const files = Object.keys(expected);

describe('template files', () => {
  it('are exactly the ten files of the document types', () => {
    const onDisk = Object.keys(templateTexts).map((p) => p.slice(p.lastIndexOf('/') + 1)).sort();
    expect(onDisk).toEqual([...files].sort());
    expect(Object.values(templateFiles).sort()).toEqual([...files].sort());
  });

  it('use 106 distinct keys between them', () => {
    const all = new Set(files.flatMap((f) => placeholderKeys(read(f))));
    expect(all.size).toBe(106);
  });

  it('print the licence category, never the training service\'s name, where a form says "categoria"', () => {
    for (const file of files) expect(placeholderKeys(read(file))).not.toContain('student.category');
  });
});

describe.each(files)('%s', (file) => {
  const text = read(file);
  const want = expected[file];

  it('has exactly the expected placeholders, in order of first occurrence', () => {
    expect(placeholderKeys(text)).toEqual(want.placeholders);
  });

  it('writes every placeholder in double braces and nothing else in braces outside the style sheet', () => {
    // inside a repeated block, "{{#}}" and "{{NAME.#.FIELD}}" of the block's own name are placeholders too
    const body = text
      .replace(/<style>[\s\S]*?<\/style>/, '')
      .replace(/<!--repeat:([a-z_][a-z0-9_.]*):\d+-->([\s\S]*?)<!--\/repeat:\1-->/g, (_m, name: string, inner: string) =>
        inner.replaceAll('{{#}}', '').replaceAll(`{{${name}.#.`, `{{${name}.n.`)
      );
    const braced = body.match(/\{+[^{}]*\}+/g) ?? [];
    for (const b of braced) expect(b).toMatch(/^\{\{[a-z_][a-z0-9_.]*\}\}$/);
    expect(body.split('{').length - 1).toBe(2 * braced.length);
    expect(body.split('}').length - 1).toBe(2 * braced.length);
  });

  it('is a self-contained Romanian HTML5 page', () => {
    expect(text.startsWith('<!DOCTYPE html>')).toBe(true);
    expect(text).toContain('<html lang="ro">');
    expect(text).toMatch(/<meta charset="UTF-8">/i);
    expect(text).toContain('<meta name="viewport"');
    expect(text).toContain(`<title>${want.title}</title>`);
    expect(text.match(/<style>/g)).toHaveLength(1);
    expect(text).not.toMatch(/<script|<link|<img|<iframe|@import|url\(|src=|href=|@font-face/i);
    expect(text).toMatch(/font-family: Arial, sans-serif/);
  });

  it('sets its text size and A4 page geometry', () => {
    expect(text).toMatch(new RegExp(`body \\{[^}]*font-size: ${want.fontSize};`));
    const landscape = file === 'caiet-cursant.html';
    expect(text).toContain(landscape ? '@page { size: A4 landscape; margin: 0; }' : '@page { size: A4 portrait; margin: 0; }');
    expect(text).toContain(landscape ? 'width: 297mm; min-height: 210mm;' : '.page { width: 210mm;');
  });

  it('has its number of page containers, a page break after all but the last', () => {
    // as printed without data: a repeated block at its least
    expect(expandRepeatsWith(text, {}).match(/<div class="page">/g)).toHaveLength(want.pages);
    const block = want.sheets ? 'sheet' : 'page';
    if (want.sheets) {
      expect(text.match(/<div class="sheet">/g)).toHaveLength(want.sheets);
      expect(text).toMatch(/\.sheet \{ display: block; width: 210mm; min-height: 297mm;/);
      expect(text).toMatch(/-webkit-flow-into: contract;/);
    }
    expect(text).toMatch(new RegExp(`\\.${block} \\{[^}]*page-break-after: always;`));
    expect(text).toContain(`.${block}:last-child { page-break-after: auto; }`);
    // nothing may follow the last container, or it would not be the last child
    expect(text.trimEnd().endsWith('</div>\n</body>\n</html>')).toBe(true);
  });

  it('never clips its content: a page grows instead of hiding what does not fit', () => {
    expect(text).not.toMatch(/overflow:\s*hidden/);
    expect(text).not.toMatch(/[^-]height: (297|210)mm/);
  });

  it('prints the street once: no street label of its own before the address', () => {
    expect(text).not.toMatch(/str\.\s*(<[^>]+>)*\{\{student\.address\}\}/i);
  });

  it('writes ș and ț with the comma below, never the cedilla forms', () => {
    expect(text).not.toMatch(/[şţŞŢ]/);
  });

  it('lets each image placeholder stand alone as the whole content of its block', () => {
    for (const key of IMAGE_PLACEHOLDER_KEYS) {
      const occurrences = text.split(`{{${key}}}`).length - 1;
      const alone = text.match(new RegExp(`<(div|td)[^>]*>\\{\\{${key.replace('.', '\\.')}\\}\\}</\\1>`, 'g')) ?? [];
      expect(alone.length).toBe(occurrences);
    }
  });

  it('adds no bold of its own around the markup placeholders', () => {
    for (const key of MARKUP_KEYS) expect(text).not.toMatch(new RegExp(`<(strong|b)>\\{\\{${key}\\}\\}`));
  });
});

describe('fixed texts', () => {
  it.each([
    ['cerere-inscriere.html', ['Cerere de Înscriere', 'SE APROBĂ', 'NU SE APROBĂ', 'ADMINISTRATOR,', 'Regulamentului (UE) 679/2016'.toUpperCase()]],
    ['contract-scolarizare.html', ['CONTRACT DE ȘCOLARIZARE', 'ȘCOALA', 'CURSANT', 'BENEFICIAR', 'Am primit un exemplar,', '500 lei', '700 lei']],
    ['contract-ore-suplimentare.html', ['ȘCOALA DE PREGĂTIRE A CONDUCĂTORILOR DE AUTOVEHICULE', 'CONTRACT ȘCOLARIZARE', 'ORE SUPLIMENTARE', 'BENEFICIAR', 'Am primit un exemplar,']],
    ['cerere-sef-serviciu.html', ['Domnule Șef de Serviciu,', 'art. 326 din Codul penal', 'DATA', 'SEMNĂTURA', 'CNP']],
    ['fise-scolarizare.html', ['<span class="kind">{{school.kind_label}}</span> <strong>{{school.name}}</strong>', 'FIȘĂ DE ȘCOLARIZARE PENTRU CONDUCEREA AUTOVEHICULELOR', 'CERTIFICAT DE ABSOLVIRE', 'DIRECTOR', 'SECRETAR', 'APL Nr', 'AIC Nr']],
    ['caiet-cursant.html', ['Plan de învățământ (extras)', 'ȘCOALA DE CONDUCĂTORI AUTO', 'CAIETUL CURSANTULUI', 'MANAGER,', 'Total ore']],
    ['formular-cazier.html', ['Ordin nr. 268/2010', 'Anexa nr. 2', 'FORMULAR', '[X]', 'Regulamentului (UE) nr. 679/2016', 'Legii nr. 190/2018']],
    ['acord-prelucrare-date.html', ['Regulamentului (UE) 2016/679', 'Legii nr. 190/2018', 'Directivei 2002/58/CE', 'Data', 'Semnătura']],
    ['fisa-penalizare-examen.html', ['{{school.kind_label}} {{school.name}}', 'MENȚIUNI:', 'TOTAL', 'CALIFICATIV', 'Respins']],
    ['chitanta-plata.html', ['CHITANȚĂ', 'CUI: <span class="fill">{{school.cui}}</span>', 'Nr. Reg. Com.: <span class="fill">{{school.reg_com}}</span>', '<div>{{school.address_full}}</div>', 'Nr. <strong>{{payment.receipt_number}}', 'Data: <strong>{{payment.date}}', '{{payment.amount}} lei', 'Am primit,', 'Casier', 'Am plătit,']]
  ])('%s prints its fixed texts', (file, texts) => {
    const text = read(file);
    for (const t of texts) expect(text).toContain(t);
  });

  it('cites no repealed data-protection act (directive 95/46/CE, Law 677/2001) in any template', () => {
    for (const file of files) {
      const text = read(file);
      expect(text, file).not.toMatch(/95\/46|677\/2001/);
    }
  });

  it('prints marked the choices the forms always take, and leaves the others empty', () => {
    const request = read('cerere-sef-serviciu.html');
    // the licence request and the declaration with its first residence statement are pre-marked
    expect(request.match(/<span class="box">X<\/span>/g)).toHaveLength(3);
    expect(request.match(/<span class="box"><\/span>/g)!.length).toBeGreaterThanOrEqual(3 + 1);
    // consent and personal filing exclude each other: the consent is marked, the other is left empty
    expect(read('formular-cazier.html').match(/\[X\]/g)).toHaveLength(1);
    expect(read('formular-cazier.html')).toContain('[&nbsp;&nbsp;]</span>Depun personal');
  });
});

describe('training plan of the notebook', () => {
  const text = read('caiet-cursant.html');
  const body = text.slice(text.indexOf('<table class="grid plan">'), text.indexOf('<div class="notes">'));
  const rows = [...body.matchAll(/<tr>((?:<td>[^<]*<\/td>)+)<\/tr>/g)].map((m) =>
    [...m[1].matchAll(/<td>([^<]*)<\/td>/g)].map((c) => c[1])
  );

  it('has 28 rows of eleven cells', () => {
    expect(rows).toHaveLength(28);
    for (const r of rows) expect(r).toHaveLength(11);
  });

  it('prints every theory total as the sum of its printed parts', () => {
    for (const r of rows) {
      const parts = r.slice(4, 9).filter((c) => c !== '').map(Number);
      expect(Number(r[3]), `row ${r[0]} ${r[1]}`).toBe(parts.reduce((a, b) => a + b, 0));
    }
  });

  it.each([
    ['AM', '', '2', '24', '8', '8'],
    ['B', '', '4', '24', '30', '300'],
    ['C', 'l)', '5', '50', '30', '200'],
    ['D', 'n)', '4', '46', '20', '150'],
    ['DE', '', '+2', '10', '6', '60'],
    ['Tr', '', '6', '70', '36', '250'],
    ['Tv', '', '11', '146', '60', '600']
  ])('row %s %s', (cat, note, weeks, total, hours, km) => {
    const row = rows.find((r) => r[0] === cat && r[1] === note)!;
    expect([row[2], row[3], row[9], row[10]]).toEqual([weeks, total, hours, km]);
  });

  it('explains each of the fourteen notes', () => {
    const notes = text.slice(text.indexOf('<div class="notes">'));
    for (const n of 'abcdefghijklmn') expect(notes).toContain(`<span class="mark">${n})</span>`);
  });
});

describe('penalty sheet', () => {
  const text = read('fisa-penalizare-examen.html');
  const points = [...text.matchAll(/<td class="pts">(\d+)<\/td>/g)].map((m) => Number(m[1]));

  it('lists the point values of the four sections in order', () => {
    expect(points).toEqual([
      3, 9, 3, 3, 9, 5, 3, 3,
      5, 5, 7, 7,
      5, 9, 6, 6, 5, 5, 5, 5, 3, 5, 9, 6, 6, 6, 6, 9, 5, 9, 6, 21, 21, 6, 9, 21, 9, 6, 9, 9, 21,
      21, 21
    ]);
  });

  it('marks with "-" the items that do not apply to a category group', () => {
    const rows = [...text.matchAll(/<td class="pts">(\d+)<\/td><td class="tick">([^<]*)<\/td><td class="tick">([^<]*)<\/td>/g)];
    const dashed = rows.map((m, i) => [i, m[2], m[3]]).filter(([, c, d]) => c !== '' || d !== '');
    // item I.2 not for the D group, I.6 and II.4 not for the C group
    expect(dashed).toEqual([
      [1, '', '-'],
      [5, '-', ''],
      [11, '-', '']
    ]);
  });
});

describe('sample data', () => {
  const sample = JSON.parse(read('samples/sample-data.json')) as { values: Record<string, string>; images: Record<string, string> };

  it('has a value for every placeholder of every template, images apart', () => {
    const keys = new Set(files.flatMap((f) => placeholderKeys(read(f))));
    for (const key of IMAGE_PLACEHOLDER_KEYS) {
      keys.delete(key);
      expect(sample.images[key]).toMatch(/\.png$/);
    }
    expect(Object.keys(sample.values).sort()).toEqual([...keys].sort());
  });
});
