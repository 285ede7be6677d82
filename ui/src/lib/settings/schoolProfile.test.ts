import { describe, expect, it } from 'vitest';
import type { School } from '$lib/accounts/rows';
import { PROFILE_TEXTS, charactersText, emptyProfileForm, limitHint, profileFormOf, schoolPatch, validateProfile } from './schoolProfile';
import { mergeSchoolSettings } from './schoolSettings';

const filled = { ...emptyProfileForm(), cui: 'RO1', name: 'Școala Auto', email: 'a@b.ro', address: 'Str. 1', reg_com: 'J40/1/2020' };

describe('school profile', () => {
  it.each([
    ['a name of one character', { name: ' A ', cui: 'RO123' }, PROFILE_TEXTS.nameTooShort],
    ['a lower-case ro prefix', { cui: ' ro12345678 ' }, null],
    ['digits only', { cui: '12' }, null],
    ['a blank inside the digits', { cui: 'RO1234 5678' }, PROFILE_TEXTS.invalidCui],
    ['eleven digits', { cui: '12345678901' }, PROFILE_TEXTS.invalidCui],
    ['an empty CUI', { cui: '' }, PROFILE_TEXTS.invalidCui],
    ['a name at its limit, blanks around it', { name: ` ${'Ș'.repeat(120)} `, cui: 'RO123' }, null],
    ['a name one character past it', { name: 'Ș'.repeat(121), cui: 'RO123' }, 'Numele școlii poate avea cel mult 120 de caractere'],
    ['an address past its limit', { address: 'a'.repeat(201), cui: 'RO123' }, 'Adresa școlii poate avea cel mult 200 de caractere'],
    ['a director past the limit', { director_name: 'a'.repeat(81), cui: 'RO123' }, 'Numele directorului poate avea cel mult 80 de caractere'],
    ['a trade-register number past it', { reg_com: 'J'.repeat(101), cui: 'RO123' }, 'Numărul de înregistrare la Registrul Comerțului poate avea cel mult 100 de caractere'],
    ['a vertical tab pasted into the address', { address: 'Str. Lungă\vnr. 3' }, `Adresa școlii ${PROFILE_TEXTS.controlCharacter}`],
    ['a control character in the name', { name: 'Școala\u0001Auto' }, `Numele școlii ${PROFILE_TEXTS.controlCharacter}`],
    ['U+FFFE in the secretary', { secretary_name: 'Ana\ufffe' }, `Numele secretarului ${PROFILE_TEXTS.controlCharacter}`],
    ['a tab and a line break, which the documents carry', { address: 'Str. Lungă\tnr. 3\n', cui: 'RO123' }, null]
  ])('%s', (_, change, expected) => {
    expect(validateProfile({ ...filled, ...change })).toBe(expected);
  });

  it('stores trimmed texts, the CUI upper-cased, optional names as null and an emptied phone as empty text', () => {
    const patch = schoolPatch(
      { ...filled, name: ' Școala Auto ', cui: ' ro12345678 ', phone: '', authorization_number: '  ', director_name: ' Ion Pop ' },
      mergeSchoolSettings(null),
      []
    );
    expect(patch).toMatchObject({
      name: 'Școala Auto',
      cui: 'RO12345678',
      phone: '',
      authorization_number: null,
      director_name: 'Ion Pop',
      manager_name: null,
      secretary_name: null
    });
    expect(Object.keys(patch).sort()).toEqual(
      ['address', 'authorization_number', 'cui', 'director_name', 'email', 'manager_name', 'name', 'phone', 'reg_com',
        'secretary_name', 'settings'].sort()
    );
  });

  it('counts characters as Romanian does in the hints', () => {
    expect([12, 19, 20, 60, 100, 101, 119, 120].map(charactersText)).toEqual([
      '12 caractere', '19 caractere', '20 de caractere', '60 de caractere', '100 de caractere', '101 caractere',
      '119 caractere', '120 de caractere'
    ]);
    expect(limitHint('address')).toBe('Maximum 200 de caractere');
  });

  it('shows stored nulls as empty fields', () => {
    const form = profileFormOf({ name: 'X', cui: null, phone: null, director_name: null } as unknown as School);
    expect(form.cui).toBe('');
    expect(form.phone).toBe('');
    expect(form.director_name).toBe('');
  });
});
