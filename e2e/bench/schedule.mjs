// Timings of the schedule page ("Programări") in the real window on a busy school: 40 driving
// instructors and 10 legislation teachers with 6,000 lessons a week, every week from eight back
// to the next (backend/bench/make-schedule-school). Not part of the tests: run it on its own,
// from the repository, after a build:
//
//   TARVELIN_TEST_PG=<conninfo> node e2e/bench/schedule.mjs
//
// Measured as large-school.mjs does, median of five runs with the fastest and the slowest, in
// milliseconds from the click to the first frame in which the grid says it is ready
// (`data-state="ready"`, the view asked for) with the lessons of the view drawn, both taken in
// the page; every run starts from a full reload of the page:
//   - the week of one instructor chosen from the chooser (the day of all instructors open, the
//     instructor's name typed, the suggestion clicked);
//   - "Săptămâna viitoare" on that instructor's week;
//   - the day of all instructors: "Toți instructorii" on the instructor's week, and the side
//     bar's "Programări" from another page.
// Beside each figure, the data requests the view made (the page makes one per view) and, under
// the table, those of the last run.
//
//   TARVELIN_BENCH_RUNS=2       runs per measure (default 5)
//   TARVELIN_BENCH_LIMIT_S=60   seconds one step may take before it counts as over
// The exit code is 1 when a measure failed (not when it was only slow).
import { backendAvailable, launchApp, stopDisplay } from '../lib/harness.mjs';
import { filledSchool } from './school.mjs';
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

requireBackend(backendAvailable());

const { notes, note } = noteBook();

const app = await launchApp();
try {
  const { browser } = app;
  await browser.setTimeout({ script: (LIMIT_S + 60) * 1000, pageLoad: 180000 });
  await browser.setWindowSize(1280, 800);
  const fixture = await filledSchool(app, { name: 'Școala de Șoferi Program', login: 'program', filler: 'make-schedule-school' });
  const { db, school, started } = fixture;
  const bucharest = `(now() at time zone 'Europe/Bucharest')::date`;
  const [monday, nextMonday, today] = db(
    `select date_trunc('week', ${bucharest})::date, date_trunc('week', ${bucharest})::date + 7, ${bucharest}`
  ).split('|');
  // The instructor: the first of the school's driving instructors, with a week of lessons.
  const [instructorId, lastName, firstName] = db(`
    select id, last_name, first_name from public.instructors
     where school_id = ${school} and is_instructor and email = 'program1@scoala-program.ro'`).split('|');
  const lessonsOf = (id, from) =>
    Number(db(`select count(*) from public.lessons where teacher_id = '${id}' and deleted_at is null and starts_at is not null
                 and lesson_date >= '${from}' and lesson_date < '${from}'::date + 7`));
  const thisWeek = lessonsOf(instructorId, monday);
  const nextWeek = lessonsOf(instructorId, nextMonday);
  const [todayDriving, todaySessions, todayTheory] = db(`
    select count(*) filter (where lesson_type = 'practical'), count(distinct session_id), count(*) filter (where lesson_type = 'theory')
      from public.lessons where school_id = ${school} and deleted_at is null and lesson_date = '${today}'`).split('|').map(Number);
  const weekLessons = Number(db(`select count(*) from public.lessons where school_id = ${school} and deleted_at is null
                                   and lesson_date >= '${monday}' and lesson_date < '${monday}'::date + 7`));
  note(`fixture: ${Date.now() - started} ms; this week ${weekLessons} lessons; ${lastName} ${firstName}: ${thisWeek} this week, ${nextWeek} the next; ` +
    `today (${today}): ${todayDriving} driving lessons, ${todaySessions} group sessions with ${todayTheory} theory lessons`);
  if (todayDriving === 0) note('today the school is closed (Sunday): the day of all instructors has no lessons to draw');

  await fixture.signIn();

  const grid = '[data-testid="schedule-grid"]';
  const ready = (view) => [{ sel: `${grid}[data-state="ready"][data-view="${view}"]` }];
  const failTexts = ['nu au putut fi încărcate', 'nu a putut fi încărcat', 'Eroare la încărcare'];
  const weekOf = (start, count) => [
    ...ready('week'),
    { sel: `${grid} [data-testid="schedule-day"][data-date="${start}"]` },
    { sel: `${grid} [data-testid="schedule-lesson"]`, count }
  ];
  const allDay = [...ready('all'), { sel: `${grid} [data-testid="schedule-day"][data-date="${today}"]` },
    { sel: `${grid} [data-testid="schedule-lesson"]`, min: todayDriving > 0 ? 1 : 0 }];

  // A full reload of an address; waits until the side bar is there and, on the schedule, its grid is ready.
  async function cold(route, view) {
    await app.goto(route);
    await browser.waitUntil(
      () =>
        browser.execute(
          (g, v) => Boolean(document.querySelector('aside nav a')) && (!v || Boolean(document.querySelector(`${g}[data-state="ready"][data-view="${v}"]`))),
          grid,
          view
        ),
      { timeout: 120000, timeoutMsg: `${route} did not show ${view ? `the ${view} view` : 'the side bar'} after a reload` }
    );
    await sleep(500);
  }
  const weekAddress = (start) => `/dashboard/schedule?s=instructor:${instructorId}&w=${start}`;
  const shownLessons = () => browser.execute((g) => document.querySelectorAll(`${g} [data-testid="schedule-lesson"]`).length, grid);
  const step = (plan) => timed(browser, { fail: failTexts, settled: false, ...plan }, note, LIMIT_S);

  const results = [];
  results.push(
    await measure('week of one instructor, chosen from the chooser', 300, RUNS, async () => {
      await cold('/dashboard/schedule', 'all');
      await step({ action: { type: '[data-testid="schedule-subject"]', value: lastName }, ready: [{ sel: '[data-testid="schedule-subject-option"]' }] });
      const shown = await step({ action: null, ready: [{ sel: '[data-testid="schedule-subject-option"]' }] });
      if (shown.ms === null) throw new StepFailed(`no suggestion for "${lastName}"`);
      return step({ action: { click: '[data-testid="schedule-subject-option"]', text: [lastName, firstName] }, ready: weekOf(monday, thisWeek) });
    })
  );
  const address = await browser.execute(() => location.pathname + location.search);
  if (!address.includes(`instructor:${instructorId}`)) note(`after the choice the address is ${address}`);

  results.push(
    await measure('"Săptămâna viitoare" on that week', 300, RUNS, async () => {
      await cold(weekAddress(monday), 'week');
      return step({ action: { click: 'main button', text: 'Săptămâna viitoare' }, ready: weekOf(nextMonday, nextWeek) });
    })
  );

  results.push(
    await measure('day of all instructors, "Toți instructorii" on the week', 500, RUNS, async () => {
      await cold(weekAddress(monday), 'week');
      return step({ action: { click: 'main button', text: 'Toți instructorii' }, ready: allDay });
    })
  );
  const allDrawn = await shownLessons();
  note(`the day of all instructors drew ${allDrawn} lesson blocks (today: ${todayDriving} driving lessons, ${todaySessions} group sessions of ${todayTheory} students)`);

  results.push(
    await measure('day of all instructors, "Programări" in the side bar', 500, RUNS, async () => {
      await cold('/dashboard/settings');
      return step({ action: { click: 'aside nav a[href="/dashboard/schedule"]' }, ready: allDay });
    })
  );

  printReport(results, notes);
} finally {
  await app.close();
  await stopDisplay();
}
