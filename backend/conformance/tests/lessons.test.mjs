// Lessons through the data interface: the school's staff, the procedures and the service role
// are held to the same rules: no clash of an instructor, a vehicle or a student, even for two
// writers at the same moment; no row of another school; valid documents on the lesson's day; a
// group's theory session yields one lesson per student present. A database made before lessons
// could be written keeps its lessons, which count as held.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes, randomUUID } from 'node:crypto';
import {
  startBackend, makeSchool, addSchoolUser, signedUpClient, lit, psql, repoRoot, testServerConninfo, skipWithoutPg, olderSqlDir, withoutTrainingLimits,
} from '../lib/backend.mjs';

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

async function ok(query, what = '') {
  const { data, error } = await query;
  assert.equal(error, null, `${what} ${JSON.stringify(error)}`);
  return data;
}

describe('lessons', { skip: skipWithoutPg }, () => {
  let be;
  let n = 0;
  const email = (tag) => `${tag}-${process.pid}-${++n}@scoala.ro`;
  const one = async (sql) => (await be.sql(sql))[0]?.[0];

  before(async () => {
    be = await startBackend();
  });
  after(async () => {
    await be?.stop();
  });

  // A school with two instructors, two vehicles, three students of category B in one group, its
  // administrator's client and a second member's (a secretary: another window of the school).
  async function school() {
    const s = await makeSchool(be, email('admin'));
    const sid = lit(s.schoolId);
    await withoutTrainingLimits(be, s.schoolId);
    const member = await signedUpClient(be, email('secretara'));
    await addSchoolUser(be, member.user.id, s.schoolId, s.roles.Secretary, member.user.email);
    const category = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Categoria B') returning id`);
    const teacher = async (first, last) => one(
      `insert into public.instructors (school_id, first_name, last_name, is_professor, license_expiry_date)
       values (${sid}, ${lit(first)}, ${lit(last)}, true, '2030-01-01') returning id`);
    const vehicle = async (plate) => one(
      `insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
       values (${sid}, ${lit(plate)}, 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
    const series = await one(`insert into public.series (school_id, name, start_date) values (${sid}, 'Seria 1', '2026-01-10') returning id`);
    const group = await one(`insert into public.groups (school_id, series_id, name, group_number) values (${sid}, ${lit(series)}, 'Grupa 1', 1) returning id`);
    const students = [];
    const enrollments = [];
    for (const [first, last] of [['Ana', 'Popescu'], ['Mihai', 'Dobre'], ['Elena', 'Stan']]) {
      const id = await one(`insert into public.students (school_id, first_name, last_name) values (${sid}, ${lit(first)}, ${lit(last)}) returning id`);
      students.push(id);
      enrollments.push(await one(
        `insert into public.student_enrollments (school_id, student_id, category_id, group_id)
         values (${sid}, ${lit(id)}, ${lit(category)}, ${lit(group)}) returning id`));
    }
    return {
      ...s,
      member,
      usersId: await one(`select id from public.users where auth_id = ${lit(s.user.id)}`),
      memberUsersId: await one(`select id from public.users where auth_id = ${lit(member.user.id)}`),
      category, group, students, enrollments,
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
        perform set_config('deadlock_timeout', '20s', true);
        perform pg_advisory_xact_lock(${keys.at(-1)});
        loop
          exit when exists (select 1 from pg_locks l join pg_database d on d.oid = l.database
                           where d.datname = current_database() and l.locktype = 'advisory' and not l.granted);
          if clock_timestamp() - since > interval '20 seconds' then raise exception 'the writer never came'; end if;
          perform pg_sleep(0.02);
        end loop;
        perform pg_advisory_xact_lock(${keys[0]});
      end $$`);
    await new Promise((r) => setTimeout(r, 200));
    const started = Date.now();
    const written = await s.client.from('lessons').insert(row).select('id').single();
    await other;
    assert.equal(written.error, null, JSON.stringify(written.error));
    assert.equal(written.status, 201);
    assert.ok(Date.now() - started < 15000, 'the other transaction did not have to find the deadlock');
    assert.equal(await one(`select count(*) from public.lessons where id = ${lit(written.data.id)}`), '1');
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


  test('a database made before lessons were written keeps every lesson, held, and the school keeps using it', async () => {
    const older = await olderSqlDir('0140');
    const server = testServerConninfo();
    const dbName = `t_${randomBytes(6).toString('hex')}`;
    await psql(server, `CREATE DATABASE ${dbName}`);
    const conninfo = `${server} dbname=${dbName}`;
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-upgrade-'));
    let old;
    try {
      old = await startBackend({ conninfo, dataDir, env: { TARVELIN_SQL_DIR_OVERRIDE: older } });
      const s = await makeSchool(old, `lessons-upgrade-${process.pid}@scoala.ro`);
      const sid = lit(s.schoolId);
      const [[student]] = await old.sql(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ana', 'Pop') returning id`);
      const [[admin]] = await old.sql(`select id from public.users where school_id = ${sid}`);
      await old.sql(`insert into public.lessons (school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type, created_at) values
        (${sid}, ${lit(student)}, ${lit(admin)}, '2025-02-01', 2, 'practical', '2025-02-01 10:00+02'),
        (${sid}, ${lit(student)}, null, '2025-02-03', 1.25, 'theory', '2025-02-03 10:00+02')`);
      const columns = 'id, school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type, created_at, deleted_at';
      const before = await old.sql(`select ${columns} from public.lessons order by lesson_date`);
      await old.stop();

      const be2 = await startBackend({ conninfo, dataDir, port: old.port });
      old = be2;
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
      const [[teacher]] = await be2.sql(`insert into public.instructors (school_id, first_name, last_name) values (${sid}, 'Ion', 'Rusu') returning id`);
      await ok(s.client.from('lessons').insert({
        school_id: s.schoolId, student_id: student, lesson_type: 'theory', subject: 'road_law', teacher_id: teacher,
        starts_at: '2025-02-01T08:00:00Z', duration_hours: 2,
      }).select('id').single());
    } finally {
      await old?.stop();
      await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
      await rm(dataDir, { recursive: true, force: true });
      await rm(older, { recursive: true, force: true });
    }
  });
});
