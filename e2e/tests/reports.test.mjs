// The reports in the real window, against data the tests made. The financial report's period
// revenue adds up the period's payments of every method and leaves out older ones; a cleared
// period counts them all. Then the four reports over one small school: every card, list row and
// total they show, worked out by hand from the rows the test wrote (a voided payment, deleted rows,
// an inactive instructor, a student with only the required fields and a "*" in the name).
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, one, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

appTest('the financial report adds up the period’s payments of every method, and all of them for a cleared period', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  const s = q(schoolId);
  const student = one(app, `insert into public.students (school_id, first_name, last_name) values (${s}, 'Ioana', 'Marin') returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price)
                             values (${s}, ${q(student)}, 'INV-R', 3000, 3000) returning id`);
  const inst = one(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
                          values (${s}, ${q(invoice)}, 1, 3000, current_date + 30) returning id`);
  // The window's own calendar day (the host runs in this machine's time zone), not Bucharest's:
  // late in the evening UTC the two are different days.
  const today = `${q(isoOf(new Date()))}::date`;
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number) values
             (${s}, ${q(student)}, ${q(inst)}, 300, date_trunc('month', ${today})::date, 'cash', 'R1'),
             (${s}, ${q(student)}, ${q(inst)}, 150.50, ${today}, 'card', 'R2'),
             (${s}, ${q(student)}, ${q(inst)}, 1000, ${today} - interval '2 years', 'transfer', 'R3')`);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  await app.goto('/dashboard/reports/financial');
  await app.waitForText('Venituri în Perioadă', 20000);
  await app.browser.waitUntil(async () => /Venituri în Perioadă\s*450,50 RON/.test(await app.text()), {
    timeout: 20000,
    timeoutMsg: 'the period revenue never read 450,50 RON'
  });
  await app.screenshot(path.join(outputDir, 'reports-financial.png'));
  assert.doesNotMatch(await app.text(), /1\.450,50 RON/);

  // A cleared period counts every payment, not the last twelve months' chart.
  for (const input of await app.browser.$$('input[placeholder="ZZ.LL.AAAA"]')) {
    await input.click();
    await app.browser.execute((el) => { el.select(); }, input);
    await app.browser.keys(['Backspace', 'Tab']);
  }
  await app.click('Aplică');
  await app.browser.waitUntil(async () => /Venituri în Perioadă\s*1\.450,50 RON/.test(await app.text()), {
    timeout: 20000,
    timeoutMsg: 'the cleared period never read 1.450,50 RON'
  });
});


const pad = (n) => String(n).padStart(2, '0');
const isoOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
const dmy = (iso) => iso.split('-').reverse().join('.');
const inRange = (iso, from, to) => iso >= from && iso <= to;
/** Money as the window writes it: 1.750,25 RON. */
const ron = (bani) => `${String(Math.floor(bani / 100)).replace(/\B(?=(\d{3})+(?!\d))/g, '.')},${pad(bani % 100)} RON`;

// Cards as {title: value} and every table as {headers, rows} of cell texts (header texts as
// written, not as the style capitalises them).
const readCards = (app) => app.browser.execute(() =>
  Object.fromEntries([...document.querySelectorAll('[data-stat-card]')].map((c) => [
    c.querySelector('p').textContent.trim(),
    [c.querySelector('[data-stat-value]'), c.querySelector('[data-stat-trend]')]
      .filter(Boolean).map((e) => e.textContent.replace(/\s+/g, ' ').trim()).join(' | ')
  ])));
const readTables = (app) => app.browser.execute(() =>
  [...document.querySelectorAll('table')].map((t) => ({
    headers: [...t.querySelectorAll('thead th')].map((th) => th.textContent.replace(/\s+/g, ' ').trim()),
    rows: [...t.querySelectorAll('tbody tr')].map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.replace(/\s+/g, ' ').trim()))
  })));
const noSpinner = (app) => app.browser.execute(() => !document.querySelector('.animate-spin'));

/** Polls `read` until it deep-equals `expected` (30 s), then asserts it for a readable diff. */
async function settle(app, read, expected, what) {
  let last;
  await app.browser.waitUntil(async () => {
    if (!(await noSpinner(app))) return false;
    last = await read();
    try { assert.deepEqual(last, expected); return true; } catch { return false; }
  }, { timeout: 30000, interval: 250 }).catch(() => {});
  assert.deepEqual(last, expected, what);
}
/** A screenshot with the element holding `text` scrolled to the top of the window. */
async function shotAt(app, text, file) {
  await app.browser.execute((t) => {
    const el = [...document.querySelectorAll('h2, h3, p, th, span')].find((e) => e.textContent.trim() === t);
    el?.scrollIntoView({ block: 'start' });
  }, text);
  await app.screenshot(path.join(outputDir, file));
}
const sortedRows = (rows) => [...rows].sort((a, b) => a[0].localeCompare(b[0], 'ro'));

appTest('the overview, financial, student and instructor reports show the figures of the data the school holds', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  // a second school, whose rows must reach none of the first one's figures
  const other = q(await makeSchool(`Școala ${unique()}`, `admin-${unique()}@scoala.ro`, 'Parola-Buna-123'));
  const s = q(schoolId);
  const now = new Date();
  const day = (offset, base = now) => { const d = new Date(base); d.setDate(d.getDate() + offset); return isoOf(d); };
  const T = isoOf(now);
  const firstOfYear = `${T.slice(0, 4)}-01-01`;
  const prevFirst = new Date(now.getFullYear(), now.getMonth() - 1, 1);
  const PF = isoOf(prevFirst);
  const PL = isoOf(new Date(now.getFullYear(), now.getMonth(), 0));
  const pf = (n) => day(n, prevFirst);
  const longAgo = day(-730);
  // a moment on a day of the previous month, as an instant
  const createdPrev = new Date(now.getFullYear(), now.getMonth() - 1, 2, 12).toISOString();

  const id = (text) => one(app, `${text} returning id`);
  const catB = id(`insert into public.categories (school_id, code, name, theory_hours, practical_hours) values (${s}, 'B', 'Autoturism', 24, 30)`);
  const catA = id(`insert into public.categories (school_id, code, name, theory_hours, practical_hours) values (${s}, 'A', 'Motocicletă', 24, 20)`);

  const person = (first, last, cols, vals) =>
    id(`insert into public.instructors (school_id, first_name, last_name${cols}) values (${s}, '${first}', '${last}'${vals})`);
  const pop = person('Mihai', 'Pop', ', categories, license_expiry_date, certificate_expiry_date',
    `, '{B,A}', '${day(400)}', '${day(400)}'`);
  const ionescu = person('Elena', 'Ionescu', ', is_instructor, is_professor, medical_file_expiry_date', `, false, true, '${day(30)}'`);
  const dinu = person('Victor', 'Dinu', ', is_professor, categories, license_expiry_date', `, true, '{B}', '${day(-10)}'`);
  person('Vasile', 'Albu', ', is_active, license_expiry_date', `, false, '${day(-5)}'`); // inactive: in no figure

  const student = (first, last, extra = '', extraVals = '') =>
    id(`insert into public.students (school_id, first_name, last_name${extra}) values (${s}, '${first}', '${last}'${extraVals})`);
  const ioana = student('Ioana', 'Marin', ', cnp, phone, email, created_at', `, '2990101123456', '0722000111', 'ioana@example.ro', '${createdPrev}'`);
  const andrei = student('Andrei', 'Stan');
  const maria = student('Maria', 'Dobre', ', status, created_at', `, 'completed', '${longAgo} 12:00'`);
  // only what a student must have; "*" in the name is a plain character
  const radu = student('Radu', 'Ma*nea');
  sql(app, `insert into public.students (school_id, first_name, last_name, deleted_at) values (${s}, 'Șters', 'Elev', now())`);

  const enrol = (st, cat, date, status, instr, prof, deleted = false) =>
    id(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, status, instructor_id, professor_id, deleted_at)
        values (${s}, ${q(st)}, ${q(cat)}, '${date}', '${status}', ${instr ? q(instr) : 'null'}, ${prof ? q(prof) : 'null'}, ${deleted ? 'now()' : 'null'})`);
  const eIoana = enrol(ioana, catB, pf(1), 'active', pop, ionescu);
  const eAndrei = enrol(andrei, catA, pf(3), 'active', pop, dinu);
  const eMaria = enrol(maria, catB, longAgo, 'completed', dinu, dinu);
  enrol(andrei, catB, pf(2), 'active', dinu, null, true); // deleted: counts nowhere
  sql(app, `insert into public.student_enrollments (school_id, student_id, category_id) values (${s}, ${q(radu)}, ${q(catB)})`);

  sql(app, `insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, deleted_at) values
    (${s}, ${q(ioana)}, '${pf(5)}', 12, 'theory', null), (${s}, ${q(ioana)}, '${pf(6)}', 15, 'practical', null),
    (${s}, ${q(ioana)}, '${pf(7)}', 5, 'theory', now()),
    (${s}, ${q(andrei)}, '${pf(8)}', 25, 'practical', null),
    (${s}, ${q(maria)}, '${longAgo}', 24, 'theory', null), (${s}, ${q(maria)}, '${longAgo}', 30, 'practical', null)`);
  // a theory lesson of today that did not take place: no student's hours, none of the teacher's this month
  sql(app, `insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, duration_hours, status, teacher_id, subject)
    values (${s}, ${q(ioana)}, ${q(eIoana)}, 'theory', '${T} 08:00:00+00', 2, 'cancelled', ${q(ionescu)}, 'road_law')`);

  const invoice = (st, enr, no, total, date, deleted = false) =>
    id(`insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date, base_price, total_price, deleted_at)
        values (${s}, ${q(st)}, ${q(enr)}, '${no}', '${date}', ${total}, ${total}, ${deleted ? 'now()' : 'null'})`);
  const instalment = (inv, n, amount, due, paid) =>
    id(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount)
        values (${s}, ${q(inv)}, ${n}, ${amount}, '${due}', ${paid})`);
  const invIoana = invoice(ioana, eIoana, 'F-1', 3000, pf(2));
  const invAndrei = invoice(andrei, eAndrei, 'F-2', 2000, pf(5));
  const invMaria = invoice(maria, eMaria, 'F-3', 1200, longAgo);
  const invDeleted = invoice(ioana, eIoana, 'F-4', 999, pf(2), true);
  // owed on paper only: an instalment of the deleted invoice, a cancelled one and a deleted one
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, status, deleted_at) values
    (${s}, ${q(invDeleted)}, 1, 999, '${day(-3)}', 'pending', null),
    (${s}, ${q(invAndrei)}, 2, 100, '${day(3)}', 'cancelled', null),
    (${s}, ${q(invIoana)}, 3, 100, '${day(5)}', 'pending', now())`);
  const i1 = instalment(invIoana, 1, 1500, pf(4), 1500);
  const i2 = instalment(invIoana, 2, 1500, day(10), 450.50);
  const i3 = instalment(invAndrei, 1, 2000, day(-1), 250.25);
  const i4 = instalment(invMaria, 1, 1200, longAgo, 1200);

  const payments = [
    { st: ioana, inst: i1, bani: 150000, date: pf(4), method: 'cash' },
    { st: ioana, inst: i2, bani: 45050, date: T, method: 'card' },
    { st: andrei, inst: i3, bani: 50000, date: pf(9), method: 'transfer', voided: true },
    { st: andrei, inst: i3, bani: 25025, date: PL, method: 'other' },
    { st: maria, inst: i4, bani: 120000, date: longAgo, method: 'cash' }
  ];
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number, voided_at, void_reason) values ${
    payments.map((p, n) => `(${s}, ${q(p.st)}, ${q(p.inst)}, ${p.bani / 100}, '${p.date}', '${p.method}', 'C-${n + 1}', ${p.voided ? "now(), 'greșită'" : 'null, null'})`).join(', ')}`);
  const invoices = [{ bani: 300000, date: pf(2) }, { bani: 200000, date: pf(5) }, { bani: 120000, date: longAgo }];

  // The other school's rows of every kind, in the period.
  const oCat = id(`insert into public.categories (school_id, code, name) values (${other}, 'B', 'Autoturism')`);
  const oPerson = id(`insert into public.instructors (school_id, first_name, last_name, categories, license_expiry_date) values (${other}, 'Ion', 'Străin', '{B}', '${day(-1)}')`);
  const oStudent = id(`insert into public.students (school_id, first_name, last_name, created_at) values (${other}, 'Maria', 'Străina', '${createdPrev}')`);
  const oEnrol = id(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, instructor_id, professor_id)
                     values (${other}, ${q(oStudent)}, ${q(oCat)}, '${pf(1)}', ${q(oPerson)}, ${q(oPerson)})`);
  const oInvoice = id(`insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date, base_price, total_price)
                       values (${other}, ${q(oStudent)}, ${q(oEnrol)}, 'F-1', '${pf(2)}', 777, 777)`);
  const oInst = id(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount)
                    values (${other}, ${q(oInvoice)}, 1, 777, '${day(-2)}', 100)`);
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
            values (${other}, ${q(oInvoice)}, 2, 50, '${day(5)}')`);
  sql(app, `insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method, receipt_number)
            values (${other}, ${q(oStudent)}, ${q(oInst)}, 100, '${pf(3)}', 'card', 'C-1')`);

  // What the figures must be, from the rows above: the period is last month, the year runs to today.
  const live = payments.filter((p) => !p.voided);
  const sum = (list) => list.reduce((a, p) => a + p.bani, 0);
  const receivedInPeriod = sum(live.filter((p) => inRange(p.date, PF, PL)));
  assert.equal(receivedInPeriod, 175025);

  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  // Overview, over last month.
  await app.goto('/dashboard/reports');
  await app.waitForText('Total Cursanți (la zi)', 20000);
  await app.click('Luna trecută');
  await app.click('Aplică');
  await settle(app, () => readCards(app), {
    'Total Cursanți (la zi)': '4 | ↑ 100 % vs luna trecută', // two of the four existed when this month began
    'Cursanți Activi (la zi)': '3',
    'Venituri în Perioadă': ron(receivedInPeriod),
    'Facturi achitate (la zi)': '33,3 %', // one of three live invoices fully paid
    'Venituri An Curent': ron(sum(live.filter((p) => inRange(p.date, firstOfYear, T)))),
    'Facturat în Perioadă': ron(sum(invoices.filter((i) => inRange(i.date, PF, PL)))),
    'Facturat An Curent': ron(sum(invoices.filter((i) => inRange(i.date, firstOfYear, T))))
  }, 'overview cards');
  assert.equal(ron(sum(invoices.filter((i) => inRange(i.date, PF, PL)))), '5.000,00 RON');
  // every chart has data: none shows the empty text
  assert.doesNotMatch(await app.text(), /Nu există date disponibile|undefined|null|NaN/);
  await app.screenshot(path.join(outputDir, 'reports-overview.png'));
  await shotAt(app, 'Tendință Înscrieri', 'reports-overview-charts.png');

  // Financial, over last month: the period's payments, and what is owed whatever the period.
  await app.goto('/dashboard/reports/financial');
  await app.waitForText('Raport Financiar', 20000);
  await app.click('Luna trecută');
  await app.click('Aplică');
  await settle(app, () => readCards(app), {
    'Venituri în Perioadă': ron(receivedInPeriod),
    'Plăți În Așteptare (30 zile)': '1.049,50 RON',
    'Plăți Restante (la zi)': '1.749,75 RON'
  }, 'financial cards');
  await settle(app, () => readTables(app), [
    { headers: ['Cursant', 'Sumă', 'Data', 'Metodă'],
      rows: [['Andrei Stan', '250,25 RON', dmy(PL), 'Altele'], ['Ioana Marin', '1.500,00 RON', dmy(pf(4)), 'Numerar']] },
    { headers: ['Cursant', 'Sumă Restantă', 'Scadență'], rows: [['Ioana Marin', '1.049,50 RON', dmy(day(10))]] },
    { headers: ['Cursant', 'Sumă Restantă', 'Scadență', 'Zile Întârziere'], rows: [['Andrei Stan', '1.749,75 RON', dmy(day(-1)), '1 zi']] }
  ], 'financial lists');
  assert.doesNotMatch(await app.text(), /undefined|null|NaN|Nu există date disponibile/);
  await shotAt(app, 'Facturat pe Categorie', 'reports-financial-charts.png');
  await shotAt(app, 'Plăți Recente din Perioadă', 'reports-financial-lists.png');

  // Students: every student with a live enrolment, hours and money of their own rows only.
  await app.goto('/dashboard/reports/students');
  await app.waitForText('Raport Cursanți', 20000);
  const studentHeaders = ['Nume', 'Categorie', 'Data Înscriere', 'Status', 'Teorie', 'Practică', 'Total Facturat', 'Total Plătit'];
  const rowsOf = {
    ioana: ['Ioana Marin', 'B', dmy(pf(1)), 'Activ', '12/24 (50 %)', '15/30 (50 %)', '3.000,00 RON', '1.950,50 RON'],
    andrei: ['Andrei Stan', 'A', dmy(pf(3)), 'Activ', '0/24 (0 %)', '25/20 (125 %)', '2.000,00 RON', '250,25 RON'],
    maria: ['Maria Dobre', 'B', dmy(longAgo), 'Finalizat', '24/24 (100 %)', '30/30 (100 %)', '1.200,00 RON', '1.200,00 RON'],
    radu: ['Radu Ma*nea', 'B', dmy(T), 'Activ', '0/24 (0 %)', '0/30 (0 %)', '0,00 RON', '0,00 RON']
  };
  const studentTable = async () => (await readTables(app)).map((t) => ({ headers: t.headers, rows: sortedRows(t.rows) }));
  const expectStudents = async (names, what) =>
    settle(app, studentTable, [{ headers: studentHeaders, rows: sortedRows(names.map((n) => rowsOf[n])) }], what);
  await expectStudents(['ioana', 'andrei', 'maria', 'radu'], 'all students');
  await settle(app, () => readCards(app), {
    'Total Cursanți': '4',
    'Rată Medie Finalizare': '53,1 %', // (50 + 62,5 + 100 + 0) / 4
    'Categorie Populară': 'B'
  }, 'student cards');
  assert.doesNotMatch(await app.text(), /undefined|null|NaN/);
  await app.screenshot(path.join(outputDir, 'reports-students.png'));
  await shotAt(app, 'Exportă CSV', 'reports-students-table.png');

  const searchBox = await app.browser.$('input[placeholder="Introduceți numele cursantului..."]');
  const choose = async (label, text) => {
    const select = await app.browser.$(`//label[span[normalize-space()=${JSON.stringify(label)}]]/select`);
    await select.selectByVisibleText(text);
  };
  // "*" matches only itself: "Ma*n" is not "Ma…n" (Marin)
  await searchBox.setValue('Ma*n');
  await app.click('Aplică');
  await expectStudents(['radu'], 'search with *');
  await app.click('Resetează');
  await expectStudents(['ioana', 'andrei', 'maria', 'radu'], 'after reset');
  await choose('Categorie', 'A - Motocicletă');
  await app.click('Aplică');
  await expectStudents(['andrei'], 'category A');
  await choose('Categorie', 'Toate');
  await choose('Status', 'Finalizat');
  await app.click('Aplică');
  await expectStudents(['maria'], 'completed');
  await settle(app, () => readCards(app), { 'Total Cursanți': '1', 'Rată Medie Finalizare': '100 %', 'Categorie Populară': 'B' }, 'completed cards');
  await choose('Status', 'Toate');
  await app.click('Luna trecută');
  await app.click('Aplică');
  await expectStudents(['ioana', 'andrei'], 'enrolled last month');

  // Instructors: active people only, students counted once per person, document marks by date.
  await app.goto('/dashboard/reports/instructors');
  await app.waitForText('Raport Instructori', 20000);
  await settle(app, () => readCards(app), {
    'Instructori Activi': '2', // Pop and Dinu; Ionescu teaches legislation only, Albu is inactive
    'Cursanți Activi Asignați': '2', // Ioana and Andrei; Maria has completed, Radu has nobody
    'Alerte Documente': '2 instructori' // Dinu's licence expired, Ionescu's medical file expires in 30 days
  }, 'instructor cards');
  await settle(app, () => readTables(app), [
    {
      headers: ['Instructor', 'Permis', 'Atestat', 'Fișa Medicală', 'Test Psihologic', 'Cazier'],
      rows: [
        ['Dinu Victor', 'Expirat', 'Nesetat', 'Nesetat', 'Nesetat', 'Nesetat'],
        ['Ionescu Elena', 'Nesetat', 'Nesetat', dmy(day(30)), 'Nesetat', 'Nesetat'],
        ['Pop Mihai', dmy(day(400)), dmy(day(400)), 'Nesetat', 'Nesetat', 'Nesetat']
      ]
    },
    {
      headers: ['Nume', 'Rol', 'Categorii', 'Cursanți Activi', 'Cursanți Finalizați', 'Ore Efectuate Luna Aceasta'],
      rows: [
        ['Dinu Victor', 'Instructor / Profesor', 'B', '1', '1', '0'],
        ['Ionescu Elena', 'Profesor', 'N/A', '1', '0', '0'],
        ['Pop Mihai', 'Instructor', 'B, A', '2', '0', '0']
      ]
    },
    {
      // no practical test in the period: no rate yet
      headers: ['Instructor', 'Promovabilitate prima încercare'],
      rows: [['Dinu Victor', '—'], ['Ionescu Elena', '—'], ['Pop Mihai', '—']]
    }
  ], 'instructor tables');
  assert.doesNotMatch(await app.text(), /undefined|null|NaN|Nu există date disponibile/);
  await app.screenshot(path.join(outputDir, 'reports-instructors.png'));
  await shotAt(app, 'Cursanți Asignați per Instructor', 'reports-instructors-chart.png');
}, { timeout: 240000 });
