// Lessons through the data interface: the school's staff, the procedures and the service role
// are held to the same rules: no clash of an instructor, a vehicle or a student, even for two
// writers at the same moment; no row of another school; valid documents on the lesson's day; a
// group's theory session yields one lesson per student present. A database made before lessons
// could be written keeps its lessons, which count as held.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import {
  suiteBackend, ok, makeSchool, lit, skipWithoutPg, lessonsSchool, onOlderRelease,
} from '../lib/backend.mjs';
import { writeOlderLessons } from '../lib/older-release.mjs';

// "joi 12.03, 10:00–11:30": how a refusal names a lesson, in Bucharest's time.
const bucharest = new Intl.DateTimeFormat('en-GB', {
  timeZone: 'Europe/Bucharest', weekday: 'short', day: '2-digit', month: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23',
});
const WEEKDAYS = { Sun: 'dum', Mon: 'lun', Tue: 'mar', Wed: 'mie', Thu: 'joi', Fri: 'vin', Sat: 'sâm' };
function slotText(startsAt, hours) {
  const parts = (d) => Object.fromEntries(bucharest.formatToParts(d).map((p) => [p.type, p.value]));
  const b = parts(new Date(startsAt));
  const e = parts(new Date(new Date(startsAt).getTime() + hours * 3600e3));
  return `${WEEKDAYS[b.weekday]} ${b.day}.${b.month}, ${b.hour}:${b.minute}–${e.hour}:${e.minute}`;
}

describe('lessons', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { one } = be;

  // A school with two instructors, two vehicles, three students of category B in one group, its
  // administrator's client and a second member's (a secretary: another window of the school).
  async function school() {
    const { teacher, enrol, ...s } = await lessonsSchool(be);
    const sid = lit(s.schoolId);
    const vehicle = async (plate) => one(
      `insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
       values (${sid}, ${lit(plate)}, 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
    const students = [];
    const enrollments = [];
    for (const [first, last] of [['Ana', 'Popescu'], ['Mihai', 'Dobre'], ['Elena', 'Stan']]) {
      const id = await one(`insert into public.students (school_id, first_name, last_name) values (${sid}, ${lit(first)}, ${lit(last)}) returning id`);
      students.push(id);
      enrollments.push(await enrol(id));
    }
    return {
      ...s,
      usersId: await one(`select id from public.users where auth_id = ${lit(s.user.id)}`),
      memberUsersId: await one(`select id from public.users where auth_id = ${lit(s.member.user.id)}`),
      students, enrollments,
      teachers: [await teacher('Ion', 'Georgescu'), await teacher('Maria', 'Vlad')],
      vehicles: [await vehicle('CJ-01-ABC'), await vehicle('CJ-02-ABC')],
    };
  }

  const practical = (s, i, { teacher = 0, vehicle = 0, at, hours = 1.5, ...rest }) => ({
    school_id: s.schoolId, student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'practical',
    starts_at: at, duration_hours: hours, teacher_id: s.teachers[teacher], vehicle_id: s.vehicles[vehicle], ...rest,
  });
  const theory = (s, i, { teacher = 0, at, hours = 2, subject = 'road_law', ...rest }) => ({
    school_id: s.schoolId, student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'theory',
    starts_at: at, duration_hours: hours, teacher_id: s.teachers[teacher], subject, ...rest,
  });

  // The writers are held at the lessons table until every one of them has started its write, then
  // let go together: each one's checks run while the other's row is not yet committed.
  async function atTheSameMoment(writes) {
    const gate = be.sql(`do $$
      declare since timestamptz := clock_timestamp();
      begin
        lock table public.lessons in exclusive mode;
        loop
          exit when (select count(*) from pg_locks where relation = 'public.lessons'::regclass and not granted) >= ${writes.length};
          if clock_timestamp() - since > interval '30 seconds' then
            raise exception 'the writers never reached the table';
          end if;
          perform pg_sleep(0.02);
        end loop;
      end $$`);
    // the gate holds the table before anyone writes
    for (let i = 0; ; i++) {
      if ((await one(`select count(*) from pg_locks where relation = 'public.lessons'::regclass and mode = 'ExclusiveLock' and granted`)) !== '0') break;
      assert.ok(i < 500, 'the gate never closed');
      await new Promise((r) => setTimeout(r, 10));
    }
    const results = await Promise.all(writes.map((w) => w()));
    await gate;
    return results;
  }

  const rest = (client, row) => () => client.from('lessons').insert(row).select('id').single();
  const groupSession = (client, s, { teacher, present, at, hours = 2, subject = 'road_law' }) => () =>
    client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[teacher], p_subject: subject,
      p_starts_at: at, p_duration_hours: hours, p_present_student_ids: present.map((i) => s.students[i]), p_note: null,
    });

  test('two writers at the same moment naming the same instructor, vehicle or student: one is saved, the other told what clashes', async () => {
    const s = await school();
    const service = be.serviceClient();
    // Each race on a day of its own; `seen` is how the loser's refusal names the winner.
    const races = [
      {
        what: 'the instructor, the staff against the service role',
        party: 'Instructorul',
        a: { write: rest(s.client, practical(s, 0, { at: '2026-03-12T08:00:00Z' })), seen: [slotText('2026-03-12T08:00:00Z', 1.5), 'Popescu Ana'] },
        b: { write: rest(service, practical(s, 1, { vehicle: 1, at: '2026-03-12T09:00:00Z', hours: 1 })), seen: [slotText('2026-03-12T09:00:00Z', 1), 'Dobre Mihai'] },
      },
      {
        what: 'the vehicle, two windows of the school',
        party: 'Autovehiculul',
        a: { write: rest(s.client, practical(s, 0, { at: '2026-03-13T08:00:00Z' })), seen: [slotText('2026-03-13T08:00:00Z', 1.5), 'Popescu Ana'] },
        b: { write: rest(s.member.client, practical(s, 1, { teacher: 1, at: '2026-03-13T08:30:00Z', hours: 2 })), seen: [slotText('2026-03-13T08:30:00Z', 2), 'Dobre Mihai'] },
      },
      {
        what: 'the student, a driving lesson against the group session procedure',
        party: 'Cursantul',
        a: { write: rest(s.client, practical(s, 0, { at: '2026-03-16T10:00:00Z', hours: 1 })), seen: [slotText('2026-03-16T10:00:00Z', 1), 'Georgescu Ion'] },
        b: { write: groupSession(s.member.client, s, { teacher: 1, present: [0, 1], at: '2026-03-16T09:00:00Z' }), seen: [slotText('2026-03-16T09:00:00Z', 2), 'Vlad Maria'] },
      },
      {
        what: "the instructor, the group session procedure against a student's theory lesson",
        party: 'Instructorul',
        a: { write: groupSession(s.client, s, { teacher: 0, present: [0, 1], at: '2026-03-17T08:00:00Z' }), seen: [slotText('2026-03-17T08:00:00Z', 2), 'Grupa 1'] },
        b: { write: rest(service, theory(s, 2, { at: '2026-03-17T09:00:00Z', hours: 1 })), seen: [slotText('2026-03-17T09:00:00Z', 1), 'Stan Elena'] },
      },
    ];
    for (const race of races) {
      const [ra, rb] = await atTheSameMoment([race.a.write, race.b.write]);
      const winners = [ra, rb].filter((r) => r.error === null);
      assert.equal(winners.length, 1, `${race.what}: ${JSON.stringify([ra.error, rb.error])}`);
      const [won, lost] = ra.error === null ? [race.a, rb] : [race.b, ra];
      assert.equal(lost.error.code, 'P0001', race.what);
      assert.equal(lost.error.message, `${race.party} are deja o lecție în acest interval (${won.seen.join(', ')}).`, race.what);
    }
    // A refused procedure leaves no session behind; every session kept has its lessons.
    assert.equal(await one(`select count(*) from public.lesson_sessions s where school_id = ${lit(s.schoolId)}
                              and not exists (select 1 from public.lessons l where l.session_id = s.id)`), '0');
    // Nothing overlapping was kept, whatever the order.
    const overlaps = await one(`
      select count(*) from public.lessons x join public.lessons y on x.id < y.id
       where x.school_id = ${lit(s.schoolId)} and y.school_id = x.school_id
         and (x.teacher_id = y.teacher_id and x.session_id is distinct from y.session_id
              or x.vehicle_id = y.vehicle_id or x.student_id = y.student_id)
         and tstzrange(x.starts_at, x.starts_at + x.duration_hours * interval '1 hour')
             && tstzrange(y.starts_at, y.starts_at + y.duration_hours * interval '1 hour')`);
    assert.equal(overlaps, '0');
  });

  test('many writers of several lessons each, in opposite orders, at the same moment: every one is saved, none dies of a deadlock', async () => {
    const s = await school();
    // [student 0 with instructor 0 and vehicle 0, student 1 with instructor 1 and vehicle 1], and
    // the same two the other way round, each request on a day of its own: nothing overlaps, but
    // every request names every instructor, vehicle and student, in one order or the other.
    const pair = (day, reversed) => {
      const at = `2026-09-${String(day).padStart(2, '0')}T06:00:00Z`;
      const rows = [practical(s, 0, { teacher: 0, vehicle: 0, at }), practical(s, 1, { teacher: 1, vehicle: 1, at })];
      return () => (reversed ? s.client : s.member.client).from('lessons').insert(reversed ? rows.reverse() : rows).select('id');
    };
    const answers = [];
    for (const wave of [0, 1]) {
      const writes = Array.from({ length: 12 }, (_, i) => pair(wave * 12 + i + 1, i % 2 === 1));
      answers.push(...(await atTheSameMoment(writes)));
    }
    assert.equal(answers.length, 24);
    for (const a of answers) {
      assert.ok(a.status < 500, JSON.stringify(a.error));
      assert.equal(a.error, null, JSON.stringify(a.error));
    }
    assert.equal(await one(`select count(*) from public.lessons where school_id = ${lit(s.schoolId)}`), '48');
  });

  test('a transaction that meets another in a deadlock runs again, and the request is answered as if nothing had happened', async () => {
    const s = await school();
    const row = practical(s, 2, { teacher: 1, vehicle: 1, at: '2026-09-28T06:00:00Z' });
    const keys = (await be.sql(`select k from unnest(private.lesson_party_keys(${lit(row.teacher_id)}, ${lit(row.vehicle_id)},
                                                                               ${lit(row.student_id)}, null)) k order by k`)).map(([k]) => k);
    // Another transaction holds the last lock a writer takes and, once the writer waits for it,
    // asks for the first one, which the writer holds: a deadlock, which the writer's session
    // finds (the other one waits far longer before it looks).
    const other = be.sql(`do $$
      declare since timestamptz := clock_timestamp();
      begin
        perform set_config('deadlock_timeout', '90s', true);
        perform pg_advisory_xact_lock(${keys.at(-1)});
        loop
          exit when exists (select 1 from pg_locks l join pg_database d on d.oid = l.database
                           where d.datname = current_database() and l.locktype = 'advisory' and not l.granted);
          if clock_timestamp() - since > interval '60 seconds' then raise exception 'the writer never came'; end if;
          perform pg_sleep(0.02);
        end loop;
        perform pg_advisory_xact_lock(${keys[0]});
      end $$`);
    // the other transaction holds its lock before the writer starts
    for (let i = 0; ; i++) {
      if ((await one(`select count(*) from pg_locks l join pg_database d on d.oid = l.database
                       where d.datname = current_database() and l.locktype = 'advisory' and l.granted`)) !== '0') break;
      assert.ok(i < 3000, 'the other transaction never took its lock');
      await new Promise((r) => setTimeout(r, 20));
    }
    const started = Date.now();
    const [written, held] = await Promise.allSettled([s.client.from('lessons').insert(row).select('id').single(), other]);
    assert.equal(written.value.error, null, JSON.stringify(written.value.error));
    assert.equal(held.status, 'fulfilled', held.reason?.message);
    assert.equal(written.value.status, 201);
    assert.ok(Date.now() - started < 80000, 'the other transaction did not have to find the deadlock');
    assert.equal(await one(`select count(*) from public.lessons where id = ${lit(written.value.data.id)}`), '1');
  });

  test('only live planned or held lessons clash; a lesson edited never clashes with itself; check_lesson answers at the field', async () => {
    const s = await school();
    const at = '2026-04-07T07:00:00Z';
    const first = await ok(s.client.from('lessons').insert(practical(s, 0, { at, status: 'planned' })).select('id').single());
    const clash = await s.client.from('lessons').insert(practical(s, 1, { vehicle: 1, at })).select('id');
    assert.match(clash.error?.message ?? '', /^Instructorul are deja o lecție/);

    // The same lesson, moved by half an hour: no clash with itself.
    await ok(s.client.from('lessons').update({ starts_at: '2026-04-07T07:30:00Z' }).eq('id', first.id).select('id').single());
    const check = (over) => s.client.rpc('check_lesson', {
      p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[1], p_enrollment_id: s.enrollments[1],
      p_lesson_type: 'practical', p_starts_at: at, p_duration_hours: 1, p_teacher_id: s.teachers[0],
      p_vehicle_id: s.vehicles[0], ...over,
    });
    const seen = `(${slotText('2026-04-07T07:30:00Z', 1.5)}, Popescu Ana).`;
    assert.deepEqual(await ok(check({})), [
      { field: 'teacher_id', message: `Instructorul are deja o lecție în acest interval ${seen}` },
      { field: 'vehicle_id', message: `Autovehiculul are deja o lecție în acest interval ${seen}` },
    ]);
    assert.deepEqual(await ok(check({ p_lesson_id: first.id, p_student_id: s.students[0], p_enrollment_id: s.enrollments[0] })), []);
    // Ending when the other starts is no overlap.
    assert.deepEqual(await ok(check({ p_starts_at: '2026-04-07T06:30:00Z', p_duration_hours: 1 })), []);
    assert.deepEqual((await ok(check({ p_starts_at: '2026-04-07T06:30:00Z', p_duration_hours: 1.5 }))).map((p) => p.field), ['teacher_id', 'vehicle_id']);

    // Cancelled, missed or deleted, it frees the slot; planned again, it is checked again.
    for (const change of [{ status: 'cancelled' }, { status: 'missed' }, { deleted_at: new Date().toISOString() }]) {
      await ok(s.client.from('lessons').update({ status: 'planned', deleted_at: null }).eq('id', first.id).select('id'));
      await ok(s.client.from('lessons').update(change).eq('id', first.id).select('id').single(), JSON.stringify(change));
      assert.deepEqual(await ok(check({})), [], JSON.stringify(change));
    }
    const other = await ok(s.client.from('lessons').insert(practical(s, 1, { at })).select('id').single());
    const back = await s.client.from('lessons').update({ status: 'planned', deleted_at: null }).eq('id', first.id).select('id');
    assert.equal(back.error?.code, 'P0001');
    assert.match(back.error.message, /^Instructorul are deja o lecție în acest interval \(.*, Dobre Mihai\)\.$/);
    // The other one may still be marked missed and annotated.
    await ok(s.client.from('lessons').update({ status: 'missed', note: 'Nu a venit.' }).eq('id', other.id).select('id').single());
  });

  test('a lesson naming another school\'s student, vehicle, instructor or enrolment is refused, and says nothing of that school', async () => {
    const a = await school();
    const b = await school();
    const at = '2026-05-05T07:00:00Z';
    // B's timetable is busy at that hour: A must not learn of it.
    await ok(b.client.from('lessons').insert(practical(b, 0, { at })).select('id').single());
    const cases = [
      ['student', { student_id: b.students[0], enrollment_id: null }, 'Cursantul nu aparține acestei școli.'],
      ['vehicle', { vehicle_id: b.vehicles[0] }, 'Autovehiculul nu aparține acestei școli.'],
      ['instructor', { teacher_id: b.teachers[0] }, 'Instructorul nu aparține acestei școli.'],
      ['enrolment', { enrollment_id: b.enrollments[0] }, 'Înscrierea nu aparține acestei școli.'],
    ];
    for (const [what, change, message] of cases) {
      for (const [path, client] of [['staff', a.client], ['service role', be.serviceClient()]]) {
        const { error } = await client.from('lessons').insert({ ...practical(a, 0, { at }), ...change }).select('id');
        assert.equal(error?.message, message, `${what} by ${path}`);
        assert.equal(error?.code, '42501', `${what} by ${path}`);
      }
    }
    // Writing into B's school, or asking about it, is refused before any of B's rows is looked at.
    const into = await a.client.from('lessons').insert(practical(b, 1, { vehicle: 0, at })).select('id');
    assert.equal(into.error?.code, '42501');
    assert.doesNotMatch(into.error.message, /are deja/);
    const asked = await a.client.rpc('check_lesson', {
      p_school_id: b.schoolId, p_lesson_id: null, p_student_id: b.students[1], p_enrollment_id: null, p_lesson_type: 'practical',
      p_starts_at: at, p_duration_hours: 1, p_teacher_id: b.teachers[0], p_vehicle_id: b.vehicles[0],
    });
    assert.equal(asked.error?.code, '42501');
    const session = await a.client.rpc('create_group_theory_session', {
      p_school_id: a.schoolId, p_group_id: b.group, p_teacher_id: a.teachers[0], p_subject: 'road_law', p_starts_at: at,
      p_duration_hours: 2, p_present_student_ids: [b.students[0]], p_note: null,
    });
    assert.equal(session.error?.message, 'Grupa nu aparține acestei școli.');
    // And A sees none of B's lessons.
    assert.deepEqual(await ok(a.client.from('lessons').select('id').eq('school_id', b.schoolId)), []);
  });

  test("a practical lesson needs the vehicle's ITP, RCA and rovinietă and the instructor's licence valid on its day, and a vehicle of the enrolment's category", async () => {
    const s = await school();
    const day = '2026-06-10';
    const at = `${day}T06:00:00Z`;
    const cases = [
      ['ITP', `update public.vehicles set itp_expiry = '2026-06-09' where id = ${lit(s.vehicles[0])}`, 'vehicle_id', 'ITP-ul autovehiculului CJ-01-ABC a expirat la 09.06.2026.'],
      ['RCA', `update public.vehicles set insurance_expiry = '2026-06-09' where id = ${lit(s.vehicles[0])}`, 'vehicle_id', 'Asigurarea RCA a autovehiculului CJ-01-ABC a expirat la 09.06.2026.'],
      ['rovinietă', `update public.vehicles set vignette_expiry = '2026-06-09' where id = ${lit(s.vehicles[0])}`, 'vehicle_id', 'Rovinieta autovehiculului CJ-01-ABC a expirat la 09.06.2026.'],
      ['licence', `update public.instructors set license_expiry_date = '2026-06-09' where id = ${lit(s.teachers[0])}`, 'teacher_id', 'Permisul instructorului Georgescu Ion a expirat la 09.06.2026.'],
      ['category', `update public.vehicles set category = 'C' where id = ${lit(s.vehicles[0])}`, 'vehicle_id', 'Autovehiculul CJ-01-ABC este de categoria C, iar înscrierea este pentru categoria B.'],
    ];
    const restore = `update public.vehicles set itp_expiry = '2030-01-01', insurance_expiry = '2030-01-01', vignette_expiry = '2030-01-01', category = 'B'
                      where id = ${lit(s.vehicles[0])}; update public.instructors set license_expiry_date = '2030-01-01' where id = ${lit(s.teachers[0])}`;
    const args = {
      p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0], p_enrollment_id: s.enrollments[0],
      p_lesson_type: 'practical', p_starts_at: at, p_duration_hours: 1, p_teacher_id: s.teachers[0], p_vehicle_id: s.vehicles[0],
    };
    for (const [what, expire, field, message] of cases) {
      await be.sql(`${restore}; ${expire}`);
      const refused = await s.client.from('lessons').insert(practical(s, 0, { at, hours: 1 })).select('id');
      assert.equal(refused.error?.code, 'P0001', what);
      assert.equal(refused.error.message, message, what);
      assert.deepEqual(await ok(s.client.rpc('check_lesson', args)), [{ field, message }], what);
      // A theory lesson the same day needs none of them.
      if (what !== 'licence') {
        const t = await ok(s.client.from('lessons').insert(theory(s, 0, { teacher: 1, at: `${day}T12:00:00Z`, hours: 1 })).select('id').single());
        await ok(s.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', t.id).select('id'));
      }
    }
    // Valid through their last day: a document expiring on the lesson's day still counts.
    await be.sql(`${restore}; update public.vehicles set itp_expiry = '${day}', insurance_expiry = '${day}', vignette_expiry = '${day}'
                  where id = ${lit(s.vehicles[0])}; update public.instructors set license_expiry_date = '${day}' where id = ${lit(s.teachers[0])}`);
    const kept = await ok(s.client.from('lessons').insert(practical(s, 0, { at, hours: 1 })).select('id').single());
    // A lesson already written stays markable after its vehicle's ITP runs out.
    await be.sql(`update public.vehicles set itp_expiry = '2026-01-01' where id = ${lit(s.vehicles[0])}`);
    await ok(s.client.from('lessons').update({ km_start: 1200, km_end: 1243, status: 'held' }).eq('id', kept.id).select('id').single());
  });

  test('a group theory session yields one held lesson per student present; marking one absent changes only that one', async () => {
    const s = await school();
    const at = '2026-03-19T14:00:00Z';
    const sessionId = await ok(s.client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[1], p_subject: 'first_aid', p_starts_at: at,
      p_duration_hours: 2, p_present_student_ids: [s.students[2], s.students[0]], p_note: 'Sala 2',
    }));
    const session = await ok(s.client.from('lesson_sessions').select('teacher_id,subject,lesson_date,status,note,created_by').eq('id', sessionId).single());
    assert.deepEqual(session, { teacher_id: s.teachers[1], subject: 'first_aid', lesson_date: '2026-03-19', status: 'held', note: 'Sala 2', created_by: s.usersId });
    const lessonsOf = () => ok(s.client.from('lessons')
      .select('student_id,enrollment_id,lesson_type,teacher_id,subject,starts_at,duration_hours,status')
      .eq('session_id', sessionId).order('student_id'));
    const lessons = await lessonsOf();
    const expected = [0, 2].map((i) => ({
      student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'theory', teacher_id: s.teachers[1],
      subject: 'first_aid', starts_at: '2026-03-19T14:00:00+00:00', duration_hours: 2, status: 'held',
    })).sort((x, y) => (x.student_id < y.student_id ? -1 : 1));
    assert.deepEqual(lessons, expected);

    const absent = await ok(s.member.client.from('lessons').update({ status: 'missed' })
      .eq('session_id', sessionId).eq('student_id', s.students[2]).select('status,updated_by').single());
    assert.deepEqual(absent, { status: 'missed', updated_by: s.memberUsersId });
    assert.deepEqual(await lessonsOf(), expected.map((l) => (l.student_id === s.students[2] ? { ...l, status: 'missed' } : l)));
    assert.equal(await one(`select status from public.lesson_sessions where id = ${lit(sessionId)}`), 'held');

    // A session's lesson keeps the session's hour; the whole row written back as it is passes.
    const moved = await s.client.from('lessons').update({ starts_at: '2026-03-19T15:00:00Z' }).eq('session_id', sessionId).select('id');
    assert.equal(moved.error?.code, 'P0001');
    const row = await ok(s.client.from('lessons').select('*').eq('session_id', sessionId).eq('student_id', s.students[0]).single());
    const { id, ...writable } = row;
    await ok(s.client.from('lessons').update({ ...writable, note: 'A ajuns la 16:10.' }).eq('id', id).select('id').single());
    // A student of the group who was absent joins it later; one not in the group cannot.
    const late = { ...theory(s, 1, { teacher: 1, at, subject: 'first_aid' }), session_id: sessionId };
    await ok(s.client.from('lessons').insert(late).select('id').single());
    const outsider = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(s.schoolId)}, 'Dan', 'Alt') returning id`);
    const joined = await s.client.from('lessons').insert({ ...late, student_id: outsider, enrollment_id: null }).select('id');
    assert.equal(joined.error?.message, 'Cursantul nu este înscris în grupa acestei lecții de teorie.');

    // Nobody present, or a student of another group, is refused.
    const refusals = [
      [[], 'Bifați cel puțin un cursant prezent.'],
      [[await one(`insert into public.students (school_id, first_name, last_name) values (${lit(s.schoolId)}, 'Ion', 'Afara') returning id`)],
        'Un cursant bifat nu mai este înscris în această grupă. Reîncărcați lista grupei.'],
    ];
    for (const [present, message] of refusals) {
      const r = await s.client.rpc('create_group_theory_session', {
        p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[0], p_subject: 'road_law',
        p_starts_at: '2026-03-20T08:00:00Z', p_duration_hours: 2, p_present_student_ids: present, p_note: null,
      });
      assert.equal(r.error?.message, message);
    }
  });

  test('no side door: every rule holds on every write of every column, rows written before lessons had a time included', async () => {
    const s = await school();
    const at = '2026-10-06T07:00:00Z';
    const sessionOf = async (present, when = at) => ok(s.client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[0], p_subject: 'road_law', p_starts_at: when,
      p_duration_hours: 2, p_present_student_ids: present.map((i) => s.students[i]), p_note: null,
    }));
    const busy = new RegExp(`^Instructorul are deja o lecție în acest interval \\(${slotText(at, 2)}, Grupa 1\\)\\.$`);

    // A lesson taken out of its group session keeps clashing with the session it left.
    const session = await sessionOf([0, 1]);
    const [[left]] = await be.sql(`select id from public.lessons where session_id = ${lit(session)} and student_id = ${lit(s.students[0])}`);
    const out = await s.client.from('lessons').update({ session_id: null }).eq('id', left).select('id');
    assert.equal(out.error?.code, 'P0001', JSON.stringify(out));
    assert.match(out.error.message, busy);

    // A session whose students were all marked absent still takes its teacher's hour.
    await ok(s.client.from('lessons').update({ status: 'missed' }).eq('session_id', session).select('id'));
    const driving = await s.client.from('lessons').insert(practical(s, 2, { at: '2026-10-06T08:00:00Z', hours: 1 })).select('id');
    assert.equal(driving.error?.code, 'P0001', JSON.stringify(driving));
    assert.match(driving.error.message, busy);

    // A withdrawn student's lesson does not join a session through the data interface either.
    await be.sql(`update public.student_enrollments set status = 'withdrawn' where id = ${lit(s.enrollments[2])}`);
    const later = await sessionOf([0], '2026-10-07T07:00:00Z');
    const joined = await s.client.from('lessons').insert({ ...theory(s, 2, { at: '2026-10-07T07:00:00Z' }), session_id: later }).select('id');
    assert.equal(joined.error?.message, 'Cursantul nu este înscris în grupa acestei lecții de teorie.');

    // A practical lesson is taught by an instructor, a theory lesson by a legislation teacher, on
    // every path (the procedure, the data interface, check_lesson).
    await be.sql(`update public.instructors set is_instructor = false where id = ${lit(s.teachers[0])};
                  update public.instructors set is_professor = false where id = ${lit(s.teachers[1])}`);
    const notInstructor = 'Georgescu Ion nu este instructor auto; lecția practică se face cu un instructor.';
    const notProfessor = 'Vlad Maria nu este profesor de legislație; lecția de teorie se face cu un profesor.';
    const cases = [
      [practical(s, 0, { teacher: 0, at: '2026-10-08T07:00:00Z' }), notInstructor],
      [theory(s, 0, { teacher: 1, at: '2026-10-08T10:00:00Z' }), notProfessor],
    ];
    for (const [row, message] of cases) {
      const refused = await s.client.from('lessons').insert(row).select('id');
      assert.equal(refused.error?.message, message);
      const asked = await ok(s.client.rpc('check_lesson', {
        p_school_id: s.schoolId, p_lesson_id: null, p_student_id: row.student_id, p_enrollment_id: row.enrollment_id,
        p_lesson_type: row.lesson_type, p_starts_at: row.starts_at, p_duration_hours: row.duration_hours,
        p_teacher_id: row.teacher_id, p_vehicle_id: row.vehicle_id ?? null,
      }));
      assert.deepEqual(asked, [{ field: 'teacher_id', message }]);
    }
    const bySession = await s.client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[1], p_subject: 'road_law',
      p_starts_at: '2026-10-09T07:00:00Z', p_duration_hours: 2, p_present_student_ids: [s.students[0]], p_note: null,
    });
    assert.equal(bySession.error?.message, notProfessor);
    // A lesson written before the teacher changed roles is still marked and annotated.
    const [[kept]] = await be.sql(`select id from public.lessons where session_id = ${lit(later)}`);
    await ok(s.client.from('lessons').update({ status: 'missed', note: 'Absent.' }).eq('id', kept).select('id').single());

    // A row written before lessons had a time: annotated, marked and assigned as it is, but given
    // no length out of the rule, nor another student's enrolment.
    const [[older]] = await be.sql(`insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
                                    values (${lit(s.schoolId)}, ${lit(s.students[1])}, '2025-11-03', 1.25, 'theory') returning id`);
    const write = (change) => s.client.from('lessons').update(change).eq('id', older).select('id');
    for (const [change, code] of [
      [{ duration_hours: -6 }, '22023'], [{ duration_hours: 37.5 }, '22023'], [{ duration_hours: 0 }, '22023'],
      [{ enrollment_id: s.enrollments[0] }, 'P0001'], [{ teacher_id: s.teachers[1] }, 'P0001'],
      [{ note: 'Din registrul vechi.' }, null], [{ status: 'held' }, null], [{ enrollment_id: s.enrollments[1] }, null],
      [{ duration_hours: 2 }, null],
    ]) {
      const { error } = await write(change);
      assert.equal(error?.code ?? null, code, `${JSON.stringify(change)}: ${JSON.stringify(error)}`);
    }
    assert.deepEqual(await be.sql(`select duration_hours, enrollment_id, subject, starts_at from public.lessons where id = ${lit(older)}`),
      [['2.00', s.enrollments[1], '', '']]);
  });

  test('values no lesson can take are refused in Romanian, naming the field, on every table and procedure of lessons', async () => {
    const s = await school();
    const at = '2026-11-03T07:00:00Z';
    const row = (over) => ({ ...practical(s, 0, { at }), ...over });
    const english = /invalid|syntax|out of range|overflow|violates|null value|must not|does not exist/i;
    const refused = (what, error, code, field) => {
      assert.equal(error?.code, code, `${what}: ${JSON.stringify(error)}`);
      assert.equal(error.details, field, `${what}: ${JSON.stringify(error)}`);
      assert.doesNotMatch(error.message, english, what);
      assert.match(error.message, /^[„A-ZĂÂÎȘȚ].*[ăâîșț].*\.$/u, `${what}: a Romanian sentence`);
      return error.message;
    };
    const writes = [
      // [what, request, code, field, message (where it is fixed here)]
      ['kilometres of 3,000,000,000', row({ km_start: 3000000000 }), '22003', 'km_start', 'Valoarea din „Kilometrii la început” este în afara limitelor permise.'],
      ['kilometres of 12.5', row({ km_start: 12.5 }), '22P02', 'km_start', '„Kilometrii la început” trebuie să fie un număr întreg.'],
      ['kilometres of "mult"', row({ km_end: 'mult' }), '22P02', 'km_end', '„Kilometrii la sfârșit” trebuie să fie un număr întreg.'],
      ['a start of "mâine"', row({ starts_at: 'mâine' }), '22007', 'starts_at', '„Ziua și ora lecției” trebuie să fie o dată și o oră (AAAA-LL-ZZ HH:MM).'],
      ['a start at infinity', row({ starts_at: 'infinity' }), '22008', 'starts_at', 'Ziua și ora lecției nu sunt o dată din calendar.'],
      ['a length of "o oră"', row({ duration_hours: 'o oră' }), '22P02', 'duration_hours', '„Durata lecției” trebuie să fie un număr.'],
      ['a length of a billion hours', row({ duration_hours: 1e9 }), '22003', 'duration_hours'],
      ['a student that is no id', row({ student_id: 'Popescu' }), '22P02', 'student_id', '„Cursantul” trebuie să fie un identificator valid.'],
      ['a calendar version past the whole numbers', row({ calendar_sequence: 1e10 }), '22003', 'calendar_sequence'],
      ['no status', row({ status: null }), '22023', 'status', 'Starea lecției nu este cunoscută.'],
      ['a third row of three with kilometres "mult"', [row({}), row({ student_id: s.students[1], teacher_id: s.teachers[1], vehicle_id: s.vehicles[1] }),
        practical(s, 2, { at: '2026-11-04T07:00:00Z', km_start: 'mult' })], '22P02', 'km_start'],
    ];
    for (const [what, body, code, field, message] of writes) {
      const { error } = await s.client.from('lessons').insert(body).select('id');
      const said = refused(what, error, code, field);
      if (message) assert.equal(said, message, what);
    }
    assert.equal(await one(`select count(*) from public.lessons where school_id = ${lit(s.schoolId)}`), '0');

    const kept = await ok(s.client.from('lessons').insert(row({})).select('id').single());
    for (const [what, change, code, field] of [
      ['kilometres of "mult"', { km_start: 'mult' }, '22P02', 'km_start'],
      ['a start of "mâine"', { starts_at: 'mâine' }, '22007', 'starts_at'],
      ['a deletion "ieri"', { deleted_at: 'ieri' }, '22007', 'deleted_at'],
      ['a teacher of nowhere', { teacher_id: randomUUID() }, '42501', 'teacher_id'],
      ['an account of nobody', { instructor_id: randomUUID(), teacher_id: null }, '42501', 'instructor_id'],
    ]) {
      const { error } = await s.client.from('lessons').update(change).eq('id', kept.id).select('id');
      refused(what, error, code, field);
    }

    const calls = [
      ['check_lesson', { p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0], p_enrollment_id: null, p_lesson_type: 'practical',
        p_starts_at: 'mâine', p_duration_hours: 1, p_teacher_id: s.teachers[0], p_vehicle_id: s.vehicles[0] }, '22007', 'p_starts_at'],
      ['check_lesson', { p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0], p_enrollment_id: null, p_lesson_type: 'practical',
        p_starts_at: at, p_duration_hours: 'mult', p_teacher_id: s.teachers[0], p_vehicle_id: s.vehicles[0] }, '22P02', 'p_duration_hours'],
      ['create_group_theory_session', { p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[0], p_subject: 'road_law',
        p_starts_at: at, p_duration_hours: 2, p_present_student_ids: ['Popescu'], p_note: null }, '22P02', 'p_present_student_ids'],
      ['create_group_theory_session', { p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teachers[0], p_subject: 'road_law',
        p_starts_at: 'infinity', p_duration_hours: 2, p_present_student_ids: [s.students[0]], p_note: null }, '22008', 'starts_at'],
      ['get_student_lesson_hours', { p_school_id: s.schoolId, p_student_ids: [s.students[0], 'x'] }, '22P02', 'p_student_ids'],
    ];
    for (const [fn, args, code, field] of calls) {
      const { error } = await s.client.rpc(fn, args);
      const said = refused(fn, error, code, field);
      if (field.startsWith('p_')) assert.match(said, new RegExp(`„${field}”`), fn);
    }
    const kind = await ok(s.client.rpc('check_lesson', { p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0],
      p_enrollment_id: null, p_lesson_type: 'zbor', p_starts_at: at, p_duration_hours: 1, p_teacher_id: s.teachers[0], p_vehicle_id: null }));
    assert.deepEqual(kind, [{ field: 'lesson_type', message: 'Tipul lecției trebuie să fie teorie sau practică.' }]);
    // The number of rows a list is asked for.
    await assert.rejects(be.sql('select private.require_row_limit(-1)'), /Numărul de rânduri cerute nu poate fi negativ\./);
    assert.deepEqual(await be.sql('select private.require_row_limit(0), private.require_row_limit(null)'), [['', '']]);
  });

  test('what a lesson is made of: its day in Bucharest, its length, its subject or kilometres, its stamps and audit trail', async () => {
    const s = await school();
    const c = s.client;
    const values = [
      // [what, row, code or null when saved]
      ['half an hour', practical(s, 0, { at: '2026-02-02T06:00:00Z', hours: 0.5 }), null],
      ['four hours', practical(s, 0, { at: '2026-02-02T08:00:00Z', hours: 4 }), null],
      ['a quarter of an hour', practical(s, 0, { at: '2026-02-03T06:00:00Z', hours: 0.25 }), '22023'],
      ['an hour and a quarter', practical(s, 0, { at: '2026-02-03T06:00:00Z', hours: 1.25 }), '22023'],
      ['four and a half hours', practical(s, 0, { at: '2026-02-03T06:00:00Z', hours: 4.5 }), '22023'],
      ['no start', practical(s, 0, { at: null }), 'P0001'],
      ['no teacher', practical(s, 0, { at: '2026-02-03T06:00:00Z', teacher_id: null }), 'P0001'],
      ['a driving lesson without a vehicle', practical(s, 0, { at: '2026-02-03T06:00:00Z', vehicle_id: null }), 'P0001'],
      ['a theory lesson without a subject', theory(s, 0, { at: '2026-02-03T06:00:00Z', subject: null }), 'P0001'],
      ['an unknown subject', theory(s, 0, { at: '2026-02-03T06:00:00Z', subject: 'istorie' }), '22023'],
      ['a theory lesson with a vehicle', theory(s, 0, { at: '2026-02-03T06:00:00Z', vehicle_id: s.vehicles[0] }), 'P0001'],
      ['kilometres going back', practical(s, 0, { at: '2026-02-03T06:00:00Z', km_start: 100, km_end: 99 }), '22023'],
      ['an unknown status', practical(s, 0, { at: '2026-02-03T06:00:00Z', status: 'done' }), '22023'],
      ['a note of 501 characters', practical(s, 0, { at: '2026-02-03T06:00:00Z', note: 'x'.repeat(501) }), '22023'],
      ["another student's enrolment", practical(s, 0, { at: '2026-02-03T06:00:00Z', enrollment_id: s.enrollments[1] }), 'P0001'],
    ];
    for (const [what, row, code] of values) {
      const { error } = await c.from('lessons').insert(row).select('id');
      assert.equal(error?.code ?? null, code, `${what}: ${JSON.stringify(error)}`);
      if (code) assert.match(error.message, /^[A-ZĂÂÎȘȚ].*\.$/u, `${what}: a whole sentence`);
    }

    // 22:30 UTC on 28 March 2026 is 00:30 on the 29th in Bucharest (winter time); 21:30 UTC on
    // 24 October is 00:30 on the 25th (summer time). The day given by the client is not kept.
    const instructorUser = s.memberUsersId;
    await be.sql(`update public.instructors set user_id = ${lit(instructorUser)} where id = ${lit(s.teachers[1])}`);
    const lesson = await ok(c.from('lessons').insert({
      ...practical(s, 1, { teacher: 1, at: '2026-03-28T22:30:00Z', hours: 1 }),
      lesson_date: '2026-01-01', instructor_id: null, created_by: s.memberUsersId,
    }).select('id,lesson_date,instructor_id,status,created_by,updated_by').single());
    assert.deepEqual({ ...lesson, id: undefined }, {
      id: undefined, lesson_date: '2026-03-29', instructor_id: instructorUser, status: 'held', created_by: s.usersId, updated_by: s.usersId,
    });
    const moved = await ok(s.member.client.from('lessons').update({ starts_at: '2026-10-24T21:30:00Z', teacher_id: s.teachers[0] })
      .eq('id', lesson.id).select('lesson_date,instructor_id,created_by,updated_by').single());
    assert.deepEqual(moved, { lesson_date: '2026-10-25', instructor_id: null, created_by: s.usersId, updated_by: s.memberUsersId });
    await ok(c.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', lesson.id).select('id').single());

    const trail = await be.sql(`select action, user_id, old_values->>'lesson_date', new_values->>'lesson_date'
                                  from public.audit_logs where table_name = 'lessons' and record_id = ${lit(lesson.id)} order by created_at`);
    assert.deepEqual(trail, [
      ['create', s.usersId, '', '2026-03-29'],
      ['update', s.memberUsersId, '2026-03-29', '2026-10-25'],
      ['delete', s.usersId, '2026-10-25', '2026-10-25'],
    ]);
    // Nobody removes a lesson outright: deletion is archiving.
    const removed = await c.from('lessons').delete().eq('id', lesson.id).select('id');
    assert.ok(removed.error?.code === '42501' || removed.data?.length === 0, JSON.stringify(removed));
    assert.equal(await one(`select count(*) from public.lessons where id = ${lit(lesson.id)}`), '1');
  });

  test('the held hours are summed per student: only live held lessons, those written before lessons had a status included', async () => {
    const s = await school();
    const other = await school();
    const write = async (row) => (await ok(s.client.from('lessons').insert(row).select('id').single())).id;
    await write(practical(s, 0, { at: '2026-02-09T06:00:00Z', hours: 2, km_start: 100, km_end: 143 }));
    await write(practical(s, 0, { at: '2026-02-10T06:00:00Z', hours: 1.5, km_start: 143, km_end: 160 }));
    await write(theory(s, 0, { at: '2026-02-09T14:00:00Z', hours: 2 }));
    for (const status of ['missed', 'cancelled', 'planned']) {
      await write(practical(s, 0, { at: `2026-02-1${['missed', 'cancelled', 'planned'].indexOf(status) + 1}T09:00:00Z`, status, hours: 4 }));
    }
    const gone = await write(theory(s, 0, { at: '2026-02-16T14:00:00Z', hours: 4 }));
    await ok(s.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', gone).select('id'));
    await write(practical(s, 1, { at: '2026-02-09T09:00:00Z', hours: 1 }));
    // written before lessons had a status: held
    await be.sql(`insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type)
                  values (${lit(s.schoolId)}, ${lit(s.students[0])}, '2025-11-03', 3, 'theory')`);

    const sums = await ok(s.member.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId }));
    const byStudent = Object.fromEntries(sums.map(({ student_id, ...r }) => [student_id, r]));
    assert.deepEqual(byStudent, {
      [s.students[0]]: { theory_hours: 5, practical_hours: 3.5, practical_km: 60 },
      [s.students[1]]: { theory_hours: 0, practical_hours: 1, practical_km: 0 },
    });
    assert.deepEqual(await ok(s.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId, p_student_id: s.students[1] })),
      [{ student_id: s.students[1], theory_hours: 0, practical_hours: 1, practical_km: 0 }]);
    const refused = await other.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId });
    assert.equal(refused.error?.code, '42501');
  });

  test('the held hours of the students named: held lessons only, nothing for a student without one or of another school', async () => {
    const s = await school();
    const other = await school();
    const write = async (school, row) => ok(school.client.from('lessons').insert(row).select('id').single());
    await write(s, practical(s, 0, { at: '2026-03-02T06:00:00Z', hours: 2, km_start: 500, km_end: 531 }));
    await write(s, theory(s, 0, { at: '2026-03-02T14:00:00Z', hours: 1.5 }));
    await write(s, practical(s, 0, { at: '2026-03-03T06:00:00Z', hours: 4, status: 'planned' }));
    await write(s, practical(s, 1, { at: '2026-03-05T09:00:00Z', hours: 2, status: 'missed' }));
    await write(s, practical(s, 1, { at: '2026-03-06T09:00:00Z', hours: 2, status: 'cancelled' }));
    await write(other, practical(other, 0, { at: '2026-03-02T06:00:00Z', hours: 2 }));

    const sums = (ids, school = s) => ok(school.member.client.rpc('get_student_lesson_hours', { p_school_id: school.schoolId, p_student_ids: ids }));
    const cases = [
      // the first student twice and an unknown id: one row, nothing for the id
      [[s.students[0], s.students[0], randomUUID()], [{ student_id: s.students[0], theory_hours: 1.5, practical_hours: 2, practical_km: 31 }]],
      // only missed and cancelled lessons, and none at all
      [[s.students[1], s.students[2]], []],
      // another school's students, asked for within this school
      [other.students, []],
      [[], []],
    ];
    for (const [ids, expected] of cases) assert.deepEqual(await sums(ids), expected, JSON.stringify(ids));

    // A member of the other school gets nothing of this one, even naming its students.
    const refused = await other.member.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId, p_student_ids: s.students });
    assert.equal(refused.error?.code, '42501');
    assert.equal((await sums([other.students[0]], other)).length, 1);
  });

  // -------------------------------------------------------------------------------------------
  // A database made before lessons could be written.

  test('at the upgrade from the migrations below 0290 older lessons get their teacher and the enrolment whose period holds their day; the others wait for the school', async () => {
    await onOlderRelease('0290', async (previous, upgrade) => {
      let old = previous;
      // The previous release's database: a student who completed B and then began BE, and rows
      // written before lessons had a time (no teacher, subject or enrolment).
      const s = await makeSchool(old, `lessons-older-${process.pid}@scoala.ro`);
      const { teacher, student, enrolB, enrolBE, lessons } = await writeOlderLessons(async (sql) => (await old.sql(sql))[0]?.[0], s.schoolId, {
        bFrom: '2025-01-10', bTo: '2025-03-01', beFrom: '2025-03-10',
        drivingB: '2025-02-01', theoryB: '2025-02-03', between: '2025-03-05', drivingBE: '2025-04-01',
      });
      const { drivingB, theoryB, between, drivingBE } = lessons;
      old = await upgrade();
      const rows = Object.fromEntries((await old.sql(`select id, coalesce(teacher_id::text, ''), coalesce(enrollment_id::text, ''),
                                                            awaiting_enrollment, status from public.lessons`)).map(([id, ...r]) => [id, r]));
      assert.deepEqual(rows, {
        [drivingB]: [teacher, enrolB, 'f', 'held'],
        [theoryB]: [teacher, enrolB, 'f', 'held'],
        [between]: [teacher, '', 't', 'held'],
        [drivingBE]: [teacher, enrolBE, 'f', 'held'],
      });
      // Listed for the school; counted nowhere until it is assigned.
      const waiting = await ok(s.client.from('lessons').select('id').eq('school_id', s.schoolId).is('awaiting_enrollment', true));
      assert.deepEqual(waiting, [{ id: between }]);
      const sums = () => ok(s.client.rpc('get_student_lesson_hours', { p_school_id: s.schoolId, p_student_ids: [student] }));
      assert.deepEqual(await sums(), [{ student_id: student, theory_hours: 3, practical_hours: 4, practical_km: 0 }]);
      // Another student's enrolment is refused; the student's own assigns it.
      const wrong = await s.client.from('lessons').update({ enrollment_id: randomUUID() }).eq('id', between).select('id');
      assert.equal(wrong.error?.code, '42501');
      const row = await ok(s.client.from('lessons').select('*').eq('id', between).single());
      const { id, ...writable } = row;
      await ok(s.client.from('lessons').update({ ...writable, enrollment_id: enrolBE }).eq('id', id).select('id').single());
      assert.deepEqual(await old.sql(`select awaiting_enrollment from public.lessons where id = ${lit(between)}`), [['f']]);
      assert.deepEqual(await sums(), [{ student_id: student, theory_hours: 3, practical_hours: 5.5, practical_km: 0 }]);
    });
  });

  test('a database made with the migrations below 0140, before lessons were written, keeps every lesson, held, and the school keeps using it', async () => {
    await onOlderRelease('0140', async (old, upgrade) => {
      const s = await makeSchool(old, `lessons-upgrade-${process.pid}@scoala.ro`);
      const sid = lit(s.schoolId);
      const [[student]] = await old.sql(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ana', 'Pop') returning id`);
      const [[admin]] = await old.sql(`select id from public.users where school_id = ${sid}`);
      await old.sql(`insert into public.lessons (school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type, created_at) values
        (${sid}, ${lit(student)}, ${lit(admin)}, '2025-02-01', 2, 'practical', '2025-02-01 10:00+02'),
        (${sid}, ${lit(student)}, null, '2025-02-03', 1.25, 'theory', '2025-02-03 10:00+02')`);
      const columns = 'id, school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type, created_at, deleted_at';
      const before = await old.sql(`select ${columns} from public.lessons order by lesson_date`);
      const be2 = await upgrade();
      assert.deepEqual(await be2.sql(`select ${columns} from public.lessons order by lesson_date`), before);
      const seen = await ok(s.client.from('lessons')
        .select('lesson_date,duration_hours,lesson_type,status,starts_at,teacher_id,instructor_id').eq('school_id', s.schoolId).order('lesson_date'));
      assert.deepEqual(seen, [
        { lesson_date: '2025-02-01', duration_hours: 2, lesson_type: 'practical', status: 'held', starts_at: null, teacher_id: null, instructor_id: admin },
        { lesson_date: '2025-02-03', duration_hours: 1.25, lesson_type: 'theory', status: 'held', starts_at: null, teacher_id: null, instructor_id: null },
      ]);
      // An old lesson can still be annotated, marked and archived as it is; it takes part in no clash.
      const id = before[1][0];
      await ok(s.client.from('lessons').update({ note: 'Din registrul vechi.', status: 'held' }).eq('id', id).select('id').single());
      await ok(s.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', id).select('id').single());
      const [[teacher]] = await be2.sql(`insert into public.instructors (school_id, first_name, last_name, is_professor)
                                         values (${sid}, 'Ion', 'Rusu', true) returning id`);
      await ok(s.client.from('lessons').insert({
        school_id: s.schoolId, student_id: student, lesson_type: 'theory', subject: 'road_law', teacher_id: teacher,
        starts_at: '2025-02-01T08:00:00Z', duration_hours: 2,
      }).select('id').single());
    });
  });
});
