// Authentication through the official client: the data, errors, sessions and auth events it
// reports against the local back end.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startBackend, suiteBackend, makeSchool, lit, repoRoot, skipWithoutPg } from '../lib/backend.mjs';
import { readMail } from '../lib/mail.mjs';

describe('auth', { skip: skipWithoutPg }, () => {
  const be = suiteBackend({ env: { TARVELIN_REFRESH_REUSE_SECONDS: '2' } });

  function recordEvents(client) {
    const events = [];
    client.auth.onAuthStateChange((event) => events.push(event));
    return events;
  }

  const tick = () => new Promise((r) => setTimeout(r, 30));
  const { email } = be;

  describe('sign-up', () => {
    test('confirms at once and returns a session the client stores (SIGNED_IN)', async () => {
      const client = be.client();
      const events = recordEvents(client);
      const address = email('signup');
      const { data, error } = await client.auth.signUp({
        email: address,
        password: 'parola-buna',
        options: { data: { first_name: 'Ana', last_name: 'Pop' } },
      });
      assert.equal(error, null);
      assert.ok(data.session?.access_token && data.session.refresh_token);
      assert.equal(data.session.token_type, 'bearer');
      assert.ok(data.session.expires_in > 120);
      assert.equal(data.user.email, address);
      assert.deepEqual(data.user.user_metadata, { first_name: 'Ana', last_name: 'Pop' });
      assert.deepEqual(data.user.app_metadata, { provider: 'email', providers: ['email'] });
      assert.ok(data.user.email_confirmed_at);
      await tick();
      assert.ok(events.includes('SIGNED_IN'));
      const { data: s } = await client.auth.getSession();
      assert.equal(s.session.user.id, data.user.id);

      const payload = JSON.parse(Buffer.from(data.session.access_token.split('.')[1], 'base64url'));
      assert.equal(payload.sub, data.user.id);
      assert.equal(payload.role, 'authenticated');
      assert.equal(payload.email, address);
      assert.ok(payload.session_id);
      assert.equal(payload.user_metadata.first_name, 'Ana');
      assert.ok(payload.exp > Date.now() / 1000 + 3000);
    });

    test('refusals carry the codes the client reads', async () => {
      const client = be.client();
      const address = email('dup');
      assert.equal((await client.auth.signUp({ email: address, password: 'parola-buna' })).error, null);

      const cases = [
        { args: { email: address.toUpperCase(), password: 'parola-buna' }, status: 422, code: 'user_already_exists', message: 'User already registered' },
        { args: { email: email('weak'), password: '123' }, status: 422, code: 'weak_password', name: 'AuthWeakPasswordError' },
        { args: { email: 'not-an-address', password: 'parola-buna' }, status: 400, code: 'validation_failed', message: 'Unable to validate email address: invalid format' },
        { args: { email: email('nopw'), password: '' }, status: 400, code: 'validation_failed', message: 'Signup requires a valid password' },
      ];
      for (const c of cases) {
        const { data, error } = await be.client().auth.signUp(c.args);
        assert.equal(data.session, null, JSON.stringify(c.args));
        assert.equal(error.status, c.status, JSON.stringify(c.args));
        assert.equal(error.code, c.code, JSON.stringify(c.args));
        if (c.message) assert.equal(error.message, c.message);
        if (c.name) {
          assert.equal(error.name, c.name);
          assert.deepEqual(error.reasons, ['length']);
        }
      }
    });
  });

  describe('sign-in and sessions', () => {
    test('password grant: wrong password is invalid_credentials, right one signs in (SIGNED_IN)', async () => {
      const address = email('signin');
      await be.client().auth.signUp({ email: address, password: 'parola-buna' });
      const client = be.client();
      const events = recordEvents(client);
      const bad = await client.auth.signInWithPassword({ email: address, password: 'gresit' });
      assert.equal(bad.error.status, 400);
      assert.equal(bad.error.code, 'invalid_credentials');
      assert.equal(bad.error.message, 'Invalid login credentials');
      const unknown = await client.auth.signInWithPassword({ email: email('nobody'), password: 'gresit' });
      assert.equal(unknown.error.code, 'invalid_credentials');

      const { data, error } = await client.auth.signInWithPassword({ email: address, password: 'parola-buna' });
      assert.equal(error, null);
      assert.equal(data.user.email, address);
      assert.ok(data.user.last_sign_in_at);
      await tick();
      assert.ok(events.includes('SIGNED_IN'));
      const { data: u, error: ue } = await client.auth.getUser();
      assert.equal(ue, null);
      assert.equal(u.user.id, data.user.id);
    });

    test('refresh rotates the token (TOKEN_REFRESHED); a just-used token is honoured briefly, later it ends the session', async () => {
      const address = email('refresh');
      const client = be.client();
      const { data } = await client.auth.signUp({ email: address, password: 'parola-buna' });
      const events = recordEvents(client);
      const first = data.session.refresh_token;
      const { data: r, error } = await client.auth.refreshSession();
      assert.equal(error, null);
      assert.notEqual(r.session.refresh_token, first);
      assert.equal(r.user.id, data.user.id);
      await tick();
      assert.ok(events.includes('TOKEN_REFRESHED'));

      // A second window racing with the first: the old token still yields a session.
      const racer = be.client();
      const raced = await racer.auth.refreshSession({ refresh_token: first });
      assert.equal(raced.error, null);
      assert.ok(raced.data.session.refresh_token);

      // Long after the rotation the old token is refused and the whole session is ended.
      await new Promise((res) => setTimeout(res, 2300));
      const late = await be.client().auth.refreshSession({ refresh_token: first });
      assert.equal(late.error.code, 'refresh_token_already_used');
      const gone = await be.client().auth.refreshSession({ refresh_token: r.session.refresh_token });
      assert.equal(gone.error.code, 'refresh_token_not_found');
      const missing = await client.auth.getUser();
      assert.equal(missing.error.name, 'AuthSessionMissingError');
    });

    test('an unknown refresh token is refresh_token_not_found', async () => {
      const { error } = await be.client().auth.refreshSession({ refresh_token: 'nu-exista' });
      assert.equal(error.status, 400);
      assert.equal(error.code, 'refresh_token_not_found');
    });

    test('setSession with a valid token signs in; with a forged one the server refuses (bad_jwt)', async () => {
      const { data } = await be.client().auth.signUp({ email: email('set'), password: 'parola-buna' });
      const client = be.client();
      const events = recordEvents(client);
      const ok = await client.auth.setSession({
        access_token: data.session.access_token,
        refresh_token: data.session.refresh_token,
      });
      assert.equal(ok.error, null);
      assert.equal(ok.data.user.id, data.user.id);
      await tick();
      assert.ok(events.includes('SIGNED_IN'));

      const [h, p] = data.session.access_token.split('.');
      const forged = `${h}.${p}.${Buffer.from('x'.repeat(32)).toString('base64url')}`;
      const bad = await be.client().auth.setSession({ access_token: forged, refresh_token: 'x' });
      assert.equal(bad.error.status, 403);
      assert.equal(bad.error.code, 'bad_jwt');
    });
  });

  describe('user', () => {
    test('updateUser merges metadata (null deletes a key) and fires USER_UPDATED', async () => {
      const client = be.client();
      await client.auth.signUp({ email: email('meta'), password: 'parola-buna', options: { data: { first_name: 'Ana', last_name: 'Pop' } } });
      const events = recordEvents(client);
      const { data, error } = await client.auth.updateUser({ data: { school_id: 's9', last_name: null } });
      assert.equal(error, null);
      assert.deepEqual(data.user.user_metadata, { first_name: 'Ana', school_id: 's9' });
      await tick();
      assert.ok(events.includes('USER_UPDATED'));
      const { data: again } = await client.auth.getUser();
      assert.deepEqual(again.user.user_metadata, { first_name: 'Ana', school_id: 's9' });
      // The next token carries the new metadata.
      const { data: r } = await client.auth.refreshSession();
      const payload = JSON.parse(Buffer.from(r.session.access_token.split('.')[1], 'base64url'));
      assert.equal(payload.user_metadata.school_id, 's9');
    });

    test('password change: same password and weak password refused; the new one signs in', async () => {
      const address = email('pw');
      const client = be.client();
      await client.auth.signUp({ email: address, password: 'parola-veche' });
      const same = await client.auth.updateUser({ password: 'parola-veche' });
      assert.equal(same.error.status, 422);
      assert.equal(same.error.code, 'same_password');
      const weak = await client.auth.updateUser({ password: '12' });
      assert.equal(weak.error.code, 'weak_password');
      assert.equal((await client.auth.updateUser({ password: 'parola-noua' })).error, null);
      const old = await be.client().auth.signInWithPassword({ email: address, password: 'parola-veche' });
      assert.equal(old.error.code, 'invalid_credentials');
      const fresh = await be.client().auth.signInWithPassword({ email: address, password: 'parola-noua' });
      assert.equal(fresh.error, null);
    });
  });

  describe('sign-out', () => {
    test('global ends every session: old tokens get session_not_found, refresh tokens are gone (SIGNED_OUT)', async () => {
      const address = email('out');
      const a = be.client();
      await a.auth.signUp({ email: address, password: 'parola-buna' });
      const b = be.client();
      const { data: bs } = await b.auth.signInWithPassword({ email: address, password: 'parola-buna' });
      const events = recordEvents(a);
      assert.equal((await a.auth.signOut()).error, null);
      await tick();
      assert.ok(events.includes('SIGNED_OUT'));
      assert.equal((await a.auth.getSession()).data.session, null);

      const eventsB = recordEvents(b);
      const user = await b.auth.getUser();
      assert.equal(user.error.name, 'AuthSessionMissingError');
      await tick();
      assert.ok(eventsB.includes('SIGNED_OUT'));
      const refresh = await be.client().auth.refreshSession({ refresh_token: bs.session.refresh_token });
      assert.equal(refresh.error.code, 'refresh_token_not_found');
    });

    test('local ends only this session; others keeps only this one', async () => {
      const address = email('scope');
      const one = be.client();
      await one.auth.signUp({ email: address, password: 'parola-buna' });
      const two = be.client();
      await two.auth.signInWithPassword({ email: address, password: 'parola-buna' });
      const three = be.client();
      await three.auth.signInWithPassword({ email: address, password: 'parola-buna' });

      assert.equal((await one.auth.signOut({ scope: 'local' })).error, null);
      assert.equal((await two.auth.getUser()).error, null);

      assert.equal((await two.auth.signOut({ scope: 'others' })).error, null);
      assert.equal((await two.auth.getUser()).error, null);
      assert.equal((await three.auth.getUser()).error.name, 'AuthSessionMissingError');
    });
  });

  describe('password recovery', () => {
    test('recover writes an e-mail whose link redirects with a recovery session the client accepts', async () => {
      const address = email('recover');
      await be.client().auth.signUp({ email: address, password: 'parola-veche' });
      const before = (await be.outbox()).length;
      const { data, error } = await be.client().auth.resetPasswordForEmail(address, {
        redirectTo: 'tarvelin://reset-password',
      });
      assert.equal(error, null);
      assert.deepEqual(data, {});
      const mails = await be.outbox();
      assert.equal(mails.length, before + 1);
      const mail = readMail(mails.at(-1).text);
      assert.equal(mail.header('to'), address);
      const link = mail.header('x-tarvelin-link');
      assert.ok(mail.parts['text/plain'].includes(link));
      assert.ok(link.startsWith(`${be.url}/auth/v1/verify?token=`));

      const res = await fetch(link, { redirect: 'manual' });
      assert.equal(res.status, 303);
      const location = res.headers.get('location');
      assert.ok(location.startsWith('tarvelin://reset-password#access_token='));
      const params = new URLSearchParams(location.split('#')[1]);
      assert.equal(params.get('type'), 'recovery');
      assert.equal(params.get('token_type'), 'bearer');

      const client = be.client();
      const set = await client.auth.setSession({
        access_token: params.get('access_token'),
        refresh_token: params.get('refresh_token'),
      });
      assert.equal(set.error, null);
      assert.equal(set.data.user.email, address);
      assert.equal((await client.auth.updateUser({ password: 'parola-noua' })).error, null);
      assert.equal((await be.client().auth.signInWithPassword({ email: address, password: 'parola-noua' })).error, null);

      // The link works once.
      const again = await fetch(link, { redirect: 'manual' });
      assert.equal(again.status, 303);
      assert.match(again.headers.get('location'), /#error=access_denied&error_code=otp_expired/);
    });

    test('unknown addresses get the same answer and no e-mail; foreign redirects fall back to the site address', async () => {
      const before = (await be.outbox()).length;
      const { data, error } = await be.client().auth.resetPasswordForEmail(email('ghost'));
      assert.equal(error, null);
      assert.deepEqual(data, {});
      assert.equal((await be.outbox()).length, before);

      const address = email('evil');
      await be.client().auth.signUp({ email: address, password: 'parola-buna' });
      await be.client().auth.resetPasswordForEmail(address, { redirectTo: 'https://atacator.example/furt' });
      const link = (await be.outbox()).at(-1).text.match(/^X-Tarvelin-Link: (\S+)/m)[1];
      const res = await fetch(link, { redirect: 'manual' });
      assert.ok(!res.headers.get('location').includes('atacator'));
      assert.ok(res.headers.get('location').startsWith('tarvelin://reset-password#access_token='));
    });

    test("reset links lead only to the application's deep link or the configured site's reset page", async () => {
      // A back end whose configured site is a web address (the interface served in a browser).
      const dir = await mkdtemp(path.join(tmpdir(), 'tarvelin-site-'));
      const file = path.join(dir, 'settings.json');
      const repoSettings = JSON.parse(await readFile(path.join(repoRoot, 'config/settings.json'), 'utf8'));
      await writeFile(file, JSON.stringify({ ...repoSettings, authSiteUrl: 'http://127.0.0.1:5173' }));
      const site = await startBackend({ env: { TARVELIN_SETTINGS_FILE: file } });
      try {
        const address = email('site');
        await site.client().auth.signUp({ email: address, password: 'parola-buna' });
        const cases = [
          ['http://127.0.0.1:5173/reset-password', 'http://127.0.0.1:5173/reset-password'],
          ['tarvelin://reset-password', 'tarvelin://reset-password'],
          ['http://127.0.0.1:5174/reset-password', 'http://127.0.0.1:5173'],
          ['http://localhost:5173/reset-password', 'http://127.0.0.1:5173'],
          ['http://127.0.0.1:5173/login', 'http://127.0.0.1:5173'],
          ['tarvelin-app://localhost/reset-password', 'http://127.0.0.1:5173'],
          ['altaaplicatie://reset-password', 'http://127.0.0.1:5173'],
        ];
        for (const [requested, target] of cases) {
          assert.equal((await site.client().auth.resetPasswordForEmail(address, { redirectTo: requested })).error, null);
          const link = (await site.outbox()).at(-1).text.match(/^X-Tarvelin-Link: (\S+)/m)[1];
          const location = (await fetch(link, { redirect: 'manual' })).headers.get('location');
          assert.equal(location.split('#')[0], target, requested);
          assert.match(location, /#access_token=/, requested);
        }
      } finally {
        await site.stop();
        await rm(dir, { recursive: true, force: true });
      }
    });

    test('an invalid recover address is validation_failed', async () => {
      const { error } = await be.client().auth.resetPasswordForEmail('fara-arond');
      assert.equal(error.status, 400);
      assert.equal(error.code, 'validation_failed');
    });
  });

  describe('deactivated accounts', () => {
    test('a user whose account the school deactivated gets no new session', async () => {
      const address = email('deact');
      const school = await makeSchool(be, address);
      await be.sql(`update public.users set deleted_at = now() where auth_id = ${lit(school.user.id)}`);
      const signin = await be.client().auth.signInWithPassword({ email: address, password: school.password });
      assert.equal(signin.error.status, 400);
      assert.equal(signin.error.code, 'user_banned');
      assert.match(signin.error.message, /dezactivat/);
      const refresh = await be.client().auth.refreshSession({ refresh_token: school.session.refresh_token });
      assert.equal(refresh.error.code, 'user_banned');

      await be.sql(`update public.users set deleted_at = null where auth_id = ${lit(school.user.id)}`);
      const back = await be.client().auth.signInWithPassword({ email: address, password: school.password });
      assert.equal(back.error, null);
    });
  });

  describe('protocol details', () => {
    test('every auth answer carries X-Supabase-Api-Version; keys are checked', async () => {
      const res = await fetch(`${be.url}/auth/v1/token?grant_type=password`, {
        method: 'POST',
        headers: { apikey: be.anonKey, 'content-type': 'application/json;charset=UTF-8' },
        body: JSON.stringify({ email: 'x@y.ro', password: 'z' }),
      });
      assert.equal(res.status, 400);
      assert.equal(res.headers.get('x-supabase-api-version'), '2024-01-01');
      assert.deepEqual(await res.json(), { code: 'invalid_credentials', message: 'Invalid login credentials' });

      const nokey = await fetch(`${be.url}/auth/v1/user`);
      assert.equal(nokey.status, 401);
      const wrong = await fetch(`${be.url}/rest/v1/schools`, { headers: { apikey: 'alta-cheie' } });
      assert.equal(wrong.status, 401);
    });

    test('CORS: the interface origin is admitted with the exposed headers; a foreign site is not', async () => {
      const pre = await fetch(`${be.url}/rest/v1/schools`, {
        method: 'OPTIONS',
        headers: {
          origin: 'http://127.0.0.1:5173',
          'access-control-request-method': 'GET',
          'access-control-request-headers': 'apikey,authorization,prefer',
        },
      });
      assert.ok(pre.status >= 200 && pre.status < 300);
      assert.equal(pre.headers.get('access-control-allow-origin'), 'http://127.0.0.1:5173');
      assert.match(pre.headers.get('access-control-allow-methods'), /PATCH/);
      assert.equal(pre.headers.get('access-control-allow-headers'), 'apikey,authorization,prefer');

      const res = await fetch(`${be.url}/auth/v1/health`, { headers: { origin: 'tarvelin-app://localhost' } });
      assert.equal(res.headers.get('access-control-allow-origin'), 'tarvelin-app://localhost');
      const exposed = res.headers.get('access-control-expose-headers');
      assert.match(exposed, /Content-Range/);
      assert.match(exposed, /X-Supabase-Api-Version/);

      const foreign = await fetch(`${be.url}/auth/v1/health`, { headers: { origin: 'https://site-strain.example' } });
      assert.equal(foreign.headers.get('access-control-allow-origin'), null);
    });
  });
});
