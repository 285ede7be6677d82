// The clocks of the training and the exam in "De urmărit" (get_reminders, which the daily e-mail
// reads too) and the first-attempt pass rate of the instructors report, at their edges.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('training clocks and pass rates', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;

  async function school() {
    const s = await makeSchool(be, email('admin'));
    const sid = lit(s.schoolId);
    s.category = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'B') returning id`);
    s.teacher = async (last) => one(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date)
                                     values (${sid}, 'Ion', ${lit(last)}, '2030-01-01') returning id`);
    // a student in training (certificate valid long enough) with an enrolment for `instructor`
    s.student = async (last, instructor = null) => {
      const id = await one(`insert into public.students (school_id, first_name, last_name, medical_certificate_valid_until)
                            values (${sid}, 'Ana', ${lit(last)}, '2030-01-01') returning id`);
      const enrollment = await one(`insert into public.student_enrollments (school_id, student_id, category_id, instructor_id)
                                    values (${sid}, ${lit(id)}, ${lit(s.category)}, ${lit(instructor)}) returning id`);
      return { id, enrollment };
    };
    s.exam = (st, kind, day, result = null) => be.sql(
      `insert into public.enrollment_exams (school_id, enrollment_id, student_id, kind, exam_date, result)
       values (${sid}, ${lit(st.enrollment)}, ${lit(st.id)}, ${lit(kind)}, ${lit(day)}, ${lit(result)})`);
    s.held = (st, day, hours, teacher = null, status = 'held') => be.sql(
      `insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status, teacher_id)
       values (${sid}, ${lit(st.id)}, ${lit(st.enrollment)}, ${lit(day)}, ${hours}, 'practical', ${lit(status)}, ${lit(teacher)})`);
    s.reminders = async (today) => (await ok(s.client.rpc('get_reminders', { p_school_id: s.schoolId, p_today: today }))).items
      .filter((i) => !['instalment', 'lesson'].includes(i.kind));
    return s;
  }

  test("papers ending within the warning days or before the next exam, the sheet's year, a student ready again, an instructor over 190 hours", async () => {
    const s = await school();
    const today = '2027-05-10';
    const papers = await s.student('Dosar');
    // the psychological evaluation and the sheet's year end within 30 days
    await be.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, psychological_date, schooling_sheet_date)
                  values (${lit(s.schoolId)}, ${lit(papers.enrollment)}, ${lit(papers.id)}, '2026-06-09', '2026-06-05')`);
    // the criminal record after them, but before the exam of 20.06
    const record = await s.student('Cazier');
    await be.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, criminal_record_date, criminal_record_valid_until)
                  values (${lit(s.schoolId)}, ${lit(record.enrollment)}, ${lit(record.id)}, '2027-01-01', '2027-06-15')`);
    await s.exam(record, 'practical', '2027-06-20');
    const theory = await s.student('Teorie');
    await s.exam(theory, 'theory', '2027-04-26', 'respins');
    const practical = await s.student('Practica');
    await s.exam(practical, 'practical', '2027-04-20', 'respins');
    await s.held(practical, '2027-04-22', 2);
    await s.held(practical, '2027-04-29', 2);
    await s.held(practical, '2027-05-06', 1.5);
    await s.held(practical, '2027-05-07', 2, null, 'cancelled');
    const near = await s.teacher('Aproape');
    const under = await s.teacher('Sub');
    const driver = await s.student('Ore');
    for (let d = 1; d <= 19; d++) await s.held(driver, `2027-05-${String(d).padStart(2, '0')}`, 10, near, d > 10 ? 'planned' : 'held');
    await s.held(driver, '2027-05-20', 0.5, near, 'planned');
    await s.held(driver, '2027-04-30', 40, near);
    for (let d = 1; d <= 19; d++) await s.held(driver, `2027-05-${String(d).padStart(2, '0')}`, 10, under);

    const shown = (items) => items.map((i) => [i.kind, i.date, i.name, i.exam_date ?? i.amount ?? i.reasons?.[0] ?? null]);
    assert.deepEqual(shown(await s.reminders(today)), [
      ['schooling_sheet', '2027-06-05', 'Dosar Ana', null],
      ['psychological_evaluation', '2027-06-09', 'Dosar Ana', null],
      ['criminal_record', '2027-06-15', 'Cazier Ana', '2027-06-20'],
      ['instructor_hours', '2027-05-31', 'Aproape Ion', 190.5],
    ].sort((a, b) => a[1].localeCompare(b[1])));
    // the theory attempt 15 days after the fail, not 14; the practical one once 6 further hours are held
    assert.deepEqual(shown(await s.reminders('2027-05-11')).filter((i) => i[0] === 'exam_ready'), [
      ['exam_ready', '2027-05-11', 'Teorie Ana', 'theory'],
    ]);
    await s.held(practical, '2027-05-09', 0.5);
    // ready from the day its sixth hour was held (09.05), after the waiting time's end (05.05)
    assert.deepEqual(shown(await s.reminders('2027-05-11')).filter((i) => i[0] === 'exam_ready'), [
      ['exam_ready', '2027-05-09', 'Practica Ana', 'practical'],
      ['exam_ready', '2027-05-11', 'Teorie Ana', 'theory'],
    ]);
    // a new attempt written: no longer waiting
    await s.exam(theory, 'theory', '2027-05-12');
    assert.deepEqual(shown(await s.reminders('2027-05-12')).filter((i) => i[0] === 'exam_ready').map((i) => i[2]), ['Practica Ana']);
    const item = (await s.reminders(today)).find((i) => i.kind === 'instructor_hours');
    assert.equal(item.hours_limit, 210);

    const refused = await s.client.rpc('get_reminders', { p_school_id: s.schoolId, p_today: today, p_limit: -1 });
    assert.equal(refused.error?.code, '22023');
    assert.equal(refused.error?.message, 'Limita listei (p_limit) nu poate fi negativă.');
  });

  test('a student absent after a failed attempt is still ready for a new one', async () => {
    const s = await school();
    const theory = await s.student('Teorie');
    await s.exam(theory, 'theory', '2027-04-01', 'respins');
    await s.exam(theory, 'theory', '2027-04-20', 'absent');
    const practical = await s.student('Practica');
    await s.exam(practical, 'practical', '2027-04-01', 'respins');
    await s.held(practical, '2027-04-05', 2);
    await s.held(practical, '2027-04-06', 2);
    await s.held(practical, '2027-04-07', 2);
    await s.exam(practical, 'practical', '2027-04-22', 'absent');
    const ready = (await s.reminders('2027-04-25')).filter((i) => i.kind === 'exam_ready').map((i) => [i.name, i.date, i.reasons[0]]);
    assert.deepEqual(ready, [['Practica Ana', '2027-04-16', 'practical'], ['Teorie Ana', '2027-04-16', 'theory']]);
    // a new attempt written: no longer waiting
    await s.exam(theory, 'theory', '2027-05-03');
    assert.deepEqual((await s.reminders('2027-04-25')).filter((i) => i.kind === 'exam_ready').map((i) => i.name), ['Practica Ana']);
  });

  test('a medical certificate written with its date alone is valid one year, in "De urmărit" as in the file', async () => {
    const s = await school();
    const st = await s.student('Medical');
    // the student form may leave the validity empty
    await ok(s.client.from('students').update({ medical_certificate_date: '2026-06-01', medical_certificate_valid_until: null })
      .eq('id', st.id).select('id'));
    const file = await ok(s.client.rpc('check_enrollment_file', { p_school_id: s.schoolId, p_enrollment_id: st.enrollment, p_day: '2027-06-02' }));
    assert.ok(file.some((p) => p.message === 'Certificatul medical a expirat la 01.06.2027.'), JSON.stringify(file));
    assert.deepEqual((await s.reminders('2027-05-10')).filter((i) => i.kind === 'medical_certificate').map((i) => [i.name, i.date]),
      [['Medical Ana', '2027-06-01']]);
  });

  test("only a student in training or waiting for an exam has papers to follow, not a finished, withdrawn or archived one; instalments stay; counts per kind; active instructors and vehicles", async () => {
    const s = await school();
    const sid = lit(s.schoolId);
    const today = '2027-05-10';
    // every paper of the student within its warning days, a practical test failed long enough ago,
    // an instalment overdue; the student's and the enrolment's state as given
    const cases = [
      ['Activ', 'active', 'active', false, true],
      ['Asteptare', 'pending', 'pending', false, true],
      ['Finalizat', 'completed', 'completed', false, false],
      ['Suspendat', 'suspended', 'suspended', false, true],
      ['Retras', 'withdrawn', 'withdrawn', false, false],
      ['Arhivat', 'active', 'active', true, false],
      // the student's state decides, and so does the enrolment's
      ['StudentGata', 'completed', 'active', false, false],
      ['InscriereGata', 'active', 'completed', false, false],
    ];
    for (const [last, studentStatus, enrolmentStatus, archived] of cases) {
      const st = await s.student(last);
      await be.sql(`update public.students set medical_certificate_valid_until = '2027-05-20' where id = ${lit(st.id)}`);
      await be.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, psychological_date,
                      criminal_record_date, criminal_record_valid_until, schooling_sheet_date)
                    values (${sid}, ${lit(st.enrollment)}, ${lit(st.id)}, '2026-06-01', '2027-01-01', '2027-06-01', '2026-06-02')`);
      await s.exam(st, 'theory', '2027-04-01', 'respins');
      const invoice = await one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
                                 values (${sid}, ${lit(st.id)}, ${lit('F-' + last)}, '2027-01-01', 100, 100) returning id`);
      await be.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                    values (${sid}, ${lit(invoice)}, 1, 100, '2027-05-01')`);
      await be.sql(`update public.student_enrollments set status = ${lit(enrolmentStatus)} where id = ${lit(st.enrollment)}`);
      await be.sql(`update public.students set status = ${lit(studentStatus)}, deleted_at = ${archived ? 'now()' : 'null'} where id = ${lit(st.id)}`);
    }
    // a second enrolment in training beside a finished one: the student is followed, each paper once
    const twice = await s.student('Doua');
    await be.sql(`update public.students set medical_certificate_valid_until = '2027-05-20' where id = ${lit(twice.id)}`);
    const second = await one(`insert into public.student_enrollments (school_id, student_id, category_id, status)
                              values (${sid}, ${lit(twice.id)}, ${lit(s.category)}, 'completed') returning id`);
    for (const [enrollment, until] of [[twice.enrollment, '2027-06-03'], [second, '2027-05-25']]) {
      await be.sql(`insert into public.enrollment_files (school_id, enrollment_id, student_id, criminal_record_date, criminal_record_valid_until)
                    values (${sid}, ${lit(enrollment)}, ${lit(twice.id)}, '2027-01-01', ${lit(until)})`);
    }
    // the licence and the papers of active instructors and vehicles only
    await be.sql(`insert into public.instructors (school_id, first_name, last_name, license_expiry_date, is_active)
                  values (${sid}, 'Ion', 'Activ', '2027-05-15', true), (${sid}, 'Ion', 'Inactiv', '2027-05-15', false)`);
    await be.sql(`insert into public.vehicles (school_id, registration_number, category, itp_expiry, is_active)
                  values (${sid}, 'CJ-01-ACT', 'B', '2027-05-15', true), (${sid}, 'CJ-02-INA', 'B', '2027-05-15', false)`);

    const all = await ok(s.client.rpc('get_reminders', { p_school_id: s.schoolId, p_today: today }));
    const lines = (kind) => all.items.filter((i) => i.kind === kind).map((i) => i.name.split(' ')[0]).sort();
    const followed = cases.filter((c) => c[4]).map((c) => c[0]).sort();
    for (const kind of ['psychological_evaluation', 'schooling_sheet', 'exam_ready']) assert.deepEqual(lines(kind), followed, kind);
    assert.deepEqual(lines('medical_certificate'), [...followed, 'Doua'].sort());
    assert.deepEqual(lines('criminal_record'), [...followed, 'Doua'].sort());
    assert.equal(all.items.find((i) => i.kind === 'criminal_record' && i.name.startsWith('Doua')).date, '2027-06-03');
    // money still owed is followed whoever owes it (an archived student's invoice has no name left to show)
    assert.equal(lines('instalment').length, cases.length);
    assert.deepEqual(lines('instructor_license'), ['Activ']);
    assert.deepEqual(lines('vehicle_itp'), ['CJ-01-ACT']);

    // the counts per kind are the lines of each kind, whatever the number of lines written out
    const counted = {};
    for (const i of all.items) counted[i.kind] = (counted[i.kind] ?? 0) + 1;
    assert.deepEqual(all.counts, counted);
    assert.equal(all.total, all.items.length);
    const first = await ok(s.client.rpc('get_reminders', { p_school_id: s.schoolId, p_today: today, p_limit: 3 }));
    assert.deepEqual([first.total, first.counts], [all.total, all.counts]);
    assert.deepEqual(first.items, all.items.slice(0, 3));
    const none = await ok(s.client.rpc('get_reminders', { p_school_id: s.schoolId, p_today: today, p_limit: 0 }));
    assert.deepEqual([none.total, none.counts, none.items], [all.total, all.counts, []]);
  });

  test('first-attempt pass rates: the first attempt in the period decides, absences are no attempt, each instructor and the school', async () => {
    const s = await school();
    const [a, b] = [await s.teacher('Albu'), await s.teacher('Barbu')];
    const passedFirst = await s.student('Unu', a);
    await s.exam(passedFirst, 'practical', '2027-01-10', 'absent');
    await s.exam(passedFirst, 'practical', '2027-01-20', 'admis');
    const failedFirst = await s.student('Doi', a);
    await s.exam(failedFirst, 'practical', '2027-01-05', 'respins');
    await s.held(failedFirst, '2027-01-10', 4);
    await s.held(failedFirst, '2027-01-11', 2);
    await s.exam(failedFirst, 'practical', '2027-01-25', 'admis');
    const beforePeriod = await s.student('Trei', b);
    await s.exam(beforePeriod, 'practical', '2026-12-31', 'respins');
    await s.held(beforePeriod, '2027-01-10', 4);
    await s.held(beforePeriod, '2027-01-11', 2);
    await s.exam(beforePeriod, 'practical', '2027-01-20', 'admis');
    const lastDay = await s.student('Patru', b);
    await s.exam(lastDay, 'practical', '2027-01-31', 'admis');
    const nobody = await s.student('Cinci');
    await s.exam(nobody, 'practical', '2027-01-15', 'admis');
    await s.exam(await s.student('Sase', b), 'theory', '2027-01-15', 'admis');

    const rates = async (from, to) => Object.fromEntries((await ok(s.client.rpc('get_first_attempt_pass_rates', { p_school_id: s.schoolId, p_from: from, p_to: to })))
      .map((r) => [r.is_school ? 'school' : r.instructor_id, [r.passed, r.first_attempts]]));
    assert.deepEqual(await rates('2027-01-01', '2027-01-31'), { school: [3, 4], [a]: [1, 2], [b]: [1, 1] });
    assert.deepEqual(await rates('2027-01-01', '2027-01-30'), { school: [2, 3], [a]: [1, 2] });
    assert.deepEqual(await rates('2026-12-01', '2026-12-31'), { school: [0, 1], [b]: [0, 1] });
    const other = await school();
    assert.equal((await other.client.rpc('get_first_attempt_pass_rates', { p_school_id: s.schoolId, p_from: '2027-01-01', p_to: '2027-01-31' })).error?.code, '42501');
  });
});
