/**
 * The form of an instructor or a legislation teacher, its checks and the values it writes.
 * Both pages edit rows of `instructors`; the instructors page shows the licence and the
 * categories, the teachers page leaves them as the row holds them.
 */
import type { Instructor } from '$lib/accounts/rows';
import { isoDateYearsAgo, isoDateYearsAhead, computerTodayIso } from '$lib/shell/dates';
import { isValidPhone } from '$lib/shell/validators';
import { expiresSoon, isExpired, matchesSearch } from './expiry';
import type { InstructorValues } from './instructors';

export type StaffRole = 'instructor' | 'professor';

const DATE_FIELDS = [
  'license_issue_date',
  'license_expiry_date',
  'certificate_issue_date',
  'certificate_expiry_date',
  'medical_file_issue_date',
  'medical_file_expiry_date',
  'psychological_test_issue_date',
  'psychological_test_expiry_date',
  'criminal_record_issue_date',
  'criminal_record_expiry_date'
] as const;

const TEXT_FIELDS = ['phone', 'email', 'license_number', 'certificate_series', 'certificate_number'] as const;

export type DateField = (typeof DATE_FIELDS)[number];
type TextField = (typeof TEXT_FIELDS)[number];

/** What the dialog edits: texts and dates as strings ("" for none). */
export type InstructorForm = Record<DateField | TextField, string> & {
  first_name: string;
  last_name: string;
  notes: string;
  is_instructor: boolean;
  is_professor: boolean;
  is_active: boolean;
  /** kept in the order ticked; null only for a teacher row that never had categories */
  categories: string[] | null;
  user_id: string | null;
};

export function emptyInstructorForm(role: StaffRole): InstructorForm {
  const form = {
    first_name: '',
    last_name: '',
    notes: '',
    is_instructor: role === 'instructor',
    is_professor: role === 'professor',
    is_active: true,
    categories: role === 'instructor' ? [] : null,
    user_id: null
  } as InstructorForm;
  for (const f of [...DATE_FIELDS, ...TEXT_FIELDS]) form[f] = '';
  return form;
}

/** The dialog's copy of a listed row. The instructors page shows null categories as none ticked. */
export function formFromInstructor(row: Instructor, role: StaffRole): InstructorForm {
  const form = {
    first_name: row.first_name ?? '',
    last_name: row.last_name ?? '',
    notes: row.notes ?? '',
    is_instructor: row.is_instructor,
    is_professor: row.is_professor,
    is_active: row.is_active,
    categories: row.categories ? [...row.categories] : role === 'instructor' ? [] : null,
    user_id: row.user_id ?? null
  } as InstructorForm;
  for (const f of [...DATE_FIELDS, ...TEXT_FIELDS]) form[f] = row[f] ?? '';
  return form;
}

const nameTooShort = (form: InstructorForm) =>
  form.first_name.trim().length < 2 || form.last_name.trim().length < 2;

/** The instructors page's checks, in order; the first failure's text, or null. */
export function validateInstructorForm(form: InstructorForm, now: Date = new Date()): string | null {
  if (!form.categories || form.categories.length === 0) return 'Selectați cel puțin o categorie';
  if (nameTooShort(form)) return 'Prenumele și numele trebuie să aibă cel puțin 2 caractere';
  if (form.phone && !isValidPhone(form.phone)) return 'Număr de telefon invalid';
  if (!form.certificate_series.trim() || !form.certificate_number.trim()) {
    return 'Seria și numărul atestatului sunt obligatorii';
  }
  if (!form.license_expiry_date) return 'Data de expirare a permisului este obligatorie';
  if (!form.certificate_expiry_date) return 'Data de expirare a atestatului este obligatorie';
  if (isExpired(form.license_expiry_date, now)) return 'Permisul este expirat';
  return null;
}

/** The teachers page's checks, in order; the first failure's text, or null. */
export function validateTeacherForm(form: InstructorForm): string | null {
  if (
    form.is_professor &&
    (!form.certificate_series.trim() || !form.certificate_number.trim() || !form.certificate_expiry_date)
  ) {
    return 'Câmpurile certificatului (serie, număr, dată expirare) sunt obligatorii pentru profesori';
  }
  if (nameTooShort(form)) return 'Prenumele și numele trebuie să aibă cel puțin 2 caractere';
  if (form.phone && !isValidPhone(form.phone)) return 'Număr de telefon invalid';
  return null;
}

const orNull = (text: string): string | null => (text.trim() === '' ? null : text.trim());

/** The values a save writes: names trimmed, empty texts and dates as null, flags and account as chosen. */
export function instructorValues(form: InstructorForm): InstructorValues {
  const values = {
    first_name: form.first_name.trim(),
    last_name: form.last_name.trim(),
    notes: form.notes.trim() === '' ? null : form.notes,
    is_instructor: form.is_instructor,
    is_professor: form.is_professor,
    is_active: form.is_active,
    categories: form.categories ? [...form.categories] : null,
    user_id: form.user_id || null
  } as InstructorValues;
  for (const f of [...DATE_FIELDS, ...TEXT_FIELDS]) values[f] = orNull(form[f]);
  return values;
}

export interface DateBounds {
  min: string | null;
  max: string | null;
}

/** The range each date field accepts for a newly chosen date, from today's local date. */
export function instructorDateBounds(): Record<DateField, DateBounds> {
  const today = computerTodayIso();
  const issue = { min: isoDateYearsAgo(1), max: today };
  const expiry = { min: today, max: isoDateYearsAhead(1) };
  return {
    license_issue_date: { min: isoDateYearsAgo(10), max: null },
    license_expiry_date: { min: today, max: isoDateYearsAhead(10) },
    certificate_issue_date: { min: isoDateYearsAgo(10), max: isoDateYearsAhead(1) },
    certificate_expiry_date: { min: today, max: isoDateYearsAhead(6) },
    medical_file_issue_date: issue,
    medical_file_expiry_date: expiry,
    psychological_test_issue_date: issue,
    psychological_test_expiry_date: expiry,
    criminal_record_issue_date: issue,
    criminal_record_expiry_date: expiry
  };
}

/** The periodic documents, as the "Documente" section lists them. */
export const documentDateFields: ReadonlyArray<{ issue: DateField; expiry: DateField; issueLabel: string; expiryLabel: string }> = [
  {
    issue: 'medical_file_issue_date',
    expiry: 'medical_file_expiry_date',
    issueLabel: 'Fișă medicală - Data emitere',
    expiryLabel: 'Fișă medicală - Data expirare'
  },
  {
    issue: 'psychological_test_issue_date',
    expiry: 'psychological_test_expiry_date',
    issueLabel: 'Test psihologic - Data emitere',
    expiryLabel: 'Test psihologic - Data expirare'
  },
  {
    issue: 'criminal_record_issue_date',
    expiry: 'criminal_record_expiry_date',
    issueLabel: 'Cazier judiciar - Data emitere',
    expiryLabel: 'Cazier judiciar - Data expirare'
  }
];

export interface StaffFilters {
  showInactive: boolean;
  search: string;
  /** instructors page only: rows teaching at least one of these codes */
  categories?: readonly string[];
}

/** The rows a page lists, in the loaded order. */
export function visibleStaff(rows: readonly Instructor[], role: StaffRole, filters: StaffFilters): Instructor[] {
  const wanted = filters.categories ?? [];
  return rows.filter(
    (row) =>
      (role === 'instructor' ? row.is_instructor : row.is_professor) &&
      (filters.showInactive || row.is_active) &&
      matchesSearch(filters.search, [row.first_name, row.last_name, row.email]) &&
      (wanted.length === 0 || (row.categories ?? []).some((c) => wanted.includes(c)))
  );
}

/** A row drawn in yellow: one of its documents expires within 30 days (or has expired). */
export function staffRowWarning(row: Instructor, role: StaffRole, now: Date = new Date()): boolean {
  const dates = [row.medical_file_expiry_date, row.psychological_test_expiry_date, row.criminal_record_expiry_date];
  if (role === 'instructor') dates.push(row.license_expiry_date);
  return expiresSoon(dates, now);
}
