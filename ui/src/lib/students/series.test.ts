import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import type { Backend } from '$lib/accounts/client';
import { getErrorMessage } from '$lib/shell/errors';
import {
  createSeriesService,
  groupNumberFrom,
  isGroupFull,
  mergeGroupSettings,
  NO_AUTO_GROUP_ID,
  SERIES_NOT_FOUND,
  GROUP_NOT_FOUND,
  SCHOOL_ID_REQUIRED,
  type SeriesService
} from './series';
import { createFirstGroup, loadActiveCategories } from './series/formData';

// The application's own client is not needed: every test hands the service its client.
vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

describe('group numbers, capacity and settings without a back end', () => {
  it.each([
    [null, 1],
    [undefined, 1],
    [0, 1],
    [4, 4],
    ['7', 7]
  ])('the next-number answer %j gives group number %i', (answer, expected) => {
    expect(groupNumberFrom(answer)).toBe(expected);
  });

  it.each([
    [30, 30, true],
    [31, 30, true],
    [29, 30, false],
    [500, null, false],
    [0, null, false]
  ])('%i students in a group of capacity %j: full %s', (count, capacity, full) => {
    expect(isGroupFull(count, capacity)).toBe(full);
  });

  it.each([
    [null, { max_students_per_group: 30, auto_create_groups: true }],
    [{}, { max_students_per_group: 30, auto_create_groups: true }],
    [{ group_settings: { max_students_per_group: 25 } }, { max_students_per_group: 25, auto_create_groups: true }],
    [{ group_settings: { auto_create_groups: false } }, { max_students_per_group: 30, auto_create_groups: false }],
    [
      { group_settings: { max_students_per_group: 12, auto_create_groups: false } },
      { max_students_per_group: 12, auto_create_groups: false }
    ]
  ])('school settings %j give group settings %j', (settings, expected) => {
    expect(mergeGroupSettings(settings)).toEqual(expected);
  });
});

describe('failures come back as results, never as exceptions', () => {
  // A client whose every request blows up, as a dropped connection does.
  const broken = {
    from: () => {
      throw new TypeError('Failed to fetch');
    },
    rpc: () => {
      throw new TypeError('Failed to fetch');
    }
  } as unknown as Backend;

  it('every read and write of a broken client resolves with the error and logs it', async () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = createSeriesService({ client: broken });
    const calls: Array<[string, Promise<{ error: unknown }>]> = [
      ['Error fetching series:', s.fetchSeries('x')],
      ['Error fetching active series:', s.fetchActiveSeries('x')],
      ['Error fetching series:', s.fetchSeriesById('x', 'y')],
      ['Error creating series:', s.createSeries({ name: 'A', start_date: '2026-01-01', category: 'B' }, 'x')],
      ['Error updating series:', s.updateSeries('y', { name: 'B' })],
      ['Error archiving series:', s.archiveSeries('y')],
      ['Error fetching groups:', s.fetchGroups('y')],
      ['Error fetching group:', s.fetchGroup('x', 'y')],
      ['Error creating group:', s.createGroup({ series_id: 'y', start_date: '2026-01-01' }, 'x')],
      ['Error updating group:', s.updateGroup('y', { status: 'completed' })],
      ['Error archiving group:', s.archiveGroup('y')],
      ['Error fetching student group history:', s.fetchStudentGroupHistory('x', 'y')],
      ['Error checking group capacity:', s.checkGroupCapacity('y')],
      ['Error fetching professors:', s.fetchProfessors('x')],
      ['Error fetching school group settings:', s.fetchSchoolGroupSettings('x')],
      ['Error auto-creating next group:', s.autoCreateNextGroup('y', 'x', 30)]
    ];
    for (const [label, call] of calls) {
      const result = await call;
      expect(getErrorMessage(result.error), label).toBe(
        'Conexiune indisponibilă. Verificați internetul și reîncercați.'
      );
      expect(spy).toHaveBeenCalledWith(label, expect.any(TypeError));
    }
    spy.mockRestore();
  });

  it('an automatic group whose procedure answers no id is a failure, and nothing is read', async () => {
    const from = vi.fn();
    const client = { rpc: async () => ({ data: null, error: null }), from } as unknown as Backend;
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const result = await createSeriesService({ client }).autoCreateNextGroup('s', 'x', 25);
    expect(result.data).toBeNull();
    expect(result.error?.message).toBe(NO_AUTO_GROUP_ID);
    expect(from).not.toHaveBeenCalled();
    vi.mocked(console.error).mockRestore();
  });
});

// Fixture rows go through psql, which takes a while on a busy machine.
describe.skipIf(!backendReady)('series service against the back end', () => {
  let f: SchoolFixture;
  let svc: SeriesService;
  let categoryId: string;
  let seq = 0;

  const one = async (text: string) => (await f.sql(text))[0]?.[0];

  async function series(name: string, extra: Record<string, string | null> = {}): Promise<string> {
    const { data, error } = await svc.createSeries(
      { name, start_date: '2026-03-01', category: 'B', end_date: null, ...extra },
      f.schoolId
    );
    expect(error).toBeNull();
    return data!.id;
  }

  async function group(seriesId: string, maxCapacity: number | null = null): Promise<string> {
    const { data, error } = await svc.createGroup(
      { series_id: seriesId, start_date: '2026-03-01', max_capacity: maxCapacity },
      f.schoolId
    );
    expect(error).toBeNull();
    return data!.id;
  }

  /** Students with one enrolment each in the group, written by the superuser in one statement. */
  async function enrolMany(
    groupId: string | null,
    n: number,
    opts: { status?: string; enrolmentDeleted?: boolean; studentDeleted?: boolean } = {}
  ): Promise<Array<{ studentId: string; enrollmentId: string }>> {
    const school = lit(f.schoolId);
    const rows = await f.sql(
      `with st as (
         insert into public.students (school_id, first_name, last_name, deleted_at)
         select ${school}, 'Elev', 'Nr' || (${++seq} * 100 + i), ${opts.studentDeleted ? 'now()' : 'null'}
           from generate_series(1, ${n}) i
         returning id)
       insert into public.student_enrollments (school_id, student_id, category_id, group_id, status, deleted_at)
       select ${school}, st.id, ${lit(categoryId)}, ${groupId ? lit(groupId) : 'null'}, ${lit(opts.status ?? 'active')},
              ${opts.enrolmentDeleted ? 'now()' : 'null'} from st
       returning student_id, id`
    );
    return rows.map(([studentId, enrollmentId]) => ({ studentId, enrollmentId }));
  }

  const enrol = async (groupId: string | null, opts: Parameters<typeof enrolMany>[2] = {}) =>
    (await enrolMany(groupId, 1, opts))[0];

  beforeAll(async () => {
    f = await schoolFixture();
    svc = createSeriesService({ client: f.client });
    categoryId = await one(
      `insert into public.categories (school_id, code, name) values (${lit(f.schoolId)}, 'B', 'Categoria B') returning id`
    );
  });
  afterAll(() => f?.stop());

  it('numbers groups 1, 2, 3 within a series and never reuses the number of an archived group', async () => {
    const s = await series('Numerotare');
    const first = await svc.createGroup({ series_id: s, start_date: '2026-03-01', max_capacity: null }, f.schoolId);
    expect(first.data).toMatchObject({ group_number: 1, name: 'Grupa 1', status: 'active', school_id: f.schoolId });
    const second = await svc.createGroup({ series_id: s, start_date: '2026-03-02' }, f.schoolId);
    expect(second.data).toMatchObject({ group_number: 2, name: 'Grupa 2' });
    expect((await svc.archiveGroup(second.data!.id)).error).toBeNull();
    const third = await svc.createGroup({ series_id: s, start_date: '2026-03-03' }, f.schoolId);
    expect(third.data).toMatchObject({ group_number: 3, name: 'Grupa 3' });

    // Another series starts again from 1.
    const other = await series('Numerotare 2');
    const again = await svc.createGroup({ series_id: other, start_date: '2026-03-01' }, f.schoolId);
    expect(again.data).toMatchObject({ group_number: 1, name: 'Grupa 1' });
  });

  it('two creations racing in one series never give two groups the same number', async () => {
    const s = await series('Concurență');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const results = await Promise.all(
      Array.from({ length: 4 }, () => svc.createGroup({ series_id: s, start_date: '2026-03-01' }, f.schoolId))
    );
    vi.mocked(console.error).mockRestore();
    const numbers = results.filter((r) => r.data).map((r) => r.data!.group_number);
    expect(new Set(numbers).size).toBe(numbers.length);
    expect(numbers.length).toBeGreaterThanOrEqual(1);
    for (const failed of results.filter((r) => r.error)) expect(failed.error?.code).toBe('23505');
    const stored = await f.sql(`select group_number from public.groups where series_id = ${lit(s)} order by 1`);
    expect(stored.map((r) => Number(r[0]))).toEqual(numbers.sort((a, b) => a - b));
  });

  it.each([
    [0, null],
    [null, null],
    [25, 25]
  ])('a group created with capacity %j stores max_capacity %j', async (given, stored) => {
    const s = await series(`Capacitate ${given}`);
    const { data } = await svc.createGroup(
      { series_id: s, start_date: '2026-03-01', end_date: '', max_capacity: given },
      f.schoolId
    );
    expect(data).toMatchObject({ max_capacity: stored, end_date: null });
  });

  it('refuses to create a series or a group without a school, writing nothing', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const before = await one(`select count(*) from public.series`);
    const made = await svc.createSeries({ name: 'Fără școală', start_date: '2026-01-01', category: 'B' }, '');
    expect(made.error?.message).toBe(SCHOOL_ID_REQUIRED);
    expect(await one(`select count(*) from public.series`)).toBe(before);
    const s = await series('Pentru grupă fără școală');
    const g = await svc.createGroup({ series_id: s, start_date: '2026-03-01' }, '');
    expect(g.error?.message).toBe(SCHOOL_ID_REQUIRED);
    expect(await one(`select count(*) from public.groups where series_id = ${lit(s)}`)).toBe('0');
    vi.mocked(console.error).mockRestore();
  });

  it('stores a new series active with empty optional fields as null, and refuses a duplicate name', async () => {
    const made = await svc.createSeries(
      { name: 'Seria Unică', start_date: '2026-01-10', end_date: '', category: 'C', theory_instructor_id: '' },
      f.schoolId
    );
    expect(made.data).toMatchObject({
      name: 'Seria Unică',
      status: 'active',
      end_date: null,
      theory_instructor_id: null,
      category: 'C',
      start_date: '2026-01-10'
    });
    expect(await one(`select count(*) from public.groups where series_id = ${lit(made.data!.id)}`)).toBe('0');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const twice = await svc.createSeries({ name: 'Seria Unică', start_date: '2026-02-01', category: 'B' }, f.schoolId);
    vi.mocked(console.error).mockRestore();
    expect(twice.data).toBeNull();
    expect(getErrorMessage(twice.error)).toBe('Există deja o serie cu acest nume');
  });

  it('counts every live enrolment of a group whatever its status; only fetchGroup drops archived students', async () => {
    const s = await series('Numărare');
    const g1 = await group(s, 4);
    const g2 = await group(s, null);
    const g3 = await group(s, null);
    await enrol(g1, { status: 'active' });
    await enrol(g1, { status: 'withdrawn' });
    await enrol(g1, { status: 'completed' });
    await enrol(g1, { status: 'active', studentDeleted: true });
    await enrol(g1, { status: 'active', enrolmentDeleted: true });
    await enrolMany(g2, 7);
    await enrol(g3);
    expect((await svc.archiveGroup(g3)).error).toBeNull();

    const groups = await svc.fetchGroups(s);
    expect(groups.data?.map((g) => [g.name, g.student_count])).toEqual([
      ['Grupa 1', 4],
      ['Grupa 2', 7]
    ]);

    const single = await svc.fetchGroup(f.schoolId, g1);
    expect(single.data).toMatchObject({ student_count: 3, series: { id: s, name: 'Numărare' } });

    expect((await svc.checkGroupCapacity(g1)).data).toEqual({
      currentCount: 4,
      maxCapacity: 4,
      isAtCapacity: true,
      seriesId: s
    });
    expect((await svc.checkGroupCapacity(g2)).data).toEqual({
      currentCount: 7,
      maxCapacity: null,
      isAtCapacity: false,
      seriesId: s
    });

    const list = await svc.fetchSeries(f.schoolId);
    const listed = list.data?.find((x) => x.id === s);
    expect(listed?.student_count).toBe(11);
    expect(listed?.groups?.map((g) => g.name).sort()).toEqual(['Grupa 1', 'Grupa 2']);

    const detail = await svc.fetchSeriesById(f.schoolId, s);
    expect(detail.data).toMatchObject({ student_count: 11, enrolled_count: 11 });
    expect(detail.data?.groups).toHaveLength(2);
  });

  it('a series without groups counts 0 students in the list and the detail', async () => {
    const s = await series('Goală');
    const list = await svc.fetchSeries(f.schoolId);
    expect(list.data?.find((x) => x.id === s)).toMatchObject({ student_count: 0, groups: [] });
    const tables = vi.spyOn(f.client, 'from');
    const detail = await svc.fetchSeriesById(f.schoolId, s);
    expect(detail.data).toMatchObject({ student_count: 0, enrolled_count: 0, groups: [] });
    expect(tables.mock.calls.map((c) => c[0])).toEqual(['series']);
    tables.mockRestore();
  });

  it('archiving a group takes its students out of it: enrolled still, without a group, history closed', async () => {
    const s = await series('Arhivare grupă');
    const g = await group(s, 10);
    const a = await enrol(g, { status: 'active' });
    const b = await enrol(g, { status: 'suspended' });
    expect((await svc.archiveGroup(g)).error).toBeNull();

    const rows = await f.sql(
      `select status, coalesce(group_id::text, '-'), coalesce(deleted_at::text, '-') from public.student_enrollments
        where id in (${lit(a.enrollmentId)}, ${lit(b.enrollmentId)}) order by status`
    );
    expect(rows).toEqual([
      ['active', '-', '-'],
      ['suspended', '-', '-']
    ]);
    expect(await one(`select status || ' ' || (deleted_at is not null) from public.groups where id = ${lit(g)}`)).toBe(
      'archived true'
    );
    const history = await svc.fetchStudentGroupHistory(f.schoolId, a.studentId);
    expect(history.data).toHaveLength(1);
    expect(history.data?.[0].left_at).not.toBeNull();

    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await svc.fetchGroup(f.schoolId, g)).error?.code).toBe('PGRST116');
    expect((await svc.checkGroupCapacity(g)).error?.code).toBe('PGRST116');
    vi.mocked(console.error).mockRestore();
    expect((await svc.fetchGroups(s)).data).toEqual([]);
  });

  it('a completed group stays listed with its count', async () => {
    const s = await series('Finalizare');
    const g = await group(s, null);
    await enrol(g);
    const done = await svc.updateGroup(g, { status: 'completed' });
    expect(done.data?.status).toBe('completed');
    expect((await svc.fetchGroups(s)).data?.map((x) => [x.status, x.student_count])).toEqual([['completed', 1]]);
  });

  it('archiving a series hides it from every series read but leaves its groups active and readable', async () => {
    const s = await series('De arhivat');
    const g = await group(s, null);
    expect((await svc.archiveSeries(s)).error).toBeNull();
    expect((await svc.fetchSeries(f.schoolId)).data?.some((x) => x.id === s)).toBe(false);
    expect((await svc.fetchActiveSeries(f.schoolId)).data?.some((x) => x.id === s)).toBe(false);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await svc.fetchSeriesById(f.schoolId, s)).error?.code).toBe('PGRST116');
    expect((await svc.fetchSeriesById(f.schoolId, 'nu-e-un-id')).error?.code).toBe('22P02');
    vi.mocked(console.error).mockRestore();
    expect(await one(`select status from public.series where id = ${lit(s)}`)).toBe('archived');
    const still = await svc.fetchGroup(f.schoolId, g);
    expect(still.data).toMatchObject({ status: 'active', series: { id: s, status: 'archived' } });
  });

  it('archiving what is already archived, missing or another school\'s is a failure; the name of an archived series is free again', async () => {
    const s = await series('Refolosită');
    const g = await group(s, null);
    expect((await svc.archiveGroup(g)).error).toBeNull();
    expect((await svc.archiveSeries(s)).error).toBeNull();
    const foreign = await f.otherSchool('Școala Străină');
    const theirs = await createSeriesService({ client: foreign.client }).createSeries(
      { name: 'A lor', start_date: '2026-01-01', category: 'B' },
      foreign.schoolId
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const [result, message] of [
      [await svc.archiveSeries(s), SERIES_NOT_FOUND],
      [await svc.archiveGroup(g), GROUP_NOT_FOUND],
      [await svc.archiveSeries(crypto.randomUUID()), SERIES_NOT_FOUND],
      [await svc.archiveSeries(theirs.data!.id), SERIES_NOT_FOUND]
    ] as const) {
      expect(getErrorMessage(result.error)).toBe(message);
    }
    vi.mocked(console.error).mockRestore();
    expect(await one(`select status from public.series where id = ${lit(theirs.data!.id)}`)).toBe('active');

    // The archived series' name can be given to a new one, but not twice among live series.
    const again = await svc.createSeries({ name: 'Refolosită', start_date: '2026-04-01', category: 'B' }, f.schoolId);
    expect(again.error).toBeNull();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const twice = await svc.createSeries({ name: 'Refolosită', start_date: '2026-05-01', category: 'B' }, f.schoolId);
    vi.mocked(console.error).mockRestore();
    expect(getErrorMessage(twice.error)).toBe('Există deja o serie cu acest nume');
  });

  it('the database refuses a group capacity above 100 however it is written', async () => {
    const s = await series('Capacitate');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const big = await svc.createGroup({ series_id: s, start_date: '2026-03-01', max_capacity: 101 }, f.schoolId);
    expect(big.error?.code).toBe('23514');
    const g = await group(s, 100);
    const raised = await svc.updateGroup(g, { max_capacity: 250 });
    expect(raised.error?.code).toBe('23514');
    vi.mocked(console.error).mockRestore();
    expect(await one(`select max_capacity::text from public.groups where id = ${lit(g)}`)).toBe('100');
  });

  it('lists active series of one category only, newest start first, with their capacities', async () => {
    const older = await series('Activă C veche', { category: 'C', start_date: '2025-01-01' });
    const newer = await series('Activă C nouă', { category: 'C', start_date: '2026-06-01' });
    await group(newer, 18);
    await f.sql(`update public.series set status = 'archived' where name = 'Seria Unică'`);
    const active = await svc.fetchActiveSeries(f.schoolId, 'C');
    expect(active.data?.map((x) => x.id)).toEqual([newer, older]);
    expect(active.data?.[0].groups?.[0]).toMatchObject({ name: 'Grupa 1', max_capacity: 18 });
    const all = await svc.fetchActiveSeries(f.schoolId);
    expect(all.data?.every((x) => x.status === 'active')).toBe(true);
    expect(all.data?.some((x) => x.category === 'B')).toBe(true);
  });

  it('updates a series and reads its legislation teacher with it', async () => {
    const teacher = await one(
      `insert into public.instructors (school_id, first_name, last_name, is_professor) values (${lit(
        f.schoolId
      )}, 'Maria', 'Ionescu', true) returning id`
    );
    const s = await series('Cu profesor');
    const updated = await svc.updateSeries(s, { theory_instructor_id: teacher, end_date: '2026-05-01' });
    expect(updated.data).toMatchObject({ theory_instructor_id: teacher, end_date: '2026-05-01' });
    const detail = await svc.fetchSeriesById(f.schoolId, s);
    expect(detail.data?.theory_instructor).toEqual({
      id: teacher,
      first_name: 'Maria',
      last_name: 'Ionescu',
      is_professor: true
    });
  });

  it('offers only active, live legislation teachers, ordered by last name', async () => {
    const school = lit(f.schoolId);
    await f.sql(`insert into public.instructors (school_id, first_name, last_name, is_professor, is_active, deleted_at) values
      (${school}, 'Zoe', 'Zamfir', true, true, null),
      (${school}, 'Ana', 'Albu', true, true, null),
      (${school}, 'Inactiv', 'Bratu', true, false, null),
      (${school}, 'Șters', 'Cazan', true, true, now()),
      (${school}, 'Doar', 'Instructor', false, true, null)`);
    const { data } = await svc.fetchProfessors(f.schoolId);
    const names = data?.map((p) => p.last_name) ?? [];
    expect(names).toEqual([...names].sort((a, b) => a.localeCompare(b)));
    expect(names).toEqual(expect.arrayContaining(['Albu', 'Zamfir']));
    expect(names).not.toEqual(expect.arrayContaining(['Bratu']));
    expect(names.some((n) => n === 'Cazan' || n === 'Instructor')).toBe(false);
  });

  it.each([
    ['null', { max_students_per_group: 30, auto_create_groups: true }],
    [`'{"group_settings": {"max_students_per_group": 25}}'`, { max_students_per_group: 25, auto_create_groups: true }],
    [`'{"group_settings": {"auto_create_groups": false}}'`, { max_students_per_group: 30, auto_create_groups: false }],
    [`'{"invoice_settings": {"invoice_prefix": "F"}}'`, { max_students_per_group: 30, auto_create_groups: true }]
  ])('school settings %s are read as %j', async (settings, expected) => {
    await f.sql(`update public.schools set settings = ${settings}::jsonb where id = ${lit(f.schoolId)}`);
    expect((await svc.fetchSchoolGroupSettings(f.schoolId)).data).toEqual(expected);
  });

  it.each([
    [25, 25],
    [0, null],
    [null, null]
  ])('an automatic next group with capacity %j is numbered on and stores %j', async (capacity, stored) => {
    const s = await series(`Automată ${capacity}`);
    await group(s, 2);
    const made = await svc.autoCreateNextGroup(s, f.schoolId, capacity);
    expect(made.error).toBeNull();
    expect(made.data).toMatchObject({ series_id: s, group_number: 2, name: 'Grupa 2', max_capacity: stored, status: 'active' });
  });

  it('shows a student’s group history newest first, archived groups included, other schools’ groups left out', async () => {
    const s = await series('Istoric');
    const g1 = await group(s);
    const g2 = await group(s);
    const { studentId, enrollmentId } = await enrol(g1);
    await f.sql(`update public.student_enrollments set group_id = ${lit(g2)} where id = ${lit(enrollmentId)}`);
    await f.sql(
      `update public.student_group_history set assigned_at = assigned_at - interval '1 day', left_at = left_at - interval '1 hour'
        where group_id = ${lit(g1)}`
    );
    expect((await svc.archiveGroup(g1)).error).toBeNull();

    // A row pointing at another school's group (which only that school may see) is not shown.
    const other = await f.otherSchool();
    const theirSeries = await one(
      `insert into public.series (school_id, name, category, start_date) values (${lit(other.schoolId)}, 'Străină', 'B', '2026-01-01') returning id`
    );
    const theirGroup = await one(
      `insert into public.groups (school_id, series_id, name, group_number) values (${lit(other.schoolId)}, ${lit(
        theirSeries
      )}, 'Grupa 1', 1) returning id`
    );
    await f.sql(
      `insert into public.student_group_history (school_id, student_id, group_id, assigned_at) values (${lit(
        f.schoolId
      )}, ${lit(studentId)}, ${lit(theirGroup)}, now() + interval '1 day')`
    );

    const history = await svc.fetchStudentGroupHistory(f.schoolId, studentId);
    expect(history.error).toBeNull();
    expect(history.data?.map((h) => [h.group.name, h.group.status, h.left_at === null])).toEqual([
      ['Grupa 2', 'active', true],
      ['Grupa 1', 'archived', false]
    ]);
    expect(history.data?.[0].group.series).toEqual({ id: s, name: 'Istoric', category: 'B' });
  });

  it('gives a new series one first group over its dates with the school’s capacity, and only once', async () => {
    await f.sql(
      `update public.schools set settings = '{"group_settings": {"max_students_per_group": 22}}' where id = ${lit(f.schoolId)}`
    );
    const made = await svc.createSeries(
      { name: 'Cu prima grupă', start_date: '2026-09-01', end_date: '2026-12-20', category: 'B' },
      f.schoolId
    );
    const first = await createFirstGroup(made.data!, f.schoolId, svc);
    expect(first.data).toMatchObject({
      group_number: 1,
      name: 'Grupa 1',
      start_date: '2026-09-01',
      end_date: '2026-12-20',
      max_capacity: 22
    });
    expect((await createFirstGroup(made.data!, f.schoolId, svc)).data).toBeNull();
    expect((await svc.fetchGroups(made.data!.id)).data).toHaveLength(1);
  });

  it('offers the school’s training services in use, ordered by code', async () => {
    await f.sql(`insert into public.categories (school_id, code, name, is_active) values
      (${lit(f.schoolId)}, 'A', 'Moto', true), (${lit(f.schoolId)}, 'C', 'Camion', false)`);
    const codes = (await loadActiveCategories(f.schoolId, f.client)).map((c) => c.code);
    expect(codes).toEqual(['A', 'B']);
  });

  it('counts the students of every series right in a school with 300 groups', async () => {
    // 60 series of 5 groups each; group k of series n holds (n + k) % 4 live enrolments, plus one
    // removed enrolment and, in every fifth series, an archived group with 3 students.
    const school = lit(f.schoolId);
    await f.sql(
      `with s as (
         insert into public.series (school_id, name, category, start_date)
         select ${school}, 'Mare ' || n, 'B', date '2025-01-01' + n from generate_series(1, 60) n
         returning id, (regexp_match(name, '[0-9]+'))[1]::int as n),
       g as (
         insert into public.groups (school_id, series_id, name, group_number, deleted_at, status)
         select ${school}, s.id, 'Grupa ' || k, k,
                case when k = 6 then now() end, case when k = 6 then 'archived' else 'active' end
           from s, generate_series(1, 6) k where k <= 5 or s.n % 5 = 0
         returning id, series_id, group_number as k, deleted_at),
       plan as (
         select g.id as group_id, i, g.deleted_at is null and i > case when g.k = 6 then 3 else (s.n + g.k) % 4 end as removed
           from g join s on s.id = g.series_id,
                generate_series(1, case when g.k = 6 then 3 else (s.n + g.k) % 4 + 1 end) i),
       st as (
         insert into public.students (school_id, first_name, last_name)
         select ${school}, 'Elev', 'Mare ' || row_number() over () from plan
         returning id),
       paired as (
         select plan.*, st.id as student_id
           from (select plan.*, row_number() over () as r from plan) plan
           join (select id, row_number() over () as r from st) st using (r))
       insert into public.student_enrollments (school_id, student_id, category_id, group_id, status, deleted_at)
       select ${school}, student_id, ${lit(categoryId)}, group_id, 'active', case when removed then now() end from paired`
    );
    expect(
      await one(`select count(*) from public.groups where school_id = ${school} and series_id in
                   (select id from public.series where name like 'Mare %') and deleted_at is null`)
    ).toBe('300');

    const list = await svc.fetchSeries(f.schoolId);
    expect(list.error).toBeNull();
    const counted = new Map(list.data!.filter((x) => x.name.startsWith('Mare ')).map((x) => [x.name, x.student_count]));
    const expected = new Map(
      Array.from({ length: 60 }, (_, i) => {
        const n = i + 1;
        return [`Mare ${n}`, [1, 2, 3, 4, 5].reduce((sum, k) => sum + ((n + k) % 4), 0)];
      })
    );
    expect(counted).toEqual(expected);
    expect((await svc.fetchSeriesById(f.schoolId, list.data!.find((x) => x.name === 'Mare 10')!.id)).data)
      .toMatchObject({ student_count: expected.get('Mare 10'), enrolled_count: expected.get('Mare 10') });
  });

  it('a count that cannot be read fails the series read instead of showing 0 students', async () => {
    const s = await series('Numărătoare căzută');
    await enrol(await group(s, null));
    const failing = Object.create(f.client) as Backend;
    failing.rpc = (() =>
      Promise.resolve({ data: null, error: { message: 'URI Too Long', code: '414' } })) as unknown as Backend['rpc'];
    const svcFailing = createSeriesService({ client: failing });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const list = await svcFailing.fetchSeries(f.schoolId);
    const detail = await svcFailing.fetchSeriesById(f.schoolId, s);
    vi.mocked(console.error).mockRestore();
    expect(list).toEqual({ data: null, error: { message: 'URI Too Long', code: '414' } });
    expect(detail.data).toBeNull();
    expect(detail.error?.code).toBe('414');
  });

  it('reads a series\' group counts in one request, and a failed count fails the read', async () => {
    const s = await series('Într-o singură cerere');
    const groups: string[] = [];
    for (let i = 0; i < 5; i++) groups.push(await group(s, 2));
    await enrolMany(groups[0], 2);
    await enrolMany(groups[3], 1, { enrolmentDeleted: true });
    const requests: string[] = [];
    const watched = new Proxy(f.client, {
      get(target, prop) {
        const value = Reflect.get(target, prop);
        if (prop === 'from') return (table: string) => (requests.push(table), value.call(target, table));
        if (prop === 'rpc') return (fn: string, args: unknown) => (requests.push(`rpc ${fn}`), value.call(target, fn, args));
        return value;
      }
    });
    const read = await createSeriesService({ client: watched }).fetchGroups(s);
    expect(read.data?.map((g) => g.student_count)).toEqual([2, 0, 0, 0, 0]);
    expect(requests.sort()).toEqual(['groups', 'rpc get_group_student_counts']);

    // A full group must not read as empty when its count fails.
    const timeout = { code: '57014', message: 'canceling statement due to statement timeout', details: null, hint: null };
    const failing = new Proxy(f.client, {
      get(target, prop) {
        if (prop === 'rpc') return async () => ({ data: null, error: timeout, count: null, status: 500, statusText: '' });
        const value = Reflect.get(target, prop);
        return typeof value === 'function' ? value.bind(target) : value;
      }
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const failed = await createSeriesService({ client: failing }).fetchGroups(s);
    vi.mocked(console.error).mockRestore();
    expect(failed.data).toBeNull();
    expect(failed.error?.code).toBe('57014');
  });

  it('does not let another school read or count this school’s series', async () => {
    const s = await series('Privată');
    const g = await group(s, 5);
    await enrol(g);
    const other = await f.otherSchool('A treia școală');
    const theirs = createSeriesService({ client: other.client });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect((await theirs.fetchSeriesById(f.schoolId, s)).error?.code).toBe('PGRST116');
    expect((await theirs.fetchGroup(f.schoolId, g)).error?.code).toBe('PGRST116');
    vi.mocked(console.error).mockRestore();
    expect((await theirs.fetchSeries(f.schoolId)).data).toEqual([]);
    expect((await theirs.fetchGroups(s)).data).toEqual([]);
  });
});
