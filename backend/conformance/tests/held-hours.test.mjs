// The hours a student has held are counted once, in the database: the lessons tab's progress and
// the documents read get_held_lesson_hours, the notebook get_notebook_lessons, and the students
// and instructors reports count by the same rule. A cancelled, missed or deleted lesson counts for
// none, nor does an older row waiting for its enrolment; times are the school's.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg, onOlderRelease } from '../lib/backend.mjs';

// One student of category B (24 h of theory, 30 of driving) with lessons of every kind, written
// as an older release left them (without the checks of today's writes).
async function upgradedStudent(db, school) {
  const q = async (sql) => (await db.sql(sql))[0]?.[0];
  const s = lit(school.schoolId);
  const category = await q(`insert into public.categories (school_id, code, name, theory_hours, practical_hours) values (${s}, 'B', 'B', 24, 30) returning id`);
  const teacher = await q(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date, is_instructor, is_professor)
                           values (${s}, 'Ion', 'Georgescu', '2030-01-01', true, true) returning id`);
  const student = await q(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Ana', 'Pop') returning id`);
  const enrollment = await q(`insert into public.student_enrollments (school_id, student_id, category_id, status, enrollment_date, instructor_id, professor_id)
                              values (${s}, ${lit(student)}, ${lit(category)}, 'active', '2026-09-01', ${lit(teacher)}, ${lit(teacher)}) returning id`);
  const rows = [
    // [type, starts_at, lesson_date, hours, status, awaiting, deleted, km, subject]
    ['theory', '2026-10-05 15:00+03', '2026-10-05', 2, 'held', false, false, null, 'road_law'],
    ['theory', null, '2026-10-06', 1, 'held', false, false, null, null],
    ['theory', null, '2026-09-20', 2, 'held', true, false, null, null],
    // in the hour the clock repeats: 03:30 summer time, ending at 03:30 winter time
    ['practical', '2026-10-25 03:30+03', '2026-10-25', 1, 'held', false, false, [100, 130], null],
    // across midnight, on the school's clock
    ['practical', '2026-10-26 23:30+02', '2026-10-26', 1, 'held', false, false, [130, 150], null],
    ['practical', null, '2026-09-21', 2.5, 'held', true, false, [0, 40], null],
    ['practical', '2026-10-27 10:00+02', '2026-10-27', 1, 'cancelled', false, false, null, null],
    ['practical', '2026-10-28 10:00+02', '2026-10-28', 1, 'missed', false, false, null, null],
    ['practical', '2026-10-29 10:00+02', '2026-10-29', 1, 'held', false, true, [150, 160], null],
  ];
  const values = rows.map(([type, at, day, hours, status, awaiting, deleted, km, subject]) =>
    `(${s}, ${lit(student)}, ${awaiting ? 'null' : lit(enrollment)}, ${lit(type)}, ${at ? `${lit(at)}::timestamptz` : 'null'}, ${lit(day)},
      ${hours}, ${lit(status)}, ${awaiting}, ${deleted ? 'now()' : 'null'}, ${km ? km[0] : 'null'}, ${km ? km[1] : 'null'},
      ${lit(subject)}, ${lit(teacher)})`);
  await db.sql(`set session_replication_role = replica;
    insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours, status,
                                awaiting_enrollment, deleted_at, km_start, km_end, subject, teacher_id)
    values ${values.join(',\n')};
    set session_replication_role = origin;`);
  return { category, teacher, student, enrollment };
}

const reportHours = async (client, schoolId) => {
  const { rows } = await ok(client.rpc('get_student_report_rows', {
    p_school_id: schoolId, p_after: null, p_up_to: null, p_limit: 1000, p_with_count: false, p_date_from: null,
    p_date_to: null, p_status: null, p_category_id: null, p_search: null,
  }));
  return rows.map((r) => [Number(r[10]), Number(r[11])]);
};

describe('held hours', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();

  test("an upgraded school's students report, lessons tab, notebook and instructors report agree; waiting rows count nowhere", async () => {
    await onOlderRelease('0471', async (previous, upgrade) => {
      const school = await makeSchool(previous, `ore-${process.pid}@scoala.ro`);
      const x = await upgradedStudent(previous, school);
      // the report the older release made counted the waiting rows
      assert.deepEqual(await reportHours(school.client, school.schoolId), [[5, 4.5]]);
      await upgrade();

      assert.deepEqual(await reportHours(school.client, school.schoolId), [[3, 2]]);
      const held = await ok(school.client.rpc('get_held_lesson_hours', { p_school_id: school.schoolId, p_student_ids: [x.student] }));
      assert.deepEqual(held, [{ student_id: x.student, enrollment_id: x.enrollment, theory_hours: 3, practical_hours: 2, practical_km: 50 }]);
      const one = await ok(school.client.rpc('get_student_lesson_hours', { p_school_id: school.schoolId, p_student_id: x.student }));
      assert.deepEqual(one.map((r) => [r.theory_hours, r.practical_hours]), [[3, 2]]);

      const notebook = await ok(school.client.rpc('get_notebook_lessons', { p_school_id: school.schoolId, p_student_id: x.student, p_enrollment_id: x.enrollment }));
      const line = (r) => [r.lesson_type, r.subject, r.nr, r.day, r.time_from, r.time_to, r.hours, r.cumulated, r.km_total];
      assert.deepEqual(notebook.map(line), [
        ['practical', null, 1, '25.10.2026', '03:30', '03:30', '1', '1', 30],
        ['practical', null, 2, '26.10.2026', '23:30', '00:30', '1', '2', 20],
        ['theory', 'none', 1, '06.10.2026', '', '', '1', '1', null],
        ['theory', 'road_law', 1, '05.10.2026', '15:00', '17:00', '2', '2', null],
      ]);

      // the instructors report: the teacher's held hours in October, the waiting and deleted rows left out
      const rows = await ok(school.client.rpc('get_instructor_report_rows', { p_school_id: school.schoolId, p_month_start: '2026-10-01', p_next_month: '2026-11-01' }));
      assert.equal(rows.find((r) => r.id === x.teacher).held_hundredths, 500);
    });
  });

  test('a notebook of 60 driving lessons is numbered and cumulated in the order held; a document of no enrolment counts them all', async () => {
    const school = await makeSchool(be, be.email('caiet'));
    const x = await upgradedStudent(be, school);
    const s = lit(school.schoolId);
    // 58 more held driving lessons of half an hour, one each evening, and a planned one among them
    await be.sql(`set session_replication_role = replica;
      insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours, status, teacher_id)
      select ${s}, ${lit(x.student)}, ${lit(x.enrollment)}, 'practical', timestamptz '2026-11-01 18:00+02' + k * interval '1 day',
             date '2026-11-01' + k, 0.5, case when k = 10 then 'planned' else 'held' end, ${lit(x.teacher)}
        from generate_series(0, 58) k;
      set session_replication_role = origin;`);
    const log = (await ok(school.client.rpc('get_notebook_lessons', { p_school_id: school.schoolId, p_student_id: x.student, p_enrollment_id: null })))
      .filter((r) => r.lesson_type === 'practical');
    assert.equal(log.length, 60);
    assert.deepEqual(log.map((r) => r.nr), Array.from({ length: 60 }, (_, i) => i + 1));
    assert.deepEqual([log[29].cumulated, log[30].day, log[59].cumulated], ['16', '30.11.2026', '31']);
    const [hours] = await ok(school.client.rpc('get_held_lesson_hours', { p_school_id: school.schoolId, p_student_ids: [x.student] }));
    assert.equal(String(hours.practical_hours), log[59].cumulated);
    // another school reads none of it
    const stranger = await makeSchool(be, be.email('straina'));
    const { error } = await stranger.client.rpc('get_notebook_lessons', { p_school_id: school.schoolId, p_student_id: x.student, p_enrollment_id: null });
    assert.ok(error, 'another school read the notebook');
  });
});
