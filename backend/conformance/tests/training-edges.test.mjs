// The training order at its last edges, on every path: a group session written by the service
// role is held to the group's day and carries its lessons along; a driving lesson ends on the day
// it starts; the free slot proposed is one the save takes, or none with the save's reason; a
// second attempt on the day of a pass is refused, a pass deleted outright reopens the enrolment,
// and the exam documents print the attempt requested and every attempt made; a lesson's day lies within the window's years, refused in Romanian at its field.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, lit, skipWithoutPg, releasedTogether, trainingSchool } from '../lib/backend.mjs';

describe('the training order at its edges', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;
  const school = () => trainingSchool(be, email('admin'));

  const refusal = async (query, code = 'P0001') => {
    const { error } = await query;
    assert.ok(error, 'the write was accepted');
    assert.equal(error.code, code, JSON.stringify(error));
    return error.message;
  };
  const practical = (s, i, { teacher = 0, vehicle = 0, at, hours = 1, ...rest }) => ({
    school_id: s.schoolId, student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'practical',
    starts_at: at, duration_hours: hours, teacher_id: s.teachers[teacher], vehicle_id: s.vehicles[vehicle], ...rest,
  });
  const insert = (client, row) => client.from('lessons').insert(row).select('id').single();
  const check = (s, row) => ok(s.client.rpc('check_lesson', {
    p_school_id: s.schoolId, p_lesson_id: null, p_student_id: row.student_id, p_enrollment_id: row.enrollment_id,
    p_lesson_type: row.lesson_type, p_starts_at: row.starts_at, p_duration_hours: row.duration_hours,
    p_teacher_id: row.teacher_id, p_vehicle_id: row.vehicle_id ?? null,
  }));

  describe("a group's theory session written by the service role", () => {
    // 12.03.2027 in Bucharest (UTC+2): sessions of 3 and 2 hours fill the group's 5
    async function day() {
      const s = await school();
      const session = async (at, hours, teacher = 0) => ok(s.client.rpc('create_group_theory_session', {
        p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[teacher], p_subject: 'road_law',
        p_starts_at: at, p_duration_hours: hours, p_present_student_ids: s.students, p_note: null,
      }));
      const ids = {
        morning: await session('2027-03-12T06:00:00Z', 3),
        noon: await session('2027-03-12T10:00:00Z', 2, 1),
        elsewhere: await session('2027-03-15T06:00:00Z', 2),
      };
      const write = (id, change, client = be.serviceClient()) => client.from('lesson_sessions').update(change).eq('id', id).select('id').single();
      // the session's status and time, its lessons' statuses, and whether every lesson has its time, length and day
      const state = async (id) => (await be.sql(
        `select s.status, s.starts_at::text, s.duration_hours, array_agg(distinct l.status order by l.status),
                bool_and(l.starts_at = s.starts_at and l.duration_hours = s.duration_hours and l.lesson_date = s.lesson_date)
           from public.lesson_sessions s join public.lessons l on l.session_id = s.id where s.id = ${lit(id)} group by 1, 2, 3`))[0];
      return { s, ids, write, state, session };
    }
    const full = /^Grupa 1 are deja (3|2|5) ore de teorie în 12\.03\.2027 \(maximum 5 pe zi\)\.$/;

    test('brought back, lengthened or moved onto a full day past the 5 hours: refused, the session and its lessons as they were', async () => {
      const { ids, write, state, session } = await day();
      // cancelled: its lessons with it; the day has room for another 2 hours, then none
      await ok(write(ids.noon, { status: 'cancelled' }));
      assert.deepEqual((await state(ids.noon))[3], '{cancelled}');
      await session('2027-03-12T13:00:00Z', 2, 1);
      const before = await state(ids.noon);
      for (const [what, id, change] of [
        ['brought back', ids.noon, { status: 'held' }],
        ['lengthened by half an hour', ids.morning, { duration_hours: 3.5 }],
        ['moved onto the full day', ids.elsewhere, { starts_at: '2027-03-12T16:00:00Z' }],
      ]) {
        const kept = await state(id);
        assert.match(await refusal(write(id, change)), full, what);
        assert.deepEqual(await state(id), kept, what);
      }
      assert.deepEqual(await state(ids.noon), before);
      // and as the server itself writes it, with no caller at all
      await assert.rejects(be.sql(`update public.lesson_sessions set status = 'planned' where id = ${lit(ids.noon)}`),
        /Grupa 1 are deja 5 ore de teorie în 12\.03\.2027/);
    });

    test('what stays within the day is taken, and the lessons follow the session in the same statement', async () => {
      const { s, ids, write, state } = await day();
      // moved to a free day and lengthened: the lessons' time, length and day follow
      await ok(write(ids.elsewhere, { starts_at: '2027-03-16T07:00:00Z', duration_hours: 4 }));
      const moved = await state(ids.elsewhere);
      assert.deepEqual([moved[2], moved[3], moved[4]], ['4.00', '{held}', 't']);
      assert.equal(await one(`select count(*) from public.lessons where session_id = ${lit(ids.elsewhere)}
                               and lesson_date = '2027-03-16' and starts_at = '2027-03-16T07:00:00Z'`), '3');
      // a student marked absent stays absent through planned, cancelled and back
      await be.sql(`update public.lessons set status = 'missed' where session_id = ${lit(ids.morning)} and student_id = ${lit(s.students[0])}`);
      for (const [status, lessons] of [['planned', '{missed,planned}'], ['cancelled', '{cancelled,missed}'], ['held', '{held,missed}']]) {
        await ok(write(ids.morning, { status }));
        const now = await state(ids.morning);
        assert.deepEqual([now[0], now[3], now[4]], [status, lessons, 't'], status);
      }
      // deleted, its lessons go with it and count for nothing; restored, they come back
      const stamp = new Date().toISOString();
      await ok(write(ids.noon, { deleted_at: stamp }));
      assert.equal(await one(`select count(*) from public.lessons where session_id = ${lit(ids.noon)} and deleted_at is null`), '0');
      await ok(write(ids.noon, { deleted_at: null }));
      assert.equal(await one(`select count(*) from public.lessons where session_id = ${lit(ids.noon)} and deleted_at is null`), '3');
    });

    test('two sessions moved onto one day together never pass its limit together', async () => {
      const { s, ids, write, session } = await day();
      const other = await session('2027-03-17T06:00:00Z', 2, 1);
      // 15.03 holds 2 hours; the two of 2 hours each moved onto it, released together
      await ok(write(ids.morning, { starts_at: '2027-03-18T06:00:00Z' }));
      await ok(write(ids.morning, { duration_hours: 2 }));
      const results = await releasedTogether(be, 'lesson_sessions', [
        () => write(ids.morning, { starts_at: '2027-03-15T09:00:00Z' }),
        () => write(other, { starts_at: '2027-03-15T12:00:00Z' }),
      ]);
      const refused = results.filter((r) => r.error);
      assert.equal(refused.length, 1, JSON.stringify(results.map((r) => r.error)));
      assert.match(refused[0].error.message, /^Grupa 1 are deja 4 ore de teorie în 15\.03\.2027 \(maximum 5 pe zi\)\.$/);
      assert.equal(await one(`select sum(duration_hours) from public.lesson_sessions where group_id = ${lit(s.group)} and lesson_date = '2027-03-15'`), '4.00');
    });
  });

  test('a driving lesson ends on the day it starts: across midnight refused at its time on every path, up to midnight taken', async () => {
    const s = await school();
    await s.settings({ driving_hours_per_day: 4 });
    // 12.03.2027, 23:00 in Bucharest, for 2 hours
    const across = practical(s, 0, { at: '2027-03-12T21:00:00Z', hours: 2 });
    const text = 'O lecție de conducere se încheie în ziua în care începe: cea de la 23:00, de 2 ore, s-ar încheia a doua zi, la 01:00.';
    assert.deepEqual(await check(s, across), [{ field: 'starts_at', message: text }]);
    for (const client of [s.client, be.serviceClient()]) {
      const { error } = await insert(client, across);
      assert.equal(error?.message, text);
      assert.equal(error?.details, 'starts_at');
    }
    // up to midnight exactly it is the day's, and the next day has its own hours
    await ok(insert(s.client, practical(s, 0, { at: '2027-03-12T20:00:00Z', hours: 2 })));
    await ok(insert(s.client, practical(s, 0, { at: '2027-03-13T08:00:00Z', hours: 4 })));
    // a lesson moved or lengthened across it is refused too; the night summer time begins included
    const late = await ok(insert(s.client, practical(s, 1, { at: '2027-03-27T21:00:00Z', hours: 1 })));
    assert.match(await refusal(s.client.from('lessons').update({ duration_hours: 1.5 }).eq('id', late.id).select('id').single()),
      /^O lecție de conducere se încheie în ziua în care începe: cea de la 23:00, de 1,5 ore, s-ar încheia a doua zi, la 00:30\.$/);
    assert.match(await refusal(be.serviceClient().from('lessons').update({ starts_at: '2027-03-27T21:30:00Z' }).eq('id', late.id).select('id').single()),
      /s-ar încheia a doua zi, la 00:30\.$/);
  });

  test('the free slot: none with the reason the save gives while the student may not drive, a slot once they may', async () => {
    const s = await school();
    const hours = Object.fromEntries(['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']
      .map((d, i) => [d, { open: '08:00', close: '12:00', closed: i >= 5 }]));
    const slot = (from, student = 0) => ok(s.client.rpc('next_free_lesson_slot', {
      p_school_id: s.schoolId, p_student_id: s.students[student], p_teacher_id: s.teachers[0], p_vehicle_id: s.vehicles[0],
      p_duration_hours: 1, p_business_hours: hours, p_from: from, p_days: 7,
    }));
    const asSaved = async (student, at) => (await check(s, practical(s, student, { at })))[0]?.message;
    // Monday 01.03.2027, 09:10: the medical certificate ran out the day before
    await be.sql(`update public.students set medical_certificate_valid_until = '2027-02-28' where id = ${lit(s.students[0])}`);
    const medical = await slot('2027-03-01T07:10:00Z');
    assert.deepEqual(medical, { field: 'student_id', reason: await asSaved(0, '2027-03-01T07:30:00Z') });
    assert.match(medical.reason, /^Dosarul cursantului nu este complet la 01\.03\.2027: certificatul medical a expirat la 28\.02\.2027\./);
    // valid until Tuesday: Monday's slot; Monday full, Tuesday's; Tuesday full too, none with Wednesday's reason
    await be.sql(`update public.students set medical_certificate_valid_until = '2027-03-02' where id = ${lit(s.students[0])}`);
    assert.deepEqual(await slot('2027-03-01T07:10:00Z'), { date: '2027-03-01', time: '09:30' });
    await s.settings({ driving_hours_per_day: 4 });
    for (const at of ['2027-03-01T07:00:00Z', '2027-03-02T06:00:00Z']) await ok(insert(be.serviceClient(), practical(s, 0, { at, hours: 4, teacher: 1, vehicle: 1 })));
    const later = await slot('2027-03-01T07:10:00Z');
    assert.equal(later.field, 'student_id');
    assert.match(later.reason, /^Dosarul cursantului nu este complet la 03\.03\.2027: certificatul medical a expirat la 02\.03\.2027\./);
    // the theory not held: the save's words
    await be.sql(`update public.lessons set status = 'planned' where student_id = ${lit(s.students[1])} and lesson_type = 'theory'`);
    assert.deepEqual(await slot('2027-03-01T07:10:00Z', 1), { field: 'student_id', reason: await asSaved(1, '2027-03-01T07:30:00Z') });
    assert.match((await slot('2027-03-01T07:10:00Z', 1)).reason, /^Cursantul are 0 ore de teorie ținute din cele 4/);
    // once the student may drive, a slot
    await s.settings({ driving_hours_per_day: 4, theory_before_driving: false });
    assert.deepEqual(await slot('2027-03-01T07:10:00Z', 1), { date: '2027-03-01', time: '09:30' });
  });

  describe('exams', () => {
    async function enrolment() {
      const s = await school();
      const exam = (kind, day, result = null) => ({
        school_id: s.schoolId, enrollment_id: s.enrollments[0], student_id: s.students[0], kind, exam_date: day, result,
      });
      const state = async () => (await be.sql(`select status, completion_date from public.student_enrollments where id = ${lit(s.enrollments[0])}`))[0];
      return { s, exam, state, write: (client, row) => client.from('enrollment_exams').insert(row).select('id').single() };
    }

    test('a second attempt on the day of a pass, passed or without a result yet, is refused on every path', async () => {
      const { s, exam, write } = await enrolment();
      await ok(write(s.client, exam('practical', '2027-04-16', 'admis')));
      const text = 'Cursantul a promovat deja proba practică la 16.04.2027.';
      for (const result of ['admis', null]) {
        for (const client of [s.client, be.serviceClient()]) {
          assert.equal(await refusal(write(client, exam('practical', '2027-04-16', result))), text, String(result));
        }
        assert.deepEqual(await ok(s.client.rpc('check_exam', {
          p_school_id: s.schoolId, p_exam_id: null, p_enrollment_id: s.enrollments[0], p_kind: 'practical', p_exam_date: '2027-04-16', p_result: result,
        })), [{ field: 'exam_date', message: text }]);
      }
      // a pass written on the day of an attempt already there is one after it
      const t = await enrolment();
      await ok(write(t.s.client, t.exam('theory', '2027-04-10')));
      assert.equal(await refusal(write(be.serviceClient(), t.exam('theory', '2027-04-10', 'admis'))),
        'Încercarea următoare, din 10.04.2027, ar veni după proba teoretică promovată; modificați-o întâi pe aceea.');
      // two at the same moment: never both
      const u = await enrolment();
      const results = await releasedTogether(be, 'enrollment_exams', [
        () => write(u.s.client, u.exam('practical', '2027-05-03', 'admis')),
        () => write(be.serviceClient(), u.exam('practical', '2027-05-03')),
      ]);
      assert.equal(results.filter((r) => r.error).length, 1, JSON.stringify(results.map((r) => r.error)));
    });

    test('the exam record the documents print: the attempt the request names, never a failed one, and every attempt in order', async () => {
      const { s, exam, write } = await enrolment();
      const record = (client = s.client) => client.rpc('get_enrollment_exam_record', { p_school_id: s.schoolId, p_enrollment_id: s.enrollments[0] });
      const held = (day) => be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
                                    values (${lit(s.schoolId)}, ${lit(s.students[0])}, ${lit(s.enrollments[0])}, ${lit(day)}, 3, 'practical', 'held')`);
      await ok(write(s.client, exam('file_submitted', '2027-03-01')));
      await ok(write(s.client, exam('theory', '2027-03-10', 'admis')));
      await ok(write(s.client, exam('practical', '2027-03-20', 'respins')));
      const failed = await ok(record());
      assert.deepEqual([failed.file_submitted_date, failed.theory_date, failed.practical_date], ['2027-03-01', '2027-03-10', null]);
      await held('2027-03-22');
      await held('2027-03-23');
      const next = await ok(write(be.serviceClient(), exam('practical', '2027-04-05')));
      assert.equal((await ok(record())).practical_date, '2027-04-05');
      await ok(s.client.from('enrollment_exams').update({ result: 'admis' }).eq('id', next.id).select('id'));
      assert.deepEqual((await ok(record())).attempts, [
        { exam_date: '2027-03-10', kind: 'theory', result: 'admis', category: null, obtained_date: null },
        { exam_date: '2027-03-20', kind: 'practical', result: 'respins', category: null, obtained_date: null },
        { exam_date: '2027-04-05', kind: 'practical', result: 'admis', category: 'B', obtained_date: '2027-04-05' },
      ]);
      const other = await school();
      const { error } = await record(other.client);
      assert.equal(error?.code, '42501');
    });

    test('a pass deleted outright reopens the enrolment, or leaves it to the pass that remains', async () => {
      const { s, exam, state, write } = await enrolment();
      const pass = await ok(write(s.client, exam('practical', '2027-04-16', 'admis')));
      assert.deepEqual(await state(), ['completed', '2027-04-16']);
      await ok(be.serviceClient().from('enrollment_exams').delete().eq('id', pass.id).select('id'));
      assert.deepEqual(await state(), ['active', '']);
      // by the server itself; an enrolment completed by hand on another day is not the pass's
      const again = await ok(write(s.client, exam('practical', '2027-04-20', 'admis')));
      await be.sql(`delete from public.enrollment_exams where id = ${lit(again.id)}`);
      assert.deepEqual(await state(), ['active', '']);
      const third = await ok(write(s.client, exam('practical', '2027-04-22', 'admis')));
      await be.sql(`update public.student_enrollments set completion_date = '2027-05-02' where id = ${lit(s.enrollments[0])}`);
      await be.sql(`delete from public.enrollment_exams where id = ${lit(third.id)}`);
      assert.deepEqual(await state(), ['completed', '2027-05-02']);
      // a theory pass or a failed attempt deleted leaves it as it is
      const theory = await ok(write(s.client, exam('theory', '2027-03-01', 'admis')));
      await ok(be.serviceClient().from('enrollment_exams').delete().eq('id', theory.id).select('id'));
      assert.deepEqual(await state(), ['completed', '2027-05-02']);
    });
  });

  test("a lesson's day beyond the window's years is refused in Romanian at its field, on every path", async () => {
    const s = await school();
    const text = 'Data lecției trebuie să fie între 01.01.1900 și 31.12.2200.';
    const older = (day) => ({
      school_id: s.schoolId, student_id: s.students[0], enrollment_id: s.enrollments[0], lesson_type: 'practical',
      lesson_date: day, duration_hours: 1, status: 'held',
    });
    for (const day of ['294277-01-01', '4714-11-24 BC', '1899-12-31', '2201-01-01']) {
      for (const client of [s.client, be.serviceClient()]) {
        const { error } = await client.from('lessons').insert(older(day)).select('id');
        assert.deepEqual([error?.code, error?.message, error?.details], ['22008', text, 'lesson_date'], day);
      }
    }
    // a row written before lessons had a time, given such a day
    const kept = await one(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
                            values (${lit(s.schoolId)}, ${lit(s.students[0])}, ${lit(s.enrollments[0])}, '2200-12-31', 1, 'practical', 'held') returning id`);
    for (const [client, day] of [[s.client, '294277-01-01'], [be.serviceClient(), '4714-11-24 BC']]) {
      const { error } = await client.from('lessons').update({ lesson_date: day }).eq('id', kept).select('id');
      assert.deepEqual([error?.code, error?.message, error?.details], ['22008', text, 'lesson_date'], day);
    }
    // a start beyond them, through the data interface and check_lesson
    const far = practical(s, 1, { at: '2201-01-01T08:00:00Z' });
    assert.deepEqual(await check(s, far), [{ field: 'starts_at', message: text }]);
    const { error: start } = await insert(s.client, far);
    assert.deepEqual([start?.code, start?.message, start?.details], ['22008', text, 'starts_at']);
    const { error: edge } = await insert(s.client, practical(s, 1, { at: '294276-12-31T22:30:00Z' }));
    assert.deepEqual([edge?.code, edge?.message], ['22008', text]);
  });
});
