/**
 * What the student file's documents tab decides itself: which templates a section offers, how a
 * stored document is named on its card, and the records one document is made from (student,
 * staff, vehicles, invoice) out of the student file's rows.
 */
import type {
  Category,
  DocumentTemplate,
  Instructor,
  PaymentSchedule,
  School,
  StudentInvoice
} from '$lib/accounts/rows';
import type { Enrollment } from '$lib/students/enrollments';
import type { StudentFileTabProps } from '$lib/students/fileTabs';
import { parseCnp } from '$lib/shell/cnp';
import type { InstructorData, InvoiceData, ProfessorData, StudentData, VehicleNumbers } from '../dataMap';
import type { DocumentRow, RestrictionRow, SchoolRecord } from '../service';

/** A template as the tab reads it, with the three fields of its type. */
export type TabTemplate = DocumentTemplate & {
  template_type: { name: string; description: string | null; display_context: string } | null;
};

/** The templates a section offers, in the order read. */
export function filterTemplatesByCategory(
  templates: readonly TabTemplate[],
  restrictions: readonly RestrictionRow[],
  enrollment: Pick<Enrollment, 'category_id'> | null
): TabTemplate[] {
  if (!enrollment) return templates.filter((t) => t.template_type?.display_context === 'student');
  return templates.filter((t) => {
    if (t.template_type?.display_context !== 'enrollment') return false;
    const own = restrictions.filter((r) => r.template_type_id === t.template_type_id);
    return own.length === 0 || own.some((r) => r.category_id === enrollment.category_id);
  });
}

const GENERATED_SUFFIX = /_\d{8}_[0-9a-f]{8}\.pdf$/i;

/** The name a stored document's card shows. */
export function documentDisplayName(document: Pick<DocumentRow, 'template' | 'document_type' | 'document_name'>): string {
  if (document.template?.name) return document.template.name;
  if (document.document_type?.name) return document.document_type.name;
  return (document.document_name || 'Document')
    .replace(GENERATED_SUFFIX, '')
    .split('_')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase())
    .join(' ');
}

const BADGE_GROUPS: [codes: string[], classes: string][] = [
  [['AM', 'A1', 'A2', 'A'], 'bg-orange-100 text-orange-800'],
  [['B1', 'B', 'BE'], 'bg-blue-100 text-blue-800'],
  [['C1', 'C1E', 'C', 'CE'], 'bg-green-100 text-green-800'],
  [['D1', 'D1E', 'D', 'DE', 'D*'], 'bg-purple-100 text-purple-800'],
  [['Tr', 'Tb', 'Tv'], 'bg-yellow-100 text-yellow-800']
];

/** The colour of a category badge, by the code's group; grey for any other code. */
export function categoryBadgeClasses(code: string | null | undefined): string {
  for (const [codes, classes] of BADGE_GROUPS) if (code && codes.includes(code)) return classes;
  return 'bg-gray-100 text-gray-800';
}

/** A moment as its local day, dd.mm.yyyy. */
export function localDayOfMoment(moment: string | Date): string {
  const d = moment instanceof Date ? moment : new Date(moment);
  if (Number.isNaN(d.getTime())) return '';
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

/** What the student file gives the tab. */
export type TabContext = Omit<StudentFileTabProps, 'active'>;

const amountText = (n: number | null | undefined): string | null => (typeof n === 'number' && Number.isFinite(n) ? String(n) : null);

const or = (...values: (string | null | undefined)[]): string => values.find((v) => typeof v === 'string' && v !== '') ?? '';

/** The student record of one document (the enrolment's values first, then the student's). */
export function buildStudentRecord(
  ctx: TabContext,
  enrollment: Enrollment | null,
  category: Category | null,
  now: Date = new Date()
): StudentData {
  const s = ctx.student;
  const parsed = parseCnp(s.cnp, now);
  const cnp = s.cnp ?? '';
  const birthDate = or(s.birth_date);
  const birthParts = birthDate ? birthDate.split('-') : parsed ? parsed.birthDate.split('-') : [];
  const number = or(enrollment?.enrollment_number, s.enrollment_number);
  const record: StudentData = {
    id: s.id,
    first_name: s.first_name,
    last_name: s.last_name,
    previous_name: or(s.previous_name),
    father_initial: or(s.father_initial),
    father_name: or(s.father_name),
    mother_name: or(s.mother_name),
    citizenship: or(s.citizenship) || 'Română',
    cnp,
    // A missing birth date travels as null, so the reader takes it from the CNP.
    birth_date: birthDate || null,
    birth_place: or(s.birth_place),
    birth_county: or(s.birth_county, parsed?.county),
    birth_country: or(s.birth_country) || 'Romania',
    gender: parsed ? (parsed.sex === 'M' ? 'Masculin' : 'Feminin') : '',
    email: or(s.email),
    phone: or(s.phone),
    address: or(s.address),
    address_number: or(s.address_number),
    city: or(s.city),
    county: or(s.county),
    postal_code: or(s.postal_code),
    id_document_type: or(s.id_document_type) || 'carte_identitate',
    id_series: or(s.id_series),
    id_number: or(s.id_number),
    id_issued_by: or(s.id_issued_by),
    id_issue_date: or(s.id_issue_date),
    id_expiry_date: or(s.id_expiry_date),
    emergency_contact_name: or(s.emergency_contact_name),
    emergency_contact_phone: or(s.emergency_contact_phone),
    emergency_contact_relationship: or(s.emergency_contact_relationship),
    enrollment_date: or(enrollment?.enrollment_date, s.enrollment_date),
    enrollment_number: number,
    completion_date: or(enrollment?.completion_date, s.completion_date),
    status: or(enrollment?.status, s.status),
    category: or(category?.name, category?.code),
    category_code: or(category?.code),
    category_price: amountText(category?.base_price) ?? '',
    category_practical_hours: amountText(category?.practical_hours) ?? '',
    arr_registry: or(enrollment?.arr_registry, s.arr_registry),
    series: or(enrollment?.group?.series?.name, ctx.group?.series?.name),
    group: or(enrollment?.group?.name, ctx.group?.name),
    medical_certificate_number: or(s.medical_certificate_number),
    medical_certificate_date: or(s.medical_certificate_date),
    medical_certificate_expiry: or(s.medical_certificate_valid_until),
    medical_facility: or(s.medical_facility),
    // Derived copies the host works out again for itself; they travel for the record's readers.
    full_name: `${s.first_name} ${s.last_name}`,
    birth_city: or(s.birth_place),
    birth_year: birthParts[0] ?? '',
    birth_month: birthParts[1] ?? '',
    birth_day: birthParts[2] ?? '',
    gender_short: parsed?.sex ?? '',
    sex_m: parsed?.sex === 'M' ? 'X' : '',
    sex_f: parsed?.sex === 'F' ? 'X' : '',
    enrollment_number_suffix: number.includes('/') ? number.split('/')[1] : number
  };
  for (let i = 0; i < 13; i++) record[`cnp_digit_${i + 1}`] = cnp[i] ?? '';
  return record;
}

export function instructorRecord(instructor: Instructor | null | undefined): InstructorData {
  if (!instructor) return {};
  return {
    name: `${instructor.first_name} ${instructor.last_name}`,
    license: instructor.license_number ?? '',
    license_date: instructor.license_issue_date ?? ''
  };
}

export function professorRecord(professor: Instructor | null | undefined): ProfessorData {
  if (!professor) return {};
  return {
    name: `${professor.first_name} ${professor.last_name}`,
    certificate_series: professor.certificate_series ?? '',
    certificate_number: professor.certificate_number ?? '',
    certificate_issue_date: professor.certificate_issue_date ?? '',
    certificate_expiry: professor.certificate_expiry_date ?? '',
    license: professor.license_number ?? '',
    license_date: professor.license_issue_date ?? ''
  };
}

export function vehicleNumbers(enrollment: Enrollment | null): VehicleNumbers {
  return { vehicle: enrollment?.vehicle?.registration_number ?? '', trailer: enrollment?.trailer?.registration_number ?? '' };
}


/** The invoice record: the newest invoice, else the category's price with three instalments. */
export function invoiceRecord(
  invoices: readonly StudentInvoice[],
  schedules: readonly Pick<PaymentSchedule, 'student_invoice_id'>[],
  category: Category | null
): InvoiceData {
  const defaultPrice = amountText(category?.base_price) ?? '';
  const latest = invoices[0];
  if (!latest) {
    return { number: '', date: '', total: defaultPrice, base_price: defaultPrice, discount: '0', installments_count: 3 };
  }
  const count = schedules.filter((s) => s.student_invoice_id === latest.id).length;
  return {
    number: latest.invoice_number ?? '',
    date: latest.invoice_date ?? '',
    total: amountText(latest.total_price) ?? defaultPrice,
    base_price: amountText(latest.base_price) ?? defaultPrice,
    discount: amountText(latest.discount_value) ?? '0',
    installments_count: count > 0 ? count : 3
  };
}

const REQUIRED_SCHOOL_TEXTS = ['name', 'address', 'city', 'county', 'phone', 'email'] as const;

/**
 * The school record as the host decodes it: its six required fields must be texts, so a school
 * that has not filled in, say, its phone still gets its documents (the field prints empty).
 */
export function schoolForHost(school: SchoolRecord | School): SchoolRecord {
  const record = { ...school } as SchoolRecord;
  for (const field of REQUIRED_SCHOOL_TEXTS) {
    if (typeof record[field] !== 'string') (record as unknown as Record<string, unknown>)[field] = '';
  }
  return record;
}
