// e-Factura's sending against a stand-in of the national system on loopback: the school connects
// through the authorisation page, and then every invoice and credit note is accepted exactly once
// with its answer's ZIP stored, through failed requests, a hanging answer, a refused token, a
// refusal with its error file, a back end killed between an upload and its answer, an upload
// lost before it arrived, a slow list, a supplier's invoice bearing the school's number, an
// instance whose claim ran out, a restore (`--restore`), and two instances on one database.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readdir, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { startBackend, makeSchool, addSchoolUser, signedUpClient, lit, psql, createDatabaseSql, testServerConninfo, repoRoot, skipWithoutPg, backendBinary } from '../lib/backend.mjs';
import { startAnafStandin } from '../lib/anaf-standin.mjs';

const IBAN = 'RO49AAAA1B31007593840000';
const FAST = {
  TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
  TARVELIN_EFACTURA_RETRY_SECONDS: '1',
  TARVELIN_EFACTURA_POLL_SECONDS: '1',
  TARVELIN_EFACTURA_RECONCILE_SECONDS: '4',
  TARVELIN_EFACTURA_LEASE_SECONDS: '10',
  TARVELIN_EFACTURA_TIMEOUT_SECONDS: '2',
  TARVELIN_EFACTURA_MAX_POLL_SECONDS: '2',
  TARVELIN_EFACTURA_UNSETTLED_SECONDS: '8',
};
// The lease and the call time-out as a school runs them (10 minutes, 1 minute).
const DEFAULT_LEASE = { TARVELIN_EFACTURA_LEASE_SECONDS: '', TARVELIN_EFACTURA_TIMEOUT_SECONDS: '' };
const PASS = 'parola copiilor 2026';

function cli(args, env = {}) {
  return new Promise((resolve) => {
    execFile(backendBinary(), args, { env: { ...process.env, ...env }, maxBuffer: 1 << 24 }, (error, stdout, stderr) =>
      resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(what, check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  let last;
  while (Date.now() < deadline) {
    last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('e-Factura sending', { skip: skipWithoutPg }, () => {
  let anaf;
  let work;
  let settingsFile;
  let conninfo;
  let dbName;
  let dataDir;
  let be;
  let school;
  const sql = (text) => psql(conninfo, text);
  const one = async (text) => (await sql(text))[0]?.[0];
  const start = (extra = {}) =>
    startBackend({ conninfo, dataDir, env: { TARVELIN_SETTINGS_FILE: settingsFile, ...FAST }, ...extra });

  let serial = 0;
  const invoice = async (number, { total = 1200, date = null } = {}) => {
    const student = await one(`insert into public.students (school_id, first_name, last_name, cnp, address, city, county)
      values (${lit(school.schoolId)}, 'Ana', 'Pop${serial++}', null, 'Str. Lungă 5', 'Cluj-Napoca', 'Cluj') returning id`);
    return one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
      values (${lit(school.schoolId)}, ${lit(student)}, ${lit(number)}, ${date ? lit(date) : 'private.today()'}, ${total}, ${total}) returning id`);
  };
  const states = async () => Object.fromEntries(
    (await sql(`select i.invoice_number || ':' || d.kind, d.state from public.efactura_documents d
      join public.student_invoices i on i.id = d.invoice_id where d.school_id = ${lit(school.schoolId)}`)).map(([k, s]) => [k, s]),
  );
  const allAccepted = async (keys) => {
    const s = await states();
    return keys.every((k) => s[k] === 'accepted') ? s : null;
  };
  // Every accepted document was accepted by the national system once, and its ZIP is stored.
  const assertOnceWithZip = async () => {
    const counts = {};
    for (const a of anaf.accepted()) counts[`${a.number}:${a.kind}`] = (counts[`${a.number}:${a.kind}`] ?? 0) + 1;
    const rows = await sql(`select i.invoice_number, d.kind, d.upload_index, o.version
      from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
      left join storage.objects o on o.bucket_id = 'efactura' and o.name = d.answer_object
      where d.state = 'accepted'`);
    for (const [number, kind, index, version] of rows) {
      const key = `${number.replace(/-STORNO$/, '')}:${kind}`;
      const sentAs = kind === 'credit_note' ? `${number}-STORNO:credit_note` : `${number}:invoice`;
      assert.equal(counts[sentAs], 1, `${key} accepted ${counts[sentAs]} times`);
      assert.ok(anaf.accepted().some((a) => a.index === index), `${key}: the index kept is the accepted one`);
      assert.ok(version, `${key}: its ZIP is stored`);
      const zip = await readFile(path.join(dataDir, 'storage/objects', version));
      assert.equal(zip.subarray(0, 2).toString(), 'PK');
    }
    for (const [k, n] of Object.entries(counts)) assert.equal(n, 1, `${k} accepted ${n} times`);
    // Each message was downloaded once at most; a supplier's invoice never.
    for (const [id, n] of anaf.downloads) assert.equal(n, 1, `message ${id} downloaded ${n} times`);
  };
  const doc = async (number, kind = 'invoice') => {
    const [row] = await sql(`select d.state, coalesce(d.last_error, ''), coalesce(d.upload_index, ''), coalesce(d.answer_object, '')
      from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
      where i.invoice_number = ${lit(number)} and d.kind = ${lit(kind)}`);
    return row ? { state: row[0], note: row[1], index: row[2], answerObject: row[3] } : null;
  };
  const uploadsOf = (number) => anaf.uploads.filter((u) => u.doc.number === number).length;

  before(async () => {
    anaf = await startAnafStandin();
    work = await mkdtemp(path.join(tmpdir(), 'tarvelin-efactura-'));
    dataDir = path.join(work, 'data');
    const settings = JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
    settingsFile = path.join(work, 'settings.json');
    await writeFile(settingsFile, JSON.stringify({
      ...settings, efacturaClientId: anaf.clientId, efacturaClientSecret: anaf.clientSecret,
      efacturaOauthUrl: anaf.oauthUrl, efacturaApiUrl: anaf.apiUrl,
    }));
    dbName = `t_${randomBytes(6).toString('hex')}`;
    await psql(testServerConninfo(), createDatabaseSql(dbName));
    conninfo = `${testServerConninfo()} dbname=${dbName}`;
    be = await start();
    school = await makeSchool(be, `efactura-${process.pid}@scoala.ro`);
    await sql(`update public.schools set cui = '12345678', iban = ${lit(IBAN)}, bank_name = 'Banca Test',
      address = 'Str. Memorandumului 1', city = 'Cluj-Napoca', county = 'Cluj' where id = ${lit(school.schoolId)}`);
  });
  after(async () => {
    await be?.stop();
    await anaf?.stop();
    await psql(testServerConninfo(), `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
    await rm(work, { recursive: true, force: true });
  });

  test('the Admin connects through the authorisation page; the tokens stay in the secrets folder', async () => {
    const call = (route, token, body) => fetch(`${be.url}/efactura/v1${route}`, {
      method: 'POST', headers: { apikey: be.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const refused = await call('/connect', be.anonKey, {});
    assert.equal(refused.status, 401);
    const started = await call('/connect', school.session.access_token, { send_from: '2026-01-01' });
    assert.equal(started.status, 200);
    const { url } = await started.json();
    assert.ok(url.startsWith(`${anaf.oauthUrl}/authorize?`), url);
    assert.equal(new URL(url).searchParams.get('redirect_uri'), `${be.url}/efactura/v1/callback`);
    // The browser: the authorisation page, its button, the redirect back to the back end.
    const pageHtml = await (await fetch(url)).text();
    const back = /href="([^"]+)"/.exec(pageHtml)[1].replace(/&amp;/g, '&');
    const answer = await fetch(back);
    assert.equal(answer.status, 200);
    assert.match(await answer.text(), /e-Factura este conectată/);
    // The same redirect again (a reload) is refused: a state is used once.
    assert.equal((await fetch(back)).status, 400);
    assert.deepEqual(await sql(`select send_from::text, last_error from public.efactura_connections`), [['2026-01-01', '']]);

    const file = path.join(dataDir, 'secrets/efactura', `${school.schoolId}.json`);
    assert.equal((await stat(file)).mode & 0o777, 0o600);
    const tokens = JSON.parse(await readFile(file, 'utf8'));
    assert.match(tokens.access_token, /^acc-/);
    const dump = (await sql(`select row_to_json(c)::text from public.efactura_connections c
      union all select row_to_json(a)::text from private.efactura_authorizations a`)).flat().join('\n');
    assert.ok(!dump.includes(tokens.access_token) && !dump.includes(tokens.refresh_token));
    assert.ok(!be.output.join('').includes(tokens.access_token) && !be.output.join('').includes(back.split('code=')[1]?.split('&')[0]));
  });

  test("a connection is started by the school's Admin or a super administrator, by no other member or school", async () => {
    const call = (token, body) => fetch(`${be.url}/efactura/v1/connect`, {
      method: 'POST', headers: { apikey: be.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify(body),
    });
    const neighbour = await makeSchool(be, `efactura-vecina-${process.pid}@scoala.ro`, { name: 'Școala Vecină' });
    const member = async (tag, of, role, options) => {
      const m = await signedUpClient(be, `efactura-${tag}-${process.pid}@scoala.ro`);
      await addSchoolUser(be, m.user.id, of.schoolId, of.roles[role], m.user.email, options);
      return m.session.access_token;
    };
    const secretary = await member('secretara', school, 'Secretary');
    const superAdmin = await member('super', neighbour, 'Secretary', { superAdmin: true });
    const onlyAdmin = 'Doar administratorul școlii poate conecta e-Factura.';
    const noAccess = 'Contul dumneavoastră nu are acces la această școală.';
    for (const [who, token, body, status, error] of [
      ['a secretary', secretary, {}, 403, onlyAdmin],
      ['a secretary naming the school', secretary, { school_id: school.schoolId }, 403, onlyAdmin],
      ["another school's Admin naming it", neighbour.session.access_token, { school_id: school.schoolId }, 403, noAccess],
      ['the Admin naming another school', school.session.access_token, { school_id: neighbour.schoolId }, 403, noAccess],
      ['a super administrator naming the school', superAdmin, { school_id: school.schoolId, send_from: '2026-02-01' }, 200, null],
    ]) {
      const answer = await call(token, body);
      assert.equal(answer.status, status, who);
      const json = await answer.json();
      if (error) assert.equal(json.error, error, who);
      else assert.ok(json.url.startsWith(`${anaf.oauthUrl}/authorize?`), who);
    }
    assert.deepEqual(await sql(`select school_id::text, send_from::text from private.efactura_authorizations where send_from = '2026-02-01'`),
      [[school.schoolId, '2026-02-01']]);
  });

  test('through 5xx, a hanging answer, a refused token and a refusal, each invoice is accepted once with its ZIP', async () => {
    anaf.fault('uploadb2c', '500', 2);
    anaf.fault('uploadb2c', 'hang');
    anaf.fault('stareMesaj', 'token');
    anaf.fault('descarcare', '500');
    anaf.refuseNumbers.add('EF-3');
    for (const n of ['EF-1', 'EF-2', 'EF-3', 'EF-4']) await invoice(n);
    const refusedId = await one(`select id from public.student_invoices where invoice_number = 'EF-3'`);
    await waitFor('the invoices answered', async () => {
      const s = await states();
      return ['EF-1', 'EF-2', 'EF-4'].every((n) => s[`${n}:invoice`] === 'accepted') && s['EF-3:invoice'] === 'refused';
    });
    const reasons = JSON.parse(await one(`select answer_reasons::text from public.efactura_documents where invoice_id = ${lit(refusedId)}`));
    assert.match(reasons[0], /BR-RO-010.*EF-3/);
    assert.equal(anaf.uploads.filter((u) => u.doc.number === 'EF-1').every((u) => u.b2c && u.standard === 'UBL' && u.cif === '12345678'), true);
    await assertOnceWithZip();

    // Mended (here: the stand-in no longer refuses it) and sent again by hand.
    anaf.refuseNumbers.delete('EF-3');
    const resent = await school.client.rpc('efactura_send_invoice', { p_invoice_id: refusedId });
    assert.equal(resent.error, null);
    await waitFor('the resent invoice accepted', () => allAccepted(['EF-3:invoice']));
    await assertOnceWithZip();
  });

  test('a cancelled invoice that was accepted is followed by its credit note (CN)', async () => {
    const id = await one(`select id from public.student_invoices where invoice_number = 'EF-1'`);
    await sql(`update public.student_invoices set deleted_at = now() where id = ${lit(id)}`);
    await waitFor('the credit note accepted', () => allAccepted(['EF-1:credit_note']));
    const cn = anaf.uploads.filter((u) => u.doc.kind === 'credit_note');
    assert.equal(cn.length, 1);
    assert.equal(cn[0].standard, 'CN');
    await assertOnceWithZip();
  });

  test('a back end killed between an upload and its answer: the upload is found again, never sent twice', async () => {
    anaf.fault('uploadb2c', 'hang');
    const kept = anaf.nextHang();
    await invoice('EF-5');
    const upload = await kept;
    assert.equal(upload.doc.number, 'EF-5');
    await be.stop('SIGKILL');
    assert.equal(await one(`select state from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
      where i.invoice_number = 'EF-5'`), 'sending');
    be = await start();
    await waitFor('the killed upload accepted', () => allAccepted(['EF-5:invoice']));
    assert.equal(anaf.uploads.filter((u) => u.doc.number === 'EF-5').length, 1);
    assert.equal(await one(`select upload_index from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
      where i.invoice_number = 'EF-5'`), upload.index);
    await assertOnceWithZip();
  });

  test('an expired access token is refreshed before a call', async () => {
    anaf.expireTokens();
    const before = JSON.parse(await readFile(path.join(dataDir, 'secrets/efactura', `${school.schoolId}.json`), 'utf8'));
    await sql(`update public.efactura_connections set last_error = null`);
    // The stored token's end is near: refreshed first.
    await writeFile(path.join(dataDir, 'secrets/efactura', `${school.schoolId}.json`), JSON.stringify({ ...before, expires_at: 0 }), { mode: 0o600 });
    await invoice('EF-6');
    await waitFor('the invoice after a refresh accepted', () => allAccepted(['EF-6:invoice']));
    const after = JSON.parse(await readFile(path.join(dataDir, 'secrets/efactura', `${school.schoolId}.json`), 'utf8'));
    assert.notEqual(after.access_token, before.access_token);
    await assertOnceWithZip();
  });

  test('a lost upload that never arrived is looked for, not sent again on a timer, until later uploads are listed; a supplier\'s invoice with its number is never opened', async () => {
    const today = await one(`select private.today()::text`);
    // A supplier's invoice to the school with the number and date the school's next one has.
    const supplier = anaf.receive({ number: 'EF-P1', date: today, buyerCif: '12345678' });
    anaf.fault('uploadb2c', 'hang-before');
    await invoice('EF-P1');
    await waitFor('the lost upload looked for', async () => /se caută în lista de mesaje ANAF/.test((await doc('EF-P1'))?.note ?? ''));
    assert.equal((await doc('EF-P1')).state, 'sending');
    // Well past the reconcile grace: still looked for, never uploaded again, and after the
    // unsettled time the note tells the Admin what is known.
    await waitFor('the Admin told', async () => /verificați în SPV/.test((await doc('EF-P1')).note), 20000);
    assert.equal((await doc('EF-P1')).state, 'sending');
    assert.equal(uploadsOf('EF-P1'), 0, 'the lost upload never reached the stand-in and was not made again');
    assert.equal(anaf.downloads.get(supplier.downloadId), undefined, 'the supplier\'s invoice was never downloaded');
    // A later upload shows in the list; once it has been there for the grace, the lost one did
    // not arrive: it is uploaded again, and accepted once.
    await invoice('EF-P2');
    await waitFor('both accepted', () => allAccepted(['EF-P1:invoice', 'EF-P2:invoice']), 40000);
    assert.equal(uploadsOf('EF-P1'), 1);
    assert.equal(anaf.downloads.get(supplier.downloadId), undefined);
    assert.deepEqual(await sql(`select count(*) from private.efactura_messages where kind not in ('FACTURA TRIMISA', 'ERORI FACTURA')`), [['0']]);
    await assertOnceWithZip();
  });

  test('a lost answer and a list slower than the grace: the upload is adopted from the list with its ZIP, never sent twice', async () => {
    anaf.listDelayMs = 7000;
    try {
      anaf.fault('uploadb2c', 'hang');
      const kept = anaf.nextHang();
      await invoice('EF-S1');
      const upload = await kept;
      // a later one uploaded meanwhile, its answer come by stareMesaj
      await invoice('EF-S2');
      await waitFor('both accepted', () => allAccepted(['EF-S1:invoice', 'EF-S2:invoice']), 40000);
    } finally {
      anaf.listDelayMs = 0;
    }
    assert.equal(uploadsOf('EF-S1'), 1);
    const s1 = await doc('EF-S1');
    assert.equal(s1.index, anaf.uploads.find((u) => u.doc.number === 'EF-S1').index);
    assert.match(s1.answerObject, new RegExp(`^${school.schoolId}/mesaje/\\d+\\.zip$`), 'the message\'s ZIP is its answer');
    await assertOnceWithZip();
  });

  test('an instance whose claim ran out during a slow list neither writes nor uploads', async () => {
    anaf.fault('uploadb2c', 'hang-before');
    await invoice('EF-C1');
    await waitFor('the lost upload looked for', async () => (await doc('EF-C1'))?.note.length > 0);
    // A later upload of the school listed long ago: the next look settles that EF-C1 did not arrive.
    await invoice('EF-C2');
    await waitFor('the later one accepted', () => allAccepted(['EF-C2:invoice']));
    const later = await doc('EF-C2');
    await sql(`insert into private.efactura_messages (school_id, message_id, upload_index, kind, seen_at)
      values (${lit(school.schoolId)}, 'seen-' || ${lit(later.index)}, ${lit(later.index)}, 'FACTURA TRIMISA', now() - interval '1 hour')
      on conflict do nothing`);
    // The next look's list is slow; while it is out, another instance takes the document over.
    anaf.fault('listaMesajeFactura', 'slow:1500');
    await anaf.nextCall('listaMesajeFactura');
    const before = be.output.join('').length;
    await sql(`update public.efactura_documents d set lease_until = now() + interval '4 seconds'
      from public.student_invoices i where i.id = d.invoice_id and i.invoice_number = 'EF-C1'`);
    await waitFor('the claim seen gone', async () => /its claim ran out/.test(be.output.join('').slice(before)), 10000);
    await sleep(500);
    assert.equal(uploadsOf('EF-C1'), 0, 'nothing uploaded by the instance that lost the claim');
    // Once that lease is over, the document is taken again and sent once.
    await waitFor('EF-C1 accepted', () => allAccepted(['EF-C1:invoice']), 30000);
    assert.equal(uploadsOf('EF-C1'), 1);
    await assertOnceWithZip();
  });

  test('after a restore (--restore), documents accepted since the copy are adopted from the list, the others sent; nothing twice', async () => {
    const out = await mkdtemp(path.join(tmpdir(), 'tarvelin-efactura-copy-'));
    try {
      const today = await one(`select private.today()::text`);
      await be.stop();
      // Queued when the copy is made: EF-B1, accepted after it; EF-B2, never sent, whose number a
      // supplier's invoice to the school also has.
      await invoice('EF-B1');
      await invoice('EF-B2');
      await sql(`select private.efactura_queue_due()`);
      await sql(`update public.efactura_documents d set next_try_at = now() + interval '1 day'
        from public.student_invoices i where i.id = d.invoice_id and i.invoice_number = 'EF-B2'`);
      anaf.receive({ number: 'EF-B2', date: today, buyerCif: '12345678' });
      const made = await cli(['--backup', out, '--db', conninfo, '--data-dir', dataDir], { TARVELIN_BACKUP_PASSPHRASE: PASS });
      assert.equal(made.code, 0, made.stderr);
      be = await start();
      await waitFor('EF-B1 accepted', () => allAccepted(['EF-B1:invoice']));
      await be.stop();
      const [file] = (await readdir(out)).filter((n) => n.endsWith('.tbak'));
      const restored = await cli(['--restore', path.join(out, file), '--db', conninfo, '--data-dir', dataDir], { TARVELIN_BACKUP_PASSPHRASE: PASS });
      assert.equal(restored.code, 0, restored.stderr);
      assert.deepEqual(await sql(`select d.state from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
        where i.invoice_number in ('EF-B1', 'EF-B2') order by i.invoice_number`), [['queued'], ['queued']]);
      assert.equal(await one(`select restored_at is not null from public.efactura_connections`), 't');
      await sql(`update public.efactura_documents set next_try_at = now()`);
      be = await start();
      await waitFor('both accepted after the restore', () => allAccepted(['EF-B1:invoice', 'EF-B2:invoice']), 40000);
      assert.equal(uploadsOf('EF-B1'), 1, 'EF-B1 adopted, not uploaded again');
      assert.equal(uploadsOf('EF-B2'), 1, 'EF-B2 sent, the supplier\'s invoice not adopted');
      assert.match((await doc('EF-B1')).answerObject, /\/mesaje\//);
      // Its answer was downloaded once before the copy came back and once after (the restored
      // data no longer knew it); nothing else twice.
      const b1 = anaf.uploads.find((u) => u.doc.number === 'EF-B1');
      assert.equal(anaf.downloads.get(b1.downloadId), 2);
      anaf.downloads.delete(b1.downloadId);
      assert.equal(await one(`select restored_at is null from public.efactura_connections`), 't');
      await assertOnceWithZip();
    } finally {
      await rm(out, { recursive: true, force: true });
    }
  });

  // Scaled down, with answers lost (two uploads met by a 500, one left hanging, a slow list) that
  // both instances look for; at the defaults (a minute's time-out), a busy gateway and a failed ask.
  const lost = () => {
    anaf.fault('uploadb2c', '500', 2);
    anaf.fault('uploadb2c', 'hang');
    anaf.fault('listaMesajeFactura', 'slow:1000');
  };
  const busy = () => {
    anaf.fault('uploadb2c', '503', 2);
    anaf.fault('stareMesaj', '500');
  };
  for (const [label, env, faults] of [['scaled down', {}, lost], ['at their defaults', DEFAULT_LEASE, busy]]) {
    test(`two instances on one database send each document once (the lease and time-outs ${label})`, async () => {
      await be.stop();
      be = await start({ env: { TARVELIN_SETTINGS_FILE: settingsFile, ...FAST, ...env } });
      const second = await start({ env: { TARVELIN_SETTINGS_FILE: settingsFile, ...FAST, ...env }, dataDir: undefined, args: ['--secrets-dir', path.join(dataDir, 'secrets'), '--storage-dir', path.join(dataDir, 'storage/objects')], secretsDir: path.join(dataDir, 'secrets') });
      try {
        faults();
        const numbers = Array.from({ length: 12 }, (_, i) => `EF-M${label.length}-${i + 1}`);
        for (const n of numbers.slice(0, 6)) await invoice(n);
        // the later half once the first is on its way: uploads made after the lost ones
        await sleep(3000);
        for (const n of numbers.slice(6)) await invoice(n);
        await waitFor('every invoice accepted', () => allAccepted(numbers.map((n) => `${n}:invoice`)), 90000);
        for (const n of numbers) assert.equal(uploadsOf(n), 1, n);
        await assertOnceWithZip();
      } finally {
        await second.stop();
        await be.stop();
        be = await start();
      }
    });
  }
});
