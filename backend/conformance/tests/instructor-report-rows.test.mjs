// The instructors report's rows as one procedure answer: each active instructor with the students
// they have in training and have finished, and the hours of the month's held lessons they taught,
// exactly as the report counted them from the enrolments and the lessons it read through REST; one
// row for the whole school with its students in training assigned to someone; nothing of another
// school.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

const MONTH = { p_month_start: '2026-03-01', p_next_month: '2026-04-01' };
const EXPIRY = ['license_expiry_date', 'certificate_expiry_date', 'medical_file_expiry_date', 'psychological_test_expiry_date',
  'criminal_record_expiry_date'];
const TALLIES = ['active_students', 'completed_students', 'practical_students', 'theory_students', 'held_hundredths'];

// Lesson ids in a chosen order (a group session counts as its first lesson by id).
const lessonId = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

describe('the instructors report rows in one answer', { skip: skipWithoutPg }, () => {
  let be;
  let a;
  let b;
  const id = {};
  const one = async (sql) => (await be.sql(sql))[0]?.[0];

  const call = async (s, school = s.schoolId, month = MONTH) => {
    const { data, error } = await s.client.rpc('get_instructor_report_rows', { p_school_id: school, ...month });
    assert.equal(error, null, JSON.stringify(error));
    return data;
  };

  // The figures as the report made them before: the active instructors by last name, every live
  // enrolment and every held lesson of the month read in pages of 1000 in id order, counted here.
  const countedAsBefore = async (s) => {
    const ok = async (query) => {
      const { data, error } = await query;
      assert.equal(error, null, JSON.stringify(error));
      return data;
    };
    const pages = async (build) => {
      const out = [];
      for (let from = 0; ; from += 1000) {
        const page = await ok(build().order('id', { ascending: true }).range(from, from + 999));
        out.push(...page);
        if (page.length < 1000) return out;
      }
    };
    const live = (table, columns) => s.client.from(table).select(columns).eq('school_id', s.schoolId).is('deleted_at', null);
    const people = await ok(live('instructors', `id, first_name, last_name, is_instructor, is_professor, categories, ${EXPIRY.join(', ')}`)
      .eq('is_active', true).order('last_name', { ascending: true }));
    const enrolments = await pages(() => live('student_enrollments', 'student_id, instructor_id, professor_id, status'));
    const lessons = await pages(() => live('lessons', 'id, teacher_id, duration_hours, session_id').eq('status', 'held')
      .gte('lesson_date', MONTH.p_month_start).lt('lesson_date', MONTH.p_next_month).not('teacher_id', 'is', null)
      .eq('awaiting_enrollment', false));
    const { count: instructors } = await s.client.from('instructors').select('id', { count: 'exact', head: true })
      .eq('school_id', s.schoolId).is('deleted_at', null).eq('is_active', true).eq('is_instructor', true);

    const sets = new Map();
    const of = (person) => {
      if (!sets.has(person)) sets.set(person, { active: new Set(), completed: new Set(), practical: new Set(), theory: new Set() });
      return sets.get(person);
    };
    const assigned = new Set();
    for (const e of enrolments) {
      const inTraining = e.status === 'active' || e.status === 'enrolled';
      if (!inTraining && e.status !== 'completed') continue;
      if (inTraining && (e.instructor_id || e.professor_id)) assigned.add(e.student_id);
      for (const [person, role] of [[e.instructor_id, 'practical'], [e.professor_id, 'theory']]) {
        if (!person) continue;
        const t = of(person);
        (inTraining ? t.active : t.completed).add(e.student_id);
        if (inTraining) t[role].add(e.student_id);
      }
    }
    const sessions = new Set();
    const held = new Map();
    for (const l of lessons) {
      if (l.session_id) {
        if (sessions.has(l.session_id)) continue;
        sessions.add(l.session_id);
      }
      held.set(l.teacher_id, (held.get(l.teacher_id) ?? 0) + Math.round(Number(l.duration_hours) * 100));
    }
    const rows = people.map((p) => {
      const t = sets.get(p.id);
      return {
        ...p,
        active_students: t?.active.size ?? 0,
        completed_students: t?.completed.size ?? 0,
        practical_students: t?.practical.size ?? 0,
        theory_students: t?.theory.size ?? 0,
        held_hundredths: held.get(p.id) ?? 0,
      };
    });
    return { rows, assigned: assigned.size, instructors };
  };

  const split = (answer) => {
    assert.equal(answer.filter((r) => r.is_school).length, 1, 'one row for the school');
    assert.equal(answer[0].is_school, true, 'the school first');
    const [school, ...people] = answer;
    assert.equal(school.id, null);
    return { school, people };
  };

  before(async () => {
    be = await startBackend();
    ({ a, b } = await makeSchoolAndNeighbour(be, 'instructori'));
    const sa = lit(a.schoolId);
    const sb = lit(b.schoolId);
    const category = async (sid) => one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Autoturisme') returning id`);
    id.catA = await category(sa);
    id.catB = await category(sb);
    const instructor = async (sid, first, last, extra = {}) => {
      const cols = ['school_id', 'first_name', 'last_name', ...Object.keys(extra)];
      const values = [sid, lit(first), lit(last), ...Object.values(extra).map(lit)];
      return one(`insert into public.instructors (${cols.join(', ')}) values (${values.join(', ')}) returning id`);
    };
    // Two people named Albu (the report orders them by first name), one whose name begins with
    // "Ș" (a letter of its own after S in Romanian), a legislation-only teacher, one with nobody, one inactive
    // and one deleted, who have students and lessons all the same.
    id.albuM = await instructor(sa, 'Mihai', 'Albu', {
      is_professor: true, categories: '{B,C}', license_expiry_date: '2026-03-13', criminal_record_expiry_date: '2027-01-01',
    });
    id.tudor = await instructor(sa, 'Radu', 'Tudor');
    id.serban = await instructor(sa, 'Elena', 'Șandru', { is_instructor: false, is_professor: true, medical_file_expiry_date: '2026-06-12' });
    id.sandu = await instructor(sa, 'Ion', 'Sandu');
    id.albuA = await instructor(sa, 'Andrei', 'Albu', { categories: '{}' });
    id.inactive = await instructor(sa, 'Victor', 'Dinu', { is_active: false });
    id.deleted = await instructor(sa, 'Paul', 'Enache', { deleted_at: '2026-01-10T10:00:00Z' });

    await be.sql(`insert into public.students (school_id, first_name, last_name)
      select s, 'Elev', 'S' || n from (values (${sa}::uuid), (${sb}::uuid)) v(s), generate_series(1, 400) n`);
    const st = Object.fromEntries(await be.sql(`select last_name, id from public.students where school_id = ${sa}`));

    // Rows as they are, the write rules out of the way: the procedure reads what is there.
    const enrol = (student, status, instructor, professor, extra = '') =>
      `(${sa}, ${lit(st[student])}, ${lit(id.catA)}, '${status}', ${lit(instructor)}, ${lit(professor)}, ${extra || 'null'})`;
    const lesson = (n, teacher, date, hours, status = 'held', { session = null, deleted = false, awaiting = false } = {}) =>
      `(${lit(lessonId(n))}, ${sa}, ${lit(st.S1)}, ${lit(teacher)}, '${date}', ${hours}, '${session ? 'theory' : 'practical'}', '${status}', `
      + `${lit(session)}, ${deleted ? 'now()' : 'null'}, ${awaiting})`;
    const g1 = '10000000-0000-4000-8000-000000000001';
    const g2 = '10000000-0000-4000-8000-000000000002';
    const g3 = '10000000-0000-4000-8000-000000000003';
    await be.sql(`set session_replication_role = replica;
      insert into public.student_enrollments (school_id, student_id, category_id, status, instructor_id, professor_id, deleted_at) values
        ${[
    // S1: Albu Mihai is both instructor and teacher: one student
    enrol('S1', 'active', id.albuM, id.albuM),
    // S2: in training with Albu Mihai and Șandru, and a finished enrolment with Albu Mihai
    enrol('S2', 'active', id.albuM, id.serban),
    enrol('S2', 'completed', id.albuM, null),
    // S3: in training with Sandu and Șandru, and finished with Sandu: among both of his
    enrol('S3', 'enrolled', id.sandu, id.serban),
    enrol('S3', 'completed', id.sandu, null),
    // S4: finished twice with Sandu, taught by Albu Mihai: once each
    enrol('S4', 'completed', id.sandu, id.albuM),
    enrol('S4', 'completed', id.sandu, null),
    // S5–S7: pending, withdrawn and a deleted enrolment count nowhere
    enrol('S5', 'pending', id.sandu, id.serban),
    enrol('S6', 'withdrawn', id.sandu, id.serban),
    enrol('S7', 'active', id.sandu, id.serban, 'now()'),
    // S8 with the inactive instructor, S11 with the deleted one: assigned, in no row
    enrol('S8', 'active', id.inactive, null),
    enrol('S9', 'active', null, null),
    // S10: two enrolments in training with Albu Andrei: one student
    enrol('S10', 'active', id.albuA, null),
    enrol('S10', 'enrolled', id.albuA, null),
    enrol('S11', 'active', id.deleted, id.serban),
    enrol('S12', 'completed', null, id.serban),
  ].join(',\n        ')};
      insert into public.lessons (id, school_id, student_id, teacher_id, lesson_date, duration_hours, lesson_type, status,
                                  session_id, deleted_at, awaiting_enrollment) values
        ${[
    // Albu Mihai: the month's first and last days; the days around it, the lessons not held,
    // a deleted one and one waiting for its enrolment do not count
    lesson(1, id.albuM, '2026-03-01', 1.5),
    lesson(2, id.albuM, '2026-03-31', 0.75),
    lesson(3, id.albuM, '2026-04-01', 2),
    lesson(4, id.albuM, '2026-02-28', 1),
    lesson(5, id.albuM, '2026-03-10', 1, 'cancelled'),
    lesson(6, id.albuM, '2026-03-11', 1, 'missed'),
    lesson(7, id.albuM, '2026-03-12', 1, 'planned'),
    lesson(8, id.albuM, '2026-03-13', 1, 'held', { deleted: true }),
    lesson(9, id.albuM, '2026-03-14', 3, 'held', { awaiting: true }),
    // Șandru's group session of four students, the first of whom was absent: two hours once
    lesson(20, id.serban, '2026-03-05', 2, 'missed', { session: g1 }),
    lesson(23, id.serban, '2026-03-05', 2, 'held', { session: g1 }),
    lesson(21, id.serban, '2026-03-05', 2, 'held', { session: g1 }),
    lesson(22, id.serban, '2026-03-05', 2, 'held', { session: g1 }),
    // a session whose rows differ: its first held lesson by id counts, with that lesson's teacher
    // and length, whatever order they were written in
    lesson(31, id.albuA, '2026-03-06', 3, 'held', { session: g2 }),
    lesson(30, id.serban, '2026-03-06', 1, 'held', { session: g2 }),
    lesson(40, id.serban, '2026-04-01', 2, 'held', { session: g3 }),
    lesson(41, id.serban, '2026-03-20', 1.25),
    lesson(50, id.sandu, '2026-03-15', 2),
    lesson(51, null, '2026-03-15', 2),
    lesson(52, id.inactive, '2026-03-15', 2),
    lesson(53, id.deleted, '2026-03-15', 2),
  ].join(',\n        ')};
      set session_replication_role = origin`);

    // The neighbour: instructors and students of its own, over a thousand enrolments and lessons
    // (the report read them in several pages), and some of its rows naming this school's people.
    id.b = {};
    for (const [first, last, extra] of [['Ana', 'Moraru', {}], ['Ion', 'Moraru', { is_professor: true }], ['Dan', 'Ștefan', {}],
      ['Eva', 'Iliescu', { is_instructor: false, is_professor: true }], ['Old', 'Vlad', { is_active: false }],
      ['Del', 'Zaharia', { deleted_at: '2026-01-01T00:00:00Z' }]]) {
      id.b[`${first} ${last}`] = await instructor(sb, first, last, extra);
    }
    await be.sql(`set session_replication_role = replica;
      with people as (select array_agg(id order by id) p from public.instructors where school_id = ${sb}),
           pupils as (select array_agg(id order by id) s from public.students where school_id = ${sb})
      insert into public.student_enrollments (school_id, student_id, category_id, status, instructor_id, professor_id, deleted_at)
      select ${sb}, pupils.s[1 + (k * 7) % 400], ${lit(id.catB)},
             (array['active', 'enrolled', 'completed', 'pending', 'withdrawn', 'active', 'completed'])[1 + k % 7],
             case when k % 11 = 0 then null when k % 29 = 0 then ${lit(id.albuM)}::uuid else people.p[1 + k % 6] end,
             case when k % 4 = 0 then null else people.p[1 + (k * 5) % 6] end,
             case when k % 13 = 0 then now() end
        from people, pupils, generate_series(1, 1300) k;
      with people as (select array_agg(id order by id) p from public.instructors where school_id = ${sb}),
           pupils as (select array_agg(id order by id) s from public.students where school_id = ${sb})
      insert into public.lessons (school_id, student_id, teacher_id, lesson_date, duration_hours, lesson_type, status, session_id,
                                  deleted_at, awaiting_enrollment)
      select ${sb}, pupils.s[1 + k % 400],
             case when k % 23 = 0 then null when k % 31 = 0 then ${lit(id.albuM)}::uuid else people.p[1 + (k * 5) % 6] end,
             date '2026-02-25' + k % 40, (k % 8 + 1) * 0.25, case when k % 3 = 0 then 'theory' else 'practical' end,
             (array['held', 'held', 'held', 'missed', 'cancelled', 'planned', 'held'])[1 + k % 7],
             case when k % 3 = 0 then ('20000000-0000-4000-8000-' || lpad((k % 45)::text, 12, '0'))::uuid
                  when k % 37 = 0 then ${lit(g1)}::uuid end,
             case when k % 19 = 0 then now() end, k % 17 = 0
        from people, pupils, generate_series(1, 1200) k;
      set session_replication_role = origin`);
  });
  after(async () => {
    await be?.stop();
  });

  test("each instructor's figures: students in training and finished, and the month's held hours", async () => {
    const { school, people } = split(await call(a));
    const figures = people.map((p) => [`${p.last_name} ${p.first_name}`, ...TALLIES.map((c) => p[c])]);
    assert.deepEqual(figures, [
      // active, completed, practical, theory, hundredths of an hour
      ['Albu Andrei', 1, 0, 1, 0, 0],
      ['Albu Mihai', 2, 2, 2, 1, 150 + 75],
      ['Sandu Ion', 1, 2, 1, 0, 200],
      ['Șandru Elena', 3, 1, 0, 3, 200 + 100 + 125],
      ['Tudor Radu', 0, 0, 0, 0, 0],
    ]);
    // S1, S2, S3, S8, S10 and S11 are in training with someone
    assert.equal(school.active_students, 6);
    const albu = people.find((p) => p.id === id.albuM);
    assert.deepEqual(
      [albu.is_instructor, albu.is_professor, albu.categories, ...EXPIRY.map((c) => albu[c])],
      [true, true, ['B', 'C'], '2026-03-13', null, null, null, '2027-01-01'],
    );
    const serban = people.find((p) => p.id === id.serban);
    assert.deepEqual([serban.is_instructor, serban.is_professor, serban.categories, serban.medical_file_expiry_date], [false, true, null, '2026-06-12']);
    assert.deepEqual(people.find((p) => p.id === id.albuA).categories, []);
    // another month counts other lessons: April's first day only
    const april = split(await call(a, a.schoolId, { p_month_start: '2026-04-01', p_next_month: '2026-05-01' })).people;
    assert.deepEqual(april.map((p) => p.held_hundredths), [0, 200, 0, 200, 0]);
  });

  test('the same figures, order and school count as the reads the report made before', async () => {
    for (const s of [a, b]) {
      const before = await countedAsBefore(s);
      const { school, people } = split(await call(s));
      const byId = (rows) => [...rows].sort((x, y) => (x.id < y.id ? -1 : 1));
      assert.deepEqual(byId(people).map(({ is_school: _, ...rest }) => rest), byId(before.rows));
      assert.deepEqual(people.map((p) => p.last_name), before.rows.map((p) => p.last_name), 'ordered by last name');
      assert.equal(school.active_students, before.assigned);
      assert.equal(people.filter((p) => p.is_instructor).length, before.instructors);
    }
    // the neighbour's figures are no accident of an empty school
    const { school, people } = split(await call(b));
    assert.deepEqual(people.map((p) => `${p.last_name} ${p.first_name}`), ['Iliescu Eva', 'Moraru Ana', 'Moraru Ion', 'Ștefan Dan']);
    assert.ok(school.active_students > 300);
    assert.ok(people.every((p) => p.active_students > 0 && p.completed_students > 0 && p.held_hundredths > 0));
  });

  test("another school's people are not in the answer, its school is refused, and so is a month the wrong way round", async () => {
    // (the neighbour's enrolments and lessons naming Albu Mihai changed none of his figures above)
    const mine = new Set(split(await call(a)).people.map((p) => p.id));
    assert.ok(split(await call(b)).people.every((p) => !mine.has(p.id)));
    const { data, error } = await a.client.rpc('get_instructor_report_rows', { p_school_id: b.schoolId, ...MONTH });
    assert.equal(data, null);
    assert.equal(error?.code, '42501');
    for (const month of [{ p_month_start: '2026-04-01', p_next_month: '2026-03-01' }, { p_month_start: null, p_next_month: '2026-04-01' }]) {
      const refused = await a.client.rpc('get_instructor_report_rows', { p_school_id: a.schoolId, ...month });
      assert.equal(refused.error?.code, '22023', JSON.stringify(month));
    }
  });
});
