// A school's database and data folder from the release before lessons had a teacher, a subject
// or an enrolment, opened with this release: the back end upgrades the older lessons as it
// starts, and in the window at 1280×800 the dashboard's "Lecții azi", the instructors report's
// "Ore Efectuate Luna Aceasta" and the student's "Lecții" tab show each of them with its
// instructor and its hours, and the hours the tab counts for B and for BE are the ones each
// enrolment's notebook prints (the old B driving lesson in B's notebook only, the lesson between
// the two periods in neither).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { rm } from 'node:fs/promises';
import path from 'node:path';
import { after } from 'node:test';
import { appTest, makeSchool, one, signIn, unique } from '../lib/accounts.mjs';
import { pdfsIn, pdfText, standInDesktop } from '../lib/documents.mjs';
import { outputDir } from '../lib/harness.mjs';
import { olderSqlDir, writeOlderLessons } from '../../backend/conformance/lib/older-release.mjs';

const olderRelease = await olderSqlDir('0290');
after(() => rm(olderRelease, { recursive: true, force: true }));

const pad = (n) => String(n).padStart(2, '0');
const localDay = (d = new Date()) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const bucharestDay = () => new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Bucharest' }).format(new Date());
const shift = (iso, days) => new Date(Date.parse(`${iso}T12:00:00Z`) + days * 86400e3).toISOString().slice(0, 10);
const dmy = (iso) => iso.split('-').reverse().join('.');
/** "1,5" as the window and the notebook write hours */
const hours = (n) => String(n).replace('.', ',');

const cellsOf = (app, rowSelector) => app.browser.execute((sel) =>
  [...document.querySelectorAll(sel)].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.replace(/\s+/g, ' ').trim())),
rowSelector);

async function settled(app, read, check, what) {
  let last;
  await app.browser.waitUntil(async () => check((last = await read())), { timeout: 30000, timeoutMsg: `${what}: ${JSON.stringify(last)}` });
  return last;
}

/**
 * Makes the enrolment's notebook in its section of the documents tab; answers the PDF's text. Its
 * pages are kept as images, `<name>-1.png` …, to be looked at.
 */
async function notebookOf(app, studentId, enrollmentId, name) {
  const folder = path.join(app.dataDir, 'documents', 'generated', studentId);
  const before = pdfsIn(folder);
  const generate = await app.browser.$(`//section[@data-section="${enrollmentId}"]//button[normalize-space()="Generează"]`);
  await generate.waitForClickable({ timeout: 20000 });
  await generate.click();
  const notebook = await app.browser.$("//div[@data-template][.//p[normalize-space()='Caiet Cursant']]//button");
  await notebook.waitForClickable({ timeout: 10000 });
  await notebook.click();
  await app.browser.waitUntil(async () => pdfsIn(folder).length === before.length + 1, {
    timeout: 60000, timeoutMsg: `no notebook appeared in ${folder}`
  });
  await app.browser.waitUntil(async () => (await app.browser.$$('div[role="dialog"]')).length === 0, {
    timeout: 15000, timeoutMsg: 'the documents dialog stayed open'
  });
  const pdf = path.join(folder, pdfsIn(folder).find((f) => !before.includes(f)));
  execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(outputDir, name)]);
  return pdfText(pdf);
}

appTest('older lessons, upgraded at start, show their instructor and hours in the dashboard, the instructors report, the lessons tab and the notebooks', async (app) => {
  standInDesktop(app);
  await app.browser.setWindowSize(1280, 800);
  const email = `admin-${unique()}@scoala.ro`;
  const password = 'Parola-Buna-123';
  const schoolId = await makeSchool(`Școala Veche ${unique()}`, email, password);
  // Today in Bucharest (the dashboard's day): the BE lessons are today's, the rest months before.
  const today = bucharestDay();
  const days = {
    bFrom: shift(today, -200), drivingB: shift(today, -180), theoryB: shift(today, -170), bTo: shift(today, -150),
    between: shift(today, -140), beFrom: shift(today, -120), drivingBE: today, theoryBE: today
  };
  const { student, enrolB, enrolBE, lessons, length } = await writeOlderLessons(async (text) => one(app, text), schoolId, days);
  await app.backend.upgrade();
  assert.equal(one(app, `select count(*) from public.lessons where teacher_id is null`), '0', 'an older lesson kept no teacher');

  await app.waitForPath('/login', 20000);
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 20000);

  // "Lecții azi": the two BE lessons of today, each with its instructor.
  const todayRows = await settled(app, () => cellsOf(app, '[data-today-row]'), (rows) => rows.length === 2, 'today\'s lessons');
  assert.deepEqual(todayRows.map((r) => r.slice(2, 4)).sort(), [['Pop Ana', 'Rusu Ion'], ['Pop Ana', 'Rusu Ion']]);
  await app.browser.execute(() => document.querySelector('[data-today-lessons]').scrollIntoView({ block: 'center' }));
  await app.screenshot(path.join(outputDir, 'upgraded-lessons-dashboard.png'));

  // The instructors report: this month's held hours of the instructor, the older rows included
  // (the month of the window's own calendar day).
  const month = localDay().slice(0, 7);
  const monthHours = ['drivingBE', 'theoryBE', 'drivingB', 'theoryB', 'between']
    .filter((n) => days[n].slice(0, 7) === month).reduce((sum, n) => sum + length[n], 0);
  await app.goto('/dashboard/reports/instructors');
  // The instructor's row of the table holding that column, as {header: cell}.
  const rusu = await settled(app, () => app.browser.execute(() => {
    const table = [...document.querySelectorAll('table')]
      .find((t) => [...t.querySelectorAll('thead th')].some((th) => th.textContent.trim() === 'Ore Efectuate Luna Aceasta'));
    const row = [...(table?.querySelectorAll('tbody tr') ?? [])].find((tr) => tr.querySelector('td')?.textContent.trim() === 'Rusu Ion');
    if (!row) return null;
    row.scrollIntoView({ block: 'center' });
    const heads = [...table.querySelectorAll('thead th')].map((th) => th.textContent.trim());
    return Object.fromEntries([...row.querySelectorAll('td')].map((td, i) => [heads[i], td.textContent.trim()]));
  }), (row) => row !== null, 'the instructor\'s row of hours');
  assert.equal(rusu['Ore Efectuate Luna Aceasta'], hours(monthHours));
  await app.screenshot(path.join(outputDir, 'upgraded-lessons-instructors-report.png'));

  // The lessons tab: every older lesson with its instructor and its hours, and the progress of
  // each enrolment (the lesson between the two periods counts for neither).
  await app.goto(`/dashboard/students/${student}?tab=lessons`);
  const rows = await settled(app, () => app.browser.execute(() =>
    Object.fromEntries([...document.querySelectorAll('[data-lesson-row]')].map((tr) =>
      [tr.getAttribute('data-lesson-row'), [...tr.querySelectorAll('td')].map((td) => td.textContent.replace(/\s+/g, ' ').trim())]))),
  (r) => Object.keys(r).length === 5, 'the tab\'s lessons');
  for (const [name, id] of Object.entries(lessons)) {
    const [when, , , teacher, shown] = rows[id];
    assert.deepEqual([when, teacher, shown], [dmy(days[name]), 'Rusu Ion', hours(length[name])], name);
  }
  const progress = await settled(app, () => app.browser.execute(() => Object.fromEntries([...document.querySelectorAll('[data-progress]')]
    .map((p) => [p.getAttribute('data-progress'), [...p.querySelectorAll('[data-progress-text]')].slice(0, 2).map((t) => t.textContent.trim())]))),
  (p) => Object.keys(p).length === 2, 'the progress of the two enrolments');
  assert.deepEqual(progress, {
    [enrolB]: ['Teorie 3/24 ore', 'Practică 2/30 ore'],
    [enrolBE]: ['Teorie 1/4 ore', 'Practică 2/12 ore']
  });
  await app.screenshot(path.join(outputDir, 'upgraded-lessons-tab.png'));

  // Each enrolment's notebook prints its own older lessons once: the driving log's cumulated
  // hours and the theory without a subject, as the tab counts them.
  await app.goto(`/dashboard/students/${student}?tab=documents`);
  for (const [enrollment, driving, theory, code] of [[enrolB, 'drivingB', 'theoryB', 'b'], [enrolBE, 'drivingBE', 'theoryBE', 'be']]) {
    const text = await notebookOf(app, student, enrollment, `upgraded-lessons-notebook-${code}`);
    const log = text.split('\n').filter((l) => /^\s*\d+\s+\d\d\.\d\d\.\d{4}\s/.test(l)).map((l) => l.trim().split(/\s+/).slice(0, 4));
    assert.deepEqual(log, [['1', dmy(days[driving]), hours(length[driving]), hours(length[driving])]], `the driving log of ${enrollment}`);
    assert.equal(text.split('Teorie (fără materie)').length - 1, 1, text);
    assert.match(text, new RegExp(`${hours(length[theory])}\\s+${dmy(days[theory]).replace(/\./g, '\\.')}`));
    assert.match(text, new RegExp(`Total ore: ${hours(length[theory])}\\b`));
  }
}, { backendServer: { sqlDir: olderRelease }, timeout: 300000 });
