// Sign-in addresses: an address signs in, resets and is found taken exactly as it was typed,
// whatever its letters; an address carrying a character that does not show is refused wherever
// an address is taken, so that it cannot pass for another account's.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { FunctionsHttpError } from '@supabase/supabase-js';
import { suiteBackend, makeSchool, signedUpClient, lit, skipWithoutPg } from '../lib/backend.mjs';

describe('sign-in addresses', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let school;
  let n = 0;
  const tag = () => `${process.pid}-${++n}`;
  const password = 'parola-sigura-1';
  const signIn = (address) => be.client().auth.signInWithPassword({ email: address, password });
  const createUser = (address) =>
    school.client.functions.invoke('create-school-user', {
      body: { school_id: school.schoolId, email: address, password, first_name: 'Maria', last_name: 'Ionescu', role_id: school.roles.Secretary },
    });
  async function functionRefusal(result) {
    assert.ok(result.error instanceof FunctionsHttpError, String(result.error));
    return { status: result.error.context.status, ...(await result.error.context.json()) };
  }
  const accounts = async (address) =>
    Number((await be.sql(`select count(*) from auth.users where lower(email) = lower(${lit(address)})`))[0][0]);

  before(async () => {
    school = await makeSchool(be, `admin-${tag()}@scoala.ro`);
  });

  test('an address with capitals beyond ASCII signs up, signs in and resets as typed, and is taken in any case', async () => {
    // [the address as typed at sign-up, the same address in other letters]
    const cases = [
      [`ȘTEFAN-${tag()}@scoala.ro`, (a) => a.toLowerCase()],
      [`Ștefan.Ăbălaru-${tag()}@ȘCOALĂ.ro`, (a) => a.toUpperCase()],
      [`ÎNSCRIERI-ȚARĂ-${tag()}@Școala-Âna.RO`, (a) => a.toLowerCase()],
      [`Ana.Pop-${tag()}@Scoala.RO`, (a) => a.toLowerCase()],
    ];
    for (const [typed, otherCase] of cases) {
      const { error } = await be.client().auth.signUp({ email: typed, password });
      assert.equal(error, null, `${typed}: ${error?.message}`);
      assert.equal((await signIn(typed)).error, null, `sign-in as typed: ${typed}`);
      assert.equal((await signIn(otherCase(typed))).error, null, `sign-in in other letters: ${typed}`);

      const before = (await be.outbox()).length;
      assert.equal((await be.client().auth.resetPasswordForEmail(typed)).error, null, typed);
      const mails = await be.outbox();
      assert.equal(mails.length, before + 1, `a reset as typed mails the account: ${typed}`);

      const again = await be.client().auth.signUp({ email: otherCase(typed), password });
      assert.equal(again.error?.code, 'user_already_exists', `sign-up in other letters: ${typed}`);
      const created = await functionRefusal(await createUser(otherCase(typed)));
      assert.equal(created.status, 409, typed);
      assert.equal(created.error, 'Există deja un cont cu această adresă de email.', typed);
      assert.equal(await accounts(typed), 1, typed);
    }

    // An account the sign-in service stored before (letters beyond ASCII kept as typed) signs in
    // as typed and in other letters.
    const old = `Ștefan-Vechi-${tag()}@scoala.ro`;
    const { user } = await signedUpClient(be, `placeholder-${tag()}@scoala.ro`, password);
    await be.sql(`update auth.users set email = ${lit(old.replace(/[A-Z]/g, (c) => c.toLowerCase()))} where id = ${lit(user.id)}`);
    for (const typed of [old, old.toLowerCase(), old.toUpperCase()]) assert.equal((await signIn(typed)).error, null, typed);
  });

  test('an address that differs from a live one only by an invisible character is refused wherever an address is taken', async () => {
    const live = `ana-${tag()}@scoala.ro`;
    await signedUpClient(be, live, password);
    const [local, domain] = live.split('@');
    const lookalikes = [
      ['a no-break space', `${local}\u00a0@${domain}`],
      ['a zero-width space', `${local}\u200b@${domain}`],
      ['a zero-width joiner inside', `${local.slice(0, 2)}\u200d${local.slice(2)}@${domain}`],
      ['a byte-order mark in front', `\ufeff${live}`],
      ['a narrow no-break space at the end', `${live}\u202f`],
      ['a soft hyphen in the domain', `${local}@sco\u00adala.ro`],
      ['a right-to-left mark', `${local}\u200f@${domain}`],
    ];
    const member = await signedUpClient(be, `membru-${tag()}@scoala.ro`, password);
    const usersBefore = (await be.sql('select count(*) from public.users'))[0][0];
    for (const [what, address] of lookalikes) {
      const signup = await be.client().auth.signUp({ email: address, password });
      assert.equal(signup.error?.code, 'validation_failed', `sign-up with ${what}`);
      assert.equal(signup.error.message, 'Unable to validate email address: invalid format', `sign-up with ${what}`);

      const moved = await member.client.auth.updateUser({ email: address });
      assert.equal(moved.error?.code, 'validation_failed', `sign-in service change to ${what}`);

      const created = await functionRefusal(await createUser(address));
      assert.deepEqual(created, { status: 400, error: 'Adresa de email nu este validă.' }, `user creation with ${what}`);

      const row = await be.serviceClient().from('users').insert({
        auth_id: member.user.id, school_id: school.schoolId, email: address, first_name: 'Ion', last_name: 'Pop', role_id: school.roles.Secretary,
      });
      assert.equal(row.error?.code, '22023', `users row with ${what}: ${JSON.stringify(row.error)}`);
      assert.equal(row.error.message, 'Adresa de email nu este validă.', `users row with ${what}`);

      // a sign-in or a reset with it reaches nobody, and the sign-in says why
      const signin = await signIn(address);
      assert.equal(signin.error?.code, 'validation_failed', `sign-in with ${what}`);
      assert.match(signin.error.message, /caracter care nu se vede/, `sign-in with ${what}`);
    }
    assert.equal((await be.sql(`select count(*) from auth.users where email like ${lit(`%${local}%`)}`))[0][0], '1');
    assert.equal((await be.sql('select count(*) from public.users'))[0][0], usersBefore);
    assert.equal((await signIn(live)).error, null);
    assert.equal((await be.sql(`select email from auth.users where id = ${lit(member.user.id)}`))[0][0], member.user.email);
  });
});
