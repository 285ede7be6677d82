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
import { startBackend, makeSchoolAndNeighbour, repoRoot, skipWithoutPg, lit, onOlderRelease, makeSchool } from '../lib/backend.mjs';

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

const tag = (xml, name) => [...xml.matchAll(new RegExp(`<${name}[^>]*>([^<]*)</${name}>`, 'g'))].map((x) => x[1]);

// Where a document's figures differ from its stored invoice (none: they agree to the ban). The
// invoice states the stored total; a credit note what it credits; either states the VAT of that
// amount at the invoice's own rate, as the database works it out, and the rest as the net.
async function figureFaults(sql, docs) {
  if (docs.length === 0) return [];
  const values = docs.map((d, n) => `(${n}, ${lit(d.id)}, ${lit(tag(d.body, 'cbc:PayableAmount')[0] ?? '0')})`).join(', ');
  const rows = await sql(`select x.n, i.total_price::text, coalesce(i.vat_rate::text, ''), i.vat_category,
                                 private.vat_share(x.payable::numeric, i.vat_rate)::text
                            from (values ${values}) x(n, id, payable) join public.student_invoices i on i.id = x.id::uuid`);
  const stored = new Map(rows.map(([n, total, rate, category, vat]) => [Number(n), { total, rate, category, vat }]));
  const bani = (t) => Math.round(Number(t) * 100);
  const faults = [];
  for (const [n, d] of docs.entries()) {
    const s = stored.get(n);
    const payable = tag(d.body, 'cbc:PayableAmount')[0];
    const fault = (what) => faults.push(`${d.label}: ${what}`);
    if (d.kind === 'invoice' && bani(payable) !== bani(s.total)) fault(`payable ${payable}, stored ${s.total}`);
    if (tag(d.body, 'cbc:TaxInclusiveAmount')[0] !== payable) fault('total with VAT is not the payable amount');
    if (d.body.includes('PayableRoundingAmount')) fault('a rounding amount');
    const vat = tag(d.body, 'cbc:TaxAmount');
    if (vat.length !== 2 || vat.some((v) => bani(v) !== bani(s.vat))) fault(`VAT ${vat}, the invoice's ${s.vat}`);
    const net = tag(d.body, 'cbc:TaxExclusiveAmount')[0];
    if (bani(net) + bani(s.vat) !== bani(payable)) fault(`net ${net} + VAT ${s.vat} is not ${payable}`);
    if (tag(d.body, 'cbc:TaxableAmount')[0] !== net) fault('taxable amount is not the net');
    if (tag(d.body, 'cbc:LineExtensionAmount').some((v) => v !== net)) fault('line amount is not the net');
    const category = d.body.match(/<cac:TaxCategory>\s*<cbc:ID>([A-Z]+)<\/cbc:ID>/)?.[1];
    if (category !== s.category) fault(`category ${category}, the invoice's ${s.category}`);
    if (s.category === 'S' && tag(d.body, 'cbc:Percent').some((p) => Number(p) !== Number(s.rate))) {
      fault(`rate ${tag(d.body, 'cbc:Percent')}, the invoice's ${s.rate}`);
    }
  }
  return faults;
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
  let longSeries; // an invoice whose number is longer than the format allows
  const upgraded = []; // documents of invoices the previous release stored: { label, body }
  const oldRates = {}; // the rate each of those invoices keeps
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

  async function invoice(school, label, { studentId, enrollmentId = null, base, type = null, value = 0, reason = null, count = 1,
    number: given = null }) {
    const number = given ?? must(await school.client.rpc('next_invoice_number', { p_school_id: school.schoolId }));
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

    // the VAT of a total that holds it: its share at the rate, rounded once; net and VAT add up
    const round = await student(payer, { first_name: 'Dan', last_name: 'Rusu', address: 'Str. Morii 2', city: 'Dej', county: 'Cluj' });
    for (const base of [2500, 0.01, 0.02, 100, 121, 999999.99]) await invoice(payer, `total ${base} at 21 %`, { studentId: round, base });
    await invoice(payer, '24 instalments', { studentId: round, base: 2963.28, count: 24 });

    // a storno after the rate changed: the invoice was issued at 19 %, its credit note reverses 19 %
    must(await payer.client.from('schools').update({ vat_rate: 19 }).eq('id', payer.schoolId));
    const earlier = await student(payer, { first_name: 'Ilie', last_name: 'Marin', address: 'Str. Veche 9', city: 'Dej', county: 'Cluj' });
    const earlierEnrolment = must(await payer.client.from('student_enrollments')
      .insert({ school_id: payer.schoolId, student_id: earlier, category_id: b21 }).select('id').single()).id;
    const at19 = await invoice(payer, 'issued at 19 %', { studentId: earlier, enrollmentId: earlierEnrolment, base: 2500, count: 12 });
    await invoice(payer, 'total 2500 at 19 %', { studentId: earlier, base: 2500 });
    must(await payer.client.from('schools').update({ vat_rate: 21 }).eq('id', payer.schoolId));
    must(await payer.client.rpc('withdraw_enrollment', { p_enrollment_id: earlierEnrolment, p_withdrawn_on: '2026-02-10',
      p_reason: 'Renunță' }));
    made.push({ label: 'storno of the invoice issued at 19 %', id: at19, kind: 'credit_note', school: payer });

    // the sector written as one, though a block named S2 comes first
    for (const [label, fields] of [
      ['sector after block S2, in the street', { address: 'Str. Lungă 4, Bl. S2, Sector 3', city: 'București' }],
      ['sector after block S2, in the town', { address: 'Str. Lungă 4', city: 'Bl. S2, Sector 3' }],
    ]) {
      const id = await student(payer, { first_name: 'Ioana', last_name: 'Stan', county: 'București', ...fields });
      await invoice(payer, label, { studentId: id, base: 800 });
    }

    // a series as long as the number may be (200 characters), and one longer
    const series = await student(payer, { first_name: 'Paul', last_name: 'Lungu', address: 'Str. Mare 1', city: 'Dej', county: 'Cluj' });
    await invoice(payer, 'number of 200 characters', { studentId: series, base: 300, number: `${'S'.repeat(198)}-1` });
    longSeries = await invoice(payer, 'number of 201 characters', { studentId: series, base: 300, number: `${'L'.repeat(199)}-1` });
    made.pop(); // no document can be made of it: its problem is checked below

    // rows stored before the rule on control characters may carry them: the document leaves them out
    const pasted = await student(payer, { first_name: 'Maria', last_name: 'Pop', address: 'Str. Lungă',
      address_number: '3', city: 'Cluj-Napoca', county: 'Cluj' });
    await be.sql(`begin; set local session_replication_role = replica;
      update public.students set first_name = 'Maria' || chr(1), last_name = chr(31) || 'Pop' || chr(65534),
             address = 'Str. Lungă' || chr(11) || 'nr. 3', city = 'Cluj' || chr(12) || '-Napoca', bloc = chr(65535) || 'B2'
       where id = ${lit(pasted)}; commit;`);
    await invoice(payer, 'control characters in the student', { studentId: pasted, base: 500,
      reason: 'Reducere' + '\u000b' + 'de vară', type: 'fixed', value: 10 });

    // the school that pays no VAT, in București sector 3, with the 13 zeros
    const mara = await student(other, { first_name: 'Mara', last_name: 'Ionescu', cnp: '2900101430011', address: 'Calea Victoriei 10',
      city: 'București, Sector 1', county: 'București' });
    const maraEnrolment = must(await other.client.from('student_enrollments')
      .insert({ school_id: other.schoolId, student_id: mara, category_id: bOther }).select('id').single()).id;
    await invoice(other, 'non-payer, percent discount', { studentId: mara, enrollmentId: maraEnrolment, base: 1999.99, type: 'percent',
      value: 15, count: 12 });
    await invoice(other, 'non-payer, fixed discount', { studentId: mara, base: 1999.99, type: 'fixed', value: 0.99 });
  });

  // The previous release's invoices: a school at 21 % today with an invoice of 15.07.2025 (issued
  // at the 19 % then in force) and one of 10.08.2025, and a student whose texts hold control
  // characters, which that release took.
  before(async () => {
    await onOlderRelease('0420', async (old, upgrade) => {
      const s = await makeSchool(old, `efactura-old-${process.pid}@scoala.ro`);
      must(await s.client.from('schools').update({
        cui: 'RO18547290', address: 'Str. Memorandumului nr. 28', city: 'Cluj-Napoca', county: 'Cluj', vat_payer: true,
        vat_rate: 21, iban: IBAN,
      }).eq('id', s.schoolId));
      const st = must(await s.client.from('students').insert({ school_id: s.schoolId, first_name: 'Ion\u0001', last_name: 'Pop\ufffe',
        address: 'Str. Lungă\u000bnr. 3', city: 'Cluj\u001f-Napoca', county: 'Cluj' }).select('id').single()).id;
      const ids = {};
      for (const [label, day] of [['old invoice of 15.07.2025', '2025-07-15'], ['old invoice of 10.08.2025', '2025-08-10']]) {
        const number = must(await s.client.rpc('next_invoice_number', { p_school_id: s.schoolId }));
        ids[label] = must(await s.client.rpc('create_invoice_with_schedule', {
          p_invoice: { school_id: s.schoolId, student_id: st, invoice_number: number, invoice_date: day, base_price: 2500, total_price: 2500 },
          p_installments: [{ installment_number: 1, amount: 2500, due_date: day }],
        })).id;
      }
      const now = await upgrade();
      const docs = [];
      for (const [label, id] of Object.entries(ids)) {
        const res = await fetch(`${now.url}/efactura/v1/invoices/${id}.xml`, {
          headers: { apikey: now.anonKey, authorization: `Bearer ${s.session.access_token}` },
        });
        const body = await res.text();
        assert.equal(res.status, 200, `${label}: ${body}`);
        docs.push({ label, id, kind: 'invoice', body });
        upgraded.push({ label, body });
        oldRates[label] = (await now.sql(`select vat_rate::text from public.student_invoices where id = ${lit(id)}`))[0][0];
      }
      assert.deepEqual(await figureFaults(now.sql, docs), []);
    });
  });

  after(async () => {
    if (dir) await rm(dir, { recursive: true, force: true });
    await be?.stop();
  });

  test('every document passes the UBL schema and the CIUS-RO rules, checked in one call, and says the stored figures', async () => {
    const files = [];
    const docs = [];
    for (const [i, m] of made.entries()) {
      const res = await download(m.school, m.id, m.kind);
      const body = await res.text();
      assert.equal(res.status, 200, `${m.label}: ${body}`);
      assert.match(res.headers.get('content-type'), /^application\/xml/);
      assert.match(res.headers.get('content-disposition'), /^attachment; filename="[A-Za-z0-9_-]+\.xml"$/);
      const file = path.join(dir, `${String(i).padStart(3, '0')}.xml`);
      await writeFile(file, body);
      files.push({ file, label: m.label, body });
      docs.push({ ...m, body });
    }
    // with the documents of the previous release's invoices
    for (const [i, d] of upgraded.entries()) {
      const file = path.join(dir, `old-${i}.xml`);
      await writeFile(file, d.body);
      files.push({ file, label: d.label, body: d.body });
    }
    assert.deepEqual(await figureFaults(be.sql, docs), []);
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
  test('the VAT of a total is its share at the rate, rounded once, half away from zero; the net is the rest', async () => {
    // [total, rate, VAT]
    const cases = [
      ['2500.00', '19', '399.16'], ['2500.00', '21', '433.88'], ['2500.25', '21', '433.93'], ['121.00', '21', '21.00'],
      ['100.00', '21', '17.36'], ['0.01', '21', '0.00'], ['0.01', '19', '0.00'], ['0.02', '21', '0.00'], ['0.05', '21', '0.01'],
      ['999999.99', '21', '173553.72'], ['4000.00', '11', '396.40'],
      // exactly half a ban: away from zero, never to the even ban
      ['0.03', '20', '0.01'], ['0.15', '20', '0.03'], ['0.09', '20', '0.02'], ['0.04', '60', '0.02'], ['-0.15', '20', '-0.03'],
      ['2500.00', '0', '0.00'], ['2500.00', null, '0.00'],
    ];
    const rows = await be.sql(`select private.vat_share(t::numeric, r::numeric)::text
                                 from (values ${cases.map(([t, r]) => `(${lit(t)}, ${lit(r)})`).join(', ')}) x(t, r)`);
    assert.deepEqual(rows.map((r) => r[0]), cases.map((c) => c[2]));

    const text = async (label) => {
      const m = made.find((x) => x.label === label);
      return (await download(m.school, m.id, m.kind)).text();
    };
    for (const [label, vat, net] of [['total 2500 at 21 %', '433.88', '2066.12'], ['total 2500 at 19 %', '399.16', '2100.84'],
      ['total 0.01 at 21 %', '0.00', '0.01']]) {
      const xml = await text(label);
      assert.deepEqual(tag(xml, 'cbc:TaxAmount'), [vat, vat], label);
      assert.deepEqual(tag(xml, 'cbc:TaxExclusiveAmount'), [net], label);
      assert.deepEqual(tag(xml, 'cbc:PayableAmount'), tag(xml, 'cbc:TaxInclusiveAmount'), label);
    }
  });

  test('an invoice keeps the tax it was issued with; its storno reverses the same, whatever the settings say now', async () => {
    const text = async (label) => {
      const m = made.find((x) => x.label === label);
      return (await download(m.school, m.id, m.kind)).text();
    };
    // issued at 19 %, the school at 21 % since: the invoice and its storno say 19 %
    assert.deepEqual(tag(await text('issued at 19 %'), 'cbc:Percent'), ['19', '19']);
    const storno = await text('storno of the invoice issued at 19 %');
    assert.deepEqual(tag(storno, 'cbc:Percent'), ['19', '19']);
    assert.deepEqual(tag(storno, 'cbc:PayableAmount'), ['2500.00']);
    assert.deepEqual(tag(storno, 'cbc:TaxAmount'), ['399.16', '399.16']);

    // the previous release's invoices: 15.07.2025 at the 19 % then in force, 10.08.2025 at 21 %
    assert.deepEqual(oldRates, { 'old invoice of 15.07.2025': '19.00', 'old invoice of 10.08.2025': '21.00' });
    assert.deepEqual(tag(upgraded[0].body, 'cbc:Percent'), ['19', '19']);
    assert.deepEqual(tag(upgraded[1].body, 'cbc:Percent'), ['21', '21']);

    // every path that writes an invoice takes the snapshot, whatever the caller sends
    const [[payerUser]] = await be.sql(`select id from public.users where auth_id = '${payer.user.id}'`);
    const studentId = must(await payer.client.from('students').select('id').eq('last_name', 'Rusu').single()).id;
    const row = (n) => ({ school_id: payer.schoolId, student_id: studentId, invoice_number: `SNAP-${n}`, invoice_date: '2026-03-02',
      base_price: 100, total_price: 100, created_by: payerUser, vat_payer: false, vat_category: 'O', vat_rate: 5 });
    const service = be.serviceClient();
    const ids = [
      must(await payer.client.from('student_invoices').insert(row(1)).select('id').single()).id,
      must(await service.from('student_invoices').insert(row(2)).select('id').single()).id,
      must(await payer.client.rpc('create_invoice_with_schedule', { p_invoice: row(3), p_installments: [
        { installment_number: 1, amount: 100, due_date: '2026-03-02' }] })).id,
    ];
    const snapshot = async () => be.sql(`select vat_payer, vat_category, vat_rate::text from public.student_invoices
                                          where id in (${ids.map(lit).join(', ')}) order by invoice_number`);
    assert.deepEqual(await snapshot(), Array(3).fill(['t', 'S', '21.00']));
    // later changes of the settings, or of the snapshot itself, change nothing
    must(await payer.client.from('schools').update({ vat_rate: 9 }).eq('id', payer.schoolId));
    must(await service.from('student_invoices').update({ vat_rate: 9, vat_category: 'E' }).in('id', ids));
    try {
      assert.deepEqual(await snapshot(), Array(3).fill(['t', 'S', '21.00']));
      // a row written with the triggers off has no snapshot: its document reads the settings
      const [[bare]] = await be.sql(`begin; set local session_replication_role = replica;
        insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
        values (${lit(payer.schoolId)}, ${lit(studentId)}, 'SNAP-4', '2026-03-02', 109, 109) returning id; commit;`);
      const xml = await (await download(payer, bare)).text();
      assert.deepEqual([tag(xml, 'cbc:Percent'), tag(xml, 'cbc:TaxAmount'), tag(xml, 'cbc:PayableAmount')],
        [['9', '9'], ['9.00', '9.00'], ['109.00']]);
    } finally {
      must(await payer.client.from('schools').update({ vat_rate: 21 }).eq('id', payer.schoolId));
    }
  });

  test('what the format cannot carry: control characters are left out, a sector is the one written as one, a long number is named', async () => {
    const text = async (label) => {
      const m = made.find((x) => x.label === label);
      return (await download(m.school, m.id, m.kind)).text();
    };
    const pasted = await text('control characters in the student');
    assert.doesNotMatch(pasted, /[\u0001-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/);
    assert.deepEqual(tag(pasted, 'cbc:StreetName'), ['Str. Memorandumului nr. 28', 'Str. Lungă nr. 3, nr. 3, bl. B2']);
    assert.deepEqual(tag(pasted, 'cbc:CityName'), ['Cluj-Napoca', 'Cluj -Napoca']);
    assert.ok(tag(pasted, 'cbc:Name').includes('Pop Maria'));
    assert.match(pasted, /Discount: Reducere de vară/);

    for (const label of ['sector after block S2, in the street', 'sector after block S2, in the town']) {
      assert.deepEqual(tag(await text(label), 'cbc:CityName'), ['Cluj-Napoca', 'SECTOR3'], label);
    }

    // 24 instalments: whole ones within the 300 characters, then the count of the others
    const note = tag(await text('24 instalments'), 'cbc:Note')[0];
    assert.ok([...note].length <= 300, note);
    const named = note.match(/\d\d\.\d\d\.\d{4} \d+,\d\d/g);
    assert.match(note, /^Plata în 24 de rate \(RON\): 20\.01\.2026 123,47; /);
    assert.ok(note.endsWith(`; … și încă ${24 - named.length} ${24 - named.length === 1 ? 'rată' : 'rate'}.`), note);

    // the number the format takes at most is 200 characters; the storno adds "-STORNO"
    const problems = async (id, kind) =>
      (await (await download(payer, id, kind, '/problems')).json()).problems.filter((p) => p.field === 'Prefix factură');
    assert.deepEqual((await problems(longSeries, 'invoice')).map((p) => [p.message, p.page]), [[
      'Numărul facturii are 201 caractere, iar e-Factura primește cel mult 200 de caractere: prefixul facturilor din Setări este prea lung.',
      '/dashboard/settings']]);
    const fits = made.find((m) => m.label === 'number of 200 characters').id;
    assert.deepEqual(await problems(fits, 'invoice'), []);
    assert.deepEqual((await problems(fits, 'credit_note')).map((p) => p.message), [
      'Numărul facturii storno are 207 caractere, iar e-Factura primește cel mult 200 de caractere: prefixul facturilor din Setări este prea lung.']);
    assert.equal((await download(payer, longSeries)).status, 422);
  });

  test('a control character is refused at the field on every path: staff, the service role, an update; an old row stays writable', async () => {
    const service = be.serviceClient();
    const base = { school_id: payer.schoolId, first_name: 'Ana', last_name: 'Pop' };
    const refusals = [
      [payer.client.from('students').insert({ ...base, address: 'Str. Lungă\u000bnr. 3' }), 'Adresă', 'address'],
      [service.from('students').insert({ ...base, city: 'Cluj\u0001' }), 'Oraș', 'city'],
      [payer.client.from('students').insert({ ...base, last_name: 'Pop\ufffe' }), 'Nume', 'last_name'],
      [payer.client.from('students').insert({ ...base, bloc: '\u001fB2' }), 'Bloc', 'bloc'],
      [payer.client.from('schools').update({ name: 'Școala\u000cVolan' }).eq('id', payer.schoolId), 'Nume școală', 'name'],
      [payer.client.from('schools').update({ bank_name: 'Banca\uffff' }).eq('id', payer.schoolId), 'Banca', 'bank_name'],
      [service.from('schools').update({ reg_com: 'J12\u0008/345' }).eq('id', payer.schoolId), 'Reg. Com.', 'reg_com'],
    ];
    for (const [query, label, column] of refusals) {
      const { error } = await query;
      assert.equal(error?.code, '23514', `${label}: ${JSON.stringify(error)}`);
      assert.equal(error.hint, 'xml_forbidden_character');
      assert.equal(error.details, column);
      assert.equal(error.message, `„${label}” conține un caracter de control pe care e-Factura nu îl primește (de exemplu un tab vertical copiat din Word). Ștergeți-l.`);
    }
    const pasted = made.find((m) => m.label === 'control characters in the student');
    const [[studentId]] = await be.sql(`select student_id from public.student_invoices where id = ${lit(pasted.id)}`);
    const student = must(await payer.client.from('students').update({ notes: 'Mutat în alt oraș' })
      .eq('id', studentId).select('id'));
    assert.equal(student.length, 1);
    const moved = await payer.client.from('students').update({ city: 'Dej\u000b' }).eq('id', studentId);
    assert.equal(moved.error?.hint, 'xml_forbidden_character');
    // what XML allows stays: a tab, a line break; U+0000 and a lone surrogate never reach a text
    must(await payer.client.from('students').insert({ ...base, notes: 'Rândul 1\n\tRândul 2\r\n' }));
    for (const bad of ['Ion\u0000', 'Ion\ud800']) {
      const { error } = await payer.client.from('students').insert({ ...base, first_name: bad });
      assert.ok(error, JSON.stringify(bad));
    }
  });
});
