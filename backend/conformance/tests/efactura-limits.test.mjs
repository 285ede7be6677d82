// e-Factura within the national system's limits, against the stand-in keeping them: many invoices
// due at once are all accepted with at most a few calls refused (429), a 429 pauses every call,
// and an upload still being checked is asked for with growing pauses, within its asks of the day,
// the list of messages serving once they run short.
//
// The limits are the published ones scaled down alike on both sides, so that the run takes
// seconds: the stand-in's window and the back end's "minute" last MINUTE_SECONDS, and the calls
// of a window, the asks of an upload are fewer. EFACTURA_LIMITS_INVOICES sets how many invoices
// fall due at once (500 by default).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { startBackend, makeSchool, lit, psql, createDatabaseSql, testServerConninfo, repoRoot, skipWithoutPg } from '../lib/backend.mjs';
import { startAnafStandin } from '../lib/anaf-standin.mjs';

const MINUTE_SECONDS = 1;
const CALLS_PER_MINUTE = 100;
const STATUS_ASKS_PER_DAY = 4;
const INVOICES = Number(process.env.EFACTURA_LIMITS_INVOICES ?? 500);
const ENV = {
  TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
  TARVELIN_EFACTURA_RETRY_SECONDS: '1',
  TARVELIN_EFACTURA_POLL_SECONDS: '1',
  TARVELIN_EFACTURA_MAX_POLL_SECONDS: '4',
  TARVELIN_EFACTURA_LEASE_SECONDS: '10',
  TARVELIN_EFACTURA_TIMEOUT_SECONDS: '2',
  TARVELIN_EFACTURA_MINUTE_SECONDS: String(MINUTE_SECONDS),
  TARVELIN_EFACTURA_CALLS_PER_MINUTE: String(CALLS_PER_MINUTE),
  TARVELIN_EFACTURA_STATUS_ASKS_PER_DAY: String(STATUS_ASKS_PER_DAY),
};

async function waitFor(what, check, timeoutMs = 60000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 250));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('e-Factura within the national system\'s limits', { skip: skipWithoutPg }, () => {
  let anaf;
  let work;
  let conninfo;
  let dbName;
  let be;
  let school;
  const sql = (text) => psql(conninfo, text);
  const one = async (text) => (await sql(text))[0]?.[0];
  const apiCalls = () => anaf.requests.filter(([endpoint]) => endpoint !== 'token' && endpoint !== 'authorize');
  // Invoices numbered `${prefix}1` …, each for a student of its own, in one statement.
  const invoices = (prefix, n) => sql(`with s as (
      insert into public.students (school_id, first_name, last_name, address, city, county)
      select ${lit(school.schoolId)}, 'Ana', 'Pop' || g, 'Str. Lungă 5', 'Cluj-Napoca', 'Cluj' from generate_series(1, ${n}) g
      returning id, last_name)
    insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
    select ${lit(school.schoolId)}, s.id, ${lit(prefix)} || substr(s.last_name, 4), private.today(), 1200, 1200 from s`);
  const accepted = (prefix) => one(`select count(*) from public.efactura_documents d join public.student_invoices i on i.id = d.invoice_id
    where d.state = 'accepted' and i.invoice_number like ${lit(`${prefix}%`)}`).then(Number);

  before(async () => {
    anaf = await startAnafStandin({
      processingPolls: 0,
      limits: { calls: CALLS_PER_MINUTE, windowMs: MINUTE_SECONDS * 1000, statusPerUpload: STATUS_ASKS_PER_DAY },
    });
    work = await mkdtemp(path.join(tmpdir(), 'tarvelin-efactura-limits-'));
    const settings = JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
    const settingsFile = path.join(work, 'settings.json');
    await writeFile(settingsFile, JSON.stringify({
      ...settings, efacturaClientId: anaf.clientId, efacturaClientSecret: anaf.clientSecret,
      efacturaOauthUrl: anaf.oauthUrl, efacturaApiUrl: anaf.apiUrl,
    }));
    dbName = `t_${randomBytes(6).toString('hex')}`;
    await psql(testServerConninfo(), createDatabaseSql(dbName));
    conninfo = `${testServerConninfo()} dbname=${dbName}`;
    be = await startBackend({ conninfo, dataDir: path.join(work, 'data'), env: { TARVELIN_SETTINGS_FILE: settingsFile, ...ENV } });
    school = await makeSchool(be, `efactura-limite-${process.pid}@scoala.ro`);
    await sql(`update public.schools set cui = '12345678', iban = 'RO49AAAA1B31007593840000', bank_name = 'Banca Test',
      address = 'Str. Memorandumului 1', city = 'Cluj-Napoca', county = 'Cluj' where id = ${lit(school.schoolId)}`);
    // Connected through the authorisation page, as the Admin does.
    const started = await fetch(`${be.url}/efactura/v1/connect`, {
      method: 'POST',
      headers: { apikey: be.anonKey, Authorization: `Bearer ${school.session.access_token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ send_from: '2026-01-01' }),
    });
    const { url } = await started.json();
    const back = /href="([^"]+)"/.exec(await (await fetch(url)).text())[1].replace(/&amp;/g, '&');
    assert.equal((await fetch(back)).status, 200);
  });
  after(async () => {
    await be?.stop();
    await anaf?.stop();
    await psql(testServerConninfo(), `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
    await rm(work, { recursive: true, force: true });
  });

  test(`${INVOICES} invoices due at once: all accepted once, the calls paced under the limit, at most a few refused`, async () => {
    const started = Date.now();
    await invoices('LIM-', INVOICES);
    await waitFor('every invoice accepted', async () => (await accepted('LIM-')) === INVOICES, 120000);
    const seconds = (Date.now() - started) / 1000;
    assert.ok(anaf.tooMany <= 3, `${anaf.tooMany} calls refused (429)`);
    const numbers = anaf.accepted().filter((a) => a.number.startsWith('LIM-')).map((a) => a.number);
    assert.equal(numbers.length, INVOICES);
    assert.equal(new Set(numbers).size, INVOICES, 'each accepted once');
    assert.equal(await one(`select count(*) from public.efactura_documents d
      join storage.objects o on o.bucket_id = 'efactura' and o.name = d.answer_object where d.state = 'accepted'`), String(INVOICES));
    // Within any window of the limit, the calls stay under it.
    const times = apiCalls().map(([, , at]) => at).sort((x, y) => x - y);
    let most = 0;
    for (let i = 0, j = 0; i < times.length; i++) {
      while (times[i] - times[j] >= MINUTE_SECONDS * 1000) j++;
      most = Math.max(most, i - j + 1);
    }
    assert.ok(most <= CALLS_PER_MINUTE, `${most} calls in one window`);
    // Paced, not bursting: the calls needed take about as long as the budget allows.
    assert.ok(seconds >= (times.length / (CALLS_PER_MINUTE * 0.9)) * MINUTE_SECONDS * 0.8, `${times.length} calls in ${seconds} s`);
  });

  test('a 429 pauses every call for the minute, not the one document alone', async () => {
    anaf.fault('stareMesaj', '429');
    const from = anaf.requests.length;
    await invoices('P429-', 20);
    await waitFor('every invoice accepted', async () => (await accepted('P429-')) === 20, 60000);
    const seen = anaf.requests.slice(from).filter(([endpoint]) => endpoint !== 'token');
    const at = seen.findIndex(([, status]) => status === 429);
    assert.ok(at >= 0, 'the 429 was met');
    const next = seen[at + 1];
    assert.ok(next[2] - seen[at][2] >= MINUTE_SECONDS * 1000 * 0.9,
      `the next call came ${next[2] - seen[at][2]} ms after the 429`);
    assert.equal(seen.filter(([, status]) => status === 429).length, 1);
  });

  test('an upload checked for long is asked with growing pauses within its asks of the day; then the list tells its answer', async () => {
    anaf.slowChecks.set('SLOW-1', 12000);
    const from = anaf.requests.length;
    await invoices('SLOW-', 1);
    await waitFor('the slow invoice accepted', async () => (await accepted('SLOW-')) === 1, 40000);
    const u = anaf.uploads.find((x) => x.doc.number === 'SLOW-1');
    const asks = anaf.requests.slice(from).filter(([endpoint]) => endpoint === 'stareMesaj');
    // STATUS_ASKS_PER_DAY − 1 asks at most (a margin kept)
    assert.equal(asks.length, STATUS_ASKS_PER_DAY - 1);
    assert.ok(asks.every(([, status]) => status === 200));
    // the pauses double (1 s, 2 s, 4 s), whatever a pass's own delay adds to each
    const [, , uploadedAt] = anaf.requests.slice(from).find(([endpoint]) => endpoint === 'uploadb2c');
    assert.ok(asks[2][2] - asks[1][2] > asks[0][2] - uploadedAt + 1000, 'the pause grew');
    const listed = anaf.requests.slice(from).filter(([endpoint]) => endpoint === 'listaMesajeFactura');
    assert.ok(listed.length >= 1, 'the list served');
    assert.equal(anaf.downloads.get(u.downloadId), 1);
    assert.equal(anaf.uploads.filter((x) => x.doc.number === 'SLOW-1').length, 1);
    assert.deepEqual(await sql(`select d.asks_today, d.state from public.efactura_documents d
      join public.student_invoices i on i.id = d.invoice_id where i.invoice_number = 'SLOW-1'`), [[String(STATUS_ASKS_PER_DAY - 1), 'accepted']]);
  });
});
