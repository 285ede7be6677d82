import { describe, expect, it } from 'vitest';
import { isoDateYearsAgo, isoDateYearsAhead, computerTodayIso, addDays, parseIsoDay, isoOf } from '$lib/shell/dates';
import {
  buildStudentRow,
  emptyStudentForm,
  errorSummary,
  isFormChanged,
  studentFormFromRow,
  validateStudentField,
  validateStudentForm,
  type StudentFormValues
} from './studentSchema';
import { XML_FORBIDDEN_MESSAGE } from '$lib/shell/validators';

const today = computerTodayIso();
const shift = (iso: string, days: number) => isoOf(addDays(parseIsoDay(iso)!, days));

const valid = (changes: Partial<StudentFormValues> = {}): StudentFormValues => ({
  ...emptyStudentForm(),
  first_name: 'Ion',
  last_name: 'Popescu',
  cnp: '1900101010011',
  ...changes
});

describe('student form rules', () => {
  it('a form with the names and a valid CNP passes', () => {
    expect(validateStudentForm(valid())).toEqual({});
  });

  it.each([
    ['first_name', '', 'Prenumele este obligatoriu'],
    ['first_name', '  I ', 'Prenumele trebuie să conțină cel puțin 2 caractere'],
    ['last_name', 'x'.repeat(101), 'Numele este prea lung'],
    ['cnp', '', 'CNP-ul este obligatoriu'],
    ['cnp', '1900101010012', 'CNP invalid (cifra de control incorectă)'],
    ['birth_date', shift(isoDateYearsAgo(14), 1), 'Dată invalidă'],
    ['birth_date', shift(isoDateYearsAgo(100), -1), 'Dată invalidă'],
    ['address', 'a'.repeat(501), 'Adresa este prea lungă'],
    ['postal_code', '12345', 'Codul poștal trebuie să conțină 6 cifre'],
    ['id_series', 'ab', 'Seria CI trebuie să conțină 2 litere mari'],
    ['id_number', '12A45', 'Numărul CI trebuie să conțină 1-12 cifre'],
    ['id_expiry_date', shift(today, -1), 'CI-ul nu trebuie să fie expirat'],
    ['phone', '+4071234', 'Număr de telefon invalid'],
    ['email', 'ion@exemplu', 'Adresă de email invalidă'],
    ['enrollment_date', shift(today, 1), 'Data înscrierii nu poate fi în viitor'],
    ['notes', 'n'.repeat(2001), 'Notele sunt prea lungi'],
    ['status', 'archived', 'Status invalid']
  ] as const)('%s = %j is refused with "%s"', (field, value, message) => {
    expect(validateStudentField(field, valid({ [field]: value }))).toBe(message);
  });

  it.each([
    ['birth_date', isoDateYearsAgo(14)],
    ['birth_date', isoDateYearsAgo(100)],
    ['id_expiry_date', today],
    ['id_expiry_date', isoDateYearsAhead(10)],
    ['postal_code', ' 400001 '],
    ['phone', '+40712345678'],
    ['address', 'a'.repeat(500)]
  ] as const)('%s = %j is accepted', (field, value) => {
    expect(validateStudentField(field, valid({ [field]: value }))).toBeNull();
  });

  it('every text refuses a character the electronic invoices cannot carry, before its own rule', () => {
    const pasted = validateStudentForm(
      valid({ address: 'Str. Lungă\vnr. 3', city: 'Cluj\u0001', last_name: 'Pop\ufffe', notes: 'a\u001fb', phone: '07\u000c40' })
    );
    expect(pasted).toEqual({
      address: XML_FORBIDDEN_MESSAGE,
      city: XML_FORBIDDEN_MESSAGE,
      last_name: XML_FORBIDDEN_MESSAGE,
      notes: XML_FORBIDDEN_MESSAGE,
      phone: XML_FORBIDDEN_MESSAGE
    });
    expect(validateStudentField('first_name', valid({ first_name: 'Ion\ud800' }))).toBe(XML_FORBIDDEN_MESSAGE);
    expect(validateStudentForm(valid({ notes: 'Rândul 1\n\tRândul 2\r\n', address: 'Str. Lungă 🚗' }))).toEqual({});
  });

  it('document rules follow the chosen document type', () => {
    const passport = { id_document_type: 'pasaport' };
    expect(validateStudentField('id_number', valid({ ...passport, id_number: 'AB1234567' }))).toBeNull();
    expect(validateStudentField('id_number', valid({ ...passport, id_number: 'AB-12' }))).toBe(
      'Numărul documentului trebuie să conțină 1-12 caractere alfanumerice'
    );
    expect(validateStudentField('id_series', valid({ ...passport, id_series: 'XY' }))).toBe(
      'Seria nu este necesară pentru acest tip de document'
    );
  });

  it('rules that compare two dates use the other field as it stands', () => {
    expect(
      validateStudentField('id_issue_date', valid({ id_issue_date: shift(today, 5), id_expiry_date: shift(today, 5) }))
    ).toBe('Data eliberării trebuie să fie înainte de expirare');
    expect(validateStudentField('id_issue_date', valid({ id_issue_date: shift(today, 5), id_expiry_date: '' }))).toBeNull();
    expect(
      validateStudentField(
        'medical_certificate_date',
        valid({ medical_certificate_date: today, medical_certificate_valid_until: today })
      )
    ).toBe('Data certificatului trebuie să fie înainte de expirare');
    expect(
      validateStudentField('completion_date', valid({ enrollment_date: today, completion_date: shift(today, -1) }))
    ).toBe('Data finalizării trebuie să fie după data înscrierii');
  });

  it('the summary names the fields in error in the fixed order, also those without a control', () => {
    const errors = validateStudentForm(
      valid({ email: 'x', address: 'a'.repeat(501), enrollment_number: '9'.repeat(51), first_name: '' })
    );
    expect(errorSummary(errors)).toBe(
      'Nu se poate salva. Verificați câmpurile: Prenume, Adresă, Email, Număr înregistrare.'
    );
    expect(errorSummary({})).toBeNull();
  });
});

describe('student row and form values', () => {
  it('writes empty optional values as null, keeps the names, fills the defaults and upper-cases the series', () => {
    const row = buildStudentRow(
      valid({ citizenship: ' ', birth_country: '', id_series: 'cj', city: '  ', notes: ' Nota ' }),
      'school-1'
    );
    expect(row).toMatchObject({
      school_id: 'school-1',
      first_name: 'Ion',
      citizenship: 'Română',
      birth_country: 'Romania',
      id_document_type: 'carte_identitate',
      id_series: 'CJ',
      city: null,
      notes: 'Nota',
      status: 'active',
      enrollment_date: today
    });
    expect(buildStudentRow(valid({ id_document_type: 'pasaport', id_series: 'CJ' }), 's').id_series).toBeNull();
  });

  it('an edit form shows stored values and defaults for the empty ones, and is unchanged until edited', () => {
    const stored = { first_name: 'Ana', last_name: 'Pop', citizenship: '', status: '', enrollment_date: '', cnp: null };
    const values = studentFormFromRow(stored as never);
    expect([values.first_name, values.citizenship, values.status, values.enrollment_date, values.cnp]).toEqual([
      'Ana',
      'Română',
      'active',
      today,
      ''
    ]);
    expect(isFormChanged(values, { ...values })).toBe(false);
    expect(isFormChanged(values, { ...values, city: 'Iași' })).toBe(true);
  });
});
