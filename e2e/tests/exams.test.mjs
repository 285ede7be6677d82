// A student's file and exam in the real window: the secretary records the file's papers (the
// "Dosar" tab says it is complete), a failed practical test; after the waiting time and six
// further driving hours "De urmărit" says the student may try again; an attempt 14 days after the
// fail is refused at its date, one 15 days after is saved as "Admis" and completes the enrolment;
// the instructors report gives the instructor's and the school's first-attempt pass rate.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchoolWithToken, q, rest, signInAfterRelaunch, sql, unique } from '../lib/accounts.mjs';
import { setField } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';

const bucharestDay = (offset) =>
  new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Bucharest' }).format(new Date(Date.now() + offset * 86400e3));
const shown = (iso) => `${iso.slice(8, 10)}.${iso.slice(5, 7)}.${iso.slice(0, 4)}`;

// Types a day into a date field (dd.mm.yyyy) and leaves it (Tab: Escape would also close a dialog).
async function typeDay(app, id, iso) {
  await app.type(`#${id}`, shown(iso));
  await app.browser.keys('Tab');
}

appTest('a file recorded, a failed practical test, a new attempt 15 days later after 6 hours, the reminders and the pass rate', async (app) => {
  const { email, password, schoolId, token } = await makeSchoolWithToken(`Școala Examen ${unique()}`);
  const [category] = await rest('categories', token, {
    body: { school_id: schoolId, code: 'B', name: 'Autoturism', base_price: 2450, theory_hours: 24, practical_hours: 30 }
  });
  const [instructor] = await rest('instructors', token, {
    body: { school_id: schoolId, first_name: 'Ana', last_name: 'Popescu', is_instructor: true, categories: ['B'] }
  });
  const [student] = await rest('students', token, {
    body: {
      school_id: schoolId, first_name: 'Mihai', last_name: 'Lungu', cnp: '1850315123456', category_id: category.id,
      medical_certificate_date: bucharestDay(-60), medical_certificate_valid_until: bucharestDay(300)
    }
  });
  const [enrollment] = await rest('student_enrollments', token, {
    body: { school_id: schoolId, student_id: student.id, category_id: category.id, instructor_id: instructor.id }
  });

  await signInAfterRelaunch(app, email, password);

  // The file: every paper but the licence copy, which category B does not need.
  await app.goto(`/dashboard/students/${student.id}?tab=file`);
  await app.waitForText('Dosar incomplet', 20000);
  await app.waitForText('Lipsește cererea de înscriere.');
  const e = enrollment.id;
  await typeDay(app, `file-application-${e}`, bucharestDay(-60));
  await typeDay(app, `file-id-copy-${e}`, bucharestDay(-60));
  await typeDay(app, `file-psychological-${e}`, bucharestDay(-59));
  // the criminal record (six months) ends in ten days
  await typeDay(app, `file-criminal-${e}`, bucharestDay(-170));
  await typeDay(app, `file-criminal-until-${e}`, bucharestDay(10));
  await app.browser.$('[data-file-save]').click();
  await app.waitForText('Dosar complet', 20000);
  await app.screenshot(path.join(outputDir, 'exams-file.png'));

  // The failed practical test, 20 days ago.
  const failed = bucharestDay(-20);
  await app.goto(`/dashboard/students/${student.id}?tab=exams`);
  await app.waitForText('Nu există evenimente de examen.', 20000);
  await app.browser.$('[data-exam-add]').click();
  await app.browser.$('[data-exam-form]').waitForExist({ timeout: 20000 });
  await setField(app, 'kind', 'practical', '[data-exam-form]');
  await typeDay(app, 'exam-date', failed);
  await setField(app, 'result', 'respins', '[data-exam-form]');
  await setField(app, 'examiner_name', 'Ag. Ionescu', '[data-exam-form]');
  await app.browser.$('[data-exam-save]').click();
  await app.waitForText('Respins', 20000);

  // Six driving hours held since then, as the lessons tab would have recorded them.
  sql(app, `insert into public.lessons (school_id, student_id, enrollment_id, lesson_date, duration_hours, lesson_type, status)
            select ${q(schoolId)}, ${q(student.id)}, ${q(e)}, ${q(failed)}::date + k * 2, 2, 'practical', 'held' from generate_series(1, 3) k`);

  // "De urmărit": the student may try again; the criminal record ends soon.
  await app.goto('/dashboard');
  await app.waitForText('Poate relua proba practică – Lungu Mihai', 30000);
  await app.waitForText('Cazier judiciar – Lungu Mihai');
  await app.screenshot(path.join(outputDir, 'exams-reminders.png'));

  // 14 days after the fail: refused at the date; 15 days after: saved as "Admis".
  await app.goto(`/dashboard/students/${student.id}?tab=exams`);
  await app.waitForText('încercarea 1', 20000);
  await app.browser.$('[data-exam-add]').click();
  await app.browser.$('[data-exam-form]').waitForExist({ timeout: 20000 });
  await setField(app, 'kind', 'practical', '[data-exam-form]');
  const early = bucharestDay(-6);
  await typeDay(app, 'exam-date', early);
  await app.waitForText(`o nouă încercare se poate face după cel puțin 15 zile, de la ${shown(bucharestDay(-5))}`, 20000);
  await app.screenshot(path.join(outputDir, 'exams-refused.png'));
  await typeDay(app, 'exam-date', bucharestDay(-5));
  await setField(app, 'result', 'admis', '[data-exam-form]');
  await setField(app, 'examiner_name', 'Ag. Pop', '[data-exam-form]');
  await app.browser.waitUntil(async () => !(await app.text()).includes('cel puțin 15 zile'), { timeout: 20000 });
  await app.browser.$('[data-exam-save]').click();
  await app.waitForText('Înscriere finalizată', 20000);
  await app.waitForText('încercarea 2');
  assert.equal(sql(app, `select status from public.student_enrollments where id = ${q(e)}`)[0][0], 'completed');
  await app.screenshot(path.join(outputDir, 'exams-list.png'));

  // The instructors report: the first attempt failed, so 0 of 1 for the instructor and the school.
  await app.goto('/dashboard/reports/instructors');
  await app.browser.$('[data-school-rate]').waitForExist({ timeout: 30000 });
  await app.waitForText('Școala: 0\u00a0% (0 din 1)', 20000);
  const rate = await app.browser.execute((id) =>
    [...(document.querySelector(`[data-instructor-rate="${id}"]`)?.children ?? [])].map((c) => c.textContent.replace(/\s+/g, ' ').trim()), instructor.id);
  assert.deepEqual(rate, ['Popescu Ana', '0 % (0 din 1)']);
  await app.screenshot(path.join(outputDir, 'exams-report.png'));
});
