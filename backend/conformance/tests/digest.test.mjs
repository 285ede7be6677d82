// The daily e-mail "De urmărit" against a mail server stand-in on loopback: a back end killed
// between two recipients sends nobody the day twice when it (or another) starts again, and a
// server that keeps failing gets the same single message per recipient at each retry, after
// growing pauses, with one copy of it in the outbox.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, makeSchool, lit, skipWithoutPg } from '../lib/backend.mjs';
import { startSmtp } from '../lib/smtp.mjs';

// 10:00 in Bucharest on the day of the list; the vehicle's ITP ran out the day before.
const NOW = '2030-03-02T08:00:00Z';
const DAY = '2030-03-02';

async function until(what, check, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

describe('the daily e-mail', { skip: skipWithoutPg }, () => {
  // A back end that sends no e-mail holds the database; the schools are made through it before
  // any back end that sends is started, so none of those sees half a school.
  let holder;
  let n = 0;
  before(async () => {
    holder = await startBackend();
  });
  after(async () => {
    await holder?.stop();
  });

  async function school(name) {
    const tag = `${process.pid}-${++n}`;
    const s = await makeSchool(holder, `admin-${tag}@scoala.ro`, { name });
    const sid = lit(s.schoolId);
    await holder.sql(`insert into public.users (auth_id, school_id, email, first_name, last_name, role_id)
                      values (gen_random_uuid(), ${sid}, 'secretara-${tag}@scoala.ro', 'Ioana', 'Pop', ${lit(s.roles.Secretary)});
                      insert into public.vehicles (school_id, registration_number, category, itp_expiry, insurance_expiry, vignette_expiry)
                      values (${sid}, 'CJ-01-TRV', 'B', '2030-03-01', '2031-01-01', '2031-01-01')`);
    // Only this school's day is sent by the back ends of the test.
    await holder.sql(`update public.schools set settings = '{"notifications": {"email_enabled": false}}'
                       where id <> ${sid} and (settings -> 'notifications' -> 'email_enabled') is distinct from 'false'::jsonb`);
    return { ...s, recipients: [`admin-${tag}@scoala.ro`, `secretara-${tag}@scoala.ro`].sort() };
  }
  const row = async (s) => {
    const [r] = await holder.sql(`select status, array_to_string(sent_to, ' '), attempts, retry_at is not null
                                    from private.reminder_digests where school_id = ${lit(s.schoolId)} and digest_day = '${DAY}'`);
    return r ? { status: r[0], sentTo: r[1] ? r[1].split(' ') : [], attempts: Number(r[2]), waiting: r[3] === 't' } : null;
  };
  const sender = (smtp, dataDir) => startBackend({
    conninfo: holder.conninfo,
    dataDir,
    env: {
      TARVELIN_SMTP_URL: smtp.url,
      TARVELIN_SMTP_FROM: 'scoala@tarvelin.test',
      TARVELIN_REMINDERS_NOW: NOW,
      TARVELIN_REMINDERS_INTERVAL_SECONDS: '1',
    },
  });
  const outbox = async (dataDir) => (await readdir(path.join(dataDir, 'outbox')).catch(() => [])).filter((f) => f.endsWith('.eml'));

  test('a back end killed between two recipients sends nobody the day twice', async () => {
    const s = await school('Școala Oprită');
    const smtp = await startSmtp();
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-digest-'));
    // The first message is accepted; the second one's server never answers, and the back end is
    // killed while it waits.
    smtp.answerData = (m) => (m.to[0] === s.recipients[1] ? 'hang' : '250');
    let first;
    try {
      first = await sender(smtp, dataDir);
      await until('the second message', () => smtp.hung > 0);
      assert.deepEqual(smtp.messages.map((m) => m.to), [[s.recipients[0]]]);
      assert.deepEqual((await row(s)).sentTo, [s.recipients[0]]);
      first.child.kill('SIGKILL');
      await new Promise((r) => first.child.exitCode !== null || first.child.signalCode !== null ? r() : first.child.once('exit', r));

      smtp.answerData = () => '250';
      const second = await sender(smtp, dataDir);
      try {
        await until('the day sent', async () => (await row(s))?.status === 'sent');
      } finally {
        await second.stop();
      }
      assert.deepEqual(smtp.messages.map((m) => m.to[0]), s.recipients);
      assert.deepEqual((await row(s)).sentTo, s.recipients);
      // The message the killed back end had written for the second recipient is the one sent.
      assert.equal((await outbox(dataDir)).length, 2);
    } finally {
      await first?.stop();
      await smtp.close();
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  test('a failing mail server gets the same message at each retry, after growing pauses, and the outbox one copy', async () => {
    const s = await school('Școala Amânată');
    const smtp = await startSmtp();
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-digest-'));
    const tries = [];
    smtp.answerData = (m) => {
      tries.push({ at: Date.now(), to: m.to[0], id: /^Message-ID: *(.*)$/im.exec(m.data)?.[1], data: m.data });
      return '451';
    };
    const be = await sender(smtp, dataDir);
    try {
      await until('four attempts', async () => (await row(s))?.attempts >= 4, 60000);
      const state = await row(s);
      assert.equal(state.status, 'pending');
      assert.ok(state.waiting);
      assert.deepEqual(state.sentTo, []);
      assert.equal((await outbox(dataDir)).length, 2);
      // Each recipient's attempts carry the very same message; the pauses between them grow.
      for (const to of s.recipients) {
        const mine = tries.filter((t) => t.to === to);
        assert.ok(mine.length >= 4, `${to}: ${mine.length}`);
        assert.equal(new Set(mine.map((t) => t.data)).size, 1, to);
        const pauses = mine.slice(1, 4).map((t, i) => t.at - mine[i].at);
        assert.ok(pauses[2] > pauses[0] * 1.5, `pauses ${pauses}`);
      }

      smtp.answerData = () => '250';
      await until('the day sent', async () => (await row(s))?.status === 'sent', 60000);
      assert.deepEqual(smtp.messages.map((m) => m.to[0]).sort(), s.recipients);
      const files = await outbox(dataDir);
      assert.equal(files.length, 2);
      for (const m of smtp.messages) {
        assert.equal(m.data, tries.find((t) => t.to === m.to[0]).data);
        const kept = await Promise.all(files.map((f) => readFile(path.join(dataDir, 'outbox', f), 'latin1')));
        assert.ok(kept.some((k) => k.replace(/\r\n$/, '') === m.data.replace(/\r\n$/, '')), m.to[0]);
      }
    } finally {
      await be.stop();
      await smtp.close();
      await rm(dataDir, { recursive: true, force: true });
    }
  });
});
