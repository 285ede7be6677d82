// e-Factura's sending against a stand-in of the national system on loopback: the school connects
// through the authorisation page, and then every invoice and credit note is accepted exactly once
// with its answer's ZIP stored, through failed requests, a hanging answer, a refused token, a
// refusal with its error file, a back end killed between an upload and its answer, and two
// instances on one database.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { startBackend, makeSchool, lit, psql, createDatabaseSql, testServerConninfo, repoRoot, skipWithoutPg } from '../lib/backend.mjs';
import { startAnafStandin } from '../lib/anaf-standin.mjs';

const IBAN = 'RO49AAAA1B31007593840000';
const FAST = {
  TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
  TARVELIN_EFACTURA_RETRY_SECONDS: '1',
  TARVELIN_EFACTURA_POLL_SECONDS: '1',
  TARVELIN_EFACTURA_RECONCILE_SECONDS: '4',
  TARVELIN_EFACTURA_LEASE_SECONDS: '10',
  TARVELIN_EFACTURA_TIMEOUT_SECONDS: '2',
};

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
  };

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

  test('two instances on one database send each document once', async () => {
    const second = await start({ dataDir: undefined, args: ['--secrets-dir', path.join(dataDir, 'secrets'), '--storage-dir', path.join(dataDir, 'storage/objects')], secretsDir: path.join(dataDir, 'secrets') });
    try {
      const numbers = Array.from({ length: 12 }, (_, i) => `EF-M${i + 1}`);
      for (const n of numbers) await invoice(n);
      await waitFor('every invoice accepted', () => allAccepted(numbers.map((n) => `${n}:invoice`)), 90000);
      for (const n of numbers) assert.equal(anaf.uploads.filter((u) => u.doc.number === n).length, 1, n);
      await assertOnceWithZip();
    } finally {
      await second.stop();
    }
  });
});
