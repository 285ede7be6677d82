import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  DEFAULT_DOCUMENT_FILE_NAME,
  documentFileName,
  fileNameDate,
  fileNameFromPath,
  fileNamePart,
  newFileNameCode,
  stripGeneratedSuffix
} from './names';

describe('fileNamePart', () => {
  it.each([
    ['Ștefănescu', 'Stefanescu'],
    ['Ana Maria', 'Ana_Maria'],
    ['Ionuț-Andrei', 'Ionut_Andrei'],
    ['Mățău', 'Matau'],
    ['ȘȚĂÂÎ șțăâî', 'STAAI_staai'],
    // the old cedilla forms also lose their mark
    ['Şţ', 'St'],
    ['Иван', '____'],
    ["O'Neil  Jr.", 'O_Neil__Jr_'],
    ['  Pop  ', '__Pop__'],
    ['a/b\\c:d..e', 'a_b_c_d__e'],
    ['Ion😀', 'Ion_'],
    ['', '']
  ])('%j becomes %j', (input, expected) => {
    expect(fileNamePart(input)).toBe(expected);
  });
});

describe('fileNameDate', () => {
  it('writes the local day with padded month and day', () => {
    expect(fileNameDate(new Date(2025, 2, 4, 23, 59))).toBe('20250304');
    expect(fileNameDate(new Date(2025, 11, 31, 0, 0))).toBe('20251231');
  });
});

describe('documentFileName', () => {
  afterEach(() => vi.useRealTimers());

  it('joins names, base name, date and code', () => {
    const name = documentFileName({
      lastName: 'Lungu',
      firstName: 'Mihai',
      typeKey: 'training_contract',
      at: new Date(2025, 2, 14, 10, 0),
      code: '1a2b3c4d'
    });
    expect(name).toBe('Lungu_Mihai_Contract_Scolarizare_20250314_1a2b3c4d.pdf');
  });

  it('drops diacritics and replaces separators in the names', () => {
    const name = documentFileName({
      lastName: 'Mățău',
      firstName: 'Ionuț-Andrei',
      typeKey: 'student_logbook',
      at: new Date(2025, 0, 2),
      code: 'abcdef01'
    });
    expect(name).toBe('Matau_Ionut_Andrei_Caiet_Cursant_20250102_abcdef01.pdf');
  });

  it('uses an unknown type key as it is', () => {
    expect(
      documentFileName({ lastName: 'Pop', firstName: 'Ana', typeKey: 'custom', at: new Date(2025, 5, 1), code: '00000000' })
    ).toBe('Pop_Ana_custom_20250601_00000000.pdf');
  });

  it('gives two documents of one day different names with a fresh code each', () => {
    vi.useFakeTimers({ now: new Date(2025, 2, 14, 12, 0), toFake: ['Date'] });
    const input = { lastName: 'Lungu', firstName: 'Mihai', typeKey: 'training_contract' };
    const a = documentFileName(input);
    const b = documentFileName(input);
    expect(a).not.toBe(b);
    for (const n of [a, b]) expect(n).toMatch(/^Lungu_Mihai_Contract_Scolarizare_20250314_[0-9a-f]{8}\.pdf$/);
  });

  it('draws codes of eight lower-case hexadecimal digits', () => {
    for (let i = 0; i < 20; i++) expect(newFileNameCode()).toMatch(/^[0-9a-f]{8}$/);
  });
});

describe('reading names back', () => {
  it.each([
    ['Lungu_Mihai_Contract_Scolarizare_20250314_1a2b3c4d.pdf', 'Lungu_Mihai_Contract_Scolarizare'],
    ['Chitanta_12_05.03.2025.pdf', 'Chitanta_12_05.03.2025.pdf'],
    ['Lungu_Mihai_Caiet_Cursant_2025031_1a2b3c4d.pdf', 'Lungu_Mihai_Caiet_Cursant_2025031_1a2b3c4d.pdf'],
    ['Lungu_Mihai_Caiet_Cursant_20250314_1A2B3C4D.pdf', 'Lungu_Mihai_Caiet_Cursant_20250314_1A2B3C4D.pdf']
  ])('%j is shown as %j', (name, shown) => {
    expect(stripGeneratedSuffix(name)).toBe(shown);
  });

  it.each([
    ['/home/u/.local/share/x/documents/generated/s1/Pop_Ana_Chitanta_20250101_00000000.pdf', 'Pop_Ana_Chitanta_20250101_00000000.pdf'],
    ['plain.pdf', 'plain.pdf'],
    ['/some/folder/', DEFAULT_DOCUMENT_FILE_NAME],
    ['', DEFAULT_DOCUMENT_FILE_NAME]
  ])('a download of %j is named %j', (path, name) => {
    expect(fileNameFromPath(path)).toBe(name);
  });
});
