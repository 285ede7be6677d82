// e-Factura's connection and the answers it lives on, against the stand-in of the national
// system: the first date refused at its field, the callback that checks the Admin again and the
// certificate's right for the school's CUI, a token refused at any call refreshed once (and a
// refused refresh said on the connection), the answers' bodies and ZIPs bounded, a refused
// credit note sent again, a sent document downloaded as it was sent, and "Deconectează".
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, stat, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, makeSchool, signedUpClient, addSchoolUser, lit, repoRoot, skipWithoutPg } from '../lib/backend.mjs';
import { startAnafStandin } from '../lib/anaf-standin.mjs';

const IBAN = 'RO49AAAA1B31007593840000';
const CIF = '23456789';
const FAST = {
  TARVELIN_EFACTURA_INTERVAL_SECONDS: '1',
  TARVELIN_EFACTURA_RETRY_SECONDS: '1',
  TARVELIN_EFACTURA_POLL_SECONDS: '1',
  TARVELIN_EFACTURA_RECONCILE_SECONDS: '2',
  TARVELIN_EFACTURA_LEASE_SECONDS: '10',
  TARVELIN_EFACTURA_TIMEOUT_SECONDS: '5',
  TARVELIN_EFACTURA_MAX_POLL_SECONDS: '2',
};

async function waitFor(what, check, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    const last = await check();
    if (last) return last;
    await new Promise((r) => setTimeout(r, 150));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('e-Factura connection', { skip: skipWithoutPg }, () => {
  let anaf;
  let work;
  let be;
  let school;
  let tokensFile;
  let serial = 0;
  const sql = (text) => be.sql(text);
  const one = async (text) => (await sql(text))[0]?.[0];
  const call = (route, token, body, method = 'POST') => fetch(`${be.url}/efactura/v1${route}`, {
    method, headers: { apikey: be.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  // The Admin's whole authorisation: /connect, the national system's page, its redirect back.
  // `between` runs after /connect, before the redirect is followed; `named`: the school asked for.
  const connect = async (token = school.session.access_token, between = async () => {}, named = {}) => {
    const started = await call('/connect', token, { send_from: '2026-01-01', ...named });
    assert.equal(started.status, 200, await started.clone().text());
    const { url } = await started.json();
    const page = await (await fetch(url)).text();
    await between();
    const back = await fetch(/href="([^"]+)"/.exec(page)[1].replace(/&amp;/g, '&'));
    return { status: back.status, text: await back.text() };
  };
  const staff = async (role) => {
    const email = `ef-${role.toLowerCase()}-${process.pid}-${serial++}@scoala.ro`;
    const { user, session } = await signedUpClient(be, email);
    await addSchoolUser(be, user.id, school.schoolId, school.roles[role], email);
    return { userId: await one(`select id from public.users where auth_id = ${lit(user.id)}`), authId: user.id, token: session.access_token };
  };
  const invoice = async (number) => {
    const student = await one(`insert into public.students (school_id, first_name, last_name, address, city, county)
      values (${lit(school.schoolId)}, 'Ana', 'Pop${serial++}', 'Str. Lungă 5', 'Cluj-Napoca', 'Cluj') returning id`);
    return one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price)
      values (${lit(school.schoolId)}, ${lit(student)}, ${lit(number)}, private.today(), 1200, 1200) returning id`);
  };
  const stateOf = (id, kind = 'invoice') => one(`select state from public.efactura_documents where invoice_id = ${lit(id)} and kind = ${lit(kind)}`);
  const accepted = (id, kind) => waitFor(`${id} ${kind} accepted`, async () => (await stateOf(id, kind)) === 'accepted');
  const uploadsOf = (number) => anaf.uploads.filter((u) => u.doc.number === number);
  const refusedAt = (endpoint) => anaf.requests.filter(([e, s]) => e === endpoint && s === 401).length;
  // '-': connected, with no problem
  const connectionError = () => one(`select coalesce(last_error, '-') from public.efactura_connections where school_id = ${lit(school.schoolId)}`);

  before(async () => {
    anaf = await startAnafStandin();
    work = await mkdtemp(path.join(tmpdir(), 'tarvelin-efactura-conn-'));
    const settings = JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
    const settingsFile = path.join(work, 'settings.json');
    await writeFile(settingsFile, JSON.stringify({
      ...settings, efacturaClientId: anaf.clientId, efacturaClientSecret: anaf.clientSecret,
      efacturaOauthUrl: anaf.oauthUrl, efacturaApiUrl: anaf.apiUrl,
    }));
    be = await startBackend({ env: { TARVELIN_SETTINGS_FILE: settingsFile, ...FAST } });
    school = await makeSchool(be, `efconn-${process.pid}@scoala.ro`);
    tokensFile = path.join(be.dataDir, 'secrets/efactura', `${school.schoolId}.json`);
  });
  after(async () => {
    await be?.stop();
    await anaf?.stop();
    await rm(work, { recursive: true, force: true });
  });

  test('"Trimite facturile emise începând cu" is refused at its field: no such day, a day after today; no CUI, no role', async () => {
    const secretary = await staff('Secretary');
    const asked = async (token, sendFrom) => {
      const r = await call('/connect', token, { send_from: sendFrom });
      return [r.status, await r.json()];
    };
    assert.deepEqual(await asked(school.session.access_token, '2026-01-01'), [400, {
      error: 'Completați CUI-ul școlii în Setări înainte de a conecta e-Factura: sistemul național primește facturile pe CUI-ul școlii.',
      code: 'school_cui_missing',
    }]);
    await sql(`update public.schools set cui = ${lit(CIF)}, iban = ${lit(IBAN)}, bank_name = 'Banca Test',
      address = 'Str. Memorandumului 1', city = 'Cluj-Napoca', county = 'Cluj' where id = ${lit(school.schoolId)}`);
    const tomorrow = await one(`select (private.today() + 1)::text`);
    const cases = [
      ['2026-02-30', 'send_from_invalid', 'Data „Trimite facturile emise începând cu” nu este validă.'],
      ['2026-13-01', 'send_from_invalid', 'Data „Trimite facturile emise începând cu” nu este validă.'],
      ['18.12.2026', 'send_from_invalid', 'Data „Trimite facturile emise începând cu” nu este validă.'],
      [tomorrow, 'send_from_future', 'Data „Trimite facturile emise începând cu” nu poate fi după ziua conectării (azi).'],
    ];
    for (const [day, code, error] of cases)
      assert.deepEqual(await asked(school.session.access_token, day), [400, { error, code, field: 'send_from' }], day);
    const [status] = await asked(secretary.token, '2026-01-01');
    assert.equal(status, 403);
    assert.equal((await call('/connect', be.anonKey, { send_from: '2026-01-01' })).status, 401);
    assert.equal(await one(`select count(*) from private.efactura_authorizations`), '0');
    // today itself is the latest first date
    assert.equal((await asked(school.session.access_token, await one(`select private.today()::text`)))[0], 200);
  });

  test('the callback checks the Admin again: made a Secretary or deactivated since, the school is not connected', async () => {
    const cases = [
      ['made a Secretary', (a) => sql(`update public.users set role_id = ${lit(school.roles.Secretary)} where id = ${lit(a.userId)}`)],
      ['removed from the school', (a) => sql(`update public.users set deleted_at = now() where id = ${lit(a.userId)}`)],
      ['blocked', (a) => sql(`update auth.users set banned_until = now() + interval '1 day' where id = ${lit(a.authId)}`)],
    ];
    for (const [what, change] of cases) {
      const admin = await staff('Admin');
      const back = await connect(admin.token, () => change(admin));
      assert.equal(back.status, 403, what);
      assert.match(back.text, /Contul care a pornit conectarea nu mai este administratorul școlii/, what);
      assert.equal(await one(`select count(*) from public.efactura_connections`), '0', what);
      await assert.rejects(stat(tokensFile), what);
    }
  });

  test('a certificate that may not act for the school\'s CUI is refused with the reason, and its token never kept', async () => {
    anaf.forbiddenCifs.add(CIF);
    const refused = await connect();
    anaf.forbiddenCifs.delete(CIF);
    assert.equal(refused.status, 403);
    assert.match(refused.text, new RegExp(`nu are drept în SPV pentru CUI-ul școlii \\(${CIF}\\)`));
    assert.match(refused.text, new RegExp(`Nu aveti drept in SPV pentru CIF=${CIF}`));
    assert.equal(await one(`select count(*) from public.efactura_connections`), '0');
    await assert.rejects(stat(tokensFile));

    const done = await connect();
    assert.equal(done.status, 200);
    assert.match(done.text, /e-Factura este conectată/);
    assert.deepEqual(anaf.requests.filter(([e]) => e === 'listaMesajeFactura').length, 2);
  });

  test('a token refused at stareMesaj, descarcare or listaMesajeFactura is refreshed once and the document goes on', async () => {
    for (const [endpoint, number, lost] of [
      ['stareMesaj', 'EC-1', false],
      ['descarcare', 'EC-2', false],
      // an upload whose answer was lost is looked for in the list of messages
      ['listaMesajeFactura', 'EC-3', true],
    ]) {
      const before = JSON.parse(await readFile(tokensFile, 'utf8'));
      const refused = refusedAt(endpoint);
      if (lost) anaf.fault('uploadb2c', '500');
      anaf.fault(endpoint, 'expire');
      const id = await invoice(number);
      if (lost) {
        // Looked for with a refreshed token, and not sent again until the list settles that it did
        // not arrive: a later upload of the school, made past this one's time-out, listed for the grace.
        await waitFor('the lost upload looked for with a fresh token', async () => refusedAt(endpoint) === refused + 1
          && /se caută în lista de mesaje ANAF/.test(await one(`select coalesce(last_error, '') from public.efactura_documents where invoice_id = ${lit(id)}`)));
        assert.equal(await stateOf(id), 'sending');
        await waitFor('past its time-out', async () => (await one(`select now() > sending_started_at + interval '6 seconds'
          from public.efactura_documents where invoice_id = ${lit(id)}`)) === 't');
        await accepted(await invoice(`${number}-B`), 'invoice');
      }
      await accepted(id, 'invoice');
      assert.equal(refusedAt(endpoint), refused + 1, endpoint);
      const after = JSON.parse(await readFile(tokensFile, 'utf8'));
      assert.notEqual(after.access_token, before.access_token, `${endpoint}: a new token`);
      assert.equal(anaf.accepted().filter((a) => a.number === number).length, 1, endpoint);
      assert.equal(await connectionError(), '-');
    }
  });

  test('a refused refresh is said on the connection and sending stops until the Admin connects again', async () => {
    anaf.fault('stareMesaj', 'expire');
    anaf.fault('token', 'invalid_grant');
    const id = await invoice('EC-4');
    await waitFor('the connection marked', async () => (await connectionError()) !== '-');
    assert.equal(await connectionError(), 'Autorizarea e-Factura a expirat. Conectați din nou e-Factura din Setări.');
    assert.equal(await stateOf(id), 'uploaded');
    const back = await connect();
    assert.equal(back.status, 200);
    await accepted(id, 'invoice');
    assert.equal(await connectionError(), '-');
    assert.equal(anaf.accepted().filter((a) => a.number === 'EC-4').length, 1);
  });

  test('a failed try is said in Romanian with when it is tried again', async () => {
    anaf.fault('stareMesaj', '500', 2);
    const id = await invoice('EC-5');
    const seen = await waitFor('the reason of the wait', async () => {
      const { data } = await school.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: null });
      const doc = data?.documents?.[0];
      return doc?.waiting_reason ? doc : null;
    });
    assert.equal(seen.waiting_reason, 'Sistemul național are o problemă temporară (HTTP 500).');
    assert.match(seen.last_error, /HTTP 500/);
    assert.ok(Date.parse(seen.next_try_at) > Date.now() - 5000);
    await accepted(id, 'invoice');
  });

  test('an answer\'s body and ZIP are bounded: a ZIP of 48 entries of 16 MiB and a 13 MiB body are not read', async () => {
    const rss = async () => Number(/VmHWM:\s+(\d+)/.exec(await readFile(`/proc/${be.child.pid}/status`, 'utf8'))[1]);
    const before = await rss();
    anaf.fault('descarcare', 'bomb');
    anaf.fault('descarcare', 'huge');
    const id = await invoice('EC-6');
    await accepted(id, 'invoice');
    const row = (await sql(`select failures, last_error from public.efactura_documents where invoice_id = ${lit(id)}`))[0];
    assert.equal(row[1], '');
    // the peak stays far below the 768 MiB the ZIP unpacks to
    assert.ok((await rss()) - before < 100 * 1024, `peak grew by ${(await rss()) - before} KiB`);
    const version = await one(`select o.version from public.efactura_documents d
      join storage.objects o on o.bucket_id = 'efactura' and o.name = d.answer_object where d.invoice_id = ${lit(id)}`);
    const kept = await stat(path.join(be.dataDir, 'storage/objects', version));
    assert.ok(kept.size < 64 * 1024, 'the answer kept is the one that could be read');
  });

  test('a refused credit note is sent again with "Retrimite", and a sent document is downloaded as it was sent', async () => {
    const id = await invoice('EC-7');
    await accepted(id, 'invoice');
    anaf.refuseNumbers.add('EC-7-STORNO');
    await sql(`update public.student_invoices set deleted_at = now() where id = ${lit(id)}`);
    await waitFor('the credit note refused', async () => (await stateOf(id, 'credit_note')) === 'refused');
    const detail = (await school.client.rpc('get_efactura_invoice', { p_invoice_id: id, p_today: null })).data;
    assert.equal(detail.state, 'accepted');
    assert.equal(detail.credit_note.state, 'refused');
    assert.equal(detail.credit_note.can_resend, true);
    anaf.refuseNumbers.delete('EC-7-STORNO');
    const resent = await school.client.rpc('efactura_send_invoice', { p_invoice_id: id, p_kind: 'credit_note' });
    assert.equal(resent.error, null);
    await accepted(id, 'credit_note');
    assert.equal(anaf.accepted().filter((a) => a.number === 'EC-7-STORNO').length, 1);

    // the student's name changes after the sending: the download is still the XML sent
    await sql(`update public.students set last_name = 'Altul' where id = (select student_id from public.student_invoices where id = ${lit(id)})`);
    for (const [kind, number] of [['invoice', 'EC-7'], ['credit_note', 'EC-7-STORNO']]) {
      const r = await fetch(`${be.url}/efactura/v1/invoices/${id}.xml?kind=${kind}`, {
        headers: { apikey: be.anonKey, Authorization: `Bearer ${school.session.access_token}` },
      });
      assert.equal(r.status, 200, kind);
      assert.equal(r.headers.get('content-disposition'), `attachment; filename="${number}.xml"`);
      const sent = anaf.uploads.filter((u) => u.doc.number === number && u.verdict === 'ok').at(-1).xml;
      assert.equal(await r.text(), sent, kind);
    }
    // another school's staff see none of it
    const other = await makeSchool(be, `efconn-other-${process.pid}@scoala.ro`);
    const theirs = await fetch(`${be.url}/efactura/v1/invoices/${id}.xml?kind=credit_note`, {
      headers: { apikey: be.anonKey, Authorization: `Bearer ${other.session.access_token}` },
    });
    assert.equal(theirs.status, 404);
  });

  test('a CUI written with "RO" by a school not marked a VAT payer is named in the problems, for each member', async () => {
    const id = await invoice('EC-RO');
    const problems = async (token) => {
      const r = await fetch(`${be.url}/efactura/v1/invoices/${id}/problems`, { headers: { apikey: be.anonKey, Authorization: `Bearer ${token}` } });
      assert.equal(r.status, 200);
      return (await r.json()).problems.filter((p) => p.field === 'CUI');
    };
    const secretary = await staff('Secretary');
    await sql(`update public.schools set cui = ${lit(`RO${CIF}`)}, vat_payer = false where id = ${lit(school.schoolId)}`);
    try {
      for (const token of [school.session.access_token, secretary.token])
        assert.deepEqual(await problems(token), [{
          field: 'CUI', page: '/dashboard/settings/efactura',
          message: 'CUI-ul școlii începe cu „RO”, dar școala nu este marcată plătitoare de TVA: scrieți CUI-ul fără „RO” sau marcați școala plătitoare de TVA.',
        }]);
      await sql(`update public.schools set vat_payer = true, vat_rate = 21 where id = ${lit(school.schoolId)}`);
      assert.deepEqual(await problems(school.session.access_token), []);
    } finally {
      await sql(`update public.schools set cui = ${lit(CIF)}, vat_payer = false where id = ${lit(school.schoolId)}`);
    }
    await accepted(id, 'invoice');
  });

  test('"Deconectează": the Admin only; the tokens removed and nothing more sent until a new connection', async () => {
    const secretary = await staff('Secretary');
    assert.equal((await call('/disconnect', secretary.token, {})).status, 403);
    assert.equal((await call('/disconnect', school.session.access_token, undefined, 'DELETE')).status, 405);
    const done = await call('/disconnect', school.session.access_token, {});
    assert.deepEqual([done.status, await done.json()], [200, { disconnected: true }]);
    await assert.rejects(stat(tokensFile));
    assert.equal(await one(`select count(*) from public.efactura_connections where school_id = ${lit(school.schoolId)}`), '0');
    const again = await call('/disconnect', school.session.access_token, {});
    assert.equal(again.status, 409);
    const states = (await school.client.rpc('get_efactura_states', { p_school_id: school.schoolId, p_today: null })).data;
    assert.equal(states.connected, false);
    const uploads = anaf.uploads.length;
    const id = await invoice('EC-8');
    await new Promise((r) => setTimeout(r, 2500));
    assert.equal(anaf.uploads.length, uploads);
    assert.equal(await stateOf(id), undefined);
    const sent = await school.client.rpc('efactura_send_invoice', { p_invoice_id: id });
    assert.equal(sent.error?.message, 'Școala nu este conectată la e-Factura. Conectați-o din Setări.');
    assert.equal((await connect()).status, 200);
    await accepted(id, 'invoice');
  });

  test('a super administrator connects the school they name, checked again at the callback, and disconnects it', async () => {
    const other = await makeSchool(be, `efconn-super-school-${process.pid}@scoala.ro`);
    const m = await signedUpClient(be, `efconn-super-${process.pid}@scoala.ro`);
    await addSchoolUser(be, m.user.id, other.schoolId, other.roles.Secretary, m.user.email, { superAdmin: true });
    const named = { school_id: school.schoolId };
    const done = await call('/disconnect', m.session.access_token, named);
    assert.deepEqual([done.status, await done.json()], [200, { disconnected: true }]);
    await assert.rejects(stat(tokensFile));
    const flag = (on) => sql(`update public.users set is_super_admin = ${on} where auth_id = ${lit(m.user.id)}`);
    const demoted = await connect(m.session.access_token, () => flag(false), named);
    await flag(true);
    assert.equal(demoted.status, 403);
    assert.equal(await one(`select count(*) from public.efactura_connections where school_id = ${lit(school.schoolId)}`), '0');
    const back = await connect(m.session.access_token, async () => {}, named);
    assert.equal(back.status, 200, back.text);
    assert.equal(await one(`select u.auth_id::text from public.efactura_connections c join public.users u on u.id = c.connected_by
      where c.school_id = ${lit(school.schoolId)}`), m.user.id);
    await stat(tokensFile);
  });
});
