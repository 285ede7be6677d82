/**
 * Series and groups of the theory course: the one module through which the interface reads and
 * writes `series` and `groups`. Every operation completes with `{ data, error }` (the archive
 * operations with `{ error }`) and never throws; callers show the Romanian text of `error`.
 *
 * A group's students are its live enrolments (`deleted_at` null), whatever their status; a
 * series' students are the sum over its live groups. Only `fetchGroup` also leaves out
 * enrolments whose student was archived.
 */
import { supabase, type Backend } from '$lib/accounts/client';
import { nowIso } from '$lib/accounts/backend';
import type { Group, Series, StudentGroupHistory } from '$lib/accounts/rows';
import { logger } from '$lib/shell/logger';
import type { Result } from '$lib/shell/result';

/** The failure a result carries: the back end's error object or one of our own. */
export interface ServiceError {
  message: string;
  code?: string;
  details?: string | null;
  hint?: string | null;
}

export type ServiceResult<T> = Result<T, ServiceError>;
export type ArchiveResult = { error: ServiceError | null };

export interface TheoryInstructor {
  id: string;
  first_name: string;
  last_name: string;
  is_professor?: boolean;
}

/** A group as embedded in a series read. */
export type SeriesGroupSummary = Pick<Group, 'id' | 'name' | 'status' | 'group_number'> &
  Partial<Pick<Group, 'max_capacity'>>;

/** A series with what the reads add to it. */
export type SeriesWithGroups = Series & {
  theory_instructor?: TheoryInstructor | null;
  groups?: Array<SeriesGroupSummary | Group>;
  student_count?: number;
  enrolled_count?: number;
};

/** A group with its live-enrolment count (and, from `fetchGroup`, its series). */
export type GroupWithCount = Group & { student_count: number; series?: Series | null };

export interface GroupCapacity {
  currentCount: number;
  maxCapacity: number | null;
  isAtCapacity: boolean;
  seriesId: string | null;
}

export interface GroupSettings {
  max_students_per_group: number;
  auto_create_groups: boolean;
}

export const defaultGroupSettings: Readonly<GroupSettings> = Object.freeze({
  max_students_per_group: 30,
  auto_create_groups: true
});

export type GroupHistoryEntry = StudentGroupHistory & {
  group: Group & { series: Pick<Series, 'id' | 'name' | 'category'> | null };
};

export interface Professor {
  id: string;
  first_name: string;
  last_name: string;
}

export interface SeriesInput {
  name: string;
  start_date: string;
  end_date?: string | null;
  category: string;
  theory_instructor_id?: string | null;
}

export type SeriesChanges = Partial<
  Pick<Series, 'name' | 'start_date' | 'end_date' | 'category' | 'theory_instructor_id' | 'status'>
>;

export interface GroupInput {
  series_id: string;
  start_date: string | null;
  end_date?: string | null;
  max_capacity?: number | null;
}

export type GroupChanges = Partial<Pick<Group, 'start_date' | 'end_date' | 'max_capacity' | 'status'>>;

export const SCHOOL_ID_REQUIRED = 'School ID is required';
export const SERIES_NOT_FOUND = 'Seria nu a fost găsită sau a fost deja arhivată';
export const GROUP_NOT_FOUND = 'Grupa nu a fost găsită sau a fost deja arhivată';
export const NO_AUTO_GROUP_ID = 'No group ID returned from auto_create_next_group';

export interface SeriesServiceDeps {
  client: Backend;
  /** The moment written into `deleted_at` when archiving. */
  now?: () => string;
}

function asServiceError(error: unknown): ServiceError {
  if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
    return error as ServiceError;
  }
  return new Error(String(error));
}

function blankToNull<T>(value: T | '' | undefined | null): T | null {
  return value === '' || value === undefined || value === null ? null : value;
}

/** The number `get_next_group_number` answered, read as 1 when it is empty or 0. */
export function groupNumberFrom(answer: unknown): number {
  const n = typeof answer === 'string' ? Number(answer) : answer;
  return typeof n === 'number' && Number.isFinite(n) && n !== 0 ? n : 1;
}

export function groupName(groupNumber: number): string {
  return `Grupa ${groupNumber}`;
}

/** True when the group has a capacity and as many students as it allows, or more. */
export function isGroupFull(count: number, maxCapacity: number | null | undefined): boolean {
  return maxCapacity !== null && maxCapacity !== undefined && count >= maxCapacity;
}

/** The school's group settings: defaults, each replaced by a key present in `group_settings`. */
export function mergeGroupSettings(settings: unknown): GroupSettings {
  const merged: GroupSettings = { ...defaultGroupSettings };
  const member =
    settings && typeof settings === 'object' ? (settings as Record<string, unknown>).group_settings : undefined;
  if (member && typeof member === 'object' && !Array.isArray(member)) {
    const given = member as Record<string, unknown>;
    if (Object.hasOwn(given, 'max_students_per_group')) {
      merged.max_students_per_group = given.max_students_per_group as number;
    }
    if (Object.hasOwn(given, 'auto_create_groups')) {
      merged.auto_create_groups = given.auto_create_groups as boolean;
    }
  }
  return merged;
}

export function createSeriesService({ client, now = () => nowIso() }: SeriesServiceDeps) {
  async function run<T>(label: string, body: () => Promise<T>): Promise<ServiceResult<T>> {
    try {
      return { data: await body(), error: null };
    } catch (error) {
      logger.error(label, error);
      return { data: null, error: asServiceError(error) };
    }
  }

  /**
   * Live enrolments per group or per series, counted by the database function `name` in one
   * request (the REST layer has no aggregate embedding).
   */
  async function countsBy(
    name: 'get_group_student_counts' | 'get_series_student_counts',
    args: Record<string, string | null>,
    key: 'group_id' | 'series_id'
  ): Promise<Map<string, number>> {
    const { data, error } = await client.rpc(name, args);
    if (error) throw error;
    const counts = new Map<string, number>();
    for (const row of (data ?? []) as Array<Record<typeof key, string> & { student_count: number }>) {
      counts.set(row[key], Number(row.student_count));
    }
    return counts;
  }

  /**
   * Live enrolments per group of one series. A failed count fails the read: a full group must
   * not read as empty and be offered.
   */
  const groupCounts = (seriesId: string) => countsBy('get_group_student_counts', { p_series_id: seriesId }, 'group_id');

  /** Live enrolments per series (of one series, or of the whole school). */
  const studentCounts = (schoolId: string, seriesId: string | null) =>
    countsBy('get_series_student_counts', { p_school_id: schoolId, p_series_id: seriesId }, 'series_id');

  /** Counts read beside the rows: the counts, or the failure for the read to weigh once the rows are in. */
  const beside = (counts: Promise<Map<string, number>>) =>
    counts.then(
      (found) => ({ found, failure: null as unknown }),
      (failure: unknown) => ({ found: new Map<string, number>(), failure })
    );

  /** Writes `changes` into one row of `table` and answers the row as stored. */
  function update<Row>(table: 'series' | 'groups', id: string, changes: object, label: string): Promise<ServiceResult<Row>> {
    return run(label, async () => {
      const { data, error } = await client.from(table).update(changes).eq('id', id).select().single();
      if (error) throw error;
      return data as Row;
    });
  }

  async function fetchSeries(schoolId: string): Promise<ServiceResult<SeriesWithGroups[]>> {
    return run('Error fetching series:', async () => {
      // The series and the counts are read side by side; the counts' failure counts only when
      // some series has groups (without groups every series shows 0 anyway).
      const counts = beside(studentCounts(schoolId, null));
      const { data, error } = await client
        .from('series')
        .select(
          '*, theory_instructor:instructors!theory_instructor_id(id, first_name, last_name), groups(id, name, status, group_number)'
        )
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .is('groups.deleted_at', null)
        .order('start_date', { ascending: false });
      if (error) throw error;
      const rows = (data ?? []) as SeriesWithGroups[];

      const anyGroups = rows.some((s) => (s.groups ?? []).length > 0);
      const { found, failure } = await counts;
      if (anyGroups && failure) throw failure;
      const perSeries = anyGroups ? found : new Map<string, number>();
      return rows.map((s) => ({
        ...s,
        student_count: perSeries.get(s.id) ?? 0
      }));
    });
  }

  async function fetchActiveSeries(schoolId: string, category?: string | null): Promise<ServiceResult<SeriesWithGroups[]>> {
    return run('Error fetching active series:', async () => {
      let query = client
        .from('series')
        .select('*, groups(id, name, status, group_number, max_capacity)')
        .eq('school_id', schoolId)
        .eq('status', 'active')
        .is('deleted_at', null)
        .is('groups.deleted_at', null);
      if (category) query = query.eq('category', category);
      const { data, error } = await query.order('start_date', { ascending: false });
      if (error) throw error;
      return (data ?? []) as SeriesWithGroups[];
    });
  }

  async function fetchSeriesById(schoolId: string, seriesId: string): Promise<ServiceResult<SeriesWithGroups>> {
    return run('Error fetching series:', async () => {
      const { data, error } = await client
        .from('series')
        .select(
          '*, theory_instructor:instructors!theory_instructor_id(id, first_name, last_name, is_professor), groups(*)'
        )
        .eq('id', seriesId)
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .is('groups.deleted_at', null)
        .single();
      if (error) throw error;
      const series = data as SeriesWithGroups;
      const count =
        (series.groups ?? []).length > 0 ? ((await studentCounts(schoolId, seriesId)).get(seriesId) ?? 0) : 0;
      return { ...series, student_count: count, enrolled_count: count };
    });
  }

  async function createSeries(input: SeriesInput, schoolId: string): Promise<ServiceResult<Series>> {
    return run('Error creating series:', async () => {
      if (!schoolId) throw new Error(SCHOOL_ID_REQUIRED);
      const { data, error } = await client
        .from('series')
        .insert({
          school_id: schoolId,
          name: input.name,
          start_date: input.start_date,
          end_date: blankToNull(input.end_date),
          category: input.category,
          theory_instructor_id: blankToNull(input.theory_instructor_id),
          status: 'active'
        })
        .select()
        .single();
      if (error) throw error;
      return data as Series;
    });
  }

  function updateSeries(seriesId: string, changes: SeriesChanges): Promise<ServiceResult<Series>> {
    return update<Series>('series', seriesId, changes, 'Error updating series:');
  }

  async function archive(table: 'series' | 'groups', id: string, label: string): Promise<ArchiveResult> {
    const result = await run(label, async () => {
      // Only a live row is archived; one already archived, deleted or out of reach is a failure,
      // not a success with nothing done.
      const { data, error } = await client
        .from(table)
        .update({ status: 'archived', deleted_at: now() })
        .eq('id', id)
        .is('deleted_at', null)
        .select('id');
      if (error) throw error;
      if (!Array.isArray(data) || data.length === 0) {
        throw new Error(table === 'series' ? SERIES_NOT_FOUND : GROUP_NOT_FOUND);
      }
      return null;
    });
    return { error: result.error };
  }

  /** Marks the series archived and deleted; its groups and their enrolments stay as they are. */
  function archiveSeries(seriesId: string): Promise<ArchiveResult> {
    return archive('series', seriesId, 'Error archiving series:');
  }

  async function fetchGroups(seriesId: string): Promise<ServiceResult<GroupWithCount[]>> {
    return run('Error fetching groups:', async () => {
      // The groups and their counts are read side by side.
      const counted = beside(groupCounts(seriesId));
      const { data, error } = await client
        .from('groups')
        .select('*')
        .eq('series_id', seriesId)
        .is('deleted_at', null)
        .order('group_number', { ascending: true });
      if (error) throw error;
      const groups = (data ?? []) as Group[];
      const { found, failure } = await counted;
      if (failure) throw failure;
      return groups.map((g) => ({ ...g, student_count: found.get(g.id) ?? 0 }));
    });
  }

  async function fetchGroup(schoolId: string, groupId: string): Promise<ServiceResult<GroupWithCount>> {
    return run('Error fetching group:', async () => {
      const { data, error } = await client
        .from('groups')
        .select('*, series(*)')
        .eq('id', groupId)
        .eq('school_id', schoolId)
        .is('deleted_at', null)
        .single();
      if (error) throw error;
      const counted = await client
        .from('student_enrollments')
        .select('id, student:students!inner(id)', { count: 'exact', head: true })
        .eq('group_id', groupId)
        .is('deleted_at', null)
        .is('student.deleted_at', null);
      if (counted.error) throw counted.error;
      return { ...(data as Group & { series: Series | null }), student_count: counted.count ?? 0 };
    });
  }

  /**
   * Adds the series' next group, "Grupa n". The number comes from the back end; two creations
   * racing for the same number are refused by the database's unique number per series.
   */
  async function createGroup(input: GroupInput, schoolId: string): Promise<ServiceResult<Group>> {
    return run('Error creating group:', async () => {
      if (!schoolId) throw new Error(SCHOOL_ID_REQUIRED);
      const next = await client.rpc('get_next_group_number', { p_series_id: input.series_id });
      if (next.error) throw next.error;
      const n = groupNumberFrom(next.data);
      const capacity = blankToNull(input.max_capacity);
      const { data, error } = await client
        .from('groups')
        .insert({
          school_id: schoolId,
          series_id: input.series_id,
          name: groupName(n),
          group_number: n,
          start_date: input.start_date,
          end_date: blankToNull(input.end_date),
          max_capacity: capacity === 0 ? null : capacity,
          status: 'active'
        })
        .select()
        .single();
      if (error) throw error;
      return data as Group;
    });
  }

  function updateGroup(groupId: string, changes: GroupChanges): Promise<ServiceResult<Group>> {
    return update<Group>('groups', groupId, changes, 'Error updating group:');
  }

  /**
   * Marks the group archived and deleted. The database then takes its enrolments out of the
   * group (they stay enrolled, without a group) and closes their group history.
   */
  function archiveGroup(groupId: string): Promise<ArchiveResult> {
    return archive('groups', groupId, 'Error archiving group:');
  }

  async function fetchStudentGroupHistory(
    schoolId: string,
    studentId: string
  ): Promise<ServiceResult<GroupHistoryEntry[]>> {
    return run('Error fetching student group history:', async () => {
      const { data, error } = await client
        .from('student_group_history')
        .select('*, group:groups!inner(*, series(id, name, category))')
        .eq('student_id', studentId)
        .eq('group.school_id', schoolId)
        .order('assigned_at', { ascending: false });
      if (error) throw error;
      return (data ?? []) as GroupHistoryEntry[];
    });
  }

  async function checkGroupCapacity(groupId: string): Promise<ServiceResult<GroupCapacity>> {
    return run('Error checking group capacity:', async () => {
      const { data, error } = await client
        .from('groups')
        .select('max_capacity, series_id')
        .eq('id', groupId)
        .is('deleted_at', null)
        .single();
      if (error) throw error;
      const counted = await client
        .from('student_enrollments')
        .select('id', { count: 'exact', head: true })
        .eq('group_id', groupId)
        .is('deleted_at', null);
      if (counted.error) throw counted.error;
      const row = data as Pick<Group, 'max_capacity' | 'series_id'>;
      const currentCount = counted.count ?? 0;
      const maxCapacity = row.max_capacity ?? null;
      return {
        currentCount,
        maxCapacity,
        isAtCapacity: isGroupFull(currentCount, maxCapacity),
        seriesId: row.series_id ?? null
      };
    });
  }

  async function fetchProfessors(schoolId: string): Promise<ServiceResult<Professor[]>> {
    return run('Error fetching professors:', async () => {
      const { data, error } = await client
        .from('instructors')
        .select('id, first_name, last_name')
        .eq('school_id', schoolId)
        .eq('is_professor', true)
        .eq('is_active', true)
        .is('deleted_at', null)
        .order('last_name', { ascending: true });
      if (error) throw error;
      return (data ?? []) as Professor[];
    });
  }

  async function fetchSchoolGroupSettings(schoolId: string): Promise<ServiceResult<GroupSettings>> {
    return run('Error fetching school group settings:', async () => {
      const { data, error } = await client.from('schools').select('settings').eq('id', schoolId).single();
      if (error) throw error;
      return mergeGroupSettings((data as { settings?: unknown } | null)?.settings);
    });
  }

  async function autoCreateNextGroup(
    seriesId: string,
    schoolId: string,
    capacity?: number | null
  ): Promise<ServiceResult<Group>> {
    return run('Error auto-creating next group:', async () => {
      const made = await client.rpc('auto_create_next_group', {
        p_series_id: seriesId,
        p_school_id: schoolId,
        p_max_capacity: capacity ? capacity : null
      });
      if (made.error) throw made.error;
      const groupId = made.data as string | null;
      if (!groupId) throw new Error(NO_AUTO_GROUP_ID);
      const { data, error } = await client.from('groups').select('*').eq('id', groupId).single();
      if (error) throw error;
      return data as Group;
    });
  }

  return {
    fetchSeries,
    fetchActiveSeries,
    fetchSeriesById,
    createSeries,
    updateSeries,
    archiveSeries,
    fetchGroups,
    fetchGroup,
    createGroup,
    updateGroup,
    archiveGroup,
    fetchStudentGroupHistory,
    checkGroupCapacity,
    fetchProfessors,
    fetchSchoolGroupSettings,
    autoCreateNextGroup
  };
}

export type SeriesService = ReturnType<typeof createSeriesService>;

export const seriesService: SeriesService = createSeriesService({ client: supabase });
