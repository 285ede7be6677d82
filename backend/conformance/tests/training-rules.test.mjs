// The training order's limits on lessons, held by the database at their edges on every path (the
// staff through the data interface, the group session procedure, the service role, two writers
// released together), reported by check_lesson, taken from the school's settings; lessons held
// before the rules stay and count. A cancelled, missed or deleted lesson counts for none.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg, releasedTogether, onOlderRelease, trainingSchool } from '../lib/backend.mjs';

describe('training rules', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;

  const school = (db = be) => trainingSchool(db, email('admin'));

  const practical = (s, i, { teacher = 0, vehicle = 0, at, hours = 1, ...rest }) => ({
    school_id: s.schoolId, student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'practical',
    starts_at: at, duration_hours: hours, teacher_id: s.teachers[teacher], vehicle_id: s.vehicles[vehicle], ...rest,
  });
  const insert = (client, row) => client.from('lessons').insert(row).select('id').single();
  const refusal = async (query) => {
    const { error } = await query;
    assert.ok(error, 'the write was accepted');
    assert.equal(error.code, 'P0001', JSON.stringify(error));
    return error.message;
  };
  const check = (s, row, lessonId = null) => ok(s.client.rpc('check_lesson', {
    p_school_id: s.schoolId, p_lesson_id: lessonId, p_student_id: row.student_id, p_enrollment_id: row.enrollment_id,
    p_lesson_type: row.lesson_type, p_starts_at: row.starts_at, p_duration_hours: row.duration_hours,
    p_teacher_id: row.teacher_id, p_vehicle_id: row.vehicle_id ?? null,
  }));

  test("a student's driving day: 2 hours exactly, not half an hour more; what is cancelled, missed or deleted counts for none", async () => {
    const s = await school();
    const service = be.serviceClient();
    // 12.03.2027 in Bucharest (UTC+2)
    const first = await ok(insert(s.client, practical(s, 0, { at: '2027-03-12T06:00:00Z', hours: 1.5 })));
    await ok(insert(service, practical(s, 0, { at: '2027-03-12T08:00:00Z', hours: 0.5, status: 'planned' })));
    const over = practical(s, 0, { teacher: 1, vehicle: 1, at: '2027-03-12T12:00:00Z', hours: 0.5 });
    const text = 'Cursantul are deja 2 ore de conducere în 12.03.2027 (maximum 2 pe zi).';
    assert.equal(await refusal(insert(s.client, over)), text);
    assert.equal(await refusal(insert(service, over)), text);
    assert.deepEqual(await check(s, over), [{ field: 'starts_at', message: text }]);
    // one lesson longer than the day allows
    assert.equal(await refusal(insert(s.client, practical(s, 1, { at: '2027-03-15T06:00:00Z', hours: 2.5 }))),
      'O lecție de 2,5 ore depășește maximum de 2 ore de conducere pe zi ale cursantului.');
    // a lesson edited never counts against itself; moved to a full day it is refused
    await ok(s.client.from('lessons').update({ duration_hours: 1 }).eq('id', first.id).select('id').single());
    await ok(insert(s.client, over));

    // cancelled, missed and deleted lessons free their hours, and marking them so is never refused
    const day = '2027-03-16T';
    const ids = [];
    for (const h of ['06', '07']) ids.push((await ok(insert(s.client, practical(s, 2, { at: `${day}${h}:00:00Z`, status: 'planned' })))).id);
    assert.match(await refusal(insert(s.client, practical(s, 2, { at: `${day}10:00:00Z` }))), /^Cursantul are deja 2 ore/);
    await ok(s.client.from('lessons').update({ status: 'cancelled' }).eq('id', ids[0]).select('id'));
    const third = await ok(insert(s.client, practical(s, 2, { at: `${day}10:00:00Z`, status: 'planned' })));
    await ok(s.client.from('lessons').update({ status: 'missed' }).eq('id', ids[1]).select('id'));
    const fourth = await ok(insert(service, practical(s, 2, { at: `${day}11:00:00Z`, status: 'planned' })));
    await ok(s.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', fourth.id).select('id'));
    await ok(insert(s.client, practical(s, 2, { at: `${day}12:00:00Z`, status: 'planned' })));
    // a cancelled lesson brought back to the plan is held to the day again
    assert.match(await refusal(s.client.from('lessons').update({ status: 'planned' }).eq('id', ids[0]).select('id').single()), /^Cursantul are deja 2 ore/);
    await ok(s.client.from('lessons').update({ status: 'cancelled' }).eq('id', third.id).select('id'));
    await ok(s.client.from('lessons').update({ status: 'planned' }).eq('id', ids[0]).select('id'));

    // the school's own limit
    await s.settings({ driving_hours_per_day: 3 });
    await ok(insert(s.client, practical(s, 2, { at: `${day}14:00:00Z` })));
    assert.equal(await refusal(insert(s.client, practical(s, 2, { at: `${day}15:00:00Z` }))),
      'Cursantul are deja 3 ore de conducere în 16.03.2027 (maximum 3 pe zi).');
  });

  test("an instructor's month: 210 hours up to the month's last day; the next month's first day starts anew", async () => {
    const s = await school();
    // 208 hours of March, held before (rows without a time)
    await be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status, teacher_id)
                  select ${lit(s.schoolId)}, ${lit(s.students[2])}, ${lit(s.enrollments[2])}, date '2027-03-01' + k, 8, 'practical', 'held', ${lit(s.teachers[0])}
                    from generate_series(0, 25) k`);
    await ok(insert(s.client, practical(s, 0, { at: '2027-03-31T05:00:00Z', hours: 2 })));
    // 31.03 23:00 in Bucharest (summer time, UTC+3): still March
    const late = practical(s, 1, { at: '2027-03-31T20:00:00Z', hours: 0.5 });
    const text = 'Instructorul Georgescu Ion are deja 210 ore de conducere în martie 2027 (maximum 210 pe lună).';
    assert.equal(await refusal(insert(s.client, late)), text);
    assert.equal(await refusal(insert(be.serviceClient(), late)), text);
    assert.deepEqual(await check(s, late), [{ field: 'teacher_id', message: text }]);
    // 01.04 00:00 in Bucharest: April
    await ok(insert(s.client, practical(s, 1, { at: '2027-03-31T21:00:00Z', hours: 2 })));
    // the other instructor is not concerned; a theory lesson is no driving
    await ok(insert(s.client, practical(s, 1, { teacher: 1, vehicle: 1, at: '2027-03-30T08:00:00Z', hours: 1 })));
  });

  test("driving starts once the theory hours are held (one short is refused) and on a day the file is complete", async () => {
    const s = await school();
    await be.sql(`update public.lessons set duration_hours = 3.5 where student_id = ${lit(s.students[0])} and lesson_type = 'theory'`);
    // a planned theory lesson is not held
    await be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
                  values (${lit(s.schoolId)}, ${lit(s.students[0])}, ${lit(s.enrollments[0])}, '2027-02-02', 2, 'theory', 'planned')`);
    const row = practical(s, 0, { at: '2027-03-12T06:00:00Z' });
    const text = 'Cursantul are 3,5 ore de teorie ținute din cele 4 cerute pentru categoria B; conducerea începe după ce le încheie.';
    assert.equal(await refusal(insert(s.client, row)), text);
    assert.deepEqual(await check(s, row), [{ field: 'student_id', message: text }]);
    await s.settings({ theory_before_driving: false });
    await ok(insert(s.client, row));
    await s.settings({});

    // the psychological evaluation valid until 11.03: a lesson on 11.03 yes, on 12.03 no
    await be.sql(`update public.enrollment_files set psychological_valid_until = '2027-03-11' where enrollment_id = ${lit(s.enrollments[1])}`);
    await ok(insert(s.client, practical(s, 1, { at: '2027-03-11T06:00:00Z' })));
    assert.equal(await refusal(insert(be.serviceClient(), practical(s, 1, { at: '2027-03-12T08:00:00Z' }))),
      'Dosarul cursantului nu este complet la 12.03.2027: avizul psihologic a expirat la 11.03.2027.');
    await s.settings({ file_before_driving: false });
    await ok(insert(s.client, practical(s, 1, { at: '2027-03-12T08:00:00Z' })));
  });

  test("a row written before lessons had a time, lengthened, brought back or given to another student or instructor, is held to the day and the month", async () => {
    const s = await school();
    const sid = lit(s.schoolId);
    const older = async (i, day, hours, status, teacher = 0) => (await be.sql(
      `insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status, teacher_id)
       values (${sid}, ${lit(s.students[i])}, ${lit(s.enrollments[i])}, ${lit(day)}, ${hours}, 'practical', ${lit(status)}, ${lit(s.teachers[teacher])})
       returning id`))[0][0];
    // student 0 on 12.03.2027: 1 hour held before, 1 hour planned now, 1 hour cancelled before
    const held = await older(0, '2027-03-12', 1, 'held');
    const cancelled = await older(0, '2027-03-12', 1, 'cancelled');
    const elsewhere = await older(1, '2027-03-12', 1, 'held', 1);
    await ok(insert(s.client, practical(s, 0, { at: '2027-03-12T06:00:00Z', status: 'planned' })));
    // instructor Vlad Maria at 208 hours in May 2027
    await be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status, teacher_id)
                  select ${sid}, ${lit(s.students[2])}, ${lit(s.enrollments[2])}, date '2027-05-01' + k, 8, 'practical', 'held', ${lit(s.teachers[1])}
                    from generate_series(0, 25) k`);
    const may = await older(0, '2027-05-20', 2.5, 'held');

    const write = (id, change) => s.client.from('lessons').update(change).eq('id', id).select('id').single();
    for (const [id, change, text] of [
      [held, { duration_hours: 1.5 }, 'Cursantul are deja 1 oră de conducere în 12.03.2027 (maximum 2 pe zi).'],
      [cancelled, { status: 'held' }, 'Cursantul are deja 2 ore de conducere în 12.03.2027 (maximum 2 pe zi).'],
      [elsewhere, { student_id: s.students[0], enrollment_id: s.enrollments[0] }, 'Cursantul are deja 2 ore de conducere în 12.03.2027 (maximum 2 pe zi).'],
      [may, { teacher_id: s.teachers[1] }, 'Instructorul Vlad Maria are deja 208 ore de conducere în mai 2027 (maximum 210 pe lună).'],
      // what leaves the figures as they are is taken
      [held, { note: 'Din registrul vechi.' }, null],
      [may, { teacher_id: s.teachers[1], duration_hours: 2 }, null],
    ]) {
      if (text) assert.equal(await refusal(write(id, change)), text, JSON.stringify(change));
      else await ok(write(id, change), JSON.stringify(change));
    }
  });

  test('the theory that counts for a driving lesson is the theory held before it, not after', async () => {
    const s = await school();
    const none = 'Cursantul are 0 ore de teorie ținute din cele 4 cerute pentru categoria B; conducerea începe după ce le încheie.';
    // student 1 holds their 4 hours in a lesson with a time: 10.03.2027, 10:00 to 14:00 in Bucharest
    await be.sql(`update public.lessons set deleted_at = now() where student_id = ${lit(s.students[1])} and lesson_type = 'theory'`);
    await ok(insert(be.serviceClient(), {
      school_id: s.schoolId, student_id: s.students[1], enrollment_id: s.enrollments[1], lesson_type: 'theory', subject: 'road_law',
      starts_at: '2027-03-10T08:00:00Z', duration_hours: 4, teacher_id: s.teachers[1], status: 'held',
    }));
    const cases = [
      // student 0's theory is a row without a time, held on 01.02.2027: a day before it is too early
      [practical(s, 0, { at: '2027-01-31T08:00:00Z' }), none],
      [practical(s, 0, { at: '2027-02-01T08:00:00Z' }), null],
      [practical(s, 1, { at: '2027-03-10T06:00:00Z' }), none],
      [practical(s, 1, { teacher: 1, vehicle: 1, at: '2027-03-10T12:00:00Z' }), null],
    ];
    for (const [row, text] of cases) {
      assert.deepEqual(await check(s, row), text ? [{ field: 'student_id', message: text }] : [], row.starts_at);
      if (text) assert.equal(await refusal(insert(s.client, row)), text, row.starts_at);
      else await ok(insert(s.client, row), row.starts_at);
    }
  });

  test('a driving lesson naming a deleted enrolment, or none while the student has none in training, still waits for the theory and the file', async () => {
    const s = await school();
    const sid = lit(s.schoolId);
    const student = await one(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Dan', 'Ionescu') returning id`);
    const enrolment = (status) => one(`insert into public.student_enrollments (school_id, student_id, category_id, status)
                                       values (${sid}, ${lit(student)}, ${lit(s.category)}, ${lit(status)}) returning id`);
    const deleted = await enrolment('active');
    await be.sql(`update public.student_enrollments set deleted_at = now() where id = ${lit(deleted)}`);
    await enrolment('withdrawn');
    const row = (enrollmentId) => ({ ...practical(s, 0, { at: '2027-03-12T06:00:00Z' }), student_id: student, enrollment_id: enrollmentId });
    const noTheory = 'Cursantul are 0 ore de teorie ținute din cele 4 cerute pentru categoria B; conducerea începe după ce le încheie.';
    const noEnrolment = 'Dosarul cursantului nu este complet la 12.03.2027: lipsește înscrierea.';
    for (const [enrollmentId, text] of [[deleted, noTheory], [null, noEnrolment]]) {
      assert.deepEqual((await check(s, row(enrollmentId)))[0], { field: 'student_id', message: text });
      assert.equal(await refusal(insert(s.client, row(enrollmentId))), text);
      assert.equal(await refusal(insert(be.serviceClient(), row(enrollmentId))), text);
    }
    await s.settings({ theory_before_driving: false, file_before_driving: false });
    await ok(insert(s.client, row(null)));
  });

  test("a group's theory day: 5 hours in sessions, not half an hour more, through the procedure", async () => {
    const s = await school();
    const session = (at, hours, client = s.client, teacher = 0) => client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[teacher], p_subject: 'road_law',
      p_starts_at: at, p_duration_hours: hours, p_present_student_ids: s.students, p_note: null,
    });
    await ok(session('2027-03-12T06:00:00Z', 3));
    await ok(session('2027-03-12T10:00:00Z', 2, be.serviceClient(), 1));
    assert.equal(await refusal(session('2027-03-12T13:00:00Z', 0.5)), 'Grupa 1 are deja 5 ore de teorie în 12.03.2027 (maximum 5 pe zi).');
    // a session whose lessons were all cancelled counts no more
    await be.sql(`update public.lessons set status = 'cancelled' where school_id = ${lit(s.schoolId)} and starts_at = '2027-03-12T10:00:00Z'`);
    await ok(session('2027-03-12T13:00:00Z', 2));
    assert.equal(await one(`select count(*) from public.lesson_sessions where school_id = ${lit(s.schoolId)}`), '3');
    // one session longer than the day's limit names the group once too
    await s.settings({ theory_hours_per_group_day: 1 });
    assert.equal(await refusal(session('2027-03-15T06:00:00Z', 2)), 'O lecție de 2 ore depășește maximum de 1 oră de teorie pe zi ale grupei 1.');
  });

  test('two writers released together never pass a limit together', async () => {
    const s = await school();
    await be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status, teacher_id)
                  select ${lit(s.schoolId)}, ${lit(s.students[2])}, ${lit(s.enrollments[2])}, date '2027-05-01' + k, 8, 'practical', 'held', ${lit(s.teachers[1])}
                    from generate_series(0, 25) k`);
    const races = [
      // the same student, two lessons of 1.5 hours on one day at different hours and with different instructors
      [() => insert(s.client, practical(s, 0, { at: '2027-04-12T06:00:00Z', hours: 1.5 })),
        () => insert(be.serviceClient(), practical(s, 0, { teacher: 1, vehicle: 1, at: '2027-04-12T10:00:00Z', hours: 1.5 }))],
      // the same instructor at 208 hours, two students of 2 hours each
      [() => insert(s.client, practical(s, 0, { teacher: 1, at: '2027-05-20T06:00:00Z', hours: 2 })),
        () => insert(s.client, practical(s, 1, { teacher: 1, vehicle: 1, at: '2027-05-21T06:00:00Z', hours: 2 }))],
    ];
    for (const writes of races) {
      const results = await releasedTogether(be, 'lessons', writes);
      const refused = results.filter((r) => r.error);
      assert.equal(refused.length, 1, JSON.stringify(results.map((r) => r.error)));
      assert.match(refused[0].error.message, /^(Cursantul|Instructorul Vlad Maria) are deja /);
    }
  });

  test('a database made with the migrations below 0310, its lessons already over the limits, keeps and counts them and takes no new one over them', async () => {
    await onOlderRelease('0310', async (old, upgrade) => {
      const s = await makeSchool(old, email('upgrade'));
      const sid = lit(s.schoolId);
      const q = async (sql) => (await old.sql(sql))[0]?.[0];
      const category = await q(`insert into public.categories (school_id, code, name, theory_hours) values (${sid}, 'B', 'B', 28) returning id`);
      const teacher = await q(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date) values (${sid}, 'Ion', 'Rusu', '2030-01-01') returning id`);
      const vehicle = await q(`insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
                               values (${sid}, 'CJ-09-OLD', 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
      const student = await q(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ana', 'Pop') returning id`);
      const enrollment = await q(`insert into public.student_enrollments (school_id, student_id, category_id) values (${sid}, ${lit(student)}, ${lit(category)}) returning id`);
      const row = (at, hours, status = 'held') => ({
        school_id: s.schoolId, student_id: student, enrollment_id: enrollment, lesson_type: 'practical', starts_at: at,
        duration_hours: hours, teacher_id: teacher, vehicle_id: vehicle, status,
      });
      // 4 hours of driving on one day, no theory, no file: the previous release took them
      for (const [at, status] of [['2027-03-12T06:00:00Z', 'held'], ['2027-03-12T08:00:00Z', 'held'], ['2027-03-12T10:00:00Z', 'planned']]) {
        await ok(insert(s.client, row(at, at.endsWith('10:00:00Z') ? 1 : 1.5, status)), 'older release');
      }
      const before = await old.sql(`select id, starts_at, duration_hours, status from public.lessons order by starts_at`);

      const now = await upgrade();
      assert.deepEqual(await now.sql(`select id, starts_at, duration_hours, status from public.lessons order by starts_at`), before);
      assert.deepEqual(await ok(s.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId, p_student_ids: [student] })),
        [{ student_id: student, theory_hours: 0, practical_hours: 3, practical_km: 0 }]);
      // the lessons kept are marked, annotated and moved within their day as before
      await ok(s.client.from('lessons').update({ status: 'held', km_start: 10, km_end: 40 }).eq('id', before[2][0]).select('id').single());
      await ok(s.client.from('lessons').update({ note: 'Din registrul vechi.' }).eq('id', before[0][0]).select('id').single());
      // they count: no new one that day, and the day is full for an edit that lengthens one
      assert.equal(await refusal(insert(s.client, row('2027-03-12T13:00:00Z', 0.5))),
        'Cursantul are deja 4 ore de conducere în 12.03.2027 (maximum 2 pe zi).');
      assert.match(await refusal(s.client.from('lessons').update({ duration_hours: 2 }).eq('id', before[0][0]).select('id').single()),
        /^Cursantul are deja 2,5 ore de conducere în 12\.03\.2027/);
      // another day: the theory and the file come first now
      assert.match(await refusal(insert(s.client, row('2027-03-15T06:00:00Z', 1))), /^Cursantul are 0 ore de teorie ținute din cele 28/);
    });
  });
});
