import { describe, expect, it } from 'vitest';
import type { Instructor } from '$lib/accounts/rows';
import {
  emptyInstructorForm,
  formFromInstructor,
  instructorValues,
  staffRowWarning,
  validateInstructorForm,
  validateTeacherForm,
  visibleStaff,
  type InstructorForm
} from './instructorForm';

// 08:00 UTC on 10 March 2026: "today" in UTC is 2026-03-10 in every local zone's reading.
const NOW = new Date('2026-03-10T08:00:00Z');

function instructorForm(change: Partial<InstructorForm> = {}): InstructorForm {
  return {
    ...emptyInstructorForm('instructor'),
    first_name: 'Ion',
    last_name: 'Pop',
    categories: ['B'],
    license_expiry_date: '2027-01-01',
    certificate_series: 'AT',
    certificate_number: '123',
    certificate_expiry_date: '2028-01-01',
    ...change
  };
}

function row(change: Partial<Instructor> = {}): Instructor {
  return {
    id: 'i1',
    school_id: 's1',
    user_id: null,
    first_name: 'Ion',
    last_name: 'Pop',
    phone: null,
    email: 'ion.pop@scoala.ro',
    is_instructor: true,
    is_professor: false,
    is_active: true,
    categories: ['B'],
    license_number: 'L1',
    license_issue_date: '2020-01-01',
    license_expiry_date: '2030-01-01',
    certificate_series: 'AT',
    certificate_number: '9',
    certificate_issue_date: null,
    certificate_expiry_date: '2029-01-01',
    medical_file_issue_date: null,
    medical_file_expiry_date: null,
    psychological_test_issue_date: null,
    psychological_test_expiry_date: null,
    criminal_record_issue_date: null,
    criminal_record_expiry_date: null,
    notes: null,
    created_at: '2026-01-01T00:00:00Z',
    deleted_at: null,
    ...change
  };
}

describe('instructor form checks', () => {
  it.each<[string, Partial<InstructorForm>, string | null]>([
    ['a complete form', {}, null],
    ['no category ticked', { categories: [] }, 'Selectați cel puțin o categorie'],
    ['no category is reported before a short name', { categories: [], first_name: 'I' }, 'Selectați cel puțin o categorie'],
    ['a one-letter first name', { first_name: 'I' }, 'Prenumele și numele trebuie să aibă cel puțin 2 caractere'],
    ['a last name of blanks', { last_name: '    ' }, 'Prenumele și numele trebuie să aibă cel puțin 2 caractere'],
    ['a padded one-letter name', { first_name: '  A  ' }, 'Prenumele și numele trebuie să aibă cel puțin 2 caractere'],
    ['a phone that is no Romanian number', { phone: '+40123' }, 'Număr de telefon invalid'],
    ['a valid phone', { phone: '+40712345678' }, null],
    ['no certificate series (the form leaves no check to the web view)', { certificate_series: ' ' }, 'Seria și numărul atestatului sunt obligatorii'],
    ['no certificate number', { certificate_number: '' }, 'Seria și numărul atestatului sunt obligatorii'],
    ['no licence expiry', { license_expiry_date: '' }, 'Data de expirare a permisului este obligatorie'],
    ['no certificate expiry', { certificate_expiry_date: '' }, 'Data de expirare a atestatului este obligatorie'],
    ['a licence expiring on today\'s UTC date', { license_expiry_date: '2026-03-10' }, 'Permisul este expirat'],
    ['a licence expiring tomorrow', { license_expiry_date: '2026-03-11' }, null],
    ['a certificate already expired (only the licence is compared)', { certificate_expiry_date: '2020-01-01' }, null]
  ])('%s', (_, change, expected) => {
    expect(validateInstructorForm(instructorForm(change), NOW)).toBe(expected);
  });
});

describe('legislation teacher form checks', () => {
  const teacher = (change: Partial<InstructorForm>) =>
    ({ ...emptyInstructorForm('professor'), first_name: 'Ana', last_name: 'Dan', certificate_series: 'P', certificate_number: '1', certificate_expiry_date: '2028-01-01', ...change }) as InstructorForm;
  const certificateMessage = 'Câmpurile certificatului (serie, număr, dată expirare) sunt obligatorii pentru profesori';

  it.each<[string, Partial<InstructorForm>, string | null]>([
    ['a complete teacher', {}, null],
    ['no certificate expiry', { certificate_expiry_date: '' }, certificateMessage],
    ['a certificate series of blanks', { certificate_series: '  ' }, certificateMessage],
    ['missing certificate before a short name', { certificate_number: '', first_name: 'A' }, certificateMessage],
    ['no teacher role: the certificate is not asked for', { is_professor: false, certificate_expiry_date: '' }, null],
    ['a short last name', { last_name: 'D' }, 'Prenumele și numele trebuie să aibă cel puțin 2 caractere'],
    ['an invalid phone', { phone: '+4012' }, 'Număr de telefon invalid'],
    ['an expired certificate is not compared with today', { certificate_expiry_date: '2001-01-01' }, null]
  ])('%s', (_, change, expected) => {
    expect(validateTeacherForm(teacher(change))).toBe(expected);
  });
});

describe('values written by a save', () => {
  it('trims names, writes empty texts and dates as null and keeps the ticking order', () => {
    const values = instructorValues(
      instructorForm({ first_name: '  Ion ', last_name: ' Pop', categories: ['C', 'B'], email: '', notes: '  ', user_id: '' })
    );
    expect(values).toMatchObject({
      first_name: 'Ion',
      last_name: 'Pop',
      categories: ['C', 'B'],
      email: null,
      notes: null,
      user_id: null,
      license_issue_date: null,
      phone: null
    });
  });

  it('an edit on the teachers page sends back the licence data and categories unchanged', () => {
    const stored = row({ is_professor: true, categories: ['B', 'CE'] });
    const values = instructorValues(formFromInstructor(stored, 'professor'));
    for (const key of Object.keys(values) as (keyof typeof values)[]) expect(values[key]).toEqual(stored[key]);
  });

  it('a new teacher has no categories (null), an instructor row without categories edits as none ticked', () => {
    expect(instructorValues({ ...emptyInstructorForm('professor'), first_name: 'Ana', last_name: 'Dan' }).categories).toBeNull();
    expect(formFromInstructor(row({ categories: null }), 'instructor').categories).toEqual([]);
    expect(formFromInstructor(row({ categories: null }), 'professor').categories).toBeNull();
  });
});

describe('listed rows', () => {
  const rows = [
    row({ id: 'both', is_instructor: true, is_professor: true, categories: ['B'] }),
    row({ id: 'teacher', is_instructor: false, is_professor: true, categories: null, email: 'Maria@Scoala.ro' }),
    row({ id: 'neither', is_instructor: false, is_professor: false }),
    row({ id: 'inactive', is_active: false, categories: ['C'] }),
    row({ id: 'truck', categories: ['C', 'CE'], first_name: 'Vasile' })
  ];
  const ids = (list: Instructor[]) => list.map((r) => r.id);
  const none = { showInactive: false, search: '' };

  it.each<[string, Parameters<typeof visibleStaff>[1], Parameters<typeof visibleStaff>[2], string[]]>([
    ['instructors, active only', 'instructor', none, ['both', 'truck']],
    ['teachers', 'professor', none, ['both', 'teacher']],
    ['inactive shown on request', 'instructor', { ...none, showInactive: true }, ['both', 'inactive', 'truck']],
    ['search ignores case and looks at the e-mail', 'professor', { ...none, search: 'maria@' }, ['teacher']],
    ['category filter keeps rows with any chosen code', 'instructor', { ...none, showInactive: true, categories: ['CE', 'C'] }, ['inactive', 'truck']]
  ])('%s', (_, role, filters, expected) => {
    expect(ids(visibleStaff(rows, role, filters))).toEqual(expected);
  });

  it.each<[string, Partial<Instructor>, 'instructor' | 'professor', boolean]>([
    ['licence in 60 days: plain row', { license_expiry_date: '2026-05-09' }, 'instructor', false],
    ['licence in 20 days: yellow row', { license_expiry_date: '2026-03-30' }, 'instructor', true],
    ['licence in 20 days does not mark a teacher row', { license_expiry_date: '2026-03-30' }, 'professor', false],
    ['certificate alone next week: plain row', { certificate_expiry_date: '2026-03-17' }, 'instructor', false],
    ['an expired medical file counts', { medical_file_expiry_date: '2025-01-01' }, 'professor', true],
    ['criminal record in 29 days', { criminal_record_expiry_date: '2026-04-08' }, 'professor', true],
    ['criminal record in 31 days', { criminal_record_expiry_date: '2026-04-10' }, 'professor', false]
  ])('%s', (_, change, role, expected) => {
    expect(staffRowWarning(row(change), role, NOW)).toBe(expected);
  });
});
