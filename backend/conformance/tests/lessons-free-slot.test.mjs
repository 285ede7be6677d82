// The next free slot the lesson form proposes is the database's: the first half hour within the
// school's opening hours at which a lesson of the length asked clashes with none of the student's,
// the teacher's and the vehicle's, by the same clash test the save is refused by, on a day that
// the training limits leave room for.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchool, lit, skipWithoutPg, withoutTrainingLimits } from '../lib/backend.mjs';

// Monday to Friday 08:00–12:00; the weekend closed (Saturday with hours, but closed).
const businessHours = Object.fromEntries(
  ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d, i) => [
    d, { open: i < 5 ? '08:00' : '09:00', close: i < 5 ? '12:00' : '14:00', closed: i >= 5 },
  ]));

describe('the next free slot of a lesson', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let n = 0;
  const { one } = be;

  // A school with one instructor and one vehicle, two students of category B in one group.
  async function school() {
    const s = await makeSchool(be, `admin-${process.pid}-${++n}@scoala.ro`);
    const sid = lit(s.schoolId);
    await withoutTrainingLimits(be, s.schoolId);
    const category = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Categoria B') returning id`);
    const instructor = (first, last) => one(`insert into public.instructors (school_id, first_name, last_name, is_professor, license_expiry_date)
                                             values (${sid}, ${lit(first)}, ${lit(last)}, true, '2030-01-01') returning id`);
    const teacher = await instructor('Ion', 'Georgescu');
    const otherTeacher = await instructor('Maria', 'Vlad');
    const car = (plate) => one(`insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
                                values (${sid}, ${lit(plate)}, 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
    const vehicle = await car('CJ-01-ABC');
    const otherVehicle = await car('CJ-02-ABC');
    const series = await one(`insert into public.series (school_id, name, start_date) values (${sid}, 'Seria 1', '2026-01-10') returning id`);
    const group = await one(`insert into public.groups (school_id, series_id, name, group_number) values (${sid}, ${lit(series)}, 'Grupa 1', 1) returning id`);
    const students = [];
    const enrollments = [];
    for (const [first, last] of [['Ana', 'Popescu'], ['Mihai', 'Dobre']]) {
      const id = await one(`insert into public.students (school_id, first_name, last_name) values (${sid}, ${lit(first)}, ${lit(last)}) returning id`);
      students.push(id);
      enrollments.push(await one(`insert into public.student_enrollments (school_id, student_id, category_id, group_id)
                                  values (${sid}, ${lit(id)}, ${lit(category)}, ${lit(group)}) returning id`));
    }
    return { ...s, teacher, otherTeacher, vehicle, otherVehicle, group, students, enrollments };
  }

  const lesson = (s, i, at, hours, { status = 'planned', otherVehicle = false, otherTeacher = false } = {}) => be.sql(
    `insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours, teacher_id, vehicle_id, status)
     values (${lit(s.schoolId)}, ${lit(s.students[i])}, ${lit(s.enrollments[i])}, 'practical', ${lit(at)}, (${lit(at)}::timestamptz at time zone 'Europe/Bucharest')::date,
             ${hours}, ${lit(otherTeacher ? s.otherTeacher : s.teacher)}, ${lit(otherVehicle ? s.otherVehicle : s.vehicle)}, ${lit(status)}) returning id`);

  const slot = async (s, from, { hours = 1.5, student = 0, teacher = s.teacher, vehicle = s.vehicle, days, hoursOfSchool = businessHours } = {}) => {
    const { data, error } = await s.client.rpc('next_free_lesson_slot', {
      p_school_id: s.schoolId, p_student_id: s.students[student], p_teacher_id: teacher, p_vehicle_id: vehicle,
      p_duration_hours: hours, p_business_hours: hoursOfSchool, p_from: from, ...(days ? { p_days: days } : {}),
    });
    assert.equal(error, null, JSON.stringify(error));
    return data;
  };

  test('the first half hour after now, within the hours, that a lesson of its length fits without a clash', async () => {
    // Monday 2 March 2026, 09:10 in Bucharest; each case on a school of its own
    const monday = '2026-03-02T07:10:00Z';
    const cases = [
      ['no lessons: the next half hour today', monday, [], { date: '2026-03-02', time: '09:30' }],
      ['the student at 09:30–11:00 leaves no hour and a half before closing: the next day', monday,
        [[0, '2026-03-02T07:30:00Z', 1.5, { otherTeacher: true, otherVehicle: true }]], { date: '2026-03-03', time: '08:00' }],
      ['the instructor with another student until 10:30 leaves 10:30–12:00', monday,
        [[1, '2026-03-02T07:00:00Z', 1.5, { otherVehicle: true }]], { date: '2026-03-02', time: '10:30' }],
      ['the vehicle with another student and instructor until 10:30: after it', monday,
        [[1, '2026-03-02T07:30:00Z', 1, { otherTeacher: true }]], { date: '2026-03-02', time: '10:30' }],
      ['a lesson cancelled or missed takes nobody\'s time', monday,
        [[0, '2026-03-02T07:30:00Z', 2, { status: 'cancelled' }], [1, '2026-03-02T07:30:00Z', 2, { status: 'missed' }]],
        { date: '2026-03-02', time: '09:30' }],
      ['a lesson that began before now and runs on still takes its time', '2026-03-02T07:40:00Z',
        [[0, '2026-03-02T06:30:00Z', 2, {}]], { date: '2026-03-02', time: '10:30' }],
      ['Friday full: Saturday and Sunday closed, Monday next', '2026-03-06T05:00:00Z',
        [[0, '2026-03-06T06:00:00Z', 4, {}]], { date: '2026-03-09', time: '08:00' }],
    ];
    for (const [what, from, lessons, expected] of cases) {
      const s = await school();
      for (const [i, at, hours, options] of lessons) await lesson(s, i, at, hours, options);
      const found = await slot(s, from);
      assert.deepEqual(found, expected, what);
      // the save's own check finds no clash at the slot proposed
      const { data: problems } = await s.client.rpc('check_lesson', {
        p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0], p_enrollment_id: s.enrollments[0],
        p_lesson_type: 'practical', p_starts_at: `${found.date}T${found.time}:00+02:00`, p_duration_hours: 1.5,
        p_teacher_id: s.teacher, p_vehicle_id: s.vehicle,
      });
      assert.deepEqual(problems, [], what);
    }
  });

  test("a day without room in the student's driving day or the instructor's month is passed over", async () => {
    // the legal day (2 hours of driving) and a month of 3 hours for the instructor, so that two
    // lessons fill it
    const limited = async () => {
      const s = await school();
      const rules = { driving_hours_per_day: 2, driving_hours_per_instructor_month: 3, theory_before_driving: false, file_before_driving: false };
      await be.sql(`update public.schools set settings = settings || ${lit(JSON.stringify({ training_rules: rules }))}::jsonb
                     where id = ${lit(s.schoolId)}`);
      return s;
    };
    const cases = [
      // Monday 2 March 2026, 09:10 in Bucharest; the student's hour at 08:00 with another instructor and car
      ['an hour and a half after the hour held that day is over 2: the next day', '2026-03-02T07:10:00Z', 1.5,
        [[0, '2026-03-02T06:00:00Z', 1, { otherTeacher: true, otherVehicle: true }]], { date: '2026-03-03', time: '08:00' }],
      ['one more hour makes 2 exactly: the same day', '2026-03-02T07:10:00Z', 1,
        [[0, '2026-03-02T06:00:00Z', 1, { otherTeacher: true, otherVehicle: true }]], { date: '2026-03-02', time: '09:30' }],
      ['a cancelled hour leaves the day its room', '2026-03-02T07:10:00Z', 1.5,
        [[0, '2026-03-02T06:00:00Z', 1, { otherTeacher: true, otherVehicle: true, status: 'cancelled' }]], { date: '2026-03-02', time: '09:30' }],
      // Monday 30 March, 07:00: the instructor drove 2 hours with another student on 2 March
      ["an hour and a half over the instructor's 3 in March: the month's last days passed over, 1 April", '2026-03-30T04:00:00Z', 1.5,
        [[1, '2026-03-02T06:00:00Z', 2, { otherVehicle: true }]], { date: '2026-04-01', time: '08:00' }],
      ["one hour makes the month's 3 exactly: 30 March", '2026-03-30T04:00:00Z', 1,
        [[1, '2026-03-02T06:00:00Z', 2, { otherVehicle: true }]], { date: '2026-03-30', time: '08:00' }],
    ];
    for (const [what, from, hours, lessons, expected] of cases) {
      const s = await limited();
      for (const [i, at, h, options] of lessons) await lesson(s, i, at, h, options);
      const found = await slot(s, from, { hours });
      assert.deepEqual(found, expected, what);
      // the save's own check finds nothing against the slot proposed
      const { data: problems } = await s.client.rpc('check_lesson', {
        p_school_id: s.schoolId, p_lesson_id: null, p_student_id: s.students[0], p_enrollment_id: s.enrollments[0],
        p_lesson_type: 'practical', p_starts_at: `${found.date}T${found.time}:00+0${found.date < '2026-03-29' ? 2 : 3}:00`,
        p_duration_hours: hours, p_teacher_id: s.teacher, p_vehicle_id: s.vehicle,
      });
      assert.deepEqual(problems, [], what);
    }
  });

  test("a group session of the teacher's takes the teacher's hour even with every student absent", async () => {
    const s = await school();
    const { data: session, error } = await s.client.rpc('create_group_theory_session', {
      p_school_id: s.schoolId, p_group_id: s.group, p_teacher_id: s.teacher, p_subject: 'road_law',
      p_starts_at: '2026-03-02T07:30:00Z', p_duration_hours: 2, p_present_student_ids: [s.students[1]], p_note: null,
    });
    assert.equal(error, null, JSON.stringify(error));
    await be.sql(`update public.lessons set status = 'missed' where session_id = ${lit(session)}`);
    // 09:30–11:30 is the session's; 11:30 leaves no hour and a half before 12:00
    assert.deepEqual(await slot(s, '2026-03-02T07:10:00Z', { vehicle: null }), { date: '2026-03-03', time: '08:00' });
    // a lesson of half an hour fits at 11:30
    assert.deepEqual(await slot(s, '2026-03-02T07:10:00Z', { vehicle: null, hours: 0.5 }), { date: '2026-03-02', time: '11:30' });
  });

  test('nothing free, a length no lesson has, and another school\'s teacher: what the form is told', async () => {
    const s = await school();
    await lesson(s, 0, '2026-03-02T06:00:00Z', 4);
    assert.equal(await slot(s, '2026-03-02T05:00:00Z', { days: 1 }), null, 'the only day asked is full');
    assert.equal(await slot(s, '2026-03-02T05:00:00Z', { hours: 0.75 }), null, 'no lesson lasts 0,75 hours');
    assert.equal(await slot(s, '2026-03-02T05:00:00Z', { hoursOfSchool: Object.fromEntries(Object.keys(businessHours).map((d) => [d, { closed: true }])) }), null,
      'a school closed every day');
    // another school's instructor, busy at 08:00, is not asked about
    const other = await school();
    await lesson(other, 0, '2026-03-03T06:00:00Z', 4);
    assert.deepEqual(await slot(s, '2026-03-02T12:00:00Z', { teacher: other.teacher, vehicle: null, student: 1 }), { date: '2026-03-03', time: '08:00' });
    // and nobody outside the school asks
    const { error } = await other.client.rpc('next_free_lesson_slot', {
      p_school_id: s.schoolId, p_student_id: s.students[0], p_teacher_id: s.teacher, p_vehicle_id: s.vehicle,
      p_duration_hours: 1, p_business_hours: businessHours, p_from: '2026-03-02T05:00:00Z',
    });
    assert.ok(error, 'another school is refused');
  });
});
