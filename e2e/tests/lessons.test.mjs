// Lessons in the real window: a secretary's day with one student. Three driving lessons are
// recorded from the student file (one refused at its field for a clash before saving, one marked
// held with its kilometres afterwards), a theory lesson is given to the student's group from the
// series page, and the student file's progress, the students report and the notebook's PDF
// (read as text and looked at as an image) all say the same.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { appTest, categoryInstructorAndCar, makeSchoolWithToken, rest, signInAfterRelaunch, unique, withoutTrainingLimits } from '../lib/accounts.mjs';
import { pdfsIn, pdfText, standInDesktop } from '../lib/documents.mjs';
import { fieldError, fieldValue, setField, waitGone } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';

/** Types a day into a date field (dd.mm.yyyy) and closes its calendar. */
async function typeDay(app, id, day) {
  await app.type(`#${id}`, day);
  await app.browser.keys('Escape');
}

async function addLesson(app, { date, ...values }) {
  await app.click('Adaugă lecție');
  await app.browser.$('[data-lesson-form]').waitForExist({ timeout: 20000 });
  await typeDay(app, 'lesson-date', date);
  for (const [name, value] of Object.entries(values)) await setField(app, name, value, '[data-lesson-form]');
}

appTest('three driving lessons and a group theory lesson agree in the progress, the students report and the notebook', async (app) => {
  const desktop = standInDesktop(app);
  const { email, password, schoolId, token } = await makeSchoolWithToken(`Școala Lecții ${unique()}`);
  withoutTrainingLimits(app, schoolId);
  const { category, instructor, car } = await categoryInstructorAndCar(token, schoolId);
  const [professor] = await rest('instructors', token, {
    body: { school_id: schoolId, first_name: 'Radu', last_name: 'Dinu', is_instructor: false, is_professor: true }
  });
  const [series] = await rest('series', token, {
    body: { school_id: schoolId, name: 'Seria Decembrie', category: 'B', start_date: '2026-12-01', theory_instructor_id: professor.id }
  });
  const [group] = await rest('groups', token, { body: { school_id: schoolId, series_id: series.id, name: 'Grupa 1', group_number: 1 } });
  const [student] = await rest('students', token, {
    body: { school_id: schoolId, first_name: 'Mihai', last_name: 'Lungu', cnp: '1850315123456', category_id: category.id }
  });
  await rest('student_enrollments', token, {
    body: {
      school_id: schoolId, student_id: student.id, category_id: category.id, enrollment_number: '15/2026',
      instructor_id: instructor.id, professor_id: professor.id, vehicle_id: car.id, group_id: group.id
    }
  });

  await signInAfterRelaunch(app, email, password);
  await app.goto(`/dashboard/students/${student.id}?tab=lessons`);
  await app.waitForText('Teorie 0/24 ore', 20000);
  await app.waitForText('Kilometri 0/300');

  // The form proposes the enrolment's instructor and vehicle and the school's practical length.
  await app.click('Adaugă lecție');
  await app.browser.$('[data-lesson-form]').waitForExist({ timeout: 20000 });
  assert.equal(await fieldValue(app, 'teacher_id'), instructor.id);
  assert.equal(await fieldValue(app, 'vehicle_id'), car.id);
  assert.match(await fieldValue(app, 'time'), /^\d\d:\d\d$/);
  await app.click('Renunță');

  await addLesson(app, { date: '07.12.2026', time: '10:00', duration_hours: '1.5', status: 'held', km_start: '1000', km_end: '1040' });
  await app.click('Salvează');
  await waitGone(app, '[data-lesson-form]', 'the first lesson\'s form');
  await app.waitForText('Practică 1,5/30 ore');

  await addLesson(app, { date: '08.12.2026', time: '10:00', duration_hours: '1.5', status: 'held', km_start: '1040', km_end: '1090' });
  await app.click('Salvează');
  await waitGone(app, '[data-lesson-form]', 'the second lesson\'s form');

  // The same instructor, car and student at 10:30 on the first day: refused at the field, before saving.
  await addLesson(app, { date: '07.12.2026', time: '10:30', duration_hours: '1.5' });
  await app.browser.waitUntil(async () => (await fieldError(app, 'teacher_id')).includes('Instructorul are deja o lecție în acest interval'), {
    timeout: 15000, timeoutMsg: 'the clash was never shown at the instructor'
  });
  assert.match(await fieldError(app, 'teacher_id'), /\(lun 07\.12, 10:00–11:30, Lungu Mihai\)/);
  assert.match(await fieldError(app, 'vehicle_id'), /Autovehiculul are deja o lecție/);
  await app.screenshot(path.join(outputDir, 'lessons-clash.png'));
  await app.click('Salvează');
  assert.ok(await (await app.browser.$('[data-lesson-form]')).isExisting(), 'a clashing lesson was saved');
  await typeDay(app, 'lesson-date', '09.12.2026');
  await app.browser.waitUntil(async () => (await fieldError(app, 'teacher_id')) === '', { timeout: 15000, timeoutMsg: 'the clash stayed shown' });
  await app.click('Salvează');
  await waitGone(app, '[data-lesson-form]', 'the third lesson\'s form');

  // The planned lesson is marked held with its kilometres.
  await app.click('Marchează efectuată');
  await app.browser.$('[data-mark-held]').waitForExist({ timeout: 10000 });
  await setField(app, 'km_start', '1090', '[data-mark-held]');
  await setField(app, 'km_end', '1153', '[data-mark-held]');
  const confirm = await app.browser.$("//*[@data-mark-held]//button[normalize-space()='Marchează efectuată']");
  await confirm.click();
  await waitGone(app, '[data-mark-held]', 'the kilometres dialog');
  await app.waitForText('Kilometri 153/300');

  // The group's theory lesson, from the series page.
  await app.goto(`/dashboard/series/${series.id}`);
  await app.click('Lecție teorie pentru grupă');
  await app.browser.$('[data-group-session]').waitForExist({ timeout: 20000 });
  await app.browser.waitUntil(async () => (await fieldValue(app, 'teacher_id')) === professor.id, {
    timeout: 10000, timeoutMsg: 'the series\' teacher was not proposed'
  });
  await app.waitForText('Lungu Mihai');
  await typeDay(app, 'session-date', '10.12.2026');
  await setField(app, 'time', '16:00', '[data-group-session]');
  await setField(app, 'duration_hours', '2', '[data-group-session]');
  await app.screenshot(path.join(outputDir, 'lessons-group-session.png'));
  await app.click('Salvează');
  await app.waitForText('Lecția de teorie a fost înregistrată pentru 1 cursant.', 20000);

  // The progress counts the held lessons only.
  await app.goto(`/dashboard/students/${student.id}?tab=lessons`);
  await app.waitForText('Teorie 2/24 ore', 20000);
  await app.waitForText('Practică 4,5/30 ore');
  await app.waitForText('Kilometri 153/300');
  await app.screenshot(path.join(outputDir, 'lessons-tab.png'));

  // The students report says the same.
  await app.goto('/dashboard/reports/students');
  await app.waitForText('Mihai Lungu', 30000);
  const row = await app.browser.execute(() =>
    [...document.querySelectorAll('tr')].find((r) => r.textContent.includes('Mihai Lungu'))?.innerText ?? '');
  assert.match(row, /2\/24/);
  assert.match(row, /4\.5\/30/);

  // The notebook prints the driving log in order with the cumulated hours, and the attendance.
  await app.goto(`/dashboard/students/${student.id}?tab=documents`);
  await app.waitForText('Serviciu #15/2026', 20000);
  await app.click('Generează');
  const notebook = await app.browser.$("//div[@data-template][.//p[normalize-space()='Caiet Cursant']]//button");
  await notebook.waitForClickable({ timeout: 10000 });
  await notebook.click();
  const folder = path.join(app.dataDir, 'documents', 'generated', student.id);
  await app.browser.waitUntil(async () => pdfsIn(folder).length === 1, { timeout: 60000, timeoutMsg: `no PDF appeared in ${folder}` });
  const pdf = path.join(folder, pdfsIn(folder)[0]);
  const text = pdfText(pdf);
  const log = text.split('\n').filter((l) => /^\s*[123]\s+\d\d\.12\.2026\s+\S+\s+\d\d:\d\d/.test(l)).map((l) => l.trim().split(/\s+/).slice(0, 9));
  assert.deepEqual(log, [
    ['1', '07.12.2026', '1,5', '10:00', '11:30', '1000', '1040', '40', '1,5'],
    ['2', '08.12.2026', '1,5', '10:00', '11:30', '1040', '1090', '50', '3'],
    ['3', '09.12.2026', '1,5', '10:30', '12:00', '1090', '1153', '63', '4,5']
  ]);
  assert.match(text, /2\s+10\.12\.2026/);
  assert.match(text, /Total ore: 2\b/);

  // Three sheets, as the empty notebook has: the log fits on its first sheet.
  const images = mkdtempSync(path.join(os.tmpdir(), 'notebook-'));
  execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(images, 'page')]);
  const pages = readdirSync(images).filter((f) => f.endsWith('.png')).sort();
  assert.equal(pages.length, 3);
  execFileSync('cp', [path.join(images, pages[1]), path.join(outputDir, 'lessons-notebook-log.png')]);
  execFileSync('cp', [path.join(images, pages[2]), path.join(outputDir, 'lessons-notebook-attendance.png')]);
  await app.browser.waitUntil(async () => desktop.opened().length === 1, { timeout: 10000, timeoutMsg: 'the PDF was not opened' });

  // The dashboard lists today's lessons with their instructors: none of these is today's.
  await app.goto('/dashboard');
  await app.waitForText('Lecții azi', 20000);
  await app.waitForText('Nu există lecții programate azi.');
}, { timeout: 300000 });
