// Several back-end instances behind one address share one database, one secrets folder and one
// storage folder: whatever a school does through one instance holds on every other, and the
// sign-in limits count across all of them.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm, readdir, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { randomBytes } from 'node:crypto';
import { startBackend, psql, testServerConninfo, skipWithoutPg } from '../lib/backend.mjs';

const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3, 4]);

// Instances started at the same moment on an empty secrets folder and a fresh database: those
// that serve, and the output of those that did not come up.
async function startTogether(count, env = {}) {
  const server = testServerConninfo();
  const dbName = `t_${randomBytes(6).toString('hex')}`;
  await psql(server, `CREATE DATABASE ${dbName}`);
  const conninfo = `${server} dbname=${dbName}`;
  const shared = await mkdtemp(path.join(tmpdir(), 'tarvelin-shared-'));
  const secretsDir = path.join(shared, 'secrets');
  const args = ['--secrets-dir', secretsDir, '--storage-dir', path.join(shared, 'objects')];
  const started = await Promise.allSettled(Array.from({ length: count }, () => startBackend({ conninfo, secretsDir, args, env })));
  const instances = started.filter((s) => s.status === 'fulfilled').map((s) => s.value);
  return {
    instances,
    failures: started.filter((s) => s.status === 'rejected').map((s) => s.reason.message),
    shared,
    conninfo,
    async stop() {
      await Promise.all(instances.map((be) => be.stop()));
      await psql(server, `DROP DATABASE IF EXISTS ${dbName} WITH (FORCE)`).catch(() => {});
      await rm(shared, { recursive: true, force: true });
    },
  };
}

async function startPair(env = {}) {
  const group = await startTogether(2, env);
  if (group.failures.length > 0) {
    await group.stop();
    throw new Error(group.failures.join('\n'));
  }
  const [a, b] = group.instances;
  return { ...group, a, b };
}

async function post(be, route, body, token = be.anonKey) {
  const res = await fetch(`${be.url}${route}`, {
    method: 'POST',
    headers: { apikey: be.anonKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, body: await res.json(), headers: res.headers };
}

describe('two instances on one database', { skip: skipWithoutPg }, () => {
  let pair;
  before(async () => {
    // No grace for a rotated refresh token: a late reuse must be seen by the other instance.
    pair = await startPair({ TARVELIN_REFRESH_REUSE_SECONDS: '0' });
  });
  after(async () => {
    await pair?.stop();
  });

  test('one set of secrets, and the migrations applied once', async () => {
    assert.deepEqual((await readdir(path.join(pair.shared, 'secrets'))).sort(), ['jwt_secret', 'service_role_key']);
    assert.equal((await stat(path.join(pair.shared, 'secrets/jwt_secret'))).mode & 0o777, 0o600);
    const counts = await psql(pair.conninfo, 'select count(*), count(distinct name) from tarvelin_meta.applied_migrations');
    assert.equal(counts[0][0], counts[0][1]);
    const log = pair.a.output.join('') + pair.b.output.join('');
    const applied = [...log.matchAll(/applied (\d+) migration/g)].map((m) => Number(m[1]));
    assert.equal(applied.length, 1, log);
    assert.equal(applied[0], Number(counts[0][0]));
  });

  test('sign-up, sign-in, refresh, data and the logo hold across the instances', async () => {
    const { a, b } = pair;
    const email = `multi-${process.pid}@scoala.ro`;
    const password = 'parola-sigura-1';

    // The account is made through the first; the window closes before the school step, and the
    // next attempt lands on the second, which finds the account and finishes the sign-up.
    const made = await a.client().auth.signUp({ email, password });
    assert.equal(made.error, null);
    const viaB = b.client();
    const again = await viaB.auth.signUp({ email, password });
    assert.equal(again.error?.code, 'user_already_exists');
    const resumed = await viaB.auth.signInWithPassword({ email, password });
    assert.equal(resumed.error, null);
    assert.equal(resumed.data.user.id, made.data.user.id);
    const { data: answer, error: rpcError } = await viaB.rpc('signup_school_and_admin', {
      school_name: 'Școala Două Calculatoare', school_cui: null, school_reg_com: null, school_address: 'Str. 1',
      school_city: 'Cluj', school_county: 'Cluj', school_phone: '+40700000000', school_email: email,
      admin_auth_id: made.data.user.id, admin_email: email, admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null,
    });
    assert.equal(rpcError, null);
    assert.equal(answer.success, true);
    const schoolId = answer.school_id;

    // The staff signs in through the second; its token is good on the first.
    const signedIn = await post(b, '/auth/v1/token?grant_type=password', { email, password });
    assert.equal(signedIn.status, 200);
    const onA = await fetch(`${a.url}/auth/v1/user`, {
      headers: { apikey: a.anonKey, Authorization: `Bearer ${signedIn.body.access_token}` },
    });
    assert.equal(onA.status, 200);

    // Refreshed through the first: the new access token works on the second.
    const refreshed = await post(a, '/auth/v1/token?grant_type=refresh_token', { refresh_token: signedIn.body.refresh_token });
    assert.equal(refreshed.status, 200);
    assert.notEqual(refreshed.body.refresh_token, signedIn.body.refresh_token);
    const staffB = b.client();
    await staffB.auth.setSession({ access_token: refreshed.body.access_token, refresh_token: refreshed.body.refresh_token });
    const me = await staffB.from('users').select('school_id').eq('auth_id', made.data.user.id).single();
    assert.equal(me.error, null);
    assert.equal(me.data.school_id, schoolId);

    // A student written through the first is read through the second.
    const staffA = a.client();
    await staffA.auth.setSession({ access_token: refreshed.body.access_token, refresh_token: refreshed.body.refresh_token });
    const written = await staffA.from('students').insert({ school_id: schoolId, first_name: 'Ion', last_name: 'Pop' }).select('id').single();
    assert.equal(written.error, null);
    const read = await staffB.from('students').select('first_name, last_name').eq('id', written.data.id).single();
    assert.equal(read.error, null);
    assert.deepEqual(read.data, { first_name: 'Ion', last_name: 'Pop' });

    // A logo uploaded through the first is served by both.
    const logo = `${schoolId}/logo.png`;
    const up = await staffA.storage.from('school-assets').upload(logo, new Blob([png], { type: 'image/png' }), { upsert: true });
    assert.equal(up.error, null);
    for (const be of [a, b]) {
      const res = await fetch(`${be.url}/storage/v1/object/public/school-assets/${logo}`);
      assert.equal(res.status, 200, be.url);
      assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png);
    }

    // The token rotated on the first, presented late to the second, is taken as stolen there:
    // the session ends for both instances.
    const reused = await post(b, '/auth/v1/token?grant_type=refresh_token', { refresh_token: signedIn.body.refresh_token });
    assert.equal(reused.status, 400);
    assert.equal(reused.body.code, 'refresh_token_already_used');
    const ended = await post(a, '/auth/v1/token?grant_type=refresh_token', { refresh_token: refreshed.body.refresh_token });
    assert.equal(ended.status, 400);
  });
});

describe('sign-in throttling across instances', { skip: skipWithoutPg }, () => {
  let pair;
  // Long enough for eleven password checks on a machine busy with other builds (they took 18 s
  // at a load of 25), short enough to wait out.
  const windowSeconds = 30;
  before(async () => {
    pair = await startPair({ TARVELIN_AUTH_RATE_LIMIT: '10', TARVELIN_AUTH_RATE_WINDOW_SECONDS: String(windowSeconds) });
  });
  after(async () => {
    await pair?.stop();
  });

  test('the eleventh wrong password in a window answers 429, whichever instance takes it; the right one works after the window', async () => {
    const { a, b } = pair;
    const email = `throttle-${process.pid}@scoala.ro`;
    assert.equal((await a.client().auth.signUp({ email, password: 'parola-buna-1' })).error, null);
    const started = Date.now();
    for (let i = 0; i < 10; i++) {
      const r = await post(i % 2 ? a : b, '/auth/v1/token?grant_type=password', { email, password: `gresita-${i}` });
      assert.equal(r.status, 400, `attempt ${i + 1}`);
      assert.equal(r.body.code, 'invalid_credentials');
    }
    // What the interface sees through the official client.
    const limited = await a.client().auth.signInWithPassword({ email, password: 'gresita-11' });
    assert.equal(limited.error?.status, 429);
    assert.equal(limited.error?.code, 'over_request_rate_limit');
    assert.equal(limited.error?.name, 'AuthApiError');
    // The right password too, while the window lasts; the answer says how long to wait.
    const early = await post(b, '/auth/v1/token?grant_type=password', { email, password: 'parola-buna-1' });
    assert.equal(early.status, 429);
    assert.equal(early.headers.get('x-sb-error-code'), 'over_request_rate_limit');
    assert.ok(Number(early.headers.get('retry-after')) >= 1);
    assert.ok(Date.now() - started < windowSeconds * 1000, 'the attempts took longer than the window');

    await new Promise((r) => setTimeout(r, started + windowSeconds * 1000 + 500 - Date.now()));
    const after = await post(a, '/auth/v1/token?grant_type=password', { email, password: 'parola-buna-1' });
    assert.equal(after.status, 200);
    // A success gives its attempt back: signing in again and again is never limited.
    for (let i = 0; i < 12; i++)
      assert.equal((await post(i % 2 ? a : b, '/auth/v1/token?grant_type=password', { email, password: 'parola-buna-1' })).status, 200);
  });

  test('recover requests are limited per address too, known or not', async () => {
    const { a, b } = pair;
    const email = `nobody-${process.pid}@scoala.ro`;
    for (let i = 0; i < 10; i++) assert.equal((await post(i % 2 ? a : b, '/auth/v1/recover', { email })).status, 200);
    const r = await post(a, '/auth/v1/recover', { email });
    assert.equal(r.status, 429);
    assert.equal(r.body.code, 'over_request_rate_limit');
  });
});

describe('eight instances started together', { skip: skipWithoutPg }, () => {
  test('all of them come up and serve, and the migrations are applied once', async () => {
    // Started in eights on fresh databases a few times: the start that failed did so now and then.
    for (let round = 0; round < 3; round++) {
      const group = await startTogether(8);
      try {
        assert.deepEqual(group.failures, [], `round ${round + 1}`);
        assert.equal(group.instances.length, 8);
        for (const be of group.instances) {
          const { error } = await be.serviceClient().from('schools').select('id').limit(1);
          assert.equal(error, null, `round ${round + 1}: ${JSON.stringify(error)}`);
        }
        const log = group.instances.map((be) => be.output.join('')).join('');
        assert.equal([...log.matchAll(/applied (\d+) migration/g)].length, 1, log);
      } finally {
        await group.stop();
      }
    }
  });
});
