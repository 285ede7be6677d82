import { describe, expect, it } from 'vitest';
import {
  CATEGORY_TEXTS,
  categoryDeleteMessage,
  categoryValues,
  contractTemplateOptions,
  newCategoryForm,
  validateCategoryForm
} from './categoryForm';

const listed = [
  { code: 'B', name: 'Curs Complet' },
  { code: 'C', name: 'Curs Teorie' }
];

describe('training service form', () => {
  it('offers the two contracts by their readable names', () => {
    expect(contractTemplateOptions).toEqual([
      { value: 'training_contract', label: 'Contract Scolarizare' },
      { value: 'supplementary_hours_contract', label: 'Contract Ore Suplimentare' }
    ]);
  });

  it.each<[string, string, string, boolean, string | null]>([
    ['a name of one character after trimming', 'B', '  X ', true, CATEGORY_TEXTS.nameTooShort],
    ['the same code and name as a listed service', 'B', ' Curs Complet ', true, CATEGORY_TEXTS.duplicate],
    ['the same name in other letter case', 'B', 'curs complet', true, null],
    ['the same name under another code', 'C', 'Curs Complet', true, null],
    ['a rename to an existing name while editing', 'B', 'Curs Complet', false, null]
  ])('%s', (_, code, name, creating, expected) => {
    expect(validateCategoryForm({ ...newCategoryForm(), code, name }, listed, creating)).toBe(expected);
  });

  it('sends the name trimmed with the defaults of a new service', () => {
    expect(categoryValues({ ...newCategoryForm(), name: ' Curs B ' })).toEqual({
      code: 'B',
      name: 'Curs B',
      base_price: 0,
      theory_hours: 28,
      practical_hours: 30,
      validity_months: 12,
      is_active: true,
      contract_template: 'training_contract'
    });
  });

  it.each([
    [{ code: 'B', name: 'Curs Complet' }, 'Sigur doriți să ștergeți serviciul "Curs Complet" (B)?'],
    [{ code: 'C', name: '' }, 'Sigur doriți să ștergeți serviciul C?']
  ])('asks before deleting %j', (row, message) => {
    expect(categoryDeleteMessage(row)).toBe(message);
  });
});
