/**
 * The schedule's reads. Each view is one request: the week of one instructor, legislation
 * teacher, vehicle or student, or the day of every instructor, each a select of `lessons` with
 * the student, the teacher and the vehicle embedded. The school is the caller's (row-level
 * security) and named as in every other read. The choices of the chooser (instructors, vehicles)
 * are read once with the page; students are searched as they are typed.
 */
import type { Backend } from '$lib/accounts/client';
import * as accounts from '$lib/accounts';
import { mergeSchoolSettings, type SchoolSettings } from '$lib/settings/schoolSettings';
import { containsPattern } from '$lib/shell/likePattern';
import type { Result } from '$lib/shell/result';
import { foldForSearch } from '$lib/shell/validators';
import type { ScheduleLesson, SchedulePerson, ScheduleSubject, ScheduleVehicle } from './types';
import { daysRange, weekDates } from './week';

export type { Result } from '$lib/shell/result';

export const SCHEDULE_SELECT =
  'id, starts_at, duration_hours, lesson_type, status, subject, student_id, enrollment_id, teacher_id, vehicle_id, session_id, note, km_start, km_end, ' +
  'student:students!lessons_student_id_fkey(id, last_name, first_name, phone), ' +
  'teacher:instructors!lessons_teacher_id_fkey(id, last_name, first_name, phone), ' +
  'vehicle:vehicles!lessons_vehicle_id_fkey(id, registration_number, make, model)';

/**
 * The day of every instructor reads only the lessons of the active instructors, whose columns the
 * view shows (a legislation teacher's theory lessons have no column there): the teacher is joined
 * as an inner embed and its flags filter the lessons in the same request.
 */
export const DAY_SELECT = SCHEDULE_SELECT.replace(
  'teacher:instructors!lessons_teacher_id_fkey(',
  'teacher:instructors!lessons_teacher_id_fkey!inner('
);

/** More lessons than any school has in a day or in one subject's week; one request still reads them all. */
export const VIEW_LIMIT = 10000;

const STUDENT_SEARCH_LIMIT = 10;

const subjectColumn: Readonly<Record<ScheduleSubject['kind'], string>> = {
  instructor: 'teacher_id',
  teacher: 'teacher_id',
  vehicle: 'vehicle_id',
  student: 'student_id'
};

export interface ScheduleTeacher {
  id: string;
  last_name: string;
  first_name: string;
  phone: string | null;
  is_instructor: boolean;
  is_professor: boolean;
  is_active: boolean;
}

export interface ScheduleChoices {
  teachers: ScheduleTeacher[];
  vehicles: (ScheduleVehicle & { is_active: boolean })[];
}

interface VehicleRow {
  id: string;
  registration_number: string;
  make?: string | null;
  model?: string | null;
  is_active?: boolean;
}

/** "B-10-ABC – Dacia Logan", as the vehicle lists show it. */
export function vehicleLabel(v: VehicleRow): string {
  return `${v.registration_number}${v.make ? ` – ${v.make} ${v.model ?? ''}`.trimEnd() : ''}`;
}

export function personName(p: Pick<SchedulePerson, 'last_name' | 'first_name'> | null | undefined): string {
  return p ? `${p.last_name} ${p.first_name}`.trim() : '';
}

type LessonRowRead = Omit<ScheduleLesson, 'vehicle' | 'student' | 'duration_hours'> & {
  duration_hours: number | string;
  student: SchedulePerson | null;
  vehicle: VehicleRow | null;
};

function toLessons(rows: unknown): ScheduleLesson[] {
  return ((rows ?? []) as LessonRowRead[])
    .filter((r) => r.starts_at)
    .map((r) => ({
      ...r,
      duration_hours: Number(r.duration_hours),
      student: r.student ?? { id: r.student_id, last_name: '', first_name: '', phone: null },
      vehicle: r.vehicle ? { id: r.vehicle.id, label: vehicleLabel(r.vehicle) } : null
    }));
}

export function createScheduleService(backend: Backend | (() => Backend)) {
  const db = (): Backend => (typeof backend === 'function' ? backend() : backend);

  function lessonsBetween(schoolId: string, first: string, last: string, select = SCHEDULE_SELECT) {
    const range = daysRange(first, last);
    return db()
      .from('lessons')
      .select(select)
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .gte('starts_at', range.from)
      .lt('starts_at', range.to);
  }

  /** The lessons of one subject in the week beginning on `weekStart`, earliest first. */
  async function fetchWeek(
    schoolId: string,
    subject: Pick<ScheduleSubject, 'kind' | 'id'>,
    weekStart: string
  ): Promise<Result<ScheduleLesson[]>> {
    const days = weekDates(weekStart);
    const { data, error } = await lessonsBetween(schoolId, days[0], days[6])
      .eq(subjectColumn[subject.kind], subject.id)
      .order('starts_at', { ascending: true })
      .order('id', { ascending: true })
      .limit(VIEW_LIMIT);
    if (error) return { data: null, error };
    return { data: toLessons(data), error: null };
  }

  /** The lessons of one day of the school's active instructors, earliest first; the page puts them in the instructors' columns. */
  async function fetchDay(schoolId: string, day: string): Promise<Result<ScheduleLesson[]>> {
    const { data, error } = await lessonsBetween(schoolId, day, day, DAY_SELECT)
      .not('teacher_id', 'is', null)
      .eq('teacher.is_instructor', true)
      .eq('teacher.is_active', true)
      .is('teacher.deleted_at', null)
      .order('starts_at', { ascending: true })
      .order('id', { ascending: true })
      .limit(VIEW_LIMIT);
    if (error) return { data: null, error };
    return { data: toLessons(data), error: null };
  }

  /** The school's instructors, legislation teachers and vehicles, for the chooser and the columns. */
  async function fetchChoices(schoolId: string): Promise<Result<ScheduleChoices>> {
    const [people, cars] = await Promise.all([
      db()
        .from('instructors')
        .select('id, last_name, first_name, phone, is_instructor, is_professor, is_active')
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .order('last_name')
        .order('first_name'),
      db()
        .from('vehicles')
        .select('id, registration_number, make, model, is_active')
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .order('registration_number')
    ]);
    if (people.error) return { data: null, error: people.error };
    if (cars.error) return { data: null, error: cars.error };
    return {
      data: {
        teachers: (people.data ?? []) as ScheduleTeacher[],
        vehicles: ((cars.data ?? []) as VehicleRow[]).map((v) => ({ id: v.id, label: vehicleLabel(v), is_active: v.is_active !== false }))
      },
      error: null
    };
  }

  /** The school's students whose name (or CNP) holds the text typed, a few at a time. */
  async function searchStudents(schoolId: string, text: string): Promise<Result<SchedulePerson[]>> {
    const { data, error } = await db()
      .from('students')
      .select('id, last_name, first_name, phone')
      .eq('school_id', schoolId)
      .is('deleted_at', null)
      .or(`search_name.ilike.${containsPattern(foldForSearch(text))},cnp.ilike.${containsPattern(text)}`)
      .order('last_name')
      .limit(STUDENT_SEARCH_LIMIT);
    if (error) return { data: null, error };
    return { data: (data ?? []) as SchedulePerson[], error: null };
  }

  /** One student's name, for an address that names the student. */
  async function fetchStudent(schoolId: string, id: string): Promise<Result<SchedulePerson | null>> {
    const { data, error } = await db()
      .from('students')
      .select('id, last_name, first_name, phone')
      .eq('school_id', schoolId)
      .eq('id', id)
      .is('deleted_at', null)
      .maybeSingle();
    if (error) return { data: null, error };
    return { data: (data ?? null) as SchedulePerson | null, error: null };
  }

  async function fetchSettings(schoolId: string): Promise<Result<SchoolSettings>> {
    const { data, error } = await db().from('schools').select('settings').eq('id', schoolId).maybeSingle();
    if (error) return { data: null, error };
    return { data: mergeSchoolSettings((data as { settings?: unknown } | null)?.settings ?? null), error: null };
  }

  return { fetchWeek, fetchDay, fetchChoices, searchStudents, fetchStudent, fetchSettings };
}

export type ScheduleService = ReturnType<typeof createScheduleService>;

// The shared client is read when a call is made, not when this module is loaded.
export const scheduleService: ScheduleService = createScheduleService(() => accounts.supabase);
