// The schedule page in the real window at 1280×800 and 1024×700: the day of a dozen instructors
// with long names scrolls inside its own frame (the hours kept in view), the week of one
// instructor is a week at 1280 and one day at 1024, its lessons are placed at their hours (two
// overlapping ones side by side), and the page itself never scrolls sideways. A refused read of
// the week shows its error with "Reîncearcă" and no empty week.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, one, q, signInToNewSchool, sql, withoutTrainingLimits } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

const shots = path.join(outputDir, 'schedule-page');

/** Today in Bucharest and the Monday of its week. */
function thisWeek() {
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Bucharest' }).format(new Date());
  const d = new Date(`${today}T12:00:00Z`);
  const monday = new Date(d.getTime() - ((d.getUTCDay() + 6) % 7) * 86400000).toISOString().slice(0, 10);
  return { today, monday };
}

const layout = (app) =>
  app.browser.execute(() => {
    const doc = document.documentElement;
    const main = document.querySelector('main');
    const grid = document.querySelector('[data-testid="schedule-grid"]');
    const hours = grid?.querySelector('.sticky.left-0');
    return {
      pageScrolls: doc.scrollWidth > doc.clientWidth + 1 || (main ? main.scrollWidth > main.clientWidth + 1 : false),
      gridScrolls: grid ? grid.scrollWidth > grid.clientWidth + 1 : false,
      state: grid?.dataset.state,
      view: grid?.dataset.view,
      days: [...document.querySelectorAll('[data-testid="schedule-day"]')].map((d) => d.dataset.date),
      hoursLeft: hours ? Math.round(hours.getBoundingClientRect().left - grid.getBoundingClientRect().left) : null,
      blocks: [...document.querySelectorAll('[data-testid="schedule-lesson"]')].map((b) => {
        const r = b.getBoundingClientRect();
        return { id: b.dataset.lessonId, left: Math.round(r.left), width: Math.round(r.width), top: Math.round(r.top) };
      })
    };
  });

const waitReady = (app, view) =>
  app.browser.waitUntil(
    async () => {
      const l = await layout(app);
      return l.state === 'ready' && l.view === view;
    },
    { timeout: 20000, timeoutMsg: `the ${view} view never became ready` }
  );

appTest('the schedule fits 1280×800 and 1024×700: the week, its day and the day of every instructor', async (app) => {
  const schoolId = await signInToNewSchool(app);
  const s = q(schoolId);
  withoutTrainingLimits(app, schoolId);
  const { today, monday } = thisWeek();
  const category = one(app, `insert into public.categories (school_id, code, name, base_price) values (${s}, 'B', 'Autoturism', 2850) returning id`);
  const instructors = [];
  for (let i = 0; i < 12; i++) {
    instructors.push(one(app, `insert into public.instructors (school_id, first_name, last_name, is_instructor, license_expiry_date, categories)
      values (${s}, ${q(`Alexandra-Ioana ${i + 1}`)}, ${q(`Constantinescu-Dumitrescu ${i + 1}`)}, true, '2030-01-01', '{B}') returning id`));
  }
  const car = one(app, `insert into public.vehicles (school_id, registration_number, make, model, category, itp_expiry, insurance_expiry, vignette_expiry)
    values (${s}, 'CJ-10-ABC', 'Dacia', 'Logan', 'B', '2030-01-01', '2030-01-01', '2030-01-01') returning id`);
  const students = ['Lungu Mihai', 'Marinescu-Popovici Ecaterina-Theodora', 'Stan Elena'].map((name) => {
    const [last, first] = name.split(' ');
    const id = one(app, `insert into public.students (school_id, first_name, last_name, phone) values (${s}, ${q(first)}, ${q(last)}, '0722000111') returning id`);
    const enrolment = one(app, `insert into public.student_enrollments (school_id, student_id, category_id) values (${s}, ${q(id)}, ${q(category)}) returning id`);
    return { id, enrolment };
  });
  const lesson = (student, teacher, date, time, hours, status = 'planned') =>
    one(app, `insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours,
                teacher_id, vehicle_id, status)
              values (${s}, ${q(student.id)}, ${q(student.enrolment)}, 'practical',
                (${q(`${date} ${time}`)}::timestamp at time zone 'Europe/Bucharest'), ${q(date)}, ${hours}, ${q(teacher)}, ${q(car)}, ${q(status)})
              returning id`);
  const first = lesson(students[0], instructors[0], today, '10:00', 1.5, 'cancelled');
  const second = lesson(students[1], instructors[0], today, '10:30', 1.5);
  lesson(students[2], instructors[1], today, '12:00', 2);
  lesson(students[0], instructors[0], monday, '08:00', 1);

  const faults = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    await app.browser.setWindowSize(w, h);
    await app.goto(`/dashboard/schedule?d=${today}`);
    await waitReady(app, 'all');
    await app.screenshot(path.join(shots, `${w}x${h}`, 'all-instructors.png'));
    let l = await layout(app);
    if (l.pageScrolls) faults.push(`${w}: the day of every instructor scrolls the page sideways`);
    if (!l.gridScrolls) faults.push(`${w}: twelve instructors' columns did not need the grid's own scroll`);
    if (l.days.length !== 12) faults.push(`${w}: ${l.days.length} instructor columns`);
    // the hours stay at the frame's left edge when the grid is scrolled sideways
    await app.browser.execute(() => {
      const grid = document.querySelector('[data-testid="schedule-grid"]');
      grid.scrollLeft = grid.scrollWidth;
    });
    await app.frames();
    l = await layout(app);
    if (l.hoursLeft !== 0 && l.hoursLeft !== 1) faults.push(`${w}: the hours moved ${l.hoursLeft} px with the grid`);

    const view = w >= 1100 ? 'week' : 'day';
    if (w >= 1100) {
      // the chooser: suggestions marked with their kind; the one chosen shows its week, written in the address
      await app.type('[data-testid="schedule-subject"]', 'Dumitrescu 1');
      await app.browser.waitUntil(async () => (await app.browser.$$('[data-testid="schedule-subject-option"]')).length > 0, {
        timeout: 10000, timeoutMsg: 'no suggestion for an instructor'
      });
      await app.screenshot(path.join(shots, `${w}x${h}`, 'chooser.png'));
      const options = await app.browser.execute(() =>
        [...document.querySelectorAll('[data-testid="schedule-subject-option"]')].map((o) => [o.dataset.kind, o.textContent.replace(/\s+/g, ' ').trim()]));
      assert.deepEqual(options[0], ['instructor', 'Constantinescu-Dumitrescu 1 Alexandra-Ioana 1 Instructor']);
      await app.browser.execute(() => document.querySelector('[data-testid="schedule-subject-option"]').click());
      await waitReady(app, view);
      const address = await app.browser.execute(() => location.search);
      assert.equal(address, `?s=instructor:${instructors[0]}&w=${monday}`);
    } else {
      await app.goto(`/dashboard/schedule?s=instructor:${instructors[0]}&w=${monday}`);
      await waitReady(app, view);
    }
    await app.screenshot(path.join(shots, `${w}x${h}`, `instructor-${view}.png`));
    l = await layout(app);
    if (l.pageScrolls) faults.push(`${w}: the instructor's ${view} scrolls the page sideways`);
    if (l.gridScrolls) faults.push(`${w}: the instructor's ${view} scrolls sideways in its frame`);
    assert.deepEqual(l.days.length, view === 'week' ? 7 : 1);
    if (view === 'day') assert.deepEqual(l.days, [today]);
    const [a, b] = [l.blocks.find((x) => x.id === first), l.blocks.find((x) => x.id === second)];
    assert.ok(a && b, 'the two lessons of today are not both in the grid');
    // side by side: the same width, the later one to the right and lower (half an hour later)
    assert.ok(Math.abs(a.width - b.width) <= 1 && b.left >= a.left + a.width - 1 && b.top > a.top, JSON.stringify({ a, b }));
  }
  assert.deepEqual(faults, []);
}, { timeout: 300000 });

appTest('a refused read of the week shows its error with "Reîncearcă", never an empty week; the retry shows the lessons', async (app) => {
  const schoolId = await signInToNewSchool(app);
  const s = q(schoolId);
  withoutTrainingLimits(app, schoolId);
  const { today, monday } = thisWeek();
  const instructor = one(app, `insert into public.instructors (school_id, first_name, last_name, is_instructor, is_professor, license_expiry_date)
    values (${s}, 'Ana', 'Popescu', true, true, '2030-01-01') returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name) values (${s}, 'Mihai', 'Lungu') returning id`);
  const lessonId = one(app, `insert into public.lessons (school_id, student_id, lesson_type, subject, starts_at, lesson_date, duration_hours, teacher_id, status)
    values (${s}, ${q(student)}, 'theory', 'road_law', (${q(`${today} 12:00`)}::timestamp at time zone 'Europe/Bucharest'), ${q(today)}, 2, ${q(instructor)}, 'planned')
    returning id`);
  await app.browser.setWindowSize(1280, 800);

  sql(app, 'revoke select on public.lessons from authenticated');
  try {
    await app.goto(`/dashboard/schedule?s=instructor:${instructor}&w=${monday}`);
    await app.browser.waitUntil(async () => (await layout(app)).state === 'error', { timeout: 20000, timeoutMsg: 'the refused read never showed as failed' });
    const page = await app.text();
    assert.match(page, /Reîncearcă/);
    assert.doesNotMatch(page, /permission denied|42501/);
    assert.deepEqual((await layout(app)).days, []);
    await app.screenshot(path.join(shots, 'refused-week.png'));
  } finally {
    sql(app, 'grant select on public.lessons to authenticated');
  }
  await app.click('Reîncearcă');
  await waitReady(app, 'week');
  const l = await layout(app);
  assert.equal(l.days.length, 7);
  assert.deepEqual(l.blocks.map((b) => b.id), [lessonId]);
}, { timeout: 180000 });
