/**
 * The enrolment form's rules: which vehicles fit a licence category, the field checks with their
 * messages, the values that go to the enrolments service, and the labels of the group choices.
 */
import type { Group, Instructor, Vehicle } from '$lib/accounts/rows';
import { calendarDayOf, dayNumber, localDayOf, parseIsoDay, isExistingDay, type CalendarDay } from '$lib/shell/dates';
import { formatCurrency } from '$lib/shell/format';

/** Categories whose enrolment drives with a trailer. */
/** The enrolment form's choice lists: a red border while the field fails, greyed while disabled. */
export function choiceClass(error: unknown, disabled: boolean): string {
  return `w-full rounded-md border px-3 py-2 text-sm ${error ? 'border-red-500' : 'border-gray-300'} ${disabled ? 'bg-gray-100 text-gray-500' : ''}`;
}

export const trailerCategoryCodes: readonly string[] = ['BE', 'C1E', 'CE', 'D1E', 'DE', 'Tr'];

export function isTrailerCategory(code: string | null | undefined): boolean {
  return !!code && trailerCategoryCodes.includes(code);
}

/**
 * Whether a vehicle of `vehicleCategory` may serve a `code` enrolment: either unknown, the same
 * category, or the category without the trailer "E" (a B car serves BE).
 */
export function vehicleFitsCategory(vehicleCategory: string | null | undefined, code: string | null | undefined): boolean {
  if (!vehicleCategory || !code) return true;
  if (vehicleCategory === code) return true;
  return code.length > 1 && code.endsWith('E') && vehicleCategory === code.slice(0, -1);
}

/** The cars offered for a category: the fitting ones, plus the one already chosen. */
export function offeredVehicles(
  vehicles: readonly Vehicle[],
  code: string | null | undefined,
  chosenId: string | null | undefined
): Vehicle[] {
  return vehicles.filter((v) => !v.is_trailer && (v.id === chosenId || vehicleFitsCategory(v.category, code)));
}

/**
 * The instructors offered for a category: those authorised for that code (an instructor with no
 * categories recorded is not filtered out), plus the one already chosen.
 */
export function offeredInstructors(
  instructors: readonly Instructor[],
  code: string | null | undefined,
  chosenId: string | null | undefined
): Instructor[] {
  return instructors.filter(
    (i) => i.id === chosenId || !code || !i.categories || i.categories.length === 0 || i.categories.includes(code)
  );
}

export function vehicleLabel(v: Pick<Vehicle, 'registration_number' | 'category'>): string {
  return v.category ? `${v.registration_number} (${v.category})` : v.registration_number;
}

export function personLabel(p: Pick<Instructor, 'first_name' | 'last_name'> | null | undefined): string {
  return p ? `${p.last_name} ${p.first_name}` : '';
}

export interface EnrollmentFormValues {
  category_id: string;
  enrollment_date: string;
  enrollment_number: string;
  arr_registry: string;
  status: string;
  instructor_id: string;
  professor_id: string;
  vehicle_id: string;
  trailer_id: string;
  group_id: string;
  completion_date: string;
  notes: string;
}

export type CheckedField = 'category_id' | 'enrollment_date' | 'enrollment_number' | 'arr_registry' | 'completion_date' | 'status' | 'notes';

export const CHECKED_FIELDS: readonly CheckedField[] = [
  'category_id',
  'enrollment_date',
  'enrollment_number',
  'arr_registry',
  'completion_date',
  'status',
  'notes'
];

const STATUSES = ['active', 'pending', 'completed', 'suspended', 'withdrawn'];

/** A date as the checks read it: yyyy-mm-dd (perhaps with a time) or dd.mm.yyyy; null otherwise. */
export function readFormDate(text: string | null | undefined): CalendarDay | null {
  if (!text) return null;
  const t = text.trim();
  const ro = /^(\d{1,2})\.(\d{1,2})\.(\d{4})$/.exec(t);
  if (ro) {
    const [d, m, y] = [Number(ro[1]), Number(ro[2]), Number(ro[3])];
    return isExistingDay(y, m, d) ? { year: y, month: m, day: d } : null;
  }
  const iso = /^(\d{4}-\d{2}-\d{2})(?:[T ].*)?$/.exec(t);
  if (!iso) return null;
  return parseIsoDay(iso[1]) ?? calendarDayOf(t);
}

/** The message of one field, or null when it is valid. */
export function checkEnrollmentField(
  field: CheckedField,
  values: EnrollmentFormValues,
  today: Date = new Date()
): string | null {
  switch (field) {
    case 'category_id':
      return values.category_id ? null : 'Categoria este obligatorie';
    case 'enrollment_date': {
      if (!values.enrollment_date) return 'Data înscrierii este obligatorie';
      const day = readFormDate(values.enrollment_date);
      if (day && dayNumber(day) > dayNumber(localDayOf(today))) return 'Data înscrierii nu poate fi în viitor';
      return null;
    }
    case 'enrollment_number':
      return (values.enrollment_number ?? '').length > 50 ? 'Număr de înregistrare prea lung' : null;
    case 'arr_registry':
      return (values.arr_registry ?? '').length > 100 ? 'Registru ARR prea lung' : null;
    case 'completion_date': {
      const start = readFormDate(values.enrollment_date);
      const end = readFormDate(values.completion_date);
      if (start && end && dayNumber(end) < dayNumber(start)) return 'Data finalizării trebuie să fie după data înscrierii';
      return null;
    }
    case 'status':
      return STATUSES.includes(values.status) ? null : 'Status invalid';
    case 'notes':
      return (values.notes ?? '').length > 2000 ? 'Notele sunt prea lungi' : null;
  }
}

export function checkEnrollmentForm(
  values: EnrollmentFormValues,
  today: Date = new Date()
): Partial<Record<CheckedField, string>> {
  const errors: Partial<Record<CheckedField, string>> = {};
  for (const field of CHECKED_FIELDS) {
    const message = checkEnrollmentField(field, values, today);
    if (message) errors[field] = message;
  }
  return errors;
}

const orNull = (v: string | null | undefined) => (v && v.trim() !== '' ? v : null);

/**
 * The vehicle and trailer to store, or the message that refuses the save. The fit is checked
 * for a new enrolment and whenever the vehicle or the category changed from the stored ones.
 */
export function resolveVehicleFields(args: {
  values: Pick<EnrollmentFormValues, 'vehicle_id' | 'trailer_id' | 'category_id'>;
  categoryCode: string | null;
  vehicles: readonly Vehicle[];
  original: { vehicle_id: string | null; category_id: string } | null;
}): { vehicle_id: string | null; trailer_id: string | null } | { error: string } {
  const { values, categoryCode, vehicles, original } = args;
  const vehicleId = orNull(values.vehicle_id);
  const mustCheck =
    !original || (original.vehicle_id ?? null) !== vehicleId || original.category_id !== values.category_id;
  if (mustCheck && vehicleId) {
    const vehicle = vehicles.find((v) => v.id === vehicleId);
    if (vehicle && !vehicleFitsCategory(vehicle.category, categoryCode)) {
      return {
        error: `Autovehiculul selectat (categoria ${vehicle.category}) nu poate fi folosit pentru categoria ${categoryCode}.`
      };
    }
  }
  return {
    vehicle_id: vehicleId,
    trailer_id: isTrailerCategory(categoryCode) ? orNull(values.trailer_id) : null
  };
}

/** A group the selector keeps out of reach: it has a maximum (not 0) and has reached it. */
export function selectorGroupFull(group: Pick<Group, 'max_capacity'> & { student_count?: number | null }): boolean {
  const max = group.max_capacity;
  return !!max && (group.student_count ?? 0) >= max;
}

/** Characters of a group's name its choice shows: a longer name is shortened, so that its count stays in view. */
export const GROUP_NAME_SHOWN = 60;

/** "1 cursant", "12 cursanți", "25 de cursanți". */
export function studentCountText(n: number): string {
  if (n === 1) return '1 cursant';
  const rest = n % 100;
  return rest >= 1 && rest <= 19 ? `${n} cursanți` : n === 0 ? '0 cursanți' : `${n} de cursanți`;
}

/**
 * "Grupa 2 (30/30) (plin)", "Grupa 1 (12 cursanți)", "Grupa 3 (1 cursant)"; a name longer than
 * `GROUP_NAME_SHOWN` characters ends in "…" before its count (the whole name is on hover).
 */
export function groupOptionLabel(group: Pick<Group, 'name' | 'max_capacity'> & { student_count?: number | null }): string {
  const letters = [...group.name];
  let label = letters.length > GROUP_NAME_SHOWN ? `${letters.slice(0, GROUP_NAME_SHOWN - 1).join('').trimEnd()}…` : group.name;
  if (typeof group.student_count === 'number') {
    label += group.max_capacity ? ` (${group.student_count}/${group.max_capacity})` : ` (${studentCountText(group.student_count)})`;
  }
  if (selectorGroupFull(group)) label += ' (plin)';
  return label;
}

/** Amounts of the price section, in the window's one money form (1.500,00 RON). */
export function plainAmount(value: number | null | undefined): string {
  return formatCurrency(Number(value) || 0);
}

/** The success toast of a withdrawal, its amount in lei. */
export function withdrawalDoneMessage(cancelledTotal: unknown, format: (n: number) => string): string {
  const amount = Number(cancelledTotal);
  const text = format(Number.isFinite(amount) ? amount : 0).replace(/ RON$/, ' lei');
  return `Înscrierea a fost retrasă. S-au anulat ${text}.`;
}

/** Why a new enrolment was saved without its invoice. */
export const NO_INVOICE_PRICE_UNREAD =
  'Înscrierea a fost salvată, dar factura nu a fost creată: prețul categoriei nu a putut fi citit. Creați factura din tab-ul "Plăți".';
export const NO_INVOICE_NO_PRICE =
  'Înscrierea a fost salvată fără factură: categoria nu are un preț stabilit. Creați factura din tab-ul "Plăți".';
export const NO_INVOICE_NO_USER =
  'Înscrierea a fost salvată, dar factura nu a fost creată: utilizatorul curent nu a putut fi identificat.';
