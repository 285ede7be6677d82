// The pages of a secretary's lessons in the real window at 1280×800 and 1024×700, with the longest
// names the forms accept (a student and an instructor of 100 + 100 characters, a series of 255):
// the student file's "Lecții" list fits its frame with every action and status whole and in view,
// the instructor's long name shortened with its whole text on hover and no row grown to many
// lines; in the week a 30-minute lesson shows its time and student on one line, a long lesson's
// text starts at its top and today's column is marked; on the series page the group's theory
// lesson is offered as an action like the card's others. No table of these pages scrolls
// sideways at 1280×800. A list long enough to scroll keeps its actions clear of its scroll bar
// and whole beside it: a real click at the right end of each action acts.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, signInAsSecretary, sql, unique, withoutTrainingLimits } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';
import { overflows } from '../lib/layout.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'lesson-pages');

/** Today in Bucharest, a day `n` days from it and the Monday of today's week. */
function days() {
  const today = new Intl.DateTimeFormat('en-CA', { timeZone: 'Europe/Bucharest' }).format(new Date());
  const at = (n) => new Date(Date.parse(`${today}T12:00:00Z`) + n * 86400000).toISOString().slice(0, 10);
  const weekday = (new Date(`${today}T12:00:00Z`).getUTCDay() + 6) % 7;
  return { today, at, monday: at(-weekday) };
}

/** The school: a student and an instructor with the longest names, a series, its group and five lessons. */
function longestSchool(app, schoolId) {
  const s = q(schoolId);
  withoutTrainingLimits(app, schoolId);
  const { today, at } = days();
  const category = one(app, `insert into public.categories (school_id, code, name, base_price, theory_hours, practical_hours)
                             values (${s}, 'B', 'Autoturism', 2850, 24, 30) returning id`);
  const studentName = {
    first: 'Alexandra-Maria-Ecaterina-Ștefania-Theodora'.padEnd(100, 'ă'),
    last: 'Constantinescu-Bădescu-Popovici-Țuțuianu'.padEnd(100, 'ș')
  };
  const teacherName = { first: 'Constantin-Alexandru'.padEnd(100, 'e'), last: 'Popescu-Ionescu'.padEnd(100, 'u') };
  const teacher = one(app, `insert into public.instructors (school_id, first_name, last_name, is_instructor, is_professor, categories,
                              license_expiry_date)
      values (${s}, ${q(teacherName.first)}, ${q(teacherName.last)}, true, true, '{B}', '2035-01-01') returning id`);
  const car = one(app, `insert into public.vehicles (school_id, make, model, registration_number, category, itp_expiry,
                          insurance_expiry, vignette_expiry)
      values (${s}, 'Dacia', 'Logan', 'B-123-ABC', 'B', '2035-01-01', '2035-01-01', '2035-01-01') returning id`);
  const seriesName = 'Seria de Iarnă Curs Intensiv de Seară Categoria B Autoturism '.repeat(5).slice(0, 255);
  const series = one(app, `insert into public.series (school_id, name, category, start_date, theory_instructor_id)
                           values (${s}, ${q(seriesName)}, 'B', current_date - 20, ${q(teacher)}) returning id`);
  const group = one(app, `insert into public.groups (school_id, series_id, name, group_number, start_date)
      values (${s}, ${q(series)}, ${q('Grupa de seară pentru cursanții care lucrează în ture'.padEnd(120, '.'))}, 1, current_date - 20)
      returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, phone, category_id, group_id)
      values (${s}, ${q(studentName.first)}, ${q(studentName.last)}, '0722000111', ${q(category)}, ${q(group)}) returning id`);
  const enrolment = one(app, `insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number,
                                instructor_id, vehicle_id, group_id)
      values (${s}, ${q(student)}, ${q(category)}, '1/2026', ${q(teacher)}, ${q(car)}, ${q(group)}) returning id`);
  const lesson = ({ date, time, hours, type = 'practical', status = 'planned', km = null, subject = null }) =>
    one(app, `insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, subject, starts_at, lesson_date,
                duration_hours, teacher_id, vehicle_id, status, km_start, km_end)
              values (${s}, ${q(student)}, ${q(enrolment)}, ${q(type)}, ${subject ? q(subject) : 'null'},
                (${q(`${date} ${time}`)}::timestamp at time zone 'Europe/Bucharest'), ${q(date)}, ${hours}, ${q(teacher)},
                ${type === 'practical' ? q(car) : 'null'}, ${q(status)}, ${km ? km[0] : 'null'}, ${km ? km[1] : 'null'})
              returning id`);
  const short = lesson({ date: today, time: '08:00', hours: 0.5 });
  const long = lesson({ date: today, time: '10:00', hours: 1.5 });
  lesson({ date: today, time: '14:00', hours: 2, type: 'theory', subject: 'vehicle_knowledge' });
  lesson({ date: at(-8), time: '09:00', hours: 1.5, status: 'held', km: [120000, 120045] });
  lesson({ date: at(-9), time: '09:00', hours: 1, status: 'cancelled' });
  return { student, teacher, series, short, long, teacherName, studentName, lesson };
}

/** The lessons list of the open "Lecții" tab: its frame, its rows and what sticks out of the frame. */
const lessonList = (app) =>
  app.browser.execute(() => {
    const table = document.querySelector('[data-lessons-tab] table');
    if (!table) return null;
    let frame = table.parentElement;
    while (frame && getComputedStyle(frame).overflowX === 'visible') frame = frame.parentElement;
    const box = frame.getBoundingClientRect();
    const outside = [];
    const rows = [...table.querySelectorAll('tr[data-lesson-row]')].map((row) => {
      const controls = [...row.querySelectorAll('button, [data-lesson-status]')];
      for (const c of controls) {
        const r = c.getBoundingClientRect();
        const whole = c.scrollWidth <= c.clientWidth + 1 && new Set([...c.getClientRects()].map((x) => Math.round(x.top))).size === 1;
        if (r.left < box.left - 1 || r.right > box.right + 1 || r.right > window.innerWidth || !whole) {
          outside.push(`"${c.textContent.trim()}" at ${Math.round(r.left)}–${Math.round(r.right)} in ${Math.round(box.left)}–${Math.round(box.right)}`);
        }
      }
      return {
        actions: [...row.querySelectorAll('button')].map((b) => b.textContent.trim()),
        status: row.querySelector('[data-lesson-status]')?.textContent.trim() ?? null,
        height: Math.round(row.getBoundingClientRect().height)
      };
    });
    const named = [...table.querySelectorAll('[data-lesson-teacher]')].map((el) => ({
      title: el.getAttribute('title'),
      shortened: getComputedStyle(el).textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth
    }));
    return { scrollWidth: frame.scrollWidth, clientWidth: frame.clientWidth, rows, outside, named };
  });

/** The blocks of the shown week or day: their lines of text as drawn, and the marked columns. */
const weekBlocks = (app) =>
  app.browser.execute(() => {
    const blocks = {};
    for (const b of document.querySelectorAll('[data-testid="schedule-lesson"]')) {
      const box = b.getBoundingClientRect();
      const lines = [];
      let cut = 0;
      const walker = document.createTreeWalker(b, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        for (const r of range.getClientRects()) {
          if (r.width < 1) continue;
          if (r.top >= box.bottom - 1) continue; // below the block's edge: not drawn
          if (r.bottom > box.bottom + 1) cut++;
          lines.push(Math.round(r.top));
        }
      }
      blocks[b.dataset.lessonId] = {
        lines: new Set(lines).size,
        cut,
        textTop: lines.length ? Math.min(...lines) - Math.round(box.top) : null,
        height: Math.round(box.height),
        text: b.innerText.replace(/\s+/g, ' ').trim(),
        shortened: [...b.querySelectorAll('*')].some((el) => el.scrollWidth > el.clientWidth && getComputedStyle(el).textOverflow === 'ellipsis'),
        title: b.getAttribute('title') ?? ''
      };
    }
    const marked = [...document.querySelectorAll('[data-testid="schedule-day"][aria-current="date"]')].map((d) => ({
      date: d.dataset.date,
      header: d.querySelector('[data-day-header]')?.innerText.replace(/\s+/g, ' ').trim() ?? ''
    }));
    return { blocks, marked };
  });

appTest('the lessons tab, the week and the series page fit 1280×800 and 1024×700 with the longest names', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, PASSWORD);
  await app.waitForPath('/login');
  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 20000);
  const school = longestSchool(app, schoolId);
  await signInAsSecretary(app, schoolId, email, PASSWORD);
  const { today, monday } = days();
  const fullTeacher = `${school.teacherName.last} ${school.teacherName.first}`;

  const faults = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    const at = `${w}×${h}`;
    await app.browser.setWindowSize(w, h);

    // The "Lecții" tab.
    await app.goto(`/dashboard/students/${school.student}?tab=lessons`);
    await app.browser.$('[data-lessons-tab] tr[data-lesson-row]').waitForExist({ timeout: 20000 });
    await app.browser.execute(() => document.querySelector('[data-lessons-tab] table').scrollIntoView({ block: 'start' }));
    await app.screenshot(path.join(shots, `${w}x${h}`, 'lessons-tab.png'));
    const list = await lessonList(app);
    assert.ok(list, `${at}: no lessons list`);
    assert.equal(list.rows.length, 5);
    if (list.scrollWidth > list.clientWidth + 1) faults.push(`${at} lessons: the list is ${list.scrollWidth} px wide in ${list.clientWidth}`);
    for (const o of list.outside) faults.push(`${at} lessons: ${o}`);
    const planned = list.rows.filter((r) => r.status === 'Programată');
    assert.equal(planned.length, 3);
    for (const r of planned) assert.deepEqual(r.actions, ['Marchează efectuată', 'Absent', 'Anulează', 'Editează']);
    assert.deepEqual(list.rows.map((r) => r.status).sort(), ['Anulată', 'Efectuată', 'Programată', 'Programată', 'Programată']);
    // A row of four actions and the longest names is at most three lines of text high (it was ten).
    for (const r of list.rows) if (r.height > 80) faults.push(`${at} lessons: a row "${r.status}" is ${r.height} px high`);
    assert.equal(list.named.length, 5);
    for (const n of list.named) {
      if (n.title !== fullTeacher) faults.push(`${at} lessons: the instructor's hover text is "${n.title}"`);
      if (!n.shortened) faults.push(`${at} lessons: the instructor's name is not shortened`);
    }
    if (w === 1280) for (const f of await overflows(app, true)) faults.push(`${at} lessons tab: ${f}`);

    // The instructor's week (one day at a time below 1100 px).
    const view = w >= 1100 ? 'week' : 'day';
    await app.goto(`/dashboard/schedule?s=instructor:${school.teacher}&w=${monday}`);
    await app.browser.waitUntil(async () => app.browser.execute((view) => {
      const grid = document.querySelector('[data-testid="schedule-grid"]');
      return grid?.dataset.state === 'ready' && grid.dataset.view === view && !!grid.querySelector('[data-testid="schedule-lesson"]');
    }, view), { timeout: 20000, timeoutMsg: `the instructor's ${view} never showed its lessons` });
    await app.screenshot(path.join(shots, `${w}x${h}`, `week-${view}.png`));
    const { blocks, marked } = await weekBlocks(app);
    const short = blocks[school.short];
    const long = blocks[school.long];
    assert.ok(short && long, `${at}: today's lessons are not in the ${view}`);
    if (short.lines !== 1 || short.cut) faults.push(`${at} ${view}: the 30-minute block draws ${short.lines} line(s), ${short.cut} cut: "${short.text}"`);
    if (!/^08:00/.test(short.text) || !short.text.includes('Constantinescu')) faults.push(`${at} ${view}: the 30-minute block reads "${short.text}"`);
    if (!short.shortened) faults.push(`${at} ${view}: the 30-minute block's long name is not shortened`);
    if (!short.title.includes(`${school.studentName.last} ${school.studentName.first}`)) faults.push(`${at} ${view}: the 30-minute block's hover text lacks the student`);
    // Text at the block's top edge (its border and padding above), not in its middle.
    for (const [name, b] of [['30-minute', short], ['90-minute', long]]) {
      if (b.textTop === null || b.textTop > 4) faults.push(`${at} ${view}: the ${name} block's text starts ${b.textTop} px below its top (${b.height} px high)`);
    }
    if (long.lines < 3 || long.cut) faults.push(`${at} ${view}: the 90-minute block draws ${long.lines} line(s), ${long.cut} cut`);
    assert.deepEqual(marked.map((m) => m.date), [today], `${at}: the columns marked as today`);
    if (!/\bAzi\b/.test(marked[0].header)) faults.push(`${at} ${view}: today's column header reads "${marked[0].header}"`);
    if (w === 1280) for (const f of await overflows(app, true)) faults.push(`${at} ${view}: ${f}`);

    // The series page: the group's theory lesson is one of the card's actions.
    await app.goto(`/dashboard/series/${school.series}`);
    await app.browser.$('[data-group-card]').waitForExist({ timeout: 20000 });
    await app.browser.execute(() => document.querySelector('[data-group-card]').scrollIntoView({ block: 'end' }));
    await app.screenshot(path.join(shots, `${w}x${h}`, 'series.png'));
    const looks = await app.browser.execute(() => {
      const card = document.querySelector('[data-group-card]');
      const byText = (t) => [...card.querySelectorAll('button, a')].find((b) => b.textContent.trim() === t);
      const [theory, finish] = [byText('Lecție teorie pentru grupă'), byText('Finalizează')];
      if (!theory || !finish) return null;
      const style = (el) => {
        const s = getComputedStyle(el);
        return { color: s.color, weight: s.fontWeight, size: s.fontSize, icon: !!el.querySelector('svg') };
      };
      const r = theory.getBoundingClientRect(), c = card.getBoundingClientRect();
      return { theory: style(theory), finish: style(finish), inside: r.left >= c.left && r.right <= c.right };
    });
    assert.ok(looks, `${at}: the group card lacks "Lecție teorie pentru grupă" or "Finalizează"`);
    assert.deepEqual(looks.theory, looks.finish, `${at}: "Lecție teorie pentru grupă" is not styled as "Finalizează"`);
    if (!looks.inside) faults.push(`${at} series: "Lecție teorie pentru grupă" leaves its card`);
    if (w === 1280) for (const f of await overflows(app, true)) faults.push(`${at} series: ${f}`);
  }
  assert.deepEqual(faults, [], 'what of the lessons pages leaves its box');

  // A list long enough to scroll: its scroll bar takes width at the list's right edge, and a click
  // on the bar goes to the bar. A real click at the right end of "Absent", "Editează" and
  // "Anulează" opens what the action opens.
  for (let n = 10; n < 30; n++) school.lesson({ date: days().at(-n), time: '09:00', hours: 1, status: 'cancelled' });
  const misses = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    await app.browser.setWindowSize(w, h);
    await app.goto(`/dashboard/students/${school.student}?tab=lessons`);
    await app.browser.$('[data-lessons-tab] tr[data-lesson-row]').waitForExist({ timeout: 20000 });
    await app.browser.execute(() => document.querySelector('[data-lessons-frame]').scrollIntoView({ block: 'start' }));
    const scrolls = await app.browser.execute(() => {
      const f = document.querySelector('[data-lessons-frame]');
      return f.scrollHeight > f.clientHeight;
    });
    assert.ok(scrolls, `${w}×${h}: the list does not scroll`);
    // the list itself keeps within the frame's margin, with no sideways scroll
    const margin = await app.browser.execute(() => {
      const f = document.querySelector('[data-lessons-frame]');
      const inner = f.getBoundingClientRect().right - parseFloat(getComputedStyle(f).paddingRight) - (f.offsetWidth - f.clientWidth);
      return { table: Math.round(f.querySelector('table').getBoundingClientRect().right), inner: Math.round(inner), sideways: f.scrollWidth > f.clientWidth + 1 };
    });
    if (margin.table > margin.inner + 1 || margin.sideways) misses.push(`${w}×${h}: the list runs to ${margin.table} past ${margin.inner}${margin.sideways ? ', scrolling sideways' : ''}`);
    // the scroll bar shows while the list moves
    await app.browser.execute(() => document.querySelector('[data-lessons-frame]').scrollBy(0, 1));
    await app.screenshot(path.join(shots, `${w}x${h}`, 'lessons-tab-scrolling.png'));
    for (const [label, opens] of [['Absent', '[role="alertdialog"]'], ['Anulează', '[role="alertdialog"]'], ['Editează', '[data-lesson-form]']]) {
      const point = await app.browser.execute((label) => {
        const row = document.querySelector('tr[data-lesson-row]');
        const b = [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === label);
        if (!b) return null;
        const r = b.getBoundingClientRect();
        return { x: Math.floor(r.right) - 2, y: Math.round(r.top + r.height / 2) };
      }, label);
      assert.ok(point, `${w}×${h}: the first row has no "${label}"`);
      await app.browser.action('pointer').move({ x: point.x, y: point.y, origin: 'viewport' }).down().up().perform();
      const opened = await app.browser.$(opens).waitForExist({ timeout: 3000 }).catch(() => false);
      if (!opened) {
        misses.push(`${w}×${h}: a click at the right end of "${label}" (${point.x}, ${point.y}) did nothing`);
        continue;
      }
      await app.browser.keys('Escape');
      await app.browser.$(opens).waitForExist({ timeout: 5000, reverse: true }).catch(() => {});
      if (await app.browser.$(opens).isExisting()) await app.click('Renunță');
    }
  }
  assert.deepEqual(misses, [], 'actions under the list\'s scroll bar');
}, { timeout: 300000 });
