// The student's file and the exams, per enrolment, through the data interface: the file is
// complete on a day when every required paper is there and valid that day; the exam events keep
// the waiting time after a failed attempt, the further driving hours after a failed practical
// test and the schooling sheet's year, for the staff, the service role and two writers at once;
// "Admis" at the practical test completes the enrolment. No school sees or writes another's.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, lit, skipWithoutPg, releasedTogether } from '../lib/backend.mjs';

describe('student file and exams', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;

  // A school with one student enrolled for category `code`.
  async function school(code = 'B') {
    const s = await makeSchool(be, email('admin'));
    const sid = lit(s.schoolId);
    const category = await one(`insert into public.categories (school_id, code, name) values (${sid}, ${lit(code)}, 'Categoria') returning id`);
    const student = await one(`insert into public.students (school_id, first_name, last_name, medical_certificate_date, medical_certificate_valid_until)
                               values (${sid}, 'Ana', 'Popescu', '2026-06-01', '2027-06-01') returning id`);
    const enrollment = await one(`insert into public.student_enrollments (school_id, student_id, category_id)
                                  values (${sid}, ${lit(student)}, ${lit(category)}) returning id`);
    return { ...s, student, enrollment };
  }

  const exam = (s, kind, day, result = null, extra = {}) => ({
    school_id: s.schoolId, enrollment_id: s.enrollment, student_id: s.student, kind, exam_date: day, result, ...extra,
  });
  const write = (client, row) => client.from('enrollment_exams').insert(row).select('id').single();
  // held driving hours on a day, as rows written before lessons carried a time
  const held = (s, day, hours) => be.sql(
    `insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
     values (${lit(s.schoolId)}, ${lit(s.student)}, ${lit(s.enrollment)}, ${lit(day)}, ${hours}, 'practical', 'held')`);

  test('a file is complete when each required paper is there and valid on the day; validities follow their dates', async () => {
    const s = await school('C');
    const check = (day) => ok(s.client.rpc('check_enrollment_file', { p_school_id: s.schoolId, p_enrollment_id: s.enrollment, p_day: day }));
    assert.deepEqual((await check('2027-01-10')).map((p) => p.item),
      ['application', 'id_copy', 'psychological', 'criminal_record', 'licence_copy']);

    const file = await ok(s.client.from('enrollment_files').insert({
      school_id: s.schoolId, enrollment_id: s.enrollment, application_date: '2026-06-01', id_copy_date: '2026-06-01',
      psychological_date: '2026-06-02', criminal_record_date: '2026-06-03',
    }).select('id, student_id, psychological_valid_until, criminal_record_kind, criminal_record_valid_until').single());
    assert.deepEqual(file, {
      id: file.id, student_id: s.student, psychological_valid_until: '2027-06-02', criminal_record_kind: 'certificate',
      criminal_record_valid_until: '2026-12-03',
    });
    assert.deepEqual(await check('2026-12-03'), [
      { item: 'licence_copy', message: 'Lipsește copia permisului de conducere (categoria C cere un permis anterior).' },
    ]);
    await ok(s.client.from('enrollment_files').update({ licence_copy_date: '2026-06-01' }).eq('id', file.id).select('id'));
    // valid on its last day, expired the day after
    assert.deepEqual(await check('2026-12-03'), []);
    assert.deepEqual(await check('2026-12-04'), [
      { item: 'criminal_record', message: 'Certificatul de cazier judiciar a expirat la 03.12.2026.' },
    ]);
    await ok(s.client.from('enrollment_files').update({ criminal_record_kind: 'statement', criminal_record_valid_until: '2027-06-30' })
      .eq('id', file.id).select('id'));
    assert.deepEqual(await check('2027-06-02'), [
      { item: 'medical', message: 'Certificatul medical a expirat la 01.06.2027.' },
    ]);
    assert.deepEqual((await check('2027-07-01')).map((p) => p.message), [
      'Certificatul medical a expirat la 01.06.2027.',
      'Avizul psihologic a expirat la 02.06.2027.',
      'Declarația pe propria răspundere a expirat la 30.06.2027.',
    ]);

    const refused = await s.client.from('enrollment_files').update({ psychological_valid_until: '2026-01-01' }).eq('id', file.id).select('id');
    assert.equal(refused.error?.message, 'Valabilitatea avizului psihologic nu poate fi înaintea datei lui.');
    const twice = await s.client.from('enrollment_files').insert({ school_id: s.schoolId, enrollment_id: s.enrollment }).select('id');
    assert.equal(twice.error?.code, '23505');
  });

  test("no school reads or writes another school's files and exams", async () => {
    const s = await school();
    const other = await school();
    await ok(s.client.from('enrollment_files').insert({ school_id: s.schoolId, enrollment_id: s.enrollment, application_date: '2026-06-01' }).select('id'));
    await ok(write(s.client, exam(s, 'file_submitted', '2026-09-01')));
    for (const table of ['enrollment_files', 'enrollment_exams']) {
      assert.deepEqual(await ok(other.client.from(table).select('id').eq('school_id', s.schoolId)), [], table);
      assert.equal((await ok(s.client.from(table).select('id'))).length, 1, table);
    }
    // another school's enrolment, named within one's own school or in the other school's name
    const named = await other.client.from('enrollment_exams').insert(exam({ ...other, enrollment: s.enrollment }, 'theory', '2026-09-10')).select('id');
    assert.equal(named.error?.code, '42501');
    assert.equal(named.error?.message, 'Înscrierea nu aparține acestei școli.');
    const theirs = await other.client.from('enrollment_files').insert({ school_id: s.schoolId, enrollment_id: s.enrollment }).select('id');
    assert.equal(theirs.error?.code, '42501');
    const asked = await other.client.rpc('check_enrollment_file', { p_school_id: s.schoolId, p_enrollment_id: s.enrollment });
    assert.equal(asked.error?.code, '42501');
    const changed = await ok(other.client.from('enrollment_exams').update({ note: 'x' }).eq('enrollment_id', s.enrollment).select('id'));
    assert.deepEqual(changed, []);
  });

  test('an attempt 15 days after a failed one, not 14; a practical one after 6 further driving hours, not 5; staff and service role alike', async () => {
    const s = await school();
    const service = be.serviceClient();
    for (const client of [s.client, service]) {
      const t = await school();
      const c = client === service ? service : t.client;
      await ok(write(c, exam(t, 'file_submitted', '2027-02-20')));
      await ok(write(c, exam(t, 'theory', '2027-03-01', 'respins')));
      const early = await write(c, exam(t, 'theory', '2027-03-15'));
      assert.equal(early.error?.code, 'P0001');
      assert.equal(early.error?.message,
        'După proba teoretică respinsă din 01.03.2027, o nouă încercare se poate face după cel puțin 15 zile, de la 16.03.2027.');
      assert.deepEqual(await ok(c.rpc('check_exam', {
        p_school_id: t.schoolId, p_exam_id: null, p_enrollment_id: t.enrollment, p_kind: 'theory', p_exam_date: '2027-03-15', p_result: null,
      })), [{ field: 'exam_date', message: early.error.message }]);
      await ok(write(c, exam(t, 'theory', '2027-03-16', 'admis')));
      const again = await write(c, exam(t, 'theory', '2027-04-20'));
      assert.equal(again.error?.message, 'Cursantul a promovat deja proba teoretică la 16.03.2027.');

      await ok(write(c, exam(t, 'practical', '2027-04-01', 'respins', { examiner_name: 'Ag. Ionescu' })));
      // hours on the failed day do not count; 5 after it are not enough
      await held(t, '2027-04-01', 2);
      await held(t, '2027-04-02', 2);
      await held(t, '2027-04-09', 2);
      await held(t, '2027-04-16', 1);
      await be.sql(`insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
                    values (${lit(t.schoolId)}, ${lit(t.student)}, ${lit(t.enrollment)}, '2027-04-10', 2, 'practical', 'cancelled')`);
      const short = await write(c, exam(t, 'practical', '2027-04-16'));
      assert.equal(short.error?.message,
        'După proba practică respinsă din 01.04.2027 cursantul are 5 ore de conducere ținute până la 16.04.2027; o nouă încercare cere cel puțin 6 ore.');
      await held(t, '2027-04-16', 1);
      const passed = await ok(write(c, exam(t, 'practical', '2027-04-16', null, { examiner_name: 'Ag. Pop' })));
      assert.equal(await one(`select status from public.student_enrollments where id = ${lit(t.enrollment)}`), 'active');
      await ok(c.from('enrollment_exams').update({ result: 'admis' }).eq('id', passed.id).select('id'));
      assert.deepEqual((await be.sql(`select status, completion_date from public.student_enrollments where id = ${lit(t.enrollment)}`))[0],
        ['completed', '2027-04-16']);
    }
  });

  test('what an event may hold: a result only for a test, an examiner only for the practical one', async () => {
    const s = await school();
    const cases = [
      [exam(s, 'file_submitted', '2027-01-05', 'admis'), 'result', 'Depunerea dosarului nu are rezultat.'],
      [exam(s, 'theory', '2027-01-05', null, { examiner_name: 'Ag. Pop' }), 'examiner_name', 'Examinatorul se trece doar la proba practică.'],
      [exam(s, 'practical', '2027-01-05', null, { note: 'x'.repeat(501) }), 'note', 'Nota poate avea cel mult 500 de caractere.'],
    ];
    for (const [row, , message] of cases) {
      const r = await write(s.client, row);
      assert.equal(r.error?.message, message);
    }
    // an absent candidate waits no 15 days
    await ok(write(s.client, exam(s, 'theory', '2027-01-05', 'absent')));
    await ok(write(s.client, exam(s, 'theory', '2027-01-06', 'respins')));
    // a failed attempt deleted counts no more
    const fail = await one(`select id from public.enrollment_exams where enrollment_id = ${lit(s.enrollment)} and result = 'respins'`);
    await ok(s.client.from('enrollment_exams').update({ deleted_at: new Date().toISOString() }).eq('id', fail).select('id'));
    await ok(write(s.client, exam(s, 'theory', '2027-01-08', 'admis')));
  });

  test('a test passed has no attempt after it, whichever of the two is written last', async () => {
    for (const kind of ['theory', 'practical']) {
      const s = await school();
      const first = await ok(write(s.client, exam(s, kind, '2027-03-01', 'respins')));
      await held(s, '2027-03-05', 2);
      await held(s, '2027-03-06', 2);
      await held(s, '2027-03-07', 2);
      const later = await ok(write(s.client, exam(s, kind, '2027-03-20', 'respins')));
      const message = `Încercarea următoare, din 20.03.2027, ar veni după ${kind === 'theory' ? 'proba teoretică' : 'proba practică'} promovată; modificați-o întâi pe aceea.`;
      // the earlier fail changed to a pass, asked first and written
      assert.deepEqual(await ok(s.client.rpc('check_exam', {
        p_school_id: s.schoolId, p_exam_id: first.id, p_enrollment_id: s.enrollment, p_kind: kind, p_exam_date: '2027-03-01', p_result: 'admis',
      })), [{ field: 'result', message }], kind);
      const changed = await s.client.from('enrollment_exams').update({ result: 'admis' }).eq('id', first.id).select('id');
      assert.equal(changed.error?.message, message, kind);
      // a pass written before the attempt already there
      const before = await write(s.client, exam(s, kind, '2027-03-10', 'admis'));
      assert.equal(before.error?.message, `Încercarea următoare, din 20.03.2027, ar veni după ${kind === 'theory' ? 'proba teoretică' : 'proba practică'} promovată; modificați-o întâi pe aceea.`, kind);
      assert.equal(await one(`select status from public.student_enrollments where id = ${lit(s.enrollment)}`), 'active', kind);
      // once the later attempt is deleted, the earlier one may be the pass
      await ok(s.client.from('enrollment_exams').update({ deleted_at: new Date().toISOString() }).eq('id', later.id).select('id'));
      await ok(s.client.from('enrollment_exams').update({ result: 'admis' }).eq('id', first.id).select('id'));
    }
  });

  test("the enrolment completed by a pass at the practical test follows that pass: its day, its change, its deletion", async () => {
    const s = await school();
    const state = async () => (await be.sql(`select status, completion_date from public.student_enrollments where id = ${lit(s.enrollment)}`))[0];
    const update = (id, values) => ok(s.client.from('enrollment_exams').update(values).eq('id', id).select('id'));
    const pass = await ok(write(s.client, exam(s, 'practical', '2027-04-16', 'admis')));
    assert.deepEqual(await state(), ['completed', '2027-04-16']);
    await update(pass.id, { exam_date: '2027-04-18' });
    assert.deepEqual(await state(), ['completed', '2027-04-18']);
    await update(pass.id, { note: 'Traseu 2' });
    assert.deepEqual(await state(), ['completed', '2027-04-18']);
    // a result written wrongly and then corrected: the student is in training again
    await update(pass.id, { result: 'respins' });
    assert.deepEqual(await state(), ['active', '']);
    await update(pass.id, { result: 'admis' });
    assert.deepEqual(await state(), ['completed', '2027-04-18']);
    await update(pass.id, { deleted_at: new Date().toISOString() });
    assert.deepEqual(await state(), ['active', '']);
    // an enrolment completed by hand, on another day, is not the pass's to undo
    const other = await ok(write(s.client, exam(s, 'practical', '2027-04-20', 'admis')));
    await be.sql(`update public.student_enrollments set completion_date = '2027-05-02' where id = ${lit(s.enrollment)}`);
    await update(other.id, { deleted_at: new Date().toISOString() });
    assert.deepEqual(await state(), ['completed', '2027-05-02']);
  });

  test("the schooling sheet's year: an attempt on its last day, none on the day it ends", async () => {
    const s = await school();
    await ok(s.client.from('enrollment_files').insert({ school_id: s.schoolId, enrollment_id: s.enrollment, schooling_sheet_date: '2026-04-20' }).select('id'));
    await ok(write(s.client, exam(s, 'theory', '2027-04-19', 'absent')));
    const late = await write(s.client, exam(s, 'theory', '2027-04-20'));
    assert.equal(late.error?.message,
      'Fișa de școlarizare, eliberată la 20.04.2026, a expirat la 20.04.2027: cursantul trebuie să refacă pregătirea înainte de o nouă încercare.');
  });

  test('two writers at the same moment: an attempt and a failed one 10 days before it are never both kept', async () => {
    const s = await school();
    const service = be.serviceClient();
    const [a, b] = await releasedTogether(be, 'enrollment_exams', [
      () => write(s.client, exam(s, 'theory', '2027-05-01', 'respins')),
      () => write(service, exam(s, 'theory', '2027-05-11')),
    ]);
    const errors = [a.error, b.error].filter(Boolean);
    assert.equal(errors.length, 1, JSON.stringify([a.error, b.error]));
    assert.equal(await one(`select count(*) from public.enrollment_exams where enrollment_id = ${lit(s.enrollment)}`), '1');
  });
});
