/**
 * Lessons: every read and write of `lessons` and `lesson_sessions` from the interface. The
 * database checks each write (clashes, documents, lengths) and writes the audit trail of lessons
 * itself, so nothing here repeats either; `checkLesson` asks the same checks before saving.
 */
import type { Backend } from '$lib/accounts/client';
import * as accounts from '$lib/accounts';
import { asResult, type Result } from '$lib/shell/result';
import type { Instructor, Vehicle } from '$lib/accounts/rows';
import { mergeSchoolSettings, type BusinessHours, type SchoolSettings } from '$lib/settings/schoolSettings';
import type { FreeSlot, HeldHours, LessonRow, LessonStatus, LessonType, NoFreeSlot } from './model';

export const LESSON_SELECT =
  'id, school_id, student_id, enrollment_id, lesson_type, lesson_date, starts_at, duration_hours, teacher_id, vehicle_id, km_start, km_end, subject, status, note, session_id, awaiting_enrollment, created_at, updated_at, teacher:instructors!lessons_teacher_id_fkey(first_name, last_name), vehicle:vehicles!lessons_vehicle_id_fkey(registration_number, make, model)';

const PAGE = 1000;

/** What the lesson form and dialogs show and check of the school's teachers and vehicles: they read
 * only these columns, not the documents' dates and notes of the accounts pages. */
export type LessonTeacher = Pick<Instructor, 'id' | 'first_name' | 'last_name' | 'is_instructor' | 'is_professor' | 'is_active'>;
export type LessonVehicle = Pick<Vehicle, 'id' | 'registration_number' | 'make' | 'model' | 'is_trailer' | 'is_active'>;
const TEACHER_SELECT = 'id, first_name, last_name, is_instructor, is_professor, is_active';
const VEHICLE_SELECT = 'id, registration_number, make, model, is_trailer, is_active';


/** One reason the database would refuse a lesson, with the form field it belongs to. */
export interface LessonIssue {
  field: 'teacher_id' | 'vehicle_id' | 'student_id' | 'enrollment_id' | 'starts_at' | 'duration_hours' | string;
  message: string;
}

export interface LessonInput {
  student_id: string;
  enrollment_id: string;
  lesson_type: LessonType;
  starts_at: string;
  duration_hours: number;
  teacher_id: string | null;
  vehicle_id: string | null;
  subject: string | null;
  status: LessonStatus;
  km_start: number | null;
  km_end: number | null;
  note: string | null;
}

export type LessonChanges = Partial<Omit<LessonInput, 'student_id'>>;

export interface GroupSessionInput {
  groupId: string;
  teacherId: string;
  subject: string;
  startsAt: string;
  durationHours: number;
  presentStudentIds: string[];
  note: string | null;
}

/** What the lesson form takes of the school: its teachers, its vehicles and its settings. */
export interface LessonSetup {
  instructors: LessonTeacher[];
  vehicles: LessonVehicle[];
  settings: SchoolSettings;
}

export interface LessonEnrollment {
  id: string;
  status: string;
  instructor_id: string | null;
  professor_id: string | null;
  vehicle_id: string | null;
  enrollment_date: string;
  category: { code: string; name: string; theory_hours: number; practical_hours: number } | null;
}

export interface GroupMember {
  student_id: string;
  enrollment_id: string;
  first_name: string;
  last_name: string;
}

export interface TodayLesson {
  id: string;
  starts_at: string | null;
  lesson_date: string;
  duration_hours: number;
  lesson_type: string;
  status: string;
  session_id: string | null;
  student: { id: string; first_name: string; last_name: string } | null;
  teacher: { first_name: string; last_name: string } | null;
}

/** The service over a client (or over the one a function gives when asked, read at each call). */
export function createLessonsService(backend: Backend | (() => Backend)) {
  const db = (): Backend => (typeof backend === 'function' ? backend() : backend);
  async function fetchStudentLessons(schoolId: string, studentId: string): Promise<Result<LessonRow[]>> {
    const all: LessonRow[] = [];
    for (let from = 0; ; from += PAGE) {
      const { data, error } = await db()
        .from('lessons')
        .select(LESSON_SELECT)
        .eq('school_id', schoolId)
        .eq('student_id', studentId)
        .is('deleted_at', null)
        .order('lesson_date', { ascending: false })
        .order('id', { ascending: true })
        .range(from, from + PAGE - 1);
      if (error) return { data: null, error };
      const page = (data ?? []) as unknown as LessonRow[];
      all.push(...page);
      if (page.length < PAGE) return { data: all, error: null };
    }
  }

  /**
   * The first start, from `from` on, within the school's opening hours, at which a lesson of
   * `durationHours` clashes with none of the student's, the teacher's and the vehicle's and keeps
   * the student's day and the teacher's month within the training limits, and on a day the student
   * may drive (the theory held, the file complete): the database's own tests answer. Null when
   * none is free over the next four weeks; the save's reason when the student may not drive.
   */
  async function fetchFreeSlot(
    schoolId: string,
    who: { studentId: string; teacherId?: string | null; vehicleId?: string | null },
    durationHours: number,
    businessHours: BusinessHours,
    from: Date
  ): Promise<Result<FreeSlot | NoFreeSlot | null>> {
    const { data, error } = await db().rpc('next_free_lesson_slot', {
      p_school_id: schoolId,
      p_student_id: who.studentId,
      p_teacher_id: who.teacherId || null,
      p_vehicle_id: who.vehicleId || null,
      p_duration_hours: durationHours,
      p_business_hours: businessHours,
      p_from: from.toISOString()
    });
    if (error) return { data: null, error };
    const answer = (data ?? null) as (Partial<FreeSlot> & { reason?: unknown }) | null;
    if (answer && typeof answer.reason === 'string') return { data: { reason: answer.reason }, error: null };
    return { data: answer && answer.date && answer.time ? { date: answer.date, time: answer.time } : null, error: null };
  }

  async function checkLesson(
    schoolId: string,
    lessonId: string | null,
    input: Pick<LessonInput, 'student_id' | 'enrollment_id' | 'lesson_type' | 'starts_at' | 'duration_hours' | 'teacher_id' | 'vehicle_id'>
  ): Promise<Result<LessonIssue[]>> {
    const { data, error } = await db().rpc('check_lesson', {
      p_school_id: schoolId,
      p_lesson_id: lessonId,
      p_student_id: input.student_id,
      p_enrollment_id: input.enrollment_id || null,
      p_lesson_type: input.lesson_type,
      p_starts_at: input.starts_at,
      p_duration_hours: input.duration_hours,
      p_teacher_id: input.teacher_id || null,
      p_vehicle_id: input.lesson_type === 'practical' ? input.vehicle_id || null : null
    });
    if (error) return { data: null, error };
    const issues = Array.isArray(data) ? (data as LessonIssue[]) : [];
    return { data: issues.filter((i) => i && typeof i.message === 'string'), error: null };
  }

  async function createLesson(schoolId: string, input: LessonInput): Promise<Result<LessonRow>> {
    const { data, error } = await db()
      .from('lessons')
      .insert({ ...input, school_id: schoolId })
      .select(LESSON_SELECT)
      .single();
    return asResult<LessonRow>(data, error);
  }

  async function updateLesson(schoolId: string, id: string, changes: LessonChanges): Promise<Result<LessonRow>> {
    const { data, error } = await db()
      .from('lessons')
      .update(changes)
      .eq('school_id', schoolId)
      .eq('id', id)
      .is('deleted_at', null)
      .select(LESSON_SELECT)
      .single();
    return asResult<LessonRow>(data, error);
  }

  async function createGroupTheorySession(schoolId: string, s: GroupSessionInput): Promise<Result<string>> {
    const { data, error } = await db().rpc('create_group_theory_session', {
      p_school_id: schoolId,
      p_group_id: s.groupId,
      p_teacher_id: s.teacherId,
      p_subject: s.subject,
      p_starts_at: s.startsAt,
      p_duration_hours: s.durationHours,
      p_present_student_ids: s.presentStudentIds,
      p_note: s.note
    });
    return asResult<string>(data, error);
  }

  /** The student's live enrolments with what a lesson takes from them, newest first. */
  /** The held hours of the student's enrolments, as the database counts them. */
  async function fetchHeldHours(schoolId: string, studentId: string): Promise<Result<HeldHours[]>> {
    const { data, error } = await db().rpc('get_held_lesson_hours', { p_school_id: schoolId, p_student_ids: [studentId] });
    return asResult<HeldHours[]>(data, error);
  }

  async function fetchEnrollments(schoolId: string, studentId: string): Promise<Result<LessonEnrollment[]>> {
    const { data, error } = await db()
      .from('student_enrollments')
      .select('id, status, instructor_id, professor_id, vehicle_id, enrollment_date, category:categories(code, name, theory_hours, practical_hours)')
      .eq('school_id', schoolId)
      .eq('student_id', studentId)
      .is('deleted_at', null)
      .order('enrollment_date', { ascending: false })
      .order('created_at', { ascending: false });
    return asResult<LessonEnrollment[]>(data, error);
  }

  /** The students of a group: their live enrolments in it that are not withdrawn. */
  async function fetchGroupMembers(schoolId: string, groupId: string): Promise<Result<GroupMember[]>> {
    const { data, error } = await db()
      .from('student_enrollments')
      .select('id, student_id, status, student:students!student_enrollments_student_id_fkey(first_name, last_name)')
      .eq('school_id', schoolId)
      .eq('group_id', groupId)
      .is('deleted_at', null)
      .neq('status', 'withdrawn');
    if (error) return { data: null, error };
    type Row = { id: string; student_id: string; student: { first_name: string; last_name: string } | null };
    const members = ((data ?? []) as unknown as Row[])
      .map((r) => ({
        student_id: r.student_id,
        enrollment_id: r.id,
        first_name: r.student?.first_name ?? '',
        last_name: r.student?.last_name ?? ''
      }))
      .sort((a, b) => `${a.last_name} ${a.first_name}`.localeCompare(`${b.last_name} ${b.first_name}`, 'ro'));
    return { data: members, error: null };
  }

  /** The live lessons of one school day, planned or held, earliest first. */
  async function fetchDayLessons(schoolId: string, day: string): Promise<Result<TodayLesson[]>> {
    const { data, error } = await db()
      .from('lessons')
      .select(
        'id, starts_at, lesson_date, duration_hours, lesson_type, status, session_id, student:students!lessons_student_id_fkey(id, first_name, last_name), teacher:instructors!lessons_teacher_id_fkey(first_name, last_name)'
      )
      .eq('school_id', schoolId)
      .eq('lesson_date', day)
      .is('deleted_at', null)
      .in('status', ['planned', 'held'])
      .order('starts_at', { ascending: true })
      .limit(PAGE);
    return asResult<TodayLesson[]>(data, error);
  }

  async function fetchPeople(schoolId: string): Promise<Result<{ instructors: LessonTeacher[]; vehicles: LessonVehicle[] }>> {
    const [people, cars] = await Promise.all([
      db().from('instructors').select(TEACHER_SELECT).eq('school_id', schoolId).is('deleted_at', null).order('last_name'),
      db().from('vehicles').select(VEHICLE_SELECT).eq('school_id', schoolId).is('deleted_at', null).order('registration_number')
    ]);
    if (people.error) return { data: null, error: people.error };
    if (cars.error) return { data: null, error: cars.error };
    return {
      data: { instructors: (people.data ?? []) as unknown as LessonTeacher[], vehicles: (cars.data ?? []) as unknown as LessonVehicle[] },
      error: null
    };
  }

  /**
   * The teachers, the vehicles and the settings of the school in one read (the school's row with
   * its live teachers by name and its live vehicles by number), as the "Lecții" tab takes them for
   * its form: one request instead of three.
   */
  async function fetchLessonSetup(schoolId: string): Promise<Result<LessonSetup>> {
    const { data, error } = await db()
      .from('schools')
      .select(`settings, instructors!instructors_school_id_fkey(${TEACHER_SELECT}), vehicles!vehicles_school_id_fkey(${VEHICLE_SELECT})`)
      .eq('id', schoolId)
      .is('instructors.deleted_at', null)
      .is('vehicles.deleted_at', null)
      .order('last_name', { referencedTable: 'instructors' })
      .order('registration_number', { referencedTable: 'vehicles' })
      .maybeSingle();
    if (error) return { data: null, error };
    const row = data as { settings?: unknown; instructors?: LessonTeacher[]; vehicles?: LessonVehicle[] } | null;
    return {
      data: { instructors: row?.instructors ?? [], vehicles: row?.vehicles ?? [], settings: mergeSchoolSettings(row?.settings ?? null) },
      error: null
    };
  }

  async function fetchSchoolSettings(schoolId: string): Promise<Result<SchoolSettings>> {
    const { data, error } = await db().from('schools').select('settings').eq('id', schoolId).maybeSingle();
    if (error) return { data: null, error };
    return { data: mergeSchoolSettings((data as { settings?: unknown } | null)?.settings ?? null), error: null };
  }

  return {
    fetchStudentLessons,
    fetchFreeSlot,
    checkLesson,
    createLesson,
    updateLesson,
    createGroupTheorySession,
    fetchEnrollments,
    fetchHeldHours,
    fetchGroupMembers,
    fetchDayLessons,
    fetchPeople,
    fetchLessonSetup,
    fetchSchoolSettings
  };
}

export type LessonsService = ReturnType<typeof createLessonsService>;

// The shared client is read when a call is made, not when this module is loaded.
export const lessonsService: LessonsService = createLessonsService(() => accounts.supabase);
