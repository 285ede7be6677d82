// Who may change what the law or the bank fixes for a school: the training limits, the fiscal data
// every invoice carries and each training service's VAT are its Admin's and the super
// administrator's, on the data interface and in any procedure run in a member's name; the other
// members read them and keep changing the rest of the settings; the server itself is not held.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, ok, makeSchool, addSchoolUser, signedUpClient, lit, skipWithoutPg } from '../lib/backend.mjs';

describe("the school's rules are its Admin's", { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  const { email, one } = be;
  let school;
  let category;
  const writers = {};

  before(async () => {
    school = await makeSchool(be, email('admin'));
    category = await one(`insert into public.categories (school_id, code, name) values (${lit(school.schoolId)}, 'B', 'Categoria B') returning id`);
    await be.sql(`update public.schools set settings = '{"training_rules": {"driving_hours_per_day": 2}, "notifications": {"email_enabled": true}}',
                    iban = 'RO49AAAA1B31007593840000', cui = 'RO123456' where id = ${lit(school.schoolId)}`);
    const neighbour = await makeSchool(be, email('vecina'), { name: 'Școala Vecină' });
    const member = async (tag, role, { of = school, ...options } = {}) => {
      const m = await signedUpClient(be, email(tag));
      await addSchoolUser(be, m.user.id, of.schoolId, of.roles[role], m.user.email, options);
      return m.client;
    };
    writers.Admin = school.client;
    writers.Secretary = await member('secretara', 'Secretary');
    writers.Instructor = await member('instructor', 'Instructor');
    // a super administrator whose own account is a Secretary's of another school
    writers['super administrator'] = await member('super', 'Secretary', { of: neighbour, superAdmin: true });
    writers["another school's Admin"] = neighbour.client;
    writers['deactivated Admin'] = await member('fost-admin', 'Admin');
    await be.sql(`update public.users set deleted_at = now() where email like 'fost-admin-%'`);
  });

  const row = async () => (await be.sql(
    `select settings -> 'training_rules' ->> 'driving_hours_per_day', vat_payer, vat_rate, iban, cui, invoice_buyer_cnp, city,
            settings -> 'notifications' ->> 'email_enabled', phone
       from public.schools where id = ${lit(school.schoolId)}`))[0];
  const restore = () => be.sql(`update public.schools set settings = '{"training_rules": {"driving_hours_per_day": 2}, "notifications": {"email_enabled": true}}',
                                  vat_payer = false, vat_rate = 21, iban = 'RO49AAAA1B31007593840000', cui = 'RO123456',
                                  invoice_buyer_cnp = true, city = 'Cluj', phone = '+40700000000' where id = ${lit(school.schoolId)};
                                update public.categories set vat_category = null, vat_rate = null where id = ${lit(category)}`);

  // each change, with the column it is refused at and the words a member reads
  const changes = [
    ['the training limits', { settings: { training_rules: { driving_hours_per_day: 24 }, notifications: { email_enabled: true } } },
      'settings', 'Doar administratorul școlii poate schimba limitele ordinului de pregătire.'],
    ['"Plătitor de TVA" and the VAT rate', { vat_payer: true, vat_rate: 9 }, 'vat_payer', 'Doar administratorul școlii poate schimba datele fiscale ale școlii.'],
    ['the IBAN', { iban: 'RO09BCYP0000001234567890' }, 'iban', 'Doar administratorul școlii poate schimba datele fiscale ale școlii.'],
    ['the CUI', { cui: 'RO987654' }, 'cui', 'Doar administratorul școlii poate schimba CUI-ul școlii.'],
    ['how invoices name the student', { invoice_buyer_cnp: false }, 'invoice_buyer_cnp', 'Doar administratorul școlii poate schimba datele fiscale ale școlii.'],
    ["the school's seat", { city: 'Turda' }, 'city', 'Doar administratorul școlii poate schimba datele fiscale ale școlii.'],
  ];
  // what every member may change, the training limits written back as they are stored
  const theirs = { settings: { training_rules: { driving_hours_per_day: 2 }, notifications: { email_enabled: false } }, phone: '+40711111111' };

  const matrix = [
    // writer, may change the rules, may change the rest, sees the school
    ['Admin', true, true, true],
    ['super administrator', true, true, true],
    ['Secretary', false, true, true],
    ['Instructor', false, true, true],
    ["another school's Admin", false, false, false],
    ['deactivated Admin', false, false, false],
  ];

  test('the roles: each change through the data interface, the answer asked beforehand, and what every member keeps', async () => {
    for (const [who, mayRules, mayRest, sees] of matrix) {
      const client = writers[who];
      assert.equal(await ok(client.rpc('can_change_school_rules', { p_school_id: school.schoolId })), mayRules, who);
      const read = await ok(client.from('schools').select('iban, vat_rate, settings').eq('id', school.schoolId));
      assert.equal(read.length, sees ? 1 : 0, `${who} reads`);
      await restore();
      const before = await row();
      for (const [what, patch, column, message] of changes) {
        const { data, error } = await client.from('schools').update(patch).eq('id', school.schoolId).select('id');
        if (mayRules) {
          assert.equal(error, null, `${who}: ${what} ${JSON.stringify(error)}`);
          assert.notDeepEqual(await row(), before, `${who}: ${what}`);
          await restore();
        } else if (sees) {
          assert.deepEqual([error?.code, error?.message, error?.details], ['42501', message, column], `${who}: ${what}`);
        } else {
          assert.deepEqual([error, data], [null, []], `${who}: ${what}`);
        }
      }
      assert.deepEqual(await row(), before, `${who}: the school as it was`);
      // a training service's VAT, on the e-Factura tab with the school's
      const vat = await client.from('categories').update({ vat_category: 'S', vat_rate: 11 }).eq('id', category).select('id');
      if (mayRules) assert.equal(vat.error, null, `${who}: service VAT ${JSON.stringify(vat.error)}`);
      else if (sees) assert.deepEqual([vat.error?.code, vat.error?.message], ['42501', 'Doar administratorul școlii poate schimba TVA-ul serviciilor.'], who);
      else assert.deepEqual(vat.data, [], who);
      // the rest of the settings page, saved with the limits as they are stored
      const rest = await client.from('schools').update(theirs).eq('id', school.schoolId).select('id');
      assert.equal(rest.error, null, `${who}: the rest ${JSON.stringify(rest.error)}`);
      assert.deepEqual((await row()).slice(7), mayRest ? ['false', '+40711111111'] : ['true', '+40700000000'], `${who}: the rest`);
    }
  });

  test("in a procedure run in a member's name the rule holds too; the service role and the server's own writes are not held", async () => {
    await restore();
    const [[secretary]] = await be.sql(`select auth_id from public.users where email like 'secretara-%'`);
    // a procedure is run as its owner, with the caller's claims: what the rule reads
    const asMember = (sql) => be.sql(`begin;
      select set_config('request.jwt.claims', ${lit(JSON.stringify({ role: 'authenticated', sub: secretary }))}, true);
      ${sql};
      commit;`);
    await assert.rejects(asMember(`update public.schools set vat_rate = 9 where id = ${lit(school.schoolId)}`), /Doar administratorul școlii poate schimba datele fiscale ale școlii\./);
    await assert.rejects(asMember(`update public.schools set settings = jsonb_set(settings, '{training_rules,driving_hours_per_day}', '24') where id = ${lit(school.schoolId)}`),
      /limitele ordinului de pregătire/);
    await asMember(`update public.schools set phone = '+40722222222' where id = ${lit(school.schoolId)}`);
    // a stored value written back in another form (the IBAN with blanks, in small letters) is no change
    await asMember(`update public.schools set iban = 'ro49 aaaa 1b31 0075 9384 0000' where id = ${lit(school.schoolId)}`);

    await ok(be.serviceClient().from('schools').update({ vat_rate: 19, settings: { training_rules: { driving_hours_per_day: 3 } } }).eq('id', school.schoolId).select('id'));
    await be.sql(`update public.schools set iban = null where id = ${lit(school.schoolId)}`);
    assert.deepEqual((await row()).slice(0, 4), ['3', 'f', '19.00', '']);
  });
});
