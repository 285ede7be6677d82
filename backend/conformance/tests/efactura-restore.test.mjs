// e-Factura after the window's restore (the private cluster, staged and swapped in at the back
// end's own restart): the tokens stay beside the data, so nothing of the school is uploaded
// before its messages are read; a document accepted since the copy is adopted from the list, one
// never sent is sent, and a supplier's invoice bearing its number is neither opened nor adopted.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmod, mkdir, mkdtemp, readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, signUpSchoolAsPage, lit, psql, repoRoot, skipWithoutPg } from '../lib/backend.mjs';
import { startAnafStandin } from '../lib/anaf-standin.mjs';

const PASS = 'parola copiilor 2026';
const FAST = {
  TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
  TARVELIN_EFACTURA_RETRY_SECONDS: '1',
  TARVELIN_EFACTURA_POLL_SECONDS: '1',
  TARVELIN_EFACTURA_RECONCILE_SECONDS: '4',
  TARVELIN_EFACTURA_LEASE_SECONDS: '10',
  TARVELIN_EFACTURA_TIMEOUT_SECONDS: '2',
  TARVELIN_EFACTURA_MAX_POLL_SECONDS: '2',
};
const clusterConn = (dataDir) => `host=${path.join(dataDir, 'postgres', 'run')} port=5432 user=postgres dbname=tarvelin`;

async function waitFor(what, check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const last = await check().catch(() => null);
    if (last) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('e-Factura after the window\'s restore', { skip: skipWithoutPg }, () => {
  let anaf;
  let work;
  let dataDir;
  let out;
  let be;
  let school;
  let conn;
  const sql = (text) => psql(conn, text);
  const backup = (token, method, route, body) => fetch(`${be.url}/backup/v1${route}`, {
    method,
    headers: { apikey: be.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).then(async (r) => ({ status: r.status, body: await r.json().catch(() => null) }));
  const stateOf = async (number) => (await sql(`select d.state from public.efactura_documents d
    join public.student_invoices i on i.id = d.invoice_id where i.invoice_number = ${lit(number)}`))[0]?.[0];
  const invoice = async (number) => {
    const [[student]] = await sql(`insert into public.students (school_id, first_name, last_name, address, city, county)
      values (${lit(school.schoolId)}, 'Ana', ${lit(`Pop ${number}`)}, 'Str. Lungă 5', 'Cluj-Napoca', 'Cluj') returning id`);
    await sql(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
      values (${lit(school.schoolId)}, ${lit(student)}, ${lit(number)}, private.today(), 1200, 1200)`);
  };
  const hold = (numbers, until) => sql(`update public.efactura_documents d set next_try_at = ${until}
    from public.student_invoices i where i.id = d.invoice_id and i.invoice_number in (${numbers.map(lit).join(', ')})`);

  before(async () => {
    anaf = await startAnafStandin();
    work = await mkdtemp(path.join(tmpdir(), 'tarvelin-efactura-restore-'));
    await chmod(work, 0o711);
    dataDir = path.join(work, 'data');
    out = path.join(work, 'copies');
    const settings = JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
    const settingsFile = path.join(work, 'settings.json');
    await writeFile(settingsFile, JSON.stringify({
      ...settings, efacturaClientId: anaf.clientId, efacturaClientSecret: anaf.clientSecret,
      efacturaOauthUrl: anaf.oauthUrl, efacturaApiUrl: anaf.apiUrl,
    }));
    await mkdir(out);
    be = await startBackend({ embedded: true, dataDir, env: { TARVELIN_SETTINGS_FILE: settingsFile, ...FAST } });
    school = await signUpSchoolAsPage(be, 'efactura-restaurare', 'Școala Restaurată');
    conn = clusterConn(dataDir);
    await sql(`update public.schools set cui = '12345678', iban = 'RO49AAAA1B31007593840000', bank_name = 'Banca Test',
      address = 'Str. Memorandumului 1', city = 'Cluj-Napoca', county = 'Cluj' where id = ${lit(school.schoolId)}`);
    const started = await fetch(`${be.url}/efactura/v1/connect`, {
      method: 'POST',
      headers: { apikey: be.anonKey, Authorization: `Bearer ${school.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ send_from: '2026-01-01' }),
    });
    const { url } = await started.json();
    const back = /href="([^"]+)"/.exec(await (await fetch(url)).text())[1].replace(/&amp;/g, '&');
    assert.equal((await fetch(back)).status, 200);
  });
  after(async () => {
    await be?.stop();
    await anaf?.stop();
    await rm(work, { recursive: true, force: true });
  });

  test('a copy made while two documents waited: the one accepted since is adopted, the other sent; each once', async () => {
    const [[today]] = await sql(`select private.today()::text`);
    await invoice('EF-W1');
    await invoice('EF-W2');
    await sql(`select private.efactura_queue_due()`);
    await hold(['EF-W1', 'EF-W2'], `now() + interval '1 day'`);
    const supplier = anaf.receive({ number: 'EF-W2', date: today, buyerCif: '12345678' });

    // The window's backup, then EF-W1 accepted after it.
    await writeFile(path.join(dataDir, 'backup-status.json'), JSON.stringify({ lastGood: { at: new Date().toISOString().replace(/\.\d+Z$/, 'Z'), name: 'x', size: 1, folder: out } }));
    assert.equal((await backup(school.token, 'PUT', '/settings', { folder: out, passphrase: PASS })).status, 200);
    assert.equal((await backup(school.token, 'POST', '/run', {})).status, 202);
    await waitFor('the backup made', async () => (await backup(school.token, 'GET', '/status')).body.job?.done);
    const [file] = (await readdir(out)).filter((n) => n.endsWith('.tbak'));
    assert.ok(file);
    await hold(['EF-W1'], 'now()');
    await waitFor('EF-W1 accepted', async () => (await stateOf('EF-W1')) === 'accepted');

    // The window's restore: staged, the back end starts itself again and swaps it in.
    assert.equal((await backup(school.token, 'POST', '/restore', { file: path.join(out, file), passphrase: PASS })).status, 202);
    await new Promise((r) => setTimeout(r, 500));
    await waitFor('the back end back', async () => {
      const signed = await be.client().auth.signInWithPassword({ email: school.email, password: 'parola-sigura-1' });
      if (!signed.data?.session) return false;
      const s = await backup(signed.data.session.access_token, 'GET', '/status');
      return s.status === 200 && !s.body.running && s.body.job === null;
    }, 120000);
    assert.equal(await stateOf('EF-W1'), 'queued', 'the copy knew EF-W1 as waiting');
    await hold(['EF-W1', 'EF-W2'], 'now()');
    await waitFor('both accepted', async () => (await stateOf('EF-W1')) === 'accepted' && (await stateOf('EF-W2')) === 'accepted', 40000);
    assert.equal(anaf.uploads.filter((u) => u.doc.number === 'EF-W1').length, 1, 'EF-W1 adopted, not uploaded again');
    assert.equal(anaf.uploads.filter((u) => u.doc.number === 'EF-W2').length, 1, 'EF-W2 sent once');
    assert.equal(anaf.downloads.get(supplier.downloadId), undefined, 'the supplier\'s invoice never opened');
    assert.deepEqual(await sql(`select restored_at is null from public.efactura_connections`), [['t']]);
    const [[answer]] = await sql(`select d.answer_object from public.efactura_documents d
      join public.student_invoices i on i.id = d.invoice_id where i.invoice_number = 'EF-W1'`);
    assert.match(answer, new RegExp(`^${school.schoolId}/mesaje/`));
    const [[stored]] = await sql(`select count(*) from storage.objects where bucket_id = 'efactura' and name = ${lit(answer)}`);
    assert.equal(stored, '1', 'its ZIP is stored');
  });
});
