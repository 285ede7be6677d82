import { describe, expect, it } from 'vitest';
import {
  documentBaseNames,
  getDocumentBaseName,
  getTemplateFile,
  isLandscapeTemplate,
  templateFiles,
  templatePath
} from './types';

const table: [key: string, file: string, base: string][] = [
  ['data_processing_agreement', 'acord-prelucrare-date.html', 'Acord_Prelucrare_Date'],
  ['enrollment_application', 'cerere-inscriere.html', 'Cerere_Inscriere'],
  ['training_contract', 'contract-scolarizare.html', 'Contract_Scolarizare'],
  ['supplementary_hours_contract', 'contract-ore-suplimentare.html', 'Contract_Ore_Suplimentare'],
  ['chief_service_request', 'cerere-sef-serviciu.html', 'Cerere_Sef_Serviciu'],
  ['training_records', 'fise-scolarizare.html', 'Fise_Scolarizare'],
  ['student_logbook', 'caiet-cursant.html', 'Caiet_Cursant'],
  ['criminal_record_consent', 'formular-cazier.html', 'Formular_Cazier'],
  ['exam_penalty_sheet', 'fisa-penalizare-examen.html', 'Fisa_Penalizare_Examen'],
  ['payment_receipt', 'chitanta-plata.html', 'Chitanta']
];

describe('document type tables', () => {
  it('hold the ten types in display order with their files and base names', () => {
    expect(Object.keys(templateFiles)).toEqual(table.map(([k]) => k));
    expect(Object.keys(documentBaseNames)).toEqual(table.map(([k]) => k));
    for (const [key, file, base] of table) {
      expect(templateFiles[key]).toBe(file);
      expect(documentBaseNames[key]).toBe(base);
    }
  });

  it('keep base names to ASCII letters and underscores', () => {
    for (const base of Object.values(documentBaseNames)) expect(base).toMatch(/^[A-Za-z_]+$/);
  });

  it('cannot be changed by a caller', () => {
    expect(() => {
      (templateFiles as Record<string, string>).training_contract = 'other.html';
    }).toThrow();
    expect(templateFiles.training_contract).toBe('contract-scolarizare.html');
  });

  it('offer exactly the two contract types for a training service, labelled from their base names', () => {
    const contracts = Object.keys(templateFiles)
      .filter((k) => k.includes('contract'))
      .map((k) => getDocumentBaseName(k).replaceAll('_', ' '));
    expect(contracts).toEqual(['Contract Scolarizare', 'Contract Ore Suplimentare']);
  });
});

describe('lookups of unknown types', () => {
  it.each([
    ['not_a_type', 'not_a_type'],
    ['', ''],
    ['Training_Contract', 'Training_Contract'],
    ['toString', 'toString'],
    ['__proto__', '__proto__'],
    ['constructor', 'constructor']
  ])('base name of %j falls back to the key itself', (key, expected) => {
    expect(getDocumentBaseName(key)).toBe(expected);
  });

  it.each(['not_a_type', '', 'toString', '__proto__', 'hasOwnProperty'])(
    'template of %j is absent rather than an inherited member',
    (key) => {
      expect(getTemplateFile(key)).toBeUndefined();
      expect(templateFiles[key]).toBeUndefined();
    }
  );

  it('find known types', () => {
    expect(getDocumentBaseName('payment_receipt')).toBe('Chitanta');
    expect(getDocumentBaseName('student_logbook')).toBe('Caiet_Cursant');
    expect(getTemplateFile('training_records')).toBe('fise-scolarizare.html');
  });
});

describe('template paths and orientation', () => {
  it('address a template under /templates/', () => {
    expect(templatePath('caiet-cursant.html')).toBe('/templates/caiet-cursant.html');
  });

  it.each([
    ['/templates/caiet-cursant.html', true],
    ['caiet-cursant.html', true],
    ['a/b/caiet-cursant.html', true],
    ['Caiet-cursant.html', false],
    ['caiet-cursant.html.bak', false],
    ['caiet-cursant.htm', false],
    ['/templates/caiet-cursant.html/', false],
    ['fise-scolarizare.html', false],
    ['', false]
  ])('%j landscape: %s', (path, landscape) => {
    expect(isLandscapeTemplate(path)).toBe(landscape);
  });
});
