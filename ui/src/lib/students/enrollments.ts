/**
 * Enrolments: a student's registrations in the school's training services. Every read and
 * change of `student_enrollments` from the interface goes through this module; it keeps no
 * state, writes the audit trail for creations, updates and deletions, and places a new member
 * of a full group into the series' next group when the school lets groups be made automatically.
 */
import type { Backend } from '$lib/accounts/client';
import type { WriteAuditLog } from '$lib/accounts/backend';
import type {
  Category,
  Group,
  Instructor,
  Series,
  StudentEnrollment,
  StudentEnrollmentInsert,
  Vehicle
} from '$lib/accounts/rows';
import { supabase, getCurrentUserId, writeAuditLog } from '$lib/accounts';
import { seriesService } from '$lib/students/series';
import { showToast } from '$lib/shell/toasts';
import type { Result } from '$lib/shell/result';
import { schoolToday } from '$lib/shell/schoolTime';
import { nextRegistrationNumber } from '$lib/students/register/studentSchema';
import { toBani } from '$lib/shell/money';
import { logger } from '$lib/shell/logger';

/** An enrolment as the student file reads it, with its related rows (null when not set). */
export type Enrollment = StudentEnrollment & {
  category: Category | null;
  instructor: Instructor | null;
  professor: Instructor | null;
  vehicle: Vehicle | null;
  trailer: Vehicle | null;
  group: (Group & { series: Series | null }) | null;
};

export type EnrollmentStatus = 'active' | 'pending' | 'completed' | 'suspended' | 'withdrawn';

/** The label every page shows for an enrolment's (or a student's) status. */
export const enrollmentStatusLabels: Readonly<Record<EnrollmentStatus, string>> = {
  active: 'Activ',
  pending: 'În așteptare',
  completed: 'Finalizat',
  suspended: 'Suspendat',
  withdrawn: 'Retras'
};

/** The label of a status; an unknown value is shown as stored. */
export function enrollmentStatusLabel(status: string | null | undefined): string {
  if (!status) return '';
  return Object.hasOwn(enrollmentStatusLabels, status)
    ? enrollmentStatusLabels[status as EnrollmentStatus]
    : status;
}

/** The columns of an enrolment the interface writes. */
type EnrollmentColumn =
  | 'student_id'
  | 'category_id'
  | 'enrollment_date'
  | 'enrollment_number'
  | 'arr_registry'
  | 'completion_date'
  | 'status'
  | 'instructor_id'
  | 'professor_id'
  | 'vehicle_id'
  | 'trailer_id'
  | 'group_id'
  | 'notes';

/**
 * What a new enrolment is made of: the row's own columns, the date and status also as null;
 * empty optional values are stored as null.
 */
export type EnrollmentInput = Pick<StudentEnrollmentInsert, Exclude<EnrollmentColumn, 'enrollment_date' | 'status'>> & {
  enrollment_date?: string | null;
  status?: string | null;
};

/** The columns an update may change. */
export type EnrollmentChanges = Partial<Pick<StudentEnrollment, EnrollmentColumn>>;

export interface WithdrawalPreviewItem {
  /** the `payment_schedule` id */
  id: string;
  installmentNumber: number;
  dueDate: string;
  /** RON left to pay on the instalment, which the withdrawal cancels */
  cancelAmount: number;
  /** part of the instalment is already paid */
  split: boolean;
}

export interface WithdrawalPreview {
  /** RON already paid on the enrolment's instalments; it stays collected */
  paidTotal: number;
  /** RON the withdrawal will cancel */
  cancelTotal: number;
  items: WithdrawalPreviewItem[];
}

export interface ActiveEnrollmentChoice {
  id: string | null;
  needsChoice: boolean;
}

/** The answer of the withdrawal procedure; `cancelled_total` is what it cancelled, in RON. */
export interface WithdrawalResult {
  cancelled_total: number;
  [key: string]: unknown;
}

export type ErrorResult = { error: unknown | null };

/** A back-end failure carried as an error object with the back end's message and code. */
export class BackendError extends Error {
  code: string | undefined;
  details: unknown;
  hint: unknown;
  constructor(source: { message?: unknown; code?: unknown; details?: unknown; hint?: unknown }) {
    super(typeof source.message === 'string' ? source.message : 'Backend error');
    this.name = 'BackendError';
    this.code = typeof source.code === 'string' ? source.code : undefined;
    this.details = source.details;
    this.hint = source.hint;
  }
}

/** What the capacity rule needs of the series service. */
export interface GroupServices {
  checkGroupCapacity(groupId: string): Promise<{
    data: { currentCount: number; maxCapacity: number | null; isAtCapacity: boolean; seriesId: string | null } | null;
    error: unknown;
  }>;
  fetchSchoolGroupSettings(schoolId: string): Promise<{
    data: { max_students_per_group?: number | null; auto_create_groups?: boolean | null } | null;
    error: unknown;
  }>;
  autoCreateNextGroup(
    seriesId: string,
    schoolId: string,
    capacity: number | null
  ): Promise<{ data: Pick<Group, 'id' | 'group_number'> | null; error: unknown }>;
}

export interface EnrollmentsDeps {
  client: Backend;
  getCurrentUserId: () => Promise<string>;
  writeAuditLog: WriteAuditLog;
  groups: GroupServices;
  notify?: (message: string, kind: 'info' | 'success' | 'error') => void;
  today?: () => string;
  now?: () => Date;
}

/** The select of `fetchStudentEnrollments`: the enrolment with everything the file shows. */
export const ENROLLMENT_SELECT = [
  '*',
  'category:categories(*)',
  'instructor:instructors!student_enrollments_instructor_id_fkey(*)',
  'professor:instructors!student_enrollments_professor_id_fkey(*)',
  'vehicle:vehicles!student_enrollments_vehicle_id_fkey(*)',
  'trailer:vehicles!student_enrollments_trailer_id_fkey(*)',
  'group:groups(*, series:series(*))'
].join(', ');

/** Said when the chosen group is full and the series' next group could not be made. */
export const NEXT_GROUP_NOT_MADE =
  'Grupa aleasă este plină și următoarea grupă nu a putut fi creată automat. Cursantul a fost înscris în grupa aleasă; verificați setările grupelor sau alegeți altă grupă.';

const TABLE = 'student_enrollments';
const NUMBER_PAGE = 1000;

function emptyToNull<T>(value: T | null | undefined): T | null {
  if (value === undefined || value === null) return null;
  if (typeof value === 'string' && value.trim() === '') return null;
  return value;
}


/**
 * Which enrolment a new invoice belongs to: withdrawn ones do not count; one left is the
 * answer, several need the user's choice, none means there is no enrolment to attach.
 */
export function pickActiveEnrollment(
  enrollments: ReadonlyArray<Pick<StudentEnrollment, 'id' | 'status'>>
): ActiveEnrollmentChoice {
  const live = enrollments.filter((e) => e.status !== 'withdrawn');
  if (live.length === 1) return { id: live[0].id, needsChoice: false };
  if (live.length > 1) return { id: null, needsChoice: true };
  return { id: null, needsChoice: false };
}

interface ScheduleRow {
  id: string;
  installment_number: number;
  amount: number | null;
  paid_amount: number | null;
  status: string | null;
  due_date: string;
}

/** What withdrawing an enrolment with these instalments cancels and what stays paid. */
export function buildWithdrawalPreview(rows: ReadonlyArray<ScheduleRow>): WithdrawalPreview {
  let paidBani = 0;
  let cancelBani = 0;
  const items: WithdrawalPreviewItem[] = [];
  for (const row of rows) {
    if (row.status === 'cancelled') continue;
    const amount = toBani(row.amount ?? 0);
    const paid = toBani(row.paid_amount ?? 0);
    paidBani += paid;
    if (paid >= amount) continue;
    cancelBani += amount - paid;
    items.push({
      id: row.id,
      installmentNumber: row.installment_number,
      dueDate: row.due_date,
      cancelAmount: (amount - paid) / 100,
      split: paid > 0
    });
  }
  return { paidTotal: paidBani / 100, cancelTotal: cancelBani / 100, items };
}

function asError(error: unknown): unknown {
  if (error && typeof error === 'object' && !(error instanceof Error)) {
    return new BackendError(error as Record<string, unknown>);
  }
  return error;
}

export function createEnrollmentsService(deps: EnrollmentsDeps) {
  const { client, groups } = deps;
  const notify = deps.notify ?? (() => {});
  const today = deps.today ?? (() => schoolToday());
  const now = deps.now ?? (() => new Date());

  /**
   * The group an enrolment ends up in: the chosen one, or the series' next group when the
   * chosen one is full and the school lets groups be made automatically. Any failure here
   * keeps the chosen group; when the next group was due but could not be made, the user is told
   * that the student stays in the full one.
   */
  async function placeInGroup(groupId: string, schoolId: string): Promise<string> {
    let nextDue = false;
    try {
      const capacity = await groups.checkGroupCapacity(groupId);
      if (capacity.error || !capacity.data) return groupId;
      if (!capacity.data.isAtCapacity || !capacity.data.seriesId) return groupId;
      const settings = await groups.fetchSchoolGroupSettings(schoolId);
      if (settings.error || !settings.data) return groupId;
      if (settings.data.auto_create_groups === false) return groupId;
      nextDue = true;
      const max = settings.data.max_students_per_group ?? 30;
      const next = await groups.autoCreateNextGroup(capacity.data.seriesId, schoolId, max ? max : null);
      if (next.error || !next.data?.id) throw next.error ?? new Error('no group made');
      notify(`Grupa ${next.data.group_number} a fost creată automat`, 'info');
      return next.data.id;
    } catch (error) {
      logger.log('[enrollments] capacity rule skipped:', error);
      if (nextDue) notify(NEXT_GROUP_NOT_MADE, 'error');
      return groupId;
    }
  }

  async function liveRow(id: string): Promise<StudentEnrollment> {
    const { data, error } = await client.from(TABLE).select('*').eq('id', id).is('deleted_at', null).single();
    if (error) throw asError(error);
    return data as StudentEnrollment;
  }

  /** Runs `body` as one operation: its value, or the failure it threw, logged under `label`. */
  async function attempt<T>(label: string, body: () => Promise<T>): Promise<Result<T>> {
    try {
      return { data: await body(), error: null };
    } catch (error) {
      console.error(label, error);
      return { data: null, error };
    }
  }

  /** The same for an operation that answers only whether it failed. */
  async function attemptWrite(label: string, body: () => Promise<void>): Promise<ErrorResult> {
    const { error } = await attempt(label, body);
    return { error };
  }

  function fetchStudentEnrollments(schoolId: string, studentId: string): Promise<Result<Enrollment[]>> {
    return attempt('Error fetching student enrollments:', async () => {
      const { data, error } = await client
        .from(TABLE)
        .select(ENROLLMENT_SELECT)
        .eq('school_id', schoolId)
        .eq('student_id', studentId)
        .is('deleted_at', null)
        .order('enrollment_date', { ascending: false })
        .order('created_at', { ascending: false });
      if (error) throw asError(error);
      return (data ?? []) as unknown as Enrollment[];
    });
  }

  function createEnrollment(schoolId: string, input: EnrollmentInput): Promise<Result<StudentEnrollment>> {
    return attempt('Error creating enrollment:', async () => {
      const userId = await deps.getCurrentUserId();
      let groupId = emptyToNull(input.group_id);
      if (groupId) groupId = await placeInGroup(groupId, schoolId);
      const row = {
        school_id: schoolId,
        student_id: input.student_id,
        category_id: input.category_id,
        enrollment_date: emptyToNull(input.enrollment_date) ?? today(),
        enrollment_number: emptyToNull(input.enrollment_number),
        arr_registry: emptyToNull(input.arr_registry),
        completion_date: emptyToNull(input.completion_date),
        status: emptyToNull(input.status) ?? 'active',
        instructor_id: emptyToNull(input.instructor_id),
        professor_id: emptyToNull(input.professor_id),
        vehicle_id: emptyToNull(input.vehicle_id),
        trailer_id: emptyToNull(input.trailer_id),
        group_id: groupId,
        notes: emptyToNull(input.notes),
        created_by: userId
      };
      const { data, error } = await client.from(TABLE).insert(row).select().single();
      if (error) throw asError(error);
      const inserted = data as StudentEnrollment;
      await deps.writeAuditLog(schoolId, userId, TABLE, inserted.id, 'create', null, { ...inserted });
      return inserted;
    });
  }

  function updateEnrollment(id: string, changes: EnrollmentChanges): Promise<Result<StudentEnrollment>> {
    return attempt('Error updating enrollment:', async () => {
      const userId = await deps.getCurrentUserId();
      const current = await liveRow(id);
      const update: Record<string, unknown> = { ...changes };
      const wanted = emptyToNull(changes.group_id);
      if (wanted && wanted !== current.group_id) {
        update.group_id = await placeInGroup(wanted, current.school_id);
      } else if ('group_id' in changes && !wanted) {
        update.group_id = null;
      }
      update.updated_by = userId;
      const { data, error } = await client.from(TABLE).update(update).eq('id', id).select().single();
      if (error) throw asError(error);
      const updated = data as StudentEnrollment;
      await deps.writeAuditLog(current.school_id, userId, TABLE, id, 'update', { ...current }, { ...updated });
      return updated;
    });
  }

  function deleteEnrollment(id: string): Promise<ErrorResult> {
    return attemptWrite('Error deleting enrollment:', async () => {
      const userId = await deps.getCurrentUserId();
      const current = await liveRow(id);
      const { error } = await client
        .from(TABLE)
        .update({ deleted_at: now().toISOString(), updated_by: userId })
        .eq('id', id)
        .is('deleted_at', null);
      if (error) throw asError(error);
      await deps.writeAuditLog(current.school_id, userId, TABLE, id, 'delete', { ...current }, null);
    });
  }

  async function nextEnrollmentNumber(schoolId: string): Promise<string> {
    try {
      // Numbers are free text, so the greatest cannot be asked of the back end ("9" sorts after
      // "10"): read them all, a page at a time, and compare their values here.
      const numbers: Array<string | null> = [];
      for (let offset = 0; ; offset += NUMBER_PAGE) {
        const { data, error } = await client
          .from(TABLE)
          .select('enrollment_number')
          .eq('school_id', schoolId)
          .is('deleted_at', null)
          .not('enrollment_number', 'is', null)
          .order('id', { ascending: true })
          .range(offset, offset + NUMBER_PAGE - 1);
        if (error) throw error;
        const rows = (data ?? []) as Array<{ enrollment_number: string | null }>;
        for (const r of rows) numbers.push(r.enrollment_number);
        if (rows.length < NUMBER_PAGE) break;
      }
      return nextRegistrationNumber(numbers);
    } catch (error) {
      logger.log('[enrollments] next registration number unavailable:', error);
      return '1';
    }
  }

  async function fetchWithdrawalPreview(enrollmentId: string, schoolId: string): Promise<WithdrawalPreview> {
    const { data, error } = await client
      .from('payment_schedule')
      .select('id, installment_number, amount, paid_amount, status, due_date, student_invoices!inner(enrollment_id)')
      .eq('school_id', schoolId)
      .eq('student_invoices.enrollment_id', enrollmentId)
      .is('deleted_at', null)
      .is('student_invoices.deleted_at', null)
      .order('installment_number', { ascending: true });
    if (error) throw asError(error);
    return buildWithdrawalPreview((data ?? []) as unknown as ScheduleRow[]);
  }

  function withdrawEnrollment(
    enrollmentId: string,
    withdrawnOn: string,
    reason: string
  ): Promise<Result<WithdrawalResult>> {
    return attempt('Error withdrawing enrollment:', async () => {
      const { data, error } = await client.rpc('withdraw_enrollment', {
        p_enrollment_id: enrollmentId,
        p_withdrawn_on: withdrawnOn,
        p_reason: reason
      });
      if (error) throw asError(error);
      return (data ?? { cancelled_total: 0 }) as WithdrawalResult;
    });
  }

  function undoEnrollmentWithdrawal(enrollmentId: string): Promise<ErrorResult> {
    return attemptWrite('Error undoing enrollment withdrawal:', async () => {
      const { error } = await client.rpc('undo_enrollment_withdrawal', { p_enrollment_id: enrollmentId });
      if (error) throw asError(error);
    });
  }

  return {
    fetchStudentEnrollments,
    createEnrollment,
    updateEnrollment,
    deleteEnrollment,
    nextEnrollmentNumber,
    fetchWithdrawalPreview,
    withdrawEnrollment,
    undoEnrollmentWithdrawal,
    pickActiveEnrollment
  };
}

export type EnrollmentsService = ReturnType<typeof createEnrollmentsService>;

export const enrollmentsService: EnrollmentsService = createEnrollmentsService({
  client: supabase,
  getCurrentUserId,
  writeAuditLog,
  groups: seriesService,
  notify: showToast
});

// For the payment and invoice pages, which call it by name.
export const { fetchStudentEnrollments } = enrollmentsService;
