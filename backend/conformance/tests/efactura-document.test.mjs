// The e-Factura documents of a school's invoices, made the way the staff make them (the official
// client: the fiscal data, services, students, invoices with their plans, a withdrawal), read back
// through "Descarcă XML" and run through the national system's own checks (the UBL schema and the
// CIUS-RO rules) in one call: every document passes. Beside them, what keeps a document from
// being made is said per field, and another school's invoice is never answered.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, makeSchoolAndNeighbour, repoRoot, skipWithoutPg } from '../lib/backend.mjs';

const VALIDATE = path.resolve(repoRoot, '../shared/efactura/validate');

const COUNTIES = [
  'Alba', 'Arad', 'Argeș', 'Bacău', 'Bihor', 'Bistrița-Năsăud', 'Botoșani', 'Brăila', 'Brașov', 'București', 'Buzău',
  'Călărași', 'Caraș-Severin', 'Cluj', 'Constanța', 'Covasna', 'Dâmbovița', 'Dolj', 'Galați', 'Giurgiu', 'Gorj',
  'Harghita', 'Hunedoara', 'Ialomița', 'Iași', 'Ilfov', 'Maramureș', 'Mehedinți', 'Mureș', 'Neamț', 'Olt', 'Prahova',
  'Sălaj', 'Satu Mare', 'Sibiu', 'Suceava', 'Teleorman', 'Timiș', 'Tulcea', 'Vâlcea', 'Vaslui', 'Vrancea',
];
const IBAN = 'RO49 AAAA 1B31 0075 9384 0000';

const must = ({ data, error }) => {
  if (error) throw new Error(`${error.code ?? ''} ${error.message}`);
  return data;
};

// The plan of an invoice as the new-invoice page splits it: equal instalments in whole bani, the
// rest on the last one, a month apart.
function plan(totalBani, count, firstDue) {
  const each = Math.floor(totalBani / count);
  const [y, m, d] = firstDue.split('-').map(Number);
  return Array.from({ length: count }, (_, i) => {
    const due = new Date(Date.UTC(y, m - 1 + i, d)).toISOString().slice(0, 10);
    const bani = i === count - 1 ? totalBani - each * (count - 1) : each;
    return { installment_number: i + 1, amount: bani / 100, due_date: due };
  });
}

// The total as the page computes it (not rounded; the database keeps two decimals, rounded once).
function discounted(base, type, value) {
  if (!type || !value) return base;
  return Math.max(0, type === 'fixed' ? base - value : base - (base * value) / 100);
}

function validate(files) {
  return new Promise((resolve, reject) => {
    execFile(VALIDATE, ['--json', ...files], { maxBuffer: 256 * 1024 * 1024 }, (err, stdout, stderr) => {
      if (err && err.code !== 1) return reject(new Error(`validate failed (${err.code}): ${stderr}`));
      resolve(stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l)));
    });
  });
}

describe('e-Factura documents', { skip: skipWithoutPg }, () => {
  let be;
  let payer; // a VAT payer in Cluj, naming students by the CNP
  let other; // not a VAT payer, in București sector 3, with the 13 zeros for every student
  let dir;
  const made = []; // { label, id, kind, school }

  const download = (school, id, kind = 'invoice', suffix = '.xml') =>
    fetch(`${be.url}/efactura/v1/invoices/${id}${suffix}${kind === 'credit_note' ? '?kind=credit_note' : ''}`, {
      headers: { apikey: be.anonKey, authorization: `Bearer ${school.session.access_token}` },
    });

  async function service(school, code, name, price, vat = {}) {
    return must(await school.client.from('categories').insert({ school_id: school.schoolId, code, name, base_price: price, ...vat })
      .select('id').single()).id;
  }

  async function student(school, fields) {
    return must(await school.client.from('students').insert({ school_id: school.schoolId, ...fields }).select('id').single()).id;
  }

  async function invoice(school, label, { studentId, enrollmentId = null, base, type = null, value = 0, reason = null, count = 1 }) {
    const number = must(await school.client.rpc('next_invoice_number', { p_school_id: school.schoolId }));
    const total = discounted(base, type, value);
    const totalBani = Math.round(Math.round(total * 1e6) / 1e4);
    const row = must(await school.client.rpc('create_invoice_with_schedule', {
      p_invoice: {
        school_id: school.schoolId, student_id: studentId, enrollment_id: enrollmentId, invoice_number: number,
        invoice_date: '2026-01-15', base_price: base, discount_type: type, discount_value: value,
        discount_reason: reason, total_price: total,
      },
      p_installments: plan(totalBani, count, '2026-01-20'),
    }));
    made.push({ label, id: row.id, kind: 'invoice', school });
    return row.id;
  }

  before(async () => {
    be = await startBackend();
    const { a, b } = await makeSchoolAndNeighbour(be, 'efactura');
    payer = a;
    other = b;
    dir = await mkdtemp(path.join(tmpdir(), 'efactura-'));

    must(await payer.client.from('schools').update({
      cui: 'RO18547290', reg_com: 'J12/345/2015', address: 'Str. Memorandumului nr. 28', city: 'Cluj-Napoca', county: 'Cluj',
      vat_payer: true, vat_rate: 21, vat_exemption_reason: 'Scutit conform art. 292 alin. (1) lit. a) pct. 4 din Codul fiscal',
      iban: IBAN, bank_name: 'Banca Transilvania',
    }).eq('id', payer.schoolId));
    must(await other.client.from('schools').update({
      cui: '34567890', address: 'Bd. Unirii nr. 1, bl. A', city: 'București', county: 'București', sector: 3,
      vat_payer: false, vat_exemption_category: 'O', iban: 'RO37BTRL0000000000000001', invoice_buyer_cnp: false,
    }).eq('id', other.schoolId));

    const b21 = await service(payer, 'B', 'Curs Complet', 2850.5);
    const c11 = await service(payer, 'C', 'Curs Camion', 4000, { vat_category: 'S', vat_rate: 11 });
    const tExempt = await service(payer, 'Tr', 'Curs Tractor', 1500, { vat_category: 'E' });
    const bOther = await service(other, 'B', 'Curs Complet', 1999.99);

    const longFirst = 'Ștefania-Ioana'.padEnd(100, 'ă');
    const longLast = 'Țăranu-Șerbănescu'.padEnd(100, 'î');
    const longAddress = Array.from({ length: 30 }, (_, i) => `Strada Mihail Kogălniceanu ${i}`).join(' ').slice(0, 500);

    // one student in every county of the list, named by the CNP
    for (const [i, county] of COUNTIES.entries()) {
      const bucharest = county === 'București';
      const id = await student(payer, {
        first_name: 'Ion', last_name: `Popescu ${county}`, cnp: bucharest ? '1900101430017' : null,
        address: 'Str. Florilor', address_number: String(i + 1), city: bucharest ? 'Sector 3' : `Orașul ${county}`,
        county, postal_code: '400001',
      });
      await invoice(payer, `county ${county}`, { studentId: id, base: 1000 + i });
    }

    const ana = await student(payer, {
      first_name: 'Ana-Maria', last_name: 'Șerban', cnp: '2950315125791', address: 'Str. Republicii', address_number: '12A',
      bloc: 'B3', apartament: '14', city: 'Cluj-Napoca', county: 'Cluj', postal_code: '400015',
    });
    await invoice(payer, 'fixed discount, 12 instalments', { studentId: ana, base: 2850.5, type: 'fixed', value: 350.25,
      reason: 'Reducere pentru plata în rate „fidelitate”', count: 12 });
    await invoice(payer, 'percent discount, one instalment', { studentId: ana, base: 2850.5, type: 'percent', value: 12.5, count: 1 });
    await invoice(payer, 'percent discount, 12 instalments, awkward cents', { studentId: ana, base: 1234.57, type: 'percent', value: 33.33, count: 12 });
    await invoice(payer, 'reduced rate service', { studentId: ana, base: 4000, count: 3 });
    const longest = await student(payer, {
      first_name: longFirst, last_name: longLast, cnp: '5010101400011', address: longAddress, address_number: 'N'.repeat(20),
      bloc: 'Bloc', apartament: '99', city: 'Localitatea Cu Un Nume Foarte Lung Din Județul Cluj, Comuna Cu Nume Lung'.padEnd(100, 'ș'),
      county: 'Cluj',
    });
    await invoice(payer, 'longest names and address', { studentId: longest, base: 999999.99, type: 'percent', value: 0.01, count: 12 });

    // services of another rate and an exempt one, through enrolments
    const truck = await student(payer, { first_name: 'Vasile', last_name: 'Ursu', address: 'Str. Lungă 3', city: 'Dej', county: 'Cluj' });
    const truckEnrolment = must(await payer.client.from('student_enrollments')
      .insert({ school_id: payer.schoolId, student_id: truck, category_id: c11 }).select('id').single()).id;
    await invoice(payer, 'service at 11 %', { studentId: truck, enrollmentId: truckEnrolment, base: 4000, count: 2 });
    const tractor = must(await payer.client.from('student_enrollments')
      .insert({ school_id: payer.schoolId, student_id: truck, category_id: tExempt }).select('id').single()).id;
    await invoice(payer, 'exempt service', { studentId: truck, enrollmentId: tractor, base: 1500 });

    // a withdrawn enrolment: what was still owed is credited
    const quit = await student(payer, { first_name: 'Radu', last_name: 'Dobre', cnp: '1850505125795', address: 'Str. Mică 1',
      city: 'Turda', county: 'Cluj' });
    const quitEnrolment = must(await payer.client.from('student_enrollments')
      .insert({ school_id: payer.schoolId, student_id: quit, category_id: b21 }).select('id').single()).id;
    const quitInvoice = await invoice(payer, 'invoice of a withdrawn enrolment', { studentId: quit, enrollmentId: quitEnrolment,
      base: 2850.5, type: 'fixed', value: 100, count: 12 });
    const [[payerUser]] = await be.sql(`select id from public.users where auth_id = '${payer.user.id}'`);
    must(await payer.client.rpc('record_payment', { p_school_id: payer.schoolId, p_invoice_id: quitInvoice, p_amount: 300,
      p_payment_date: '2026-01-20', p_method: 'cash', p_receipt_number: null, p_notes: null, p_created_by: payerUser }));
    must(await payer.client.rpc('withdraw_enrollment', { p_enrollment_id: quitEnrolment, p_withdrawn_on: '2026-02-10',
      p_reason: 'S-a mutat în alt oraș' }));
    made.push({ label: 'credit note of the withdrawal', id: quitInvoice, kind: 'credit_note', school: payer });

    // the school that pays no VAT, in București sector 3, with the 13 zeros
    const mara = await student(other, { first_name: 'Mara', last_name: 'Ionescu', cnp: '2900101430011', address: 'Calea Victoriei 10',
      city: 'București, Sector 1', county: 'București' });
    const maraEnrolment = must(await other.client.from('student_enrollments')
      .insert({ school_id: other.schoolId, student_id: mara, category_id: bOther }).select('id').single()).id;
    await invoice(other, 'non-payer, percent discount', { studentId: mara, enrollmentId: maraEnrolment, base: 1999.99, type: 'percent',
      value: 15, count: 12 });
    await invoice(other, 'non-payer, fixed discount', { studentId: mara, base: 1999.99, type: 'fixed', value: 0.99 });
  });

  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
    await be?.stop();
  });

  test('every document passes the UBL schema and the CIUS-RO rules, checked in one call', async () => {
    const files = [];
    for (const [i, m] of made.entries()) {
      const res = await download(m.school, m.id, m.kind);
      const body = await res.text();
      assert.equal(res.status, 200, `${m.label}: ${body}`);
      assert.match(res.headers.get('content-type'), /^application\/xml/);
      assert.match(res.headers.get('content-disposition'), /^attachment; filename="[A-Za-z0-9_-]+\.xml"$/);
      const file = path.join(dir, `${String(i).padStart(3, '0')}.xml`);
      await writeFile(file, body);
      files.push({ file, label: m.label, body });
    }
    const report = await validate(files.map((f) => f.file));
    assert.equal(report.length, files.length);
    const failed = report.filter((r) => !r.ok).map((r) => {
      const f = files.find((x) => x.file === r.file);
      return `${f.label}: ${[...r.schema, ...r.fatal].join(' | ')}`;
    });
    assert.deepEqual(failed, []);
    assert.ok(report.some((r) => r.kind === 'CreditNote'));
  });

  test('the document says what the invoice says: buyer, county codes, VAT, totals and the plan', async () => {
    const text = async (label) => {
      const m = made.find((x) => x.label === label);
      return (await download(m.school, m.id, m.kind)).text();
    };
    const tag = (xml, name) => [...xml.matchAll(new RegExp(`<${name}[^>]*>([^<]*)</${name}>`, 'g'))].map((x) => x[1]);

    // 2850,50 − 350,25 = 2500,25 RON with VAT: 2066,32 net + 433,93 VAT; 2066,32 + 433,93 = 2500,25
    const fixed = await text('fixed discount, 12 instalments');
    assert.deepEqual(tag(fixed, 'cbc:PayableAmount'), ['2500.25']);
    assert.deepEqual(tag(fixed, 'cbc:TaxExclusiveAmount'), ['2066.32']);
    assert.deepEqual(tag(fixed, 'cbc:Percent'), ['21', '21']);
    assert.deepEqual(tag(fixed, 'cbc:CompanyID').slice(0, 1), ['RO18547290']);
    assert.ok(tag(fixed, 'cbc:CompanyID').includes('2950315125791'));
    assert.deepEqual(tag(fixed, 'cbc:CountrySubentity'), ['RO-CJ', 'RO-CJ']);
    assert.match(fixed, /<cac:PayeeFinancialAccount>\s*<cbc:ID>RO49AAAA1B31007593840000<\/cbc:ID>/);
    assert.deepEqual(tag(fixed, 'cbc:DueDate'), ['2026-12-20']);
    assert.match(tag(fixed, 'cbc:Note')[0], /^Plata în 12 rate \(RON\): 20\.01\.2026 208,35; .* 20\.12\.2026 208,40\.$/);
    assert.match(fixed, /Reducere pentru plata în rate „fidelitate”/);

    // 1234,57 − 33,33 % = 823,088… → 823,09 once; the instalments add up to it
    const awkward = await text('percent discount, 12 instalments, awkward cents');
    assert.deepEqual(tag(awkward, 'cbc:PayableAmount'), ['823.09']);

    const bucharest = await text('county București');
    assert.deepEqual(tag(bucharest, 'cbc:CityName'), ['Cluj-Napoca', 'SECTOR3']);
    assert.deepEqual(tag(bucharest, 'cbc:CountrySubentity'), ['RO-CJ', 'RO-B']);

    const reduced = await text('service at 11 %');
    assert.deepEqual(tag(reduced, 'cbc:Percent'), ['11', '11']);
    const exempt = await text('exempt service');
    assert.deepEqual(tag(exempt, 'cbc:TaxAmount'), ['0.00', '0.00']);
    assert.match(exempt, /<cbc:ID>E<\/cbc:ID>/);

    // not a VAT payer: category O, its CUI without RO, the buyer as 13 zeros, the school in sector 3
    const nonPayer = await text('non-payer, percent discount');
    assert.match(nonPayer, /<cbc:TaxExemptionReasonCode>VATEX-EU-O<\/cbc:TaxExemptionReasonCode>/);
    assert.ok(tag(nonPayer, 'cbc:CompanyID').includes('34567890'));
    assert.ok(tag(nonPayer, 'cbc:CompanyID').includes('0000000000000'));
    assert.ok(!nonPayer.includes('2900101430011'));
    assert.deepEqual(tag(nonPayer, 'cbc:CityName'), ['SECTOR3', 'SECTOR1']);
    assert.deepEqual(tag(nonPayer, 'cbc:PayableAmount'), ['1699.99']);

    // the withdrawal credits what was still owed: 2750,50 − 300 paid = 2450,50, referring to the invoice
    const credit = await text('credit note of the withdrawal');
    assert.match(credit, /^<\?xml version="1.0" encoding="UTF-8"\?>\s*<CreditNote /);
    assert.deepEqual(tag(credit, 'cbc:CreditNoteTypeCode'), ['381']);
    assert.deepEqual(tag(credit, 'cbc:PayableAmount'), ['2450.50']);
    assert.deepEqual(tag(credit, 'cbc:IssueDate'), ['2026-02-10', '2026-01-15']);
    const invoiceNumber = tag(await text('invoice of a withdrawn enrolment'), 'cbc:ID')[0];
    assert.deepEqual(tag(credit, 'cbc:ID').slice(0, 2), [`${invoiceNumber}-STORNO`, invoiceNumber]);
  });

  test('what keeps a document from being made is named by field and page, and checked again once mended', async () => {
    const fresh = await student(payer, { first_name: 'Fără', last_name: 'Adresă', county: 'București', city: 'București' });
    const id = await invoice(payer, 'to mend', { studentId: fresh, base: 100 });
    must(await payer.client.from('schools').update({ iban: null }).eq('id', payer.schoolId));
    try {
      const res = await download(payer, id, 'invoice', '/problems');
      assert.equal(res.status, 200);
      const { problems } = await res.json();
      assert.deepEqual(problems.map((p) => [p.field, p.page]), [
        ['Cont IBAN', '/dashboard/settings/efactura'],
        ['Stradă', `/dashboard/students/${fresh}`],
        ['Oraș', `/dashboard/students/${fresh}`],
      ]);
      assert.equal(problems[0].message, 'Lipsește contul IBAN al școlii.');
      const refused = await download(payer, id);
      assert.equal(refused.status, 422);
      assert.equal((await refused.json()).problems.length, 3);
    } finally {
      must(await payer.client.from('schools').update({ iban: IBAN }).eq('id', payer.schoolId));
    }
    must(await payer.client.from('students').update({ address: 'Str. Nouă 2', city: 'Sector 5' }).eq('id', fresh));
    assert.deepEqual((await (await download(payer, id, 'invoice', '/problems')).json()).problems, []);
    assert.equal((await download(payer, id)).status, 200);

    // a total of 0, and a credit note of an invoice of which nothing was cancelled
    const free = await invoice(payer, 'free', { studentId: fresh, base: 100, type: 'percent', value: 100 });
    const zero = (await (await download(payer, free, 'invoice', '/problems')).json()).problems;
    assert.deepEqual(zero.map((p) => p.field), ['Total']);
    const nothing = (await (await download(payer, id, 'credit_note', '/problems')).json()).problems;
    assert.deepEqual(nothing.map((p) => p.message), ['Nu este nimic anulat din această factură.']);
  });

  test('another school, a stranger and a made-up id are answered as if the invoice did not exist', async () => {
    const mine = made.find((m) => m.school === payer).id;
    assert.equal((await download(other, mine)).status, 404);
    assert.equal((await download(other, mine, 'invoice', '/problems')).status, 404);
    assert.equal((await download(payer, 'not-an-id')).status, 404);
    assert.equal((await download(payer, '00000000-0000-0000-0000-000000000000')).status, 404);
    const anon = await fetch(`${be.url}/efactura/v1/invoices/${mine}.xml`, { headers: { apikey: be.anonKey } });
    assert.equal(anon.status, 401);
  });

  test('the fiscal fields are checked as they are written', async () => {
    const update = (patch) => payer.client.from('schools').update(patch).eq('id', payer.schoolId);
    const bad = [
      [{ iban: 'RO49AAAA1B31007593840001' }, 'Contul IBAN nu este valid: cifrele de control nu se potrivesc'],
      [{ iban: 'RO49AAAA1B3100759384' }, 'Contul IBAN trebuie să înceapă cu RO și să aibă 24 de caractere'],
      [{ iban: 'DE89370400440532013000' }, 'Contul IBAN trebuie să înceapă cu RO și să aibă 24 de caractere'],
      [{ vat_exemption_reason: 'x'.repeat(101) }, 'Motivul scutirii de TVA poate avea cel mult 100 de caractere'],
    ];
    for (const [patch, message] of bad) {
      const { error } = await update(patch);
      assert.equal(error?.message, message, JSON.stringify(patch));
    }
    assert.ok((await update({ vat_rate: 0 })).error);
    assert.ok((await update({ sector: 7 })).error);
    must(await update({ iban: ' ro49 aaaa 1b31 0075 9384 0000 ' }));
    const [[stored]] = await be.sql(`select iban from public.schools where id = '${payer.schoolId}'`);
    assert.equal(stored, 'RO49AAAA1B31007593840000');
  });
});
