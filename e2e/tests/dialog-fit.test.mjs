// What must stay in view in the real window: each of the vehicle dialog's four calendars leaves
// "Creează" clickable at 1280×800 and 1024×700; the enrolment form's group choice shows its
// count whole at 1024 px; the students report with a student of 100 + 100 characters (with an
// invoice and a payment) keeps its table inside its card at 1280×800.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, one, q, signInToNewSchool, sql } from '../lib/accounts.mjs';
import { choose } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'dialog-fit');

/** With the calendar open: what covers the middle of the dialog's "Creează", once it is brought into view. */
const submitCovered = (app) =>
  app.browser.execute(() => {
    const calendar = document.querySelector('[data-calendar]');
    if (!calendar) return 'no calendar is open';
    const button = [...document.querySelectorAll('[role="dialog"] button[type="submit"]')].find((b) => b.textContent.trim() === 'Creează');
    if (!button) return 'no "Creează"';
    button.scrollIntoView({ block: 'nearest' });
    if (!document.querySelector('[data-calendar]')) return 'the calendar closed when the dialog scrolled';
    const r = button.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !button.contains(hit)) return `"Creează" is under ${hit ? hit.closest('[data-calendar]') ? 'the calendar' : hit.tagName : 'nothing'}`;
    const c = calendar.getBoundingClientRect();
    if (c.top < 0 || c.bottom > window.innerHeight) return `the calendar runs out of the window (${Math.round(c.top)}–${Math.round(c.bottom)})`;
    return '';
  });

appTest('the vehicle dialog\'s calendars leave "Creează" clickable at 1280×800 and 1024×700', async (app) => {
  await signInToNewSchool(app, PASSWORD);
  const faults = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    await app.browser.setWindowSize(w, h);
    await app.goto('/dashboard/settings/vehicles');
    await app.click('Adaugă vehicul');
    for (const id of ['vehicle-insurance', 'vehicle-itp', 'vehicle-personal-insurance', 'vehicle-vignette']) {
      const field = await app.browser.$(`#${id}`);
      await field.waitForDisplayed({ timeout: 10000 });
      await field.scrollIntoView({ block: 'center' });
      await field.click();
      await app.browser.waitUntil(async () => (await app.browser.$$('[data-calendar]')).length === 1, { timeout: 5000, timeoutMsg: `no calendar for ${id}` });
      await app.screenshot(path.join(shots, `${w}x${h}`, `${id}.png`));
      const fault = await submitCovered(app);
      if (fault) faults.push(`${w}×${h} ${id}: ${fault}`);
      await app.browser.keys('Escape');
      await app.browser.waitUntil(async () => (await app.browser.$$('[data-calendar]')).length === 0, { timeout: 5000, timeoutMsg: 'the calendar stayed open' });
    }
  }
  assert.deepEqual(faults, []);
}, { timeout: 300000 });

appTest('the group choice shows its count at 1024 px; the students report fits its card at 1280×800', async (app) => {
  const schoolId = await signInToNewSchool(app, PASSWORD);
  const s = q(schoolId);
  const first = 'Alexandra-Maria-Ecaterina-Ștefania-Theodora'.padEnd(100, 'ă');
  const last = 'Constantinescu-Bădescu-Popovici-Țuțuianu'.padEnd(100, 'ș');
  const category = one(app, `insert into public.categories (school_id, code, name, base_price) values (${s}, 'B', 'Autoturism', 2850) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, cnp, phone, category_id)
                            values (${s}, ${q(first)}, ${q(last)}, '1900101010011', '+40712345678', ${q(category)}) returning id`);
  const enrolment = one(app, `insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number, status)
                              values (${s}, ${q(student)}, ${q(category)}, '1/2026', 'active') returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price)
                            values (${s}, ${q(student)}, ${q(enrolment)}, 'INV-1', 2850, 2850) returning id`);
  const schedule = one(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status)
                             values (${s}, ${q(invoice)}, 1, 2850, current_date + 30, 1000, 'pending') returning id`);
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number)
              values (${s}, ${q(student)}, ${q(schedule)}, 1000, current_date, 'cash', 'CH-1')`);
  const series = one(app, `insert into public.series (school_id, name, category, start_date)
                           values (${s}, 'Seria de iarnă', 'B', current_date - 20) returning id`);
  const group = one(app, `insert into public.groups (school_id, series_id, name, group_number, start_date)
                          values (${s}, ${q(series)}, ${q('Grupa de seară pentru cursanții care lucrează în ture'.padEnd(120, '.'))}, 1, current_date - 20)
                          returning id`);
  sql(app, `update public.students set group_id = ${q(group)} where id = ${q(student)}`);
  sql(app, `update public.student_enrollments set group_id = ${q(group)} where id = ${q(enrolment)}`);

  // The enrolment form at 1024 px with the group chosen.
  await app.browser.setWindowSize(1024, 700);
  await app.goto(`/dashboard/students/${student}?tab=enrollments`);
  await app.click('Adaugă serviciu');
  await choose(app, '#enrollment-category', category);
  await choose(app, '#enrollment-series', series);
  const groupSelect = await choose(app, '#enrollment-group', group);
  await groupSelect.scrollIntoView({ block: 'center' });
  await app.screenshot(path.join(shots, '1024x700', 'group-choice.png'));
  const choice = await app.browser.execute(() => {
    const select = document.querySelector('#enrollment-group');
    const label = select.selectedOptions[0].textContent;
    // the chosen text as the closed choice draws it, against the room it has (arrow aside)
    const probe = document.createElement('span');
    const style = getComputedStyle(select);
    probe.style.font = style.font;
    probe.style.whiteSpace = 'pre';
    probe.textContent = label;
    document.body.append(probe);
    const needed = probe.getBoundingClientRect().width;
    probe.remove();
    const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight) - 16;
    return { label, needed: Math.ceil(needed), room: Math.floor(room) };
  });
  assert.match(choice.label, /\(1 cursant\)$/);
  assert.ok(choice.needed <= choice.room, `the group choice needs ${choice.needed} px for "${choice.label}" and has ${choice.room}`);

  // The students report at 1280×800.
  await app.browser.setWindowSize(1280, 800);
  await app.goto('/dashboard/reports/students');
  await app.waitForText('2.850,00 RON', 20000);
  await app.browser.execute(() => document.querySelector('main table').scrollIntoView({ block: 'center' }));
  await app.screenshot(path.join(shots, '1280x800', 'students-report.png'));
  const fit = await app.browser.execute(() => {
    const table = document.querySelector('main table');
    const card = table.closest('section');
    const scroller = table.parentElement;
    return {
      table: Math.ceil(table.getBoundingClientRect().width),
      card: Math.floor(card.clientWidth - parseFloat(getComputedStyle(card).paddingLeft) - parseFloat(getComputedStyle(card).paddingRight)),
      scrolls: scroller.scrollWidth > scroller.clientWidth + 1
    };
  });
  assert.ok(fit.table <= fit.card && !fit.scrolls, `the students report's table is ${fit.table} px wide in its ${fit.card} px card`);
}, { timeout: 300000 });
