// The instructors' calendar: the subscribed address of one instructor serves that instructor's
// lessons only, of that school only; a renewed address refuses the old one; the export of the
// signed-in staff is the same calendar. Read with a library made for iCalendar, the events keep
// their UID through an edit that raises their SEQUENCE, a cancelled or deleted lesson is
// CANCELLED, and the times across the change to winter time are the stored instants, also in the
// hour that happens twice (read by two parsers). A feed that did not change answers 304 to its
// tag; the whole address is offered only by a back end with a public address.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import ICAL from 'ical.js';
import nodeIcal from 'node-ical';
import { startBackend, suiteBackend, ok, makeSchool, lit, skipWithoutPg, lessonsSchool } from '../lib/backend.mjs';

// The events of a calendar text, read by ical.js with the calendar's own time zone.
function readCalendar(text) {
  const calendar = new ICAL.Component(ICAL.parse(text));
  const zones = calendar.getAllSubcomponents('vtimezone');
  assert.equal(zones.length, 1);
  ICAL.TimezoneService.reset();
  ICAL.TimezoneService.register(new ICAL.Timezone(zones[0]));
  const events = calendar.getAllSubcomponents('vevent').map((v) => {
    const e = new ICAL.Event(v);
    return {
      uid: e.uid,
      sequence: e.sequence,
      status: v.getFirstPropertyValue('status'),
      summary: e.summary,
      description: e.description,
      zone: e.startDate.zone?.tzid,
      start: e.startDate.toJSDate().toISOString(),
      end: e.endDate.toJSDate().toISOString(),
    };
  });
  return { calendar, events, byUid: Object.fromEntries(events.map((e) => [e.uid, e])) };
}

describe('instructors calendar', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;

  const token = async (client) => (await client.auth.getSession()).data.session.access_token;
  const call = async (client, method, path) =>
    fetch(`${be.url}${path}`, {
      method,
      headers: { apikey: be.anonKey, ...(client ? { Authorization: `Bearer ${await token(client)}` } : {}) },
    });
  const renew = async (client, instructor) => {
    const res = await call(client, 'POST', `/calendar/v1/instructors/${instructor}/token`);
    return { status: res.status, body: await res.json() };
  };
  const feed = async (path) => {
    const res = await fetch(`${be.url}${path}`);
    return { status: res.status, type: res.headers.get('content-type'), tag: res.headers.get('etag'), text: await res.text() };
  };
  // Two files of one calendar differ only in when each was made (DTSTAMP).
  const unstamped = (text) => text.replace(/\r\nDTSTAMP:\d{8}T\d{6}Z\r\n/g, '\r\nDTSTAMP:-\r\n');

  // A school with two instructors, a vehicle, two students (one with a phone) of one group, its
  // administrator's client and a secretary's.
  async function school(name) {
    const { teacher, enrol, ...s } = await lessonsSchool(be, { name });
    const sid = lit(s.schoolId);
    const vehicle = await one(
      `insert into public.vehicles (school_id, registration_number, make, model, category, itp_expiry, insurance_expiry, vignette_expiry)
       values (${sid}, 'CJ-01-ABC', 'Dacia', 'Logan', 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
    const students = [];
    const enrollments = [];
    for (const [first, last, phone] of [['Ana', 'Popescu', '0722 111 222'], ['Mihai', 'Dobre', null]]) {
      const id = await one(`insert into public.students (school_id, first_name, last_name, phone)
                            values (${sid}, ${lit(first)}, ${lit(last)}, ${lit(phone)}) returning id`);
      students.push(id);
      enrollments.push(await enrol(id));
    }
    return {
      ...s, students, enrollments, vehicle,
      teachers: [await teacher('Ion', 'Georgescu'), await teacher('Maria', 'Ștefănescu')],
    };
  }

  const lesson = async (s, i, { teacher = 0, at, hours = 1.5, ...rest }) => ok(s.client.from('lessons').insert({
    school_id: s.schoolId, student_id: s.students[i], enrollment_id: s.enrollments[i], lesson_type: 'practical',
    starts_at: at, duration_hours: hours, teacher_id: s.teachers[teacher], vehicle_id: s.vehicle, status: 'planned', ...rest,
  }).select('id').single(), at).then((r) => r.id);
  const days = (d) => new Date(Date.now() + d * 86400e3).toISOString();

  test('the subscribed address serves its instructor\'s lessons only, stops at renewal and never shows another school', async () => {
    const a = await school('Școala A');
    const b = await school('Școala B');
    const mine = [await lesson(a, 0, { at: days(3) }), await lesson(a, 1, { at: days(-20) })];
    const tooOld = await lesson(a, 0, { at: days(-40), status: 'held' });
    const colleague = await lesson(a, 1, { teacher: 1, at: days(7) });
    const session = await ok(a.client.rpc('create_group_theory_session', {
      p_school_id: a.schoolId, p_group_id: a.group, p_teacher_id: a.teachers[0], p_subject: 'road_law',
      p_starts_at: days(5), p_duration_hours: 2, p_present_student_ids: a.students, p_note: null,
    }));
    const theirs = await lesson(b, 0, { at: days(3) });

    const first = await renew(a.client, a.teachers[0]);
    assert.equal(first.status, 200, JSON.stringify(first.body));
    assert.match(first.body.token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(first.body.path, `/calendar/v1/${first.body.token}.ics`);
    // This back end has no public address: no phone could reach its loopback one.
    assert.equal(first.body.url, undefined);
    // Kept only as its hash.
    assert.equal(await one(`select token_sha256 from private.instructor_calendar_feeds where instructor_id = ${lit(a.teachers[0])}`),
      createHash('sha256').update(first.body.token).digest('hex'));
    assert.equal(await one(`select count(*) from private.instructor_calendar_feeds f
                             where strpos(f::text, ${lit(first.body.token)}) > 0`), '0');

    const served = await feed(first.body.path);
    assert.equal(served.status, 200);
    assert.match(served.type, /^text\/calendar; charset=utf-8/);
    const { events, byUid } = readCalendar(served.text);
    assert.deepEqual(events.map((e) => e.uid).sort(), [...mine, session].map((id) => `${id}@tarvelin`).sort());
    assert.match(byUid[`${session}@tarvelin`].summary, /Grupa 1/);
    assert.match(byUid[`${session}@tarvelin`].description, /Cursanți prezenți: 2/);
    for (const id of [tooOld, colleague, theirs]) assert.ok(!served.text.includes(id), id);

    // The export of the school's staff is the same bytes, under the instructor's name.
    const exported = await call(a.member.client, 'GET', `/calendar/v1/instructors/${a.teachers[0]}.ics`);
    assert.equal(exported.status, 200);
    assert.equal(exported.headers.get('content-disposition'), 'attachment; filename="Programari_Georgescu_Ion.ics"');
    assert.equal(unstamped(await exported.text()), unstamped(served.text));
    assert.equal(exported.headers.get('etag'), served.tag);
    const second = await call(a.client, 'GET', `/calendar/v1/instructors/${a.teachers[1]}.ics`);
    assert.equal(second.headers.get('content-disposition'), 'attachment; filename="Programari_Stefanescu_Maria.ics"');
    assert.deepEqual(readCalendar(await second.text()).events.map((e) => e.uid), [`${colleague}@tarvelin`]);

    // Renewed: the old address answers a bare 404, the new one the same calendar.
    const renewed = await renew(a.client, a.teachers[0]);
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.body.token, first.body.token);
    const old = await feed(first.body.path);
    assert.deepEqual([old.status, old.text], [404, '']);
    assert.equal(unstamped((await feed(renewed.body.path)).text), unstamped(served.text));

    // Another school: its own token shows its own lessons only; the first school's instructor is
    // out of reach of its staff whichever way they ask.
    const other = await renew(b.client, b.teachers[0]);
    const otherText = (await feed(other.body.path)).text;
    assert.deepEqual(readCalendar(otherText).events.map((e) => e.uid), [`${theirs}@tarvelin`]);
    for (const id of [...mine, session, tooOld, colleague]) assert.ok(!otherText.includes(id), id);
    assert.equal((await renew(b.client, a.teachers[0])).status, 404);
    assert.equal((await call(b.client, 'GET', `/calendar/v1/instructors/${a.teachers[0]}.ics`)).status, 404);
    assert.equal((await call(b.member.client, 'GET', `/calendar/v1/instructors/${a.teachers[0]}.ics`)).status, 404);
    assert.equal(await one(`select count(*) from private.instructor_calendar_feeds where instructor_id = ${lit(a.teachers[0])}
                             and token_sha256 = ${lit(createHash('sha256').update(renewed.body.token).digest('hex'))}`), '1');

    // Refusals: only the school's Admin renews; the export needs a signed-in member of the
    // school; an unknown or malformed token is a bare 404.
    const refusals = [
      ['a secretary renewing', (await renew(a.member.client, a.teachers[0])).status, 403],
      ['no sign-in renewing', (await call(null, 'POST', `/calendar/v1/instructors/${a.teachers[0]}/token`)).status, 401],
      ['no sign-in exporting', (await call(null, 'GET', `/calendar/v1/instructors/${a.teachers[0]}.ics`)).status, 401],
    ];
    for (const [what, got, want] of refusals) assert.equal(got, want, what);
    for (const path of [
      `/calendar/v1/${randomBytes(32).toString('base64url')}.ics`,
      `/calendar/v1/${renewed.body.token.slice(1)}.ics`,
      `/calendar/v1/${renewed.body.token}`,
      `/calendar/v1/${createHash('sha256').update(renewed.body.token).digest('hex')}.ics`,
      `/calendar/v1/'%20or%201=1.ics`,
    ]) assert.deepEqual([(await feed(path)).status, (await feed(path)).text], [404, ''], path);

    // A student of the session marked absent: the session's event is revised, under its UID.
    const absent = await one(`select id from public.lessons where session_id = ${lit(session)} and student_id = ${lit(a.students[1])}`);
    const earlier = await fetch(`${be.url}${renewed.body.path}`);
    const tag = earlier.headers.get('etag');
    assert.match(tag, /^W\/"[A-Za-z0-9_-]{43}"$/);
    await ok(a.client.from('lessons').update({ status: 'missed' }).eq('id', absent).select('id').single());
    const revised = readCalendar((await feed(renewed.body.path)).text).byUid[`${session}@tarvelin`];
    assert.ok(revised.sequence > byUid[`${session}@tarvelin`].sequence, `${revised.sequence}`);
    assert.match(revised.description, /Cursanți prezenți: 1/);
    const later = await fetch(`${be.url}${renewed.body.path}`, { headers: { 'if-none-match': tag } });
    assert.equal(later.status, 200);
    assert.notEqual(later.headers.get('etag'), tag);
  });

  test('read by ical.js: a lesson keeps its UID, its SEQUENCE rises with each change, cancelled and deleted lessons are CANCELLED, times hold across the change to winter time', async () => {
    const s = await school('Școala C');
    // The last Sunday of October 2027 is the 31st: the Saturday before (summer time, +03:00) and
    // the Monday after (winter time, +02:00), both at 10:00 in Bucharest.
    const saturday = await lesson(s, 0, { at: '2027-10-30T07:00:00Z', hours: 1.5 });
    const monday = await lesson(s, 0, { at: '2027-11-01T08:00:00Z', hours: 2 });
    const cancelled = await lesson(s, 1, { at: '2027-10-29T12:00:00Z' });
    const deleted = await lesson(s, 1, { at: '2027-10-28T12:00:00Z' });
    await ok(s.client.from('lessons').update({ status: 'cancelled' }).eq('id', cancelled).select('id').single());
    await ok(s.client.from('lessons').update({ deleted_at: new Date().toISOString() }).eq('id', deleted));
    const { token: secret } = (await renew(s.client, s.teachers[0])).body;
    const read = async () => readCalendar((await feed(`/calendar/v1/${secret}.ics`)).text).byUid;

    let events = await read();
    const uid = (id) => `${id}@tarvelin`;
    const stored = async (id) => one(`select json_build_object('s', starts_at, 'e', starts_at + duration_hours * interval '1 hour')::text
                                      from public.lessons where id = ${lit(id)}`).then(JSON.parse);
    for (const id of [saturday, monday]) {
      const e = events[uid(id)];
      const db = await stored(id);
      assert.equal(e.zone, 'Europe/Bucharest');
      assert.equal(e.start, new Date(db.s).toISOString(), `start of ${id}`);
      assert.equal(e.end, new Date(db.e).toISOString(), `end of ${id}`);
      assert.equal(e.status, 'CONFIRMED');
    }
    const raw = (await feed(`/calendar/v1/${secret}.ics`)).text;
    assert.match(raw, /DTSTART;TZID=Europe\/Bucharest:20271030T100000\r\n/);
    assert.match(raw, /DTSTART;TZID=Europe\/Bucharest:20271101T100000\r\n/);
    assert.match(events[uid(saturday)].description, /Popescu Ana/);
    assert.match(events[uid(saturday)].description, /0722 111 222/);
    assert.match(events[uid(saturday)].description, /CJ-01-ABC \(Dacia Logan\)/);
    assert.match(events[uid(saturday)].summary, /Lecție practică: Popescu Ana/);
    assert.equal(events[uid(cancelled)].status, 'CANCELLED');
    assert.equal(events[uid(deleted)].status, 'CANCELLED');
    assert.equal(events[uid(saturday)].sequence, 0);

    // Each change a calendar shows raises the revision by one, under the same UID; a write that
    // changes nothing of it (the kilometres, a sent revision) keeps it.
    const changes = [
      [{ starts_at: '2027-10-30T08:00:00Z' }, 1],
      [{ note: 'Traseu de examen.' }, 2],
      [{ km_start: 1200, km_end: 1250 }, 2],
      [{ calendar_sequence: 0 }, 2],
      [{ calendar_sequence: 99 }, 2],
      [{ status: 'held' }, 3],
      [{ duration_hours: 2 }, 4],
    ];
    for (const [change, sequence] of changes) {
      await ok(s.client.from('lessons').update(change).eq('id', saturday).select('id').single(), JSON.stringify(change));
      events = await read();
      assert.equal(events[uid(saturday)]?.sequence, sequence, JSON.stringify(change));
    }
    const moved = events[uid(saturday)];
    assert.equal(moved.start, '2027-10-30T08:00:00.000Z');
    assert.equal(moved.end, '2027-10-30T10:00:00.000Z');
    assert.equal(Object.keys(events).length, 4);
  });

  test('the hour that happens twice at the change to winter time reads back as the stored instants, in ical.js and node-ical', async () => {
    const s = await school('Școala F');
    // 31.10.2027: 03:00–04:00 Bucharest time happens twice (00:00–01:00 UTC in summer time, then
    // 01:00–02:00 UTC in winter time). Lessons ending in it, inside it, across it, starting in it.
    const stored = [
      await lesson(s, 0, { at: '2027-10-30T23:00:00Z', hours: 1.5 }),
      await lesson(s, 0, { at: '2027-10-31T00:30:00Z', hours: 1 }),
      await lesson(s, 0, { at: '2027-10-31T01:30:00Z', hours: 1 }),
      await lesson(s, 1, { teacher: 1, at: '2027-10-31T00:00:00Z', hours: 1, lesson_type: 'theory', subject: 'road_law', vehicle_id: null }),
      await lesson(s, 1, { teacher: 1, at: '2027-10-31T02:00:00Z', hours: 2, lesson_type: 'theory', subject: 'road_law', vehicle_id: null }),
    ];
    const { token: secret } = (await renew(s.client, s.teachers[0])).body;
    const text = (await feed(`/calendar/v1/${secret}.ics`)).text;
    const parsedByNodeIcal = nodeIcal.sync.parseICS(text);
    const read = readCalendar(text).byUid;
    for (const id of stored.slice(0, 3)) {
      const db = JSON.parse(await one(`select json_build_object('s', starts_at, 'e', starts_at + duration_hours * interval '1 hour')::text
                                         from public.lessons where id = ${lit(id)}`));
      const want = [new Date(db.s).toISOString(), new Date(db.e).toISOString()];
      assert.deepEqual([read[`${id}@tarvelin`].start, read[`${id}@tarvelin`].end], want, `ical.js, ${id}`);
      const other = parsedByNodeIcal[`${id}@tarvelin`];
      assert.deepEqual([other.start.toISOString(), other.end.toISOString()], want, `node-ical, ${id}`);
    }
    assert.match(text, /\r\nDTSTART:20271031T003000Z\r\nDTEND:20271031T013000Z\r\n/);
    assert.match(text, /\r\nDTSTART:20271030T230000Z\r\nDTEND:20271031T003000Z\r\n/);
    // The other instructor's two: one in the repeated hour (UTC), one after it (its wall-clock time).
    const { token: other } = (await renew(s.client, s.teachers[1])).body;
    const second = (await feed(`/calendar/v1/${other}.ics`)).text;
    assert.deepEqual(Object.values(readCalendar(second).byUid).map((e) => [e.start, e.end]), [
      ['2027-10-31T00:00:00.000Z', '2027-10-31T01:00:00.000Z'],
      ['2027-10-31T02:00:00.000Z', '2027-10-31T04:00:00.000Z'],
    ]);
    assert.match(second, /\r\nDTSTART:20271031T000000Z\r\n/);
    assert.match(second, /\r\nDTSTART;TZID=Europe\/Bucharest:20271031T040000\r\n/);
  });

  test('an unchanged feed answers 304 to its tag, a changed one the new file; DTSTAMP is when the file was made', async () => {
    const s = await school('Școala G');
    const id = await lesson(s, 0, { at: days(2) });
    const { path } = (await renew(s.client, s.teachers[0])).body;
    const get = (headers = {}) => fetch(`${be.url}${path}`, { headers });
    const first = await get();
    const tag = first.headers.get('etag');
    const text = await first.text();
    assert.equal(first.status, 200);
    assert.match(tag, /^W\/"[A-Za-z0-9_-]{43}"$/);
    assert.match(first.headers.get('cache-control'), /no-cache/);
    const stamps = [...text.matchAll(/\r\nDTSTAMP:(\d{8}T\d{6}Z)\r\n/g)].map((m) => m[1]);
    assert.equal(stamps.length, 1);
    const stamp = Date.parse(stamps[0].replace(/(\d{4})(\d\d)(\d\d)T(\d\d)(\d\d)(\d\d)Z/, '$1-$2-$3T$4:$5:$6Z'));
    assert.ok(Math.abs(stamp - Date.now()) < 120e3, stamps[0]);

    for (const [what, headers] of [
      ['its tag', { 'if-none-match': tag }],
      ['its tag as strong', { 'if-none-match': tag.slice(2) }],
      ['a list holding it', { 'if-none-match': `"x", ${tag}` }],
      ['any', { 'if-none-match': '*' }],
    ]) {
      const again = await get(headers);
      assert.equal(again.status, 304, what);
      assert.equal(await again.text(), '', what);
      assert.equal(again.headers.get('etag'), tag, what);
    }
    assert.equal((await get({ 'if-none-match': '"x"' })).status, 200);
    const head = await fetch(`${be.url}${path}`, { method: 'HEAD', headers: { 'if-none-match': tag } });
    assert.equal(head.status, 304);
    // The export of the signed-in staff: the same tag, the same answers.
    const exported = await call(s.client, 'GET', `/calendar/v1/instructors/${s.teachers[0]}.ics`);
    assert.equal(exported.headers.get('etag'), tag);
    const exportedAgain = await fetch(`${be.url}/calendar/v1/instructors/${s.teachers[0]}.ics`, {
      headers: { apikey: be.anonKey, Authorization: `Bearer ${await token(s.client)}`, 'if-none-match': tag },
    });
    assert.equal(exportedAgain.status, 304);

    await ok(s.client.from('lessons').update({ note: 'Traseu nou.' }).eq('id', id).select('id').single());
    const changed = await get({ 'if-none-match': tag });
    assert.equal(changed.status, 200);
    assert.notEqual(changed.headers.get('etag'), tag);
    assert.match(await changed.text(), /SEQUENCE:1\r\n/);
    assert.equal((await get({ 'if-none-match': changed.headers.get('etag') })).status, 304);
  });

  test('a back end with a public address offers the whole address, one without says nothing of its loopback one', async () => {
    const servers = [
      ['https://tarvelin.scoala.test:54321/', 'https://tarvelin.scoala.test:54321'],
      ['http://127.0.0.1:54399', undefined],
    ];
    for (const [publicUrl, base] of servers) {
      const other = await startBackend({ args: ['--public-url', publicUrl] });
      try {
        const s = await makeSchool(other, email('admin'), { name: 'Școala H' });
        const teacher = (await other.sql(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date)
                                           values (${lit(s.schoolId)}, 'Ion', 'Pop', '2030-01-01') returning id`))[0][0];
        const res = await fetch(`${other.url}/calendar/v1/instructors/${teacher}/token`, {
          method: 'POST', headers: { apikey: other.anonKey, Authorization: `Bearer ${await token(s.client)}` },
        });
        const body = await res.json();
        assert.equal(res.status, 200, JSON.stringify(body));
        assert.equal(body.url, base && `${base}${body.path}`, publicUrl);
        assert.equal((await fetch(`${other.url}${body.path}`)).status, 200, publicUrl);
      } finally {
        await other.stop();
      }
    }
  });

  test('the school\'s Admin sees since when each instructor has a private address, nobody else sees any', async () => {
    const a = await school('Școala D');
    const b = await school('Școala E');
    const listed = async (client) => ok(client.rpc('instructor_calendar_addresses'));
    assert.deepEqual(await listed(a.client), []);
    assert.equal((await renew(a.client, a.teachers[1])).status, 200);
    assert.equal((await renew(b.client, b.teachers[0])).status, 200);
    const rows = await listed(a.client);
    assert.deepEqual(rows.map((r) => r.instructor_id), [a.teachers[1]]);
    assert.ok(Math.abs(Date.parse(rows[0].created_at) - Date.now()) < 600e3, rows[0].created_at);
    assert.deepEqual(Object.keys(rows[0]).sort(), ['created_at', 'instructor_id']);
    // a secretary of the school and the other school's Admin: nothing of school D
    assert.deepEqual(await listed(a.member.client), []);
    assert.deepEqual((await listed(b.client)).map((r) => r.instructor_id), [b.teachers[0]]);
  });
});
