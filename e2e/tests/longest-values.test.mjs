// The longest values the forms accept, in the real window: a series name of 255 characters, a
// student of 100 + 100 characters with a paid instalment and a 12,25 % discount. Every page the
// sidebar leads to (and the pages they open on that data) keeps its content in view at 1280×800:
// no sideways scroll, no box holding content wider than itself unless the text is shortened with
// its whole text on hover, no amount broken over two lines. At 1024×700 a table with many columns
// may scroll inside its card, but neither the page nor its main area scrolls sideways and no
// amount breaks. A payments tab whose
// read is refused says so, with "Reîncearcă", and offers no new payment plan.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, one, q, signInToNewSchool, sql } from '../lib/accounts.mjs';
import { choose } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';
import { overflows } from '../lib/layout.mjs';

const PASSWORD = 'Parola-Buna-123';

/** A category B at 2.850 RON and a student in it with an invoice of two instalments. */
function studentWithInvoice(app, schoolId, { first = 'Ioana', last = 'Marin', discount = null } = {}) {
  const s = q(schoolId);
  const category = one(app, `insert into public.categories (school_id, code, name, base_price)
                             values (${s}, 'B', 'Autoturism', 2850) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, cnp, phone, category_id)
                            values (${s}, ${q(first)}, ${q(last)}, '1900101010011', '+40712345678', ${q(category)}) returning id`);
  const enrolment = one(app, `insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number, status)
                              values (${s}, ${q(student)}, ${q(category)}, '1/2026', 'active') returning id`);
  const total = discount === null ? 2850 : Math.round(2850 * (100 - discount)) / 100;
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date,
                              base_price, discount_type, discount_value, discount_reason, total_price)
      values (${s}, ${q(student)}, ${q(enrolment)}, 'INV-1', current_date, 2850, ${discount === null ? 'null' : "'percent'"},
              ${discount ?? 0}, ${discount === null ? 'null' : q('Reducere pentru frați și surori înscriși în același an')}, ${total})
      returning id`);
  const first_half = Math.round(total * 50) / 100;
  const schedule = one(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status)
      values (${s}, ${q(invoice)}, 1, ${first_half}, current_date - 3, 1, 'pending') returning id`);
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
              values (${s}, ${q(invoice)}, 2, ${total - first_half}, current_date + 30)`);
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number)
              values (${s}, ${q(student)}, ${q(schedule)}, 1, current_date, 'cash', 'CH-1')`);
  return { category, student, enrolment, invoice };
}

appTest('a payments tab whose read is refused shows the error with "Reîncearcă" and no new payment plan', async (app) => {
  const schoolId = await signInToNewSchool(app, PASSWORD);
  const { student } = studentWithInvoice(app, schoolId);
  // The back end refuses the invoices to every signed-in caller.
  sql(app, 'revoke select on public.student_invoices from authenticated');
  await app.goto(`/dashboard/students/${student}?tab=payments`);
  await app.waitForText('Plățile cursantului nu au putut fi încărcate', 20000);
  const refused = await app.text();
  assert.match(refused, /Reîncearcă/);
  assert.doesNotMatch(refused, /Fără plăți|Nu există facturi|Crează Structură de Plată|nu are o categorie/);
  assert.doesNotMatch(refused, /permission denied|42501/);
  await app.screenshot(path.join(outputDir, 'longest-values', 'payments-tab-refused.png'));

  // Once the rights are back, "Reîncearcă" shows the plan the student had all along.
  sql(app, 'grant select on public.student_invoices to authenticated');
  await app.click('Reîncearcă');
  await app.waitForText('Factură INV-1', 20000);
  assert.doesNotMatch(await app.text(), /Crează Structură de Plată|nu au putut fi încărcate/);
});

appTest('the longest values fit every page at 1280×800 and 1024×700', async (app) => {
  const schoolId = await signInToNewSchool(app, PASSWORD);
  const s = q(schoolId);
  const first = 'Alexandra-Maria-Ecaterina-Ștefania-Theodora'.padEnd(100, 'ă');
  const last = 'Constantinescu-Bădescu-Popovici-Țuțuianu'.padEnd(100, 'ș');
  const { category, student, invoice } = studentWithInvoice(app, schoolId, { first, last, discount: 12.25 });
  const seriesName = 'Seria de Iarnă Curs Intensiv de Seară Categoria B Autoturism '.repeat(5).slice(0, 255);
  assert.equal(seriesName.length, 255);
  const series = one(app, `insert into public.series (school_id, name, category, start_date)
                           values (${s}, ${q(seriesName)}, 'B', current_date - 20) returning id`);
  const group = one(app, `insert into public.groups (school_id, series_id, name, group_number, start_date)
                          values (${s}, ${q(series)}, ${q('Grupa de seară pentru cursanții care lucrează în ture'.padEnd(120, '.'))}, 1, current_date - 20)
                          returning id`);
  sql(app, `update public.students set group_id = ${q(group)} where id = ${q(student)}`);
  sql(app, `update public.student_enrollments set group_id = ${q(group)} where student_id = ${q(student)}`);
  sql(app, `insert into public.instructors (school_id, first_name, last_name, is_instructor, is_professor, categories)
              values (${s}, ${q('Constantin-Alexandru'.padEnd(100, 'e'))}, ${q('Popescu-Ionescu'.padEnd(100, 'u'))}, true, true, '{B}')`);
  sql(app, `insert into public.vehicles (school_id, make, model, registration_number, category)
              values (${s}, 'Dacia', 'Logan', 'B-123-ABC', 'B')`);

  const routes = [
    '/dashboard', '/dashboard/students', `/dashboard/students/${student}`, `/dashboard/students/${student}?tab=enrollments`,
    `/dashboard/students/${student}?tab=payments`, `/dashboard/students/${student}?tab=documents`,
    `/dashboard/students/${student}/edit`, '/dashboard/series', `/dashboard/series/${series}`, '/dashboard/payments',
    '/dashboard/payments/new', `/dashboard/payments/${invoice}`, '/dashboard/reports', '/dashboard/reports/financial',
    '/dashboard/reports/instructors', '/dashboard/reports/students', '/dashboard/settings', '/dashboard/settings/categories',
    '/dashboard/settings/instructors', '/dashboard/settings/profesori-legislatie', '/dashboard/settings/vehicles',
    '/dashboard/settings/users', '/dashboard/settings/payment-presets', '/dashboard/schedule'
  ];
  const faults = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    await app.browser.setWindowSize(w, h);
    for (const route of routes) {
      await app.goto(route);
      await app.browser.pause(1500);
      for (const fault of await overflows(app, w === 1280)) faults.push(`${w}×${h} ${route}: ${fault}`);
      const file = route.replace(/[^a-z0-9]+/gi, '_').replace(/^_|_$/g, '');
      await app.screenshot(path.join(outputDir, 'longest-values', `${w}x${h}`, `${file}.png`));
    }
    // The payment history of the invoice: "Anulează" whole and in view, the amount on one line.
    await app.goto(`/dashboard/payments/${invoice}`);
    const row = await app.browser.$('[data-testid="payment-row"]');
    await row.waitForDisplayed({ timeout: 15000 });
    await row.scrollIntoView({ block: 'center' });
    await app.frames();
    const action = await app.browser.execute(() => {
      const button = [...document.querySelectorAll('[data-testid="payment-row"] button')].find((b) => b.textContent.trim() === 'Anulează');
      if (!button) return 'no "Anulează" in the payment history';
      const r = button.getBoundingClientRect();
      const lines = new Set([...button.getClientRects()].map((x) => Math.round(x.top))).size;
      for (let a = button.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === 'visible') continue;
        const box = a.getBoundingClientRect();
        if (r.left < box.left - 1 || r.right > box.right + 1) return `"Anulează" is cut by ${a.tagName.toLowerCase()}.${a.className}`;
      }
      if (r.right > window.innerWidth || lines > 1 || button.scrollWidth > button.clientWidth + 1) return '"Anulează" is not whole';
      return '';
    });
    if (action) faults.push(`${w}×${h} payment history: ${action}`);
    await app.screenshot(path.join(outputDir, 'longest-values', `${w}x${h}`, 'payment-history.png'));

    // The enrolment form with the long series chosen.
    await app.goto(`/dashboard/students/${student}?tab=enrollments`);
    await app.click('Adaugă serviciu');
    await choose(app, '#enrollment-category', category);
    await choose(app, '#enrollment-series', series);
    await app.browser.pause(1000);
    const width = await app.browser.execute(() => document.querySelector('#enrollment-series').getBoundingClientRect().width);
    if (width > w) faults.push(`${w}×${h} enrolment form: the series choice is ${Math.round(width)} px wide`);
    for (const fault of await overflows(app, w === 1280)) faults.push(`${w}×${h} enrolment form: ${fault}`);
    await app.screenshot(path.join(outputDir, 'longest-values', `${w}x${h}`, 'enrolment-form.png'));
  }
  assert.deepEqual(faults, [], 'pages whose content leaves its box');
}, { timeout: 900000 });
