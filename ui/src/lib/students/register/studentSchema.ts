/**
 * The student form's values, their rules and Romanian messages, and the `students` row a save
 * writes. Pure functions: the form component and the save service share them.
 */
import type { Student } from '$lib/accounts/rows';
import { isoDateYearsAgo, parseIsoDay, computerTodayIso } from '$lib/shell/dates';
import { XML_FORBIDDEN_MESSAGE, hasXmlForbiddenCharacter, isValidEmail, isValidPhone, validateCnp } from '$lib/shell/validators';

export const studentFormFields = [
  'first_name',
  'last_name',
  'previous_name',
  'father_initial',
  'father_name',
  'mother_name',
  'citizenship',
  'cnp',
  'birth_date',
  'birth_place',
  'birth_country',
  'birth_county',
  'address',
  'address_number',
  'city',
  'county',
  'postal_code',
  'id_document_type',
  'id_series',
  'id_number',
  'id_issued_by',
  'id_issue_date',
  'id_expiry_date',
  'phone',
  'phone_secondary',
  'email',
  'emergency_contact_name',
  'emergency_contact_phone',
  'category_id',
  'group_id',
  'instructor_id',
  'professor_id',
  'enrollment_date',
  'enrollment_number',
  'arr_registry',
  'completion_date',
  'status',
  'medical_certificate_date',
  'medical_certificate_valid_until',
  'medical_facility',
  'criminal_record_valid_until',
  'notes'
] as const;

export type StudentField = (typeof studentFormFields)[number];
export type StudentFormValues = Record<StudentField, string>;
export type StudentFormErrors = Partial<Record<StudentField, string>>;

export const idDocumentTypes: ReadonlyArray<{ value: string; label: string }> = [
  { value: 'carte_identitate', label: 'Carte de Identitate' },
  { value: 'pasaport', label: 'Pașaport' },
  { value: 'permis_studii', label: 'Permis unic de studii' },
  { value: 'permis_sedere', label: 'Permis unic de ședere' }
];

export const studentStatuses = ['active', 'pending', 'completed', 'suspended', 'withdrawn'] as const;

export const studentStatusLabels: Readonly<Record<string, string>> = {
  active: 'Activ',
  pending: 'În așteptare',
  completed: 'Finalizat',
  suspended: 'Suspendat',
  withdrawn: 'Retras'
};

/** The values a field falls back to when it is empty (new form, or an empty stored value). */
const fallbacks: Partial<StudentFormValues> = {
  citizenship: 'Română',
  birth_country: 'Romania',
  id_document_type: 'carte_identitate',
  status: 'active'
};

/** A new form before anything is filled in automatically. */
export function emptyStudentForm(today: string = computerTodayIso()): StudentFormValues {
  const values = Object.fromEntries(studentFormFields.map((f) => [f, ''])) as StudentFormValues;
  return { ...values, ...fallbacks, enrollment_date: today };
}

/** The form values of a stored student: stored values, or the defaults where they are empty. */
export function studentFormFromRow(row: Partial<Student>, today: string = computerTodayIso()): StudentFormValues {
  const values = emptyStudentForm(today);
  for (const field of studentFormFields) {
    const stored = (row as Record<string, unknown>)[field];
    const text = stored === null || stored === undefined ? '' : String(stored);
    values[field] = text !== '' ? text : (fallbacks[field] ?? (field === 'enrollment_date' ? today : ''));
  }
  return values;
}

/** True when any value differs from the one the form started with. */
export function isFormChanged(start: StudentFormValues, current: StudentFormValues): boolean {
  return studentFormFields.some((f) => start[f] !== current[f]);
}

const chars = (s: string): number => Array.from(s).length;

function maxLength(limit: number, message: string) {
  return (v: string): string | null => (chars(v) > limit ? message : null);
}

function inRange(iso: string, from: string | null, to: string | null): boolean {
  if (!parseIsoDay(iso)) return false;
  return (from === null || iso >= from) && (to === null || iso <= to);
}

type Rule = (value: string, form: StudentFormValues, today: string) => string | null;

/** A phone number the form may leave empty. */
const optionalPhone: Rule = (v) => (v === '' || isValidPhone(v) ? null : 'Număr de telefon invalid');

/** A date that, when it and the date of `other` are both given, must stand to it as `fits` says. */
function orderedWith(other: StudentField, fits: (date: string, otherDate: string) => boolean, message: string): Rule {
  return (v, form) => {
    const otherDate = form[other].trim();
    if (v === '' || otherDate === '') return null;
    return fits(v, otherDate) ? null : message;
  };
}

const CARD = 'carte_identitate';

/** The rules of each field, in the order of the summary line; `label` is the field's name in it. */
const fieldRules: ReadonlyArray<{ field: StudentField; label: string; rule: Rule }> = [
  {
    field: 'first_name',
    label: 'Prenume',
    rule: (v) =>
      v === ''
        ? 'Prenumele este obligatoriu'
        : chars(v) < 2
          ? 'Prenumele trebuie să conțină cel puțin 2 caractere'
          : chars(v) > 100
            ? 'Prenumele este prea lung'
            : null
  },
  {
    field: 'last_name',
    label: 'Nume',
    rule: (v) =>
      v === ''
        ? 'Numele de familie este obligatoriu'
        : chars(v) < 2
          ? 'Numele trebuie să conțină cel puțin 2 caractere'
          : chars(v) > 100
            ? 'Numele este prea lung'
            : null
  },
  { field: 'previous_name', label: 'Nume anterior', rule: maxLength(200, 'Numele anterior este prea lung') },
  { field: 'father_initial', label: 'Inițiala tatălui', rule: maxLength(10, 'Inițiala tatălui este prea lungă') },
  { field: 'father_name', label: 'Prenume tată', rule: maxLength(100, 'Numele tatălui este prea lung') },
  { field: 'mother_name', label: 'Prenume mamă', rule: maxLength(100, 'Numele mamei este prea lung') },
  { field: 'citizenship', label: 'Cetățenie', rule: maxLength(100, 'Cetățenia este prea lungă') },
  {
    field: 'cnp',
    label: 'CNP',
    rule: (v) => (v === '' ? 'CNP-ul este obligatoriu' : validateCnp(v))
  },
  {
    field: 'birth_date',
    label: 'Data nașterii',
    rule: (v) => (v === '' || inRange(v, isoDateYearsAgo(100), isoDateYearsAgo(14)) ? null : 'Dată invalidă')
  },
  { field: 'birth_place', label: 'Locul nașterii', rule: maxLength(100, 'Locul nașterii este prea lung') },
  { field: 'birth_country', label: 'Țara nașterii', rule: maxLength(100, 'Țara nașterii este prea lungă') },
  { field: 'birth_county', label: 'Județul nașterii', rule: maxLength(50, 'Județul nașterii este prea lung') },
  { field: 'address', label: 'Adresă', rule: maxLength(500, 'Adresa este prea lungă') },
  { field: 'address_number', label: 'Număr adresă', rule: maxLength(20, 'Numărul adresei este prea lung') },
  { field: 'city', label: 'Oraș', rule: maxLength(100, 'Orașul este prea lung') },
  { field: 'county', label: 'Județ', rule: maxLength(50, 'Județul este invalid') },
  {
    field: 'postal_code',
    label: 'Cod poștal',
    rule: (v) => (v === '' || /^\d{6}$/.test(v) ? null : 'Codul poștal trebuie să conțină 6 cifre')
  },
  {
    field: 'id_document_type',
    label: 'Tip act de identitate',
    rule: (v) => (idDocumentTypes.some((t) => t.value === v) ? null : 'Tip document invalid')
  },
  {
    field: 'id_series',
    label: 'Serie CI',
    rule: (v, form) => {
      if (v === '') return null;
      if (form.id_document_type !== CARD) return 'Seria nu este necesară pentru acest tip de document';
      return /^[A-Z]{2}$/.test(v) ? null : 'Seria CI trebuie să conțină 2 litere mari';
    }
  },
  {
    field: 'id_number',
    label: 'Număr CI',
    rule: (v, form) => {
      if (v === '') return null;
      if (form.id_document_type === CARD) return /^\d{1,12}$/.test(v) ? null : 'Numărul CI trebuie să conțină 1-12 cifre';
      return /^[A-Za-z0-9]{1,12}$/.test(v)
        ? null
        : 'Numărul documentului trebuie să conțină 1-12 caractere alfanumerice';
    }
  },
  { field: 'id_issued_by', label: 'Emis de', rule: maxLength(100, 'Emitent document prea lung') },
  {
    field: 'id_issue_date',
    label: 'Data eliberării CI',
    rule: orderedWith('id_expiry_date', (v, expiry) => v < expiry, 'Data eliberării trebuie să fie înainte de expirare')
  },
  {
    field: 'id_expiry_date',
    label: 'Data expirării CI',
    rule: (v, _form, today) => (v === '' || v >= today ? null : 'CI-ul nu trebuie să fie expirat')
  },
  { field: 'phone', label: 'Telefon', rule: optionalPhone },
  { field: 'phone_secondary', label: 'Telefon secundar', rule: optionalPhone },
  { field: 'email', label: 'Email', rule: (v) => (v === '' || isValidEmail(v) ? null : 'Adresă de email invalidă') },
  {
    field: 'emergency_contact_name',
    label: 'Nume contact urgență',
    rule: maxLength(200, 'Nume contact urgență prea lung')
  },
  {
    field: 'emergency_contact_phone',
    label: 'Telefon contact urgență',
    rule: optionalPhone
  },
  {
    field: 'enrollment_date',
    label: 'Data înscrierii',
    rule: (v, _form, today) => (v === '' || v <= today ? null : 'Data înscrierii nu poate fi în viitor')
  },
  { field: 'enrollment_number', label: 'Număr înregistrare', rule: maxLength(50, 'Număr de înregistrare prea lung') },
  { field: 'arr_registry', label: 'Registru ARR', rule: maxLength(100, 'Registru ARR prea lung') },
  {
    field: 'completion_date',
    label: 'Data finalizării',
    rule: orderedWith('enrollment_date', (v, start) => v >= start, 'Data finalizării trebuie să fie după data înscrierii')
  },
  {
    field: 'status',
    label: 'Status',
    rule: (v) => ((studentStatuses as readonly string[]).includes(v) ? null : 'Status invalid')
  },
  {
    field: 'medical_certificate_date',
    label: 'Certificat medical - Data',
    rule: orderedWith(
      'medical_certificate_valid_until',
      (v, until) => v < until,
      'Data certificatului trebuie să fie înainte de expirare'
    )
  },
  {
    field: 'medical_facility',
    label: 'Unitate medicală',
    rule: maxLength(200, 'Numele unității medicale este prea lung')
  },
  { field: 'notes', label: 'Note', rule: maxLength(2000, 'Notele sunt prea lungi') }
];

/**
 * The rules, each field first refusing a character its documents cannot carry (the student's
 * texts go into the school's electronic invoices).
 */
export const studentSchema: ReadonlyArray<{ field: StudentField; label: string; rule: Rule }> = fieldRules.map(
  ({ field, label, rule }) => ({
    field,
    label,
    rule: (v, form, today) => (hasXmlForbiddenCharacter(v) ? XML_FORBIDDEN_MESSAGE : rule(v, form, today))
  })
);

/** Summary labels by field, in the summary's order. */
export const studentFieldLabels: ReadonlyArray<readonly [StudentField, string]> = studentSchema.map(
  (r) => [r.field, r.label] as const
);

/** Every value with its leading and trailing white space removed. */
export function trimStudentForm(form: StudentFormValues): StudentFormValues {
  return Object.fromEntries(studentFormFields.map((f) => [f, (form[f] ?? '').trim()])) as StudentFormValues;
}

/** The message of one field (other fields' values are used where a rule compares), or null. */
export function validateStudentField(
  field: StudentField,
  form: StudentFormValues,
  today: string = computerTodayIso()
): string | null {
  const entry = studentSchema.find((r) => r.field === field);
  if (!entry) return null;
  const trimmed = trimStudentForm(form);
  return entry.rule(trimmed[field], trimmed, today);
}

/** Every field's message; an empty record when the form may be saved. */
export function validateStudentForm(form: StudentFormValues, today: string = computerTodayIso()): StudentFormErrors {
  const errors: StudentFormErrors = {};
  const trimmed = trimStudentForm(form);
  for (const { field, rule } of studentSchema) {
    const message = rule(trimmed[field], trimmed, today);
    if (message) errors[field] = message;
  }
  return errors;
}

/** "Nu se poate salva. Verificați câmpurile: Adresă, Email." or null without errors. */
export function errorSummary(errors: StudentFormErrors): string | null {
  const labels = studentFieldLabels.filter(([f]) => errors[f]).map(([, label]) => label);
  return labels.length === 0 ? null : `Nu se poate salva. Verificați câmpurile: ${labels.join(', ')}.`;
}

const keptAsTyped: ReadonlySet<StudentField> = new Set(['first_name', 'last_name', 'enrollment_date', 'status']);

/** The `students` columns a save writes (without the user stamps), from trimmed values. */
export function buildStudentRow(form: StudentFormValues, schoolId: string): Record<string, string | null> {
  const v = trimStudentForm(form);
  const row: Record<string, string | null> = { school_id: schoolId };
  for (const field of studentFormFields) {
    row[field] = keptAsTyped.has(field) ? v[field] : v[field] === '' ? null : v[field];
  }
  row.citizenship = v.citizenship || 'Română';
  row.birth_country = v.birth_country || 'Romania';
  row.id_document_type = v.id_document_type || CARD;
  row.id_series = row.id_document_type === CARD && v.id_series !== '' ? v.id_series.toUpperCase() : null;
  return row;
}

/**
 * The number a registration number counts as: the text between the first "/" and the next one
 * when it has a "/", else the whole text, read from its leading digits; null when it does not
 * begin with a number.
 */
export function registrationNumberValue(text: string | null | undefined): number | null {
  if (typeof text !== 'string' || text === '') return null;
  const part = text.includes('/') ? text.split('/')[1] : text;
  const m = /^\s*([+-]?\d+)/.exec(part);
  return m ? Number.parseInt(m[1], 10) : null;
}

/** The next registration number: the largest one found plus 1, "1" when there is none. */
export function nextRegistrationNumber(numbers: ReadonlyArray<string | null | undefined>): string {
  let max: number | null = null;
  for (const n of numbers) {
    const value = registrationNumberValue(n);
    if (value !== null && Number.isFinite(value) && (max === null || value > max)) max = value;
  }
  return String(max === null ? 1 : max + 1);
}
