// Timings of the lessons' pages in the real window on the large school (10,000 students and
// 300,000 lessons of backend/bench/make-large-school), one student of which is given a long
// history (300 lessons). Not part of the tests: run it on its own, from the repository, after a
// build:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/lessons.mjs
//
// Measured as large-school.mjs does, median of five runs with the fastest and the slowest, in
// milliseconds from the click to the first frame that shows the result with nothing on the page
// loading, both taken in the page:
//   - the student file's "Lecții" tab, clicked on the file of the student with 300 lessons (the
//     file opened by a full reload first): the progress bars and the list, whose row count is
//     the student's 300 lessons;
//   - the students report: "Cursanți" clicked in the reports' tabs (after a full reload of
//     "Rapoarte"), until it counts every student of the school with an enrolment.
// Each run's data requests are listed under the table.
//
//   TARVELIN_BENCH_RUNS=2       runs per measure (default 5)
//   TARVELIN_BENCH_LIMIT_S=60   seconds one step may take before it counts as over
// The exit code is 1 when a measure failed (not when it was only slow).
import { backendAvailable, launchApp, stopDisplay } from '../lib/harness.mjs';
import {
  LIMIT_S,
  measure,
  noteBook,
  printReport,
  requireBackend,
  RUNS,
  sleep,
  StepFailed,
  timed
} from './frames.mjs';
import { lessonsTabPlan, longHistory, studentsReportPlan } from './history.mjs';
import { filledSchool } from './school.mjs';

const HISTORY = 300;
requireBackend(backendAvailable());

const { notes, note } = noteBook();

const app = await launchApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: (LIMIT_S + 60) * 1000, pageLoad: 180000 });
  const fixture = await filledSchool(app, { name: 'Școala de Șoferi Mare', login: 'lectii', filler: 'make-large-school' });
  const { db, school, started } = fixture;

  const { studentId, name, had, lessons } = longHistory(db, school, HISTORY);
  const reportStudents = Number(db(`
    select count(*) from public.students s where s.school_id = ${school} and s.deleted_at is null
       and exists (select 1 from public.student_enrollments e where e.student_id = s.id and e.deleted_at is null)`));
  const lessonRows = Number(db(`select count(*) from public.lessons where school_id = ${school}`));
  note(`fixture: ${Date.now() - started} ms; ${lessonRows} lessons; ${name} has ${lessons} (${had} from the fill)`);
  if (lessons !== HISTORY) throw new Error(`the student has ${lessons} lessons, not ${HISTORY}`);

  await fixture.signIn();

  // A full reload of a page; waits until the side bar and `ready` are there.
  async function cold(route, ready) {
    await app.goto(route);
    await browser.waitUntil(() => browser.execute((s) => Boolean(document.querySelector('aside nav a') && document.querySelector(s)), ready), {
      timeout: 120000,
      timeoutMsg: `${route} did not show ${ready} after a reload`
    });
    await sleep(500);
  }

  const results = [];
  const failTexts = ['nu au putut fi încărcate', 'Eroare la încărcare'];

  results.push(
    await measure(`student file: "Lecții" tab, ${HISTORY} lessons (progress and list)`, 300, RUNS, async () => {
      await cold(`/dashboard/students/${studentId}`, 'main nav[aria-label="Tabs"] button');
      // the data tabs' code comes once the file is on screen
      await browser.waitUntil(
        () => browser.execute(() => !Array.from(document.querySelectorAll('main [data-skeleton], main .animate-pulse')).some((e) => e.getClientRects().length > 0)),
        { timeout: 60000, timeoutMsg: 'the student file kept a placeholder on screen' }
      );
      await sleep(500);
      return timed(browser, lessonsTabPlan(HISTORY, failTexts), note, LIMIT_S);
    })
  );
  const progress = await browser.execute(() =>
    Array.from(document.querySelectorAll('[data-lessons-tab] [data-progress-text]')).map((e) => e.textContent.trim())
  );
  const rowsInPage = await browser.execute(() => document.querySelectorAll('[data-lessons-tab] [data-lesson-row]').length);
  note(`the tab showed ${progress.join(' · ')}; ${rowsInPage} of ${HISTORY} rows in the page`);

  const grouped = String(reportStudents).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  results.push(
    await measure(`students report (${grouped} students)`, 1500, RUNS, async () => {
      await cold('/dashboard/reports', 'main [data-stat-card]');
      await browser.waitUntil(
        () => browser.execute(() => !Array.from(document.querySelectorAll('main .animate-spin, main .animate-pulse')).some((e) => e.getClientRects().length > 0)),
        { timeout: 120000, timeoutMsg: 'the overview report kept loading' }
      );
      const out = await timed(browser, studentsReportPlan(grouped, failTexts), note, LIMIT_S);
      const first = await browser.execute(() => document.querySelector('main [data-stat-card] [data-stat-value]')?.textContent.trim());
      if (out.ms !== null && first !== grouped) throw new StepFailed(`the report counts "${first}", the school has ${grouped}`);
      return out;
    })
  );
  // The long history's student as the report shows it.
  const held = db(`select coalesce(sum(duration_hours) filter (where lesson_type = 'theory'), 0) || '|' ||
                          coalesce(sum(duration_hours) filter (where lesson_type = 'practical'), 0)
                     from public.lessons where student_id = '${studentId}' and deleted_at is null and status = 'held'`);
  note(`held hours of ${name} in the database (theory|practical): ${held}`);

  printReport(results, notes);
} finally {
  await app.close();
  await stopDisplay();
}
