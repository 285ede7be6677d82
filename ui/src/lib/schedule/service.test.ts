import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

import type { Backend } from '$lib/accounts/client';
import { backendReady, lit, schoolFixture, withoutTrainingLimits, type SchoolFixture } from '$lib/testing/backend';
import { instantOfSchoolTime } from '$lib/shell/schoolTime';
import { createScheduleService } from './service';

// The reads against the real back end: one request a view, the right lessons in it (the week of
// the clock change in March is 7 × 24 − 1 hours long), the rows it names embedded, and nothing of
// another school.
describe.skipIf(!backendReady)('schedule reads', () => {
  let f: SchoolFixture;
  let other: Awaited<ReturnType<SchoolFixture['otherSchool']>>;
  const ids: Record<string, string> = {};
  const requests: string[] = [];

  const one = async (sql: string) => (await f.sql(sql))[0][0];

  /** The client, counting the tables it is asked for. */
  function counting(client: Backend): Backend {
    return new Proxy(client, {
      get(target, prop, receiver) {
        const value = Reflect.get(target, prop, receiver);
        if (prop === 'from') return (table: string) => (requests.push(table), (value as Backend['from']).call(target, table));
        if (prop === 'rpc') return (...args: unknown[]) => (requests.push(`rpc:${String(args[0])}`), (value as (...a: unknown[]) => unknown).apply(target, args));
        return value;
      }
    });
  }

  beforeAll(async () => {
    f = await schoolFixture();
    await withoutTrainingLimits(f);
    other = await f.otherSchool();
    const sid = lit(f.schoolId);
    const category = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Categoria B') returning id`);
    const teacher = (first: string, last: string, school = sid) =>
      one(`insert into public.instructors (school_id, first_name, last_name, phone, is_professor, license_expiry_date)
           values (${school}, ${lit(first)}, ${lit(last)}, '0722000111', true, '2030-01-01') returning id`);
    ids.t0 = await teacher('Ion', 'Georgescu');
    ids.t1 = await teacher('Maria', 'Vlad');
    ids.v0 = await one(`insert into public.vehicles (school_id, registration_number, make, model, category, itp_expiry, insurance_expiry, vignette_expiry)
                        values (${sid}, 'CJ-01-ABC', 'Dacia', 'Logan', 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
    for (const [key, first, last] of [['s0', 'Ana', 'Popescu'], ['s1', 'Mihai', 'Dobre']]) {
      ids[key] = await one(`insert into public.students (school_id, first_name, last_name, phone) values (${sid}, ${lit(first)}, ${lit(last)}, '0733000222') returning id`);
      ids[`e${key}`] = await one(`insert into public.student_enrollments (school_id, student_id, category_id) values (${sid}, ${lit(ids[key])}, ${lit(category)}) returning id`);
    }
    const write = async (key: string, row: Record<string, unknown>) => {
      const { data, error } = await f.client.from('lessons').insert({ school_id: f.schoolId, ...row }).select('id').single();
      if (error) throw new Error(JSON.stringify(error));
      ids[key] = (data as { id: string }).id;
    };
    const practical = (student: string, teacherId: string, date: string, time: string, extra: object = {}) => ({
      student_id: ids[student], enrollment_id: ids[`e${student}`], lesson_type: 'practical', teacher_id: teacherId,
      vehicle_id: ids.v0, starts_at: instantOfSchoolTime(date, time), duration_hours: 1.5, status: 'planned', ...extra
    });
    await write('monday', practical('s0', ids.t0, '2026-03-23', '00:30'));
    await write('sunday', practical('s1', ids.t0, '2026-03-29', '22:00'));
    await write('cancelled', practical('s0', ids.t0, '2026-03-25', '10:00', { status: 'cancelled' }));
    await write('nextWeek', practical('s0', ids.t0, '2026-03-30', '00:30'));
    await write('otherTeacher', practical('s1', ids.t1, '2026-03-25', '10:00', { vehicle_id: null, lesson_type: 'theory', subject: 'road_law' }));
    await write('deleted', practical('s1', ids.t0, '2026-03-26', '12:00'));
    await f.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', ids.deleted);
    // a lesson written before lessons had a time has no place in the grid
    await f.sql(`insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
                 values (${sid}, ${lit(ids.s0)}, '2026-03-25', 2, 'theory')`);
    // the other school's lesson on the same day
    const osid = lit(other.schoolId);
    const ostudent = await one(`insert into public.students (school_id, first_name, last_name) values (${osid}, 'Dan', 'Alt') returning id`);
    await f.sql(`insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
                 values (${osid}, ${lit(ostudent)}, '2026-03-25', 2, 'theory')`);
  }, 120_000);
  afterAll(() => f?.stop());

  it.each([
    ['instructor', 't0', ['monday', 'cancelled', 'sunday']],
    ['teacher', 't1', ['otherTeacher']],
    ['vehicle', 'v0', ['monday', 'cancelled', 'sunday']],
    ['student', 's1', ['otherTeacher', 'sunday']]
  ] as const)('reads the week of a %s in one request, the whole Bucharest week and nothing else', async (kind, key, expected) => {
    const service = createScheduleService(counting(f.client));
    requests.length = 0;
    const { data, error } = await service.fetchWeek(f.schoolId, { kind, id: ids[key] }, '2026-03-23');
    expect(error).toBeNull();
    expect(requests).toEqual(['lessons']);
    expect(data!.map((l) => l.id)).toEqual(expected.map((k) => ids[k]));
  });

  it('embeds the student, the teacher and the vehicle of each lesson', async () => {
    const { data } = await createScheduleService(f.client).fetchWeek(f.schoolId, { kind: 'instructor', id: ids.t0 }, '2026-03-23');
    const monday = data!.find((l) => l.id === ids.monday)!;
    expect(monday).toMatchObject({
      lesson_type: 'practical',
      status: 'planned',
      duration_hours: 1.5,
      student: { id: ids.s0, last_name: 'Popescu', first_name: 'Ana', phone: '0733000222' },
      teacher: { id: ids.t0, last_name: 'Georgescu', first_name: 'Ion', phone: '0722000111' },
      vehicle: { id: ids.v0, label: 'CJ-01-ABC – Dacia Logan' }
    });
    expect(data!.find((l) => l.id === ids.cancelled)?.status).toBe('cancelled');
  });

  it('reads the day of every instructor in one request, only the lessons of its columns, this school only', async () => {
    const service = createScheduleService(counting(f.client));
    requests.length = 0;
    const { data, error } = await service.fetchDay(f.schoolId, '2026-03-25');
    expect(error).toBeNull();
    expect(requests).toEqual(['lessons']);
    expect(data!.map((l) => l.id).sort()).toEqual([ids.cancelled, ids.otherTeacher].sort());
    expect(data!.find((l) => l.id === ids.cancelled)).toMatchObject({ student: { last_name: 'Popescu' }, teacher: { id: ids.t0 }, vehicle: { label: 'CJ-01-ABC – Dacia Logan' } });
    // a legislation teacher only, an instructor who left or one deleted has no column: none of their lessons is read
    for (const change of ['is_instructor = false', 'is_active = false', 'deleted_at = now()']) {
      await f.sql(`update public.instructors set ${change} where id = ${lit(ids.t1)}`);
      const day = await service.fetchDay(f.schoolId, '2026-03-25');
      expect(day.error).toBeNull();
      expect(day.data!.map((l) => l.id), change).toEqual([ids.cancelled]);
      await f.sql(`update public.instructors set is_instructor = true, is_active = true, deleted_at = null where id = ${lit(ids.t1)}`);
    }
    // the other school sees none of these lessons, whichever school it names
    const theirs = await createScheduleService(other.client).fetchDay(f.schoolId, '2026-03-25');
    expect(theirs.data ?? []).toEqual([]);
  });

  it('reads the chooser\'s instructors and vehicles, and finds a student by a part of the name', async () => {
    const service = createScheduleService(f.client);
    const choices = await service.fetchChoices(f.schoolId);
    expect(choices.data!.teachers.map((t) => t.last_name)).toEqual(['Georgescu', 'Vlad']);
    expect(choices.data!.vehicles).toEqual([{ id: ids.v0, label: 'CJ-01-ABC – Dacia Logan', is_active: true }]);
    const found = await service.searchStudents(f.schoolId, 'dobr');
    expect(found.data!.map((s) => s.id)).toEqual([ids.s1]);
  });
});
