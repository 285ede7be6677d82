// The server function create-school-user through the official client.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { FunctionsHttpError } from '@supabase/supabase-js';
import { suiteBackend, makeSchool, addSchoolUser, signedUpClient, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('create-school-user', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { email } = be;
  const body = (school, extra = {}) => ({
    school_id: school.schoolId,
    email: email('nou'),
    password: 'parola-initiala',
    first_name: 'Maria',
    last_name: 'Ionescu',
    phone: '+40722000000',
    role_id: school.roles.Secretary,
    ...extra,
  });
  async function refusal(result) {
    assert.equal(result.data, null);
    assert.ok(result.error instanceof FunctionsHttpError, String(result.error));
    return { status: result.error.context.status, ...(await result.error.context.json()) };
  }

  before(async () => {
    a = await makeSchool(be, email('admin-a'));
    b = await makeSchool(be, email('admin-b'), { name: 'Școala B' });
  });

  test('the school administrator creates an account that can sign in, with its users row', async () => {
    const req = body(a);
    const { data, error } = await a.client.functions.invoke('create-school-user', { body: req });
    assert.equal(error, null);
    assert.ok(data && data.user.id);
    const rows = await be.sql(
      `select school_id, role_id, first_name, phone from public.users where auth_id = ${lit(data.user.id)}`,
    );
    assert.deepEqual(rows, [[a.schoolId, a.roles.Secretary, 'Maria', '+40722000000']]);
    const signin = await be.client().auth.signInWithPassword({ email: req.email, password: req.password });
    assert.equal(signin.error, null);
    assert.equal(signin.data.user.user_metadata.school_id, a.schoolId);
  });

  test('the school in the body is checked, not trusted', async () => {
    const other = await refusal(await a.client.functions.invoke('create-school-user', { body: body(b) }));
    assert.equal(other.status, 403);
    assert.match(other.error, /administratorul școlii/);
    const rows = await be.sql(`select count(*) from public.users where school_id = ${lit(b.schoolId)}`);
    assert.equal(rows[0][0], '1');
  });

  test('callers other than an administrator are refused', async () => {
    // A secretary of school A.
    const sec = await signedUpClient(be, email('sec'));
    await addSchoolUser(be, sec.user.id, a.schoolId, a.roles.Secretary, 'sec@scoala.ro');
    const secretary = await refusal(await sec.client.functions.invoke('create-school-user', { body: body(a) }));
    assert.equal(secretary.status, 403);

    const anon = await refusal(await be.client().functions.invoke('create-school-user', { body: body(a) }));
    assert.equal(anon.status, 401);

    // A deactivated administrator.
    const c = await makeSchool(be, email('admin-c'), { name: 'Școala C' });
    await be.sql(`update public.users set deleted_at = now() where auth_id = ${lit(c.user.id)}`);
    const gone = await refusal(await c.client.functions.invoke('create-school-user', { body: body(c) }));
    assert.equal(gone.status, 403);
  });

  test('the super administrator may create accounts in any school', async () => {
    const su = await signedUpClient(be, email('super'));
    await addSchoolUser(be, su.user.id, a.schoolId, a.roles.Admin, 'super@scoala.ro', { superAdmin: true });
    const { data, error } = await su.client.functions.invoke('create-school-user', { body: body(b) });
    assert.equal(error, null);
    assert.ok(data.user.id);
  });

  test('bad input is refused with a text for the user', async () => {
    const taken = body(a);
    assert.equal((await a.client.functions.invoke('create-school-user', { body: taken })).error, null);
    const cases = [
      [{ email: taken.email }, 409, /Există deja un cont/],
      [{ email: 'fara-arond' }, 400, /email/],
      [{ password: 'scurta' }, 400, /8 caractere/],
      [{ first_name: '  ' }, 400, /obligatorii/],
      [{ role_id: b.roles.Secretary }, 400, /Rolul/],
      [{ school_id: 'x' }, 400, /Școala/],
    ];
    for (const [extra, status, text] of cases) {
      const r = await refusal(await a.client.functions.invoke('create-school-user', { body: body(a, extra) }));
      assert.equal(r.status, status, JSON.stringify(extra));
      assert.match(r.error, text, JSON.stringify(extra));
    }
  });
});
