/**
 * What the student form asks of the back end: the values it proposes for a new student (next
 * registration number, default training service, the only instructor and teacher, the default
 * payment preset) and the save itself, which for a new student with a training service also
 * makes the first enrolment and the first invoice with its instalments.
 */
import type { Backend } from '$lib/accounts/client';
import type { Category, Instructor, PaymentPreset, Student, StudentEnrollment, StudentInvoice } from '$lib/accounts/rows';
import { getErrorMessage, isDuplicateCnpError, duplicateCnpMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { schoolToday } from '$lib/shell/schoolTime';
import { defaultCategoryIdOf } from '$lib/settings/schoolSettings';
import type { EnrollmentInput } from '$lib/students/enrollments';
import type { CreatePaymentStructureArgs } from '$lib/finance/paymentStructure';
import { createPaymentsTabService } from '$lib/finance/tab/paymentsTab';
import { buildStudentRow, nextRegistrationNumber, trimStudentForm, type StudentFormValues } from './studentSchema';
import { readAllPagesConcurrently } from '$lib/shell/paging';
import { readStudent } from '$lib/students/file/studentLoad';

export const MISSING_SCHOOL_AT_START =
  'ID-ul școlii lipsește. Vă rugăm să reîmprospătați pagina sau să vă autentificați din nou.';
export const MISSING_SCHOOL_AT_SAVE = 'ID-ul școlii lipsește. Vă rugăm să contactați administratorul.';
export const NOT_SIGNED_IN = 'Utilizator neautentificat';
export const STUDENT_NOT_FOUND = 'Cursantul nu a fost găsit';
export const SAVE_FALLBACK = 'A apărut o eroare la salvarea cursantului';
export const INVOICE_NUMBER_FALLBACK = 'Factura nu a putut fi creată: numărul facturii nu a putut fi alocat';

export interface StudentFormServiceDeps {
  client: Backend;
  getCurrentUserId: () => Promise<string>;
  createEnrollment: (
    schoolId: string,
    input: EnrollmentInput
  ) => Promise<{ data: StudentEnrollment | null; error: unknown }>;
  createPaymentStructure: (args: CreatePaymentStructureArgs) => Promise<StudentInvoice>;
  notify: (message: string, kind: 'info' | 'success' | 'error') => void;
  today?: () => string;
}

export type SaveOutcome =
  | { ok: true; student: Student }
  | { ok: false; message: string; cnpError: string | null };

export interface SaveStudentArgs {
  values: StudentFormValues;
  /** the stored row when editing, null for a new student */
  student: Pick<Student, 'id' | 'school_id'> | null;
  effectiveSchoolId: string | null;
  /** the auth session has a user */
  signedIn: boolean;
  /** the default preset chosen when the form opened */
  presetId: string | null;
}

class SaveFailure extends Error {
  constructor(
    message: string,
    readonly cnpError: string | null = null
  ) {
    super(message);
  }
}

interface SettingsShape {
  default_category_id?: unknown;
  default_category?: unknown;
}

const present = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function createStudentFormService(deps: StudentFormServiceDeps) {
  const { client } = deps;
  const today = deps.today ?? (() => schoolToday());

  /** The proposed registration number, or the save-error text when it could not be made. */
  async function generateStudentEnrollmentNumber(
    schoolId: string | null
  ): Promise<{ number: string | null; error: string | null }> {
    if (!schoolId) return { number: null, error: MISSING_SCHOOL_AT_START };
    try {
      const rows = await readAllPagesConcurrently<{ enrollment_number: string | null }>((from, to, withCount) =>
        client
          .from('students')
          .select('enrollment_number', withCount ? { count: 'exact' } : undefined)
          .eq('school_id', schoolId)
          .not('enrollment_number', 'is', null)
          .order('id', { ascending: true })
          .range(from, to)
      ).catch((error: unknown) => {
        throw new SaveFailure(`Eroare la generarea numărului de înregistrare: ${getErrorMessage(error)}`);
      });
      return { number: nextRegistrationNumber(rows.map((r) => r.enrollment_number)), error: null };
    } catch (error) {
      logger.error('[generateStudentEnrollmentNumber] Error:', error);
      if (error instanceof SaveFailure) return { number: null, error: error.message };
      return {
        number: null,
        error: 'Eroare la generarea numărului de înregistrare. Vă rugăm să reîmprospătați pagina.'
      };
    }
  }

  /**
   * The school's default training service that is still active, or "" when there is none: the
   * same choice the settings page shows (defaultCategoryIdOf).
   */
  async function loadDefaultCategory(schoolId: string): Promise<string> {
    try {
      const { data, error } = await client.from('schools').select('settings').eq('id', schoolId).single();
      if (error) {
        logger.error('[loadDefaultCategory] Error loading school settings:', error);
        return '';
      }
      const settings = ((data as { settings?: unknown } | null)?.settings ?? {}) as SettingsShape;
      if (!present(settings.default_category_id) && !present(settings.default_category)) return '';
      const found = await client
        .from('categories')
        .select('id, code')
        .eq('school_id', schoolId)
        .eq('is_active', true)
        .is('deleted_at', null)
        .order('created_at', { ascending: true });
      if (found.error) {
        logger.error('[loadDefaultCategory] Error loading categories:', found.error);
        return '';
      }
      const id = defaultCategoryIdOf(settings, (found.data ?? []) as Pick<Category, 'id' | 'code'>[]);
      if (!id) logger.warn('[loadDefaultCategory] Category not found for code:', settings.default_category_id || settings.default_category);
      return id;
    } catch (error) {
      logger.error('[loadDefaultCategory] Error:', error);
      return '';
    }
  }

  /** The school's active instructors and legislation teachers (one person may be both). */
  async function loadFormInstructors(schoolId: string): Promise<{ instructors: Instructor[]; professors: Instructor[] }> {
    try {
      const { data, error } = await client
        .from('instructors')
        .select('*')
        .eq('school_id', schoolId)
        .eq('is_active', true)
        .is('deleted_at', null);
      if (error) throw error;
      const rows = (data ?? []) as Instructor[];
      return { instructors: rows.filter((r) => r.is_instructor), professors: rows.filter((r) => r.is_professor) };
    } catch (error) {
      logger.error('[loadFormInstructors] Error:', error);
      return { instructors: [], professors: [] };
    }
  }

  /** The school's active presets, the default one first. */
  async function loadPaymentPresets(schoolId: string): Promise<PaymentPreset[]> {
    try {
      return await createPaymentsTabService({ client }).loadPaymentPresets(schoolId);
    } catch (error) {
      logger.error('[loadPaymentPresets] Error:', error);
      return [];
    }
  }

  /** The preset for a new student's invoice: the one chosen at start, else the school's only default. */
  async function presetForInvoice(schoolId: string, presetId: string | null): Promise<PaymentPreset | null> {
    if (presetId) {
      const { data } = await client
        .from('payment_presets')
        .select('*')
        .eq('id', presetId)
        .eq('is_active', true)
        .is('deleted_at', null)
        .maybeSingle();
      if (data) return data as PaymentPreset;
    }
    const { data, error } = await client
      .from('payment_presets')
      .select('*')
      .eq('school_id', schoolId)
      .eq('is_default', true)
      .eq('is_active', true)
      .is('deleted_at', null)
      .single();
    return error || !data ? null : (data as PaymentPreset);
  }

  /** The first invoice of a new student; every failure is logged, only a missing number is shown. */
  async function createFirstInvoice(args: {
    schoolId: string;
    studentId: string;
    categoryId: string;
    userId: string;
    presetId: string | null;
    enrollmentId: string | null;
  }): Promise<void> {
    try {
      const preset = await presetForInvoice(args.schoolId, args.presetId);
      if (!preset) {
        logger.warn('[createPaymentStructure] No payment preset found, skipping payment structure creation');
        return;
      }
      const category = await client.from('categories').select('base_price').eq('id', args.categoryId).single();
      if (category.error || !category.data) {
        logger.warn('[createPaymentStructure] Category not found, skipping payment structure creation');
        return;
      }
      await deps.createPaymentStructure({
        schoolId: args.schoolId,
        studentId: args.studentId,
        enrollmentId: args.enrollmentId,
        preset,
        basePrice: Number((category.data as { base_price: unknown }).base_price ?? 0),
        applyDiscount: false,
        discountType: 'percent',
        discountValue: 0,
        discountReason: null,
        scheduleStart: today(),
        userId: args.userId
      });
    } catch (error) {
      const step = (error as { step?: unknown } | null)?.step;
      if (step === 'invoice_number') {
        logger.error('Error creating invoice:', error);
        deps.notify(getErrorMessage((error as { backendError?: unknown }).backendError, INVOICE_NUMBER_FALLBACK), 'error');
      } else if (step === 'invoice') {
        logger.error('Error creating invoice:', error);
      } else if (step === 'schedule') {
        logger.error('Error creating payment schedule:', error);
      } else {
        logger.error('Error creating payment structure:', error);
      }
    }
  }

  async function saveStudent({ values, student, effectiveSchoolId, signedIn, presetId }: SaveStudentArgs): Promise<SaveOutcome> {
    const form = trimStudentForm(values);
    try {
      if (!signedIn) throw new SaveFailure(NOT_SIGNED_IN);
      const userId = await deps.getCurrentUserId();
      const schoolId = student ? student.school_id : effectiveSchoolId;
      if (!schoolId) throw new SaveFailure(MISSING_SCHOOL_AT_SAVE);

      let count = client
        .from('students')
        .select('id', { count: 'exact', head: true })
        .eq('school_id', schoolId)
        .eq('cnp', form.cnp)
        .is('deleted_at', null);
      if (student) count = count.neq('id', student.id);
      const counted = await count;
      if (counted.error) throw counted.error;
      if ((counted.count ?? 0) > 0) throw new SaveFailure(duplicateCnpMessage, duplicateCnpMessage);

      const row = buildStudentRow(form, schoolId);
      if (student) {
        const { data, error } = await client
          .from('students')
          .update({ ...row, updated_by: userId })
          .eq('id', student.id)
          .select()
          .single();
        if (error) throw error;
        return { ok: true, student: data as Student };
      }

      const { data, error } = await client
        .from('students')
        .insert({ ...row, created_by: userId, updated_by: userId })
        .select()
        .single();
      if (error) throw error;
      const inserted = data as Student;

      if (form.category_id !== '') {
        let enrollmentId: string | null = null;
        const made = await deps.createEnrollment(schoolId, {
          student_id: inserted.id,
          category_id: form.category_id,
          enrollment_date: form.enrollment_date,
          enrollment_number: form.enrollment_number || null,
          arr_registry: form.arr_registry || null,
          completion_date: form.completion_date || null,
          status: form.status || 'active',
          instructor_id: form.instructor_id || null,
          professor_id: form.professor_id || null,
          group_id: form.group_id || null
        });
        if (made.error || !made.data) logger.error('Error creating enrollment:', made.error);
        else enrollmentId = made.data.id;
        await createFirstInvoice({
          schoolId,
          studentId: inserted.id,
          categoryId: form.category_id,
          userId,
          presetId,
          enrollmentId
        });
      }
      return { ok: true, student: inserted };
    } catch (error) {
      logger.error('Error saving student:', error);
      if (error instanceof SaveFailure) return { ok: false, message: error.message, cnpError: error.cnpError };
      if (isDuplicateCnpError(error)) return { ok: false, message: duplicateCnpMessage, cnpError: duplicateCnpMessage };
      return { ok: false, message: getErrorMessage(error, SAVE_FALLBACK), cnpError: null };
    }
  }

  /** The live student of the school for the edit page, or the Romanian reason it cannot be shown. */
  async function loadStudentForEdit(
    schoolId: string,
    studentId: string
  ): Promise<{ student: Student; error: null } | { student: null; error: string }> {
    try {
      const { data, error } = await readStudent(client, schoolId, studentId);
      if (error) throw error;
      if (!data) return { student: null, error: STUDENT_NOT_FOUND };
      return { student: data, error: null };
    } catch (error) {
      logger.error('Error loading student:', error);
      const code = (error as { code?: unknown } | null)?.code;
      if (code === 'PGRST116' || code === '22P02') return { student: null, error: STUDENT_NOT_FOUND };
      return { student: null, error: getErrorMessage(error, 'Nu s-a putut încărca cursantul') };
    }
  }

  return {
    loadStudentForEdit,
    generateStudentEnrollmentNumber,
    loadDefaultCategory,
    loadFormInstructors,
    loadPaymentPresets,
    saveStudent
  };
}

export type StudentFormService = ReturnType<typeof createStudentFormService>;
