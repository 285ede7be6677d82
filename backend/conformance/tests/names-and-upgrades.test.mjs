// Names come back in Romanian order through the data interface, on a new database and on one
// that an older back end made and a newer one migrated, in server mode and in the embedded
// cluster; and what the older back end let through is usable after the upgrade.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  startBackend, makeSchool, lit, skipWithoutPg, olderSqlDir as olderSqlDirBelow, signUpSchoolAsPage, onOlderRelease,
} from '../lib/backend.mjs';

const SHUFFLED = ['Zamfir', 'ana', 'Ălbu', 'Albu', 'Îlie', 'Ionescu', 'Bălan', 'Șerban', 'Sava', 'Țurcanu', 'Tudor'];
const ROMANIAN = ['Albu', 'ana', 'Ălbu', 'Bălan', 'Ionescu', 'Îlie', 'Sava', 'Șerban', 'Tudor', 'Țurcanu', 'Zamfir'];

// An older back end's SQL folder: by default one from before the name order and the school rules.
const olderSqlDir = (before = '0100') => olderSqlDirBelow(before);

// A school signed up through the interface's own calls (the embedded cluster has no psql access).
const signUpSchool = (be, tag) => signUpSchoolAsPage(be, tag, 'Școala Ordine');

async function addInstructors({ client, schoolId }) {
  const rows = SHUFFLED.map((last_name) => ({ school_id: schoolId, first_name: 'Maria', last_name }));
  const { error } = await client.from('instructors').insert(rows);
  assert.equal(error, null, JSON.stringify(error));
}

async function orderedInstructors({ client, schoolId }) {
  const { data, error } = await client.from('instructors').select('last_name').eq('school_id', schoolId).order('last_name', { ascending: true });
  assert.equal(error, null, JSON.stringify(error));
  return data.map((r) => r.last_name);
}

describe('names in Romanian order', () => {
  test('a new database in server mode orders every kind of name the pages sort by', { skip: skipWithoutPg }, async () => {
    const be = await startBackend();
    try {
      const school = await makeSchool(be, `ordine-${process.pid}@scoala.ro`);
      const s = school.schoolId;
      await addInstructors(school);
      assert.deepEqual(await orderedInstructors(school), ROMANIAN);

      const admin = be.serviceClient();
      const kinds = [
        ['students', 'last_name', (v) => ({ school_id: s, first_name: 'Ion', last_name: v })],
        ['users', 'first_name', null],
        ['vehicles', 'registration_number', (v) => ({ school_id: s, registration_number: v })],
        ['series', 'name', (v) => ({ school_id: s, name: v, start_date: '2025-01-10' })],
        ['categories', 'name', (v) => ({ school_id: s, code: 'B', name: v })],
        ['payment_presets', 'name', (v) => ({ school_id: s, name: v })],
        ['schools', 'name', (v) => ({ name: v })],
      ];
      for (const [table, column, row] of kinds) {
        if (table === 'users') {
          await be.sql(`insert into public.users (auth_id, school_id, email, first_name, last_name)
                        select gen_random_uuid(), ${lit(s)}, 'u' || n || '@scoala.ro', v, 'Pop'
                          from unnest(array[${SHUFFLED.map(lit).join(', ')}]) with ordinality x (v, n)`);
        } else {
          const { error } = await admin.from(table).insert(SHUFFLED.map(row));
          assert.equal(error, null, `${table}: ${JSON.stringify(error)}`);
        }
        const { data, error } = await admin.from(table).select(column).in(column, SHUFFLED).order(column, { ascending: true });
        assert.equal(error, null, `${table}: ${JSON.stringify(error)}`);
        assert.deepEqual(data.map((r) => r[column]), ROMANIAN, table);
      }
      // Groups are named by the series; their names follow the same order.
      const series = (await be.sql(`select id from public.series where school_id = ${lit(s)} limit 1`))[0][0];
      await be.sql(`insert into public.groups (school_id, series_id, name, group_number)
                    select ${lit(s)}, ${lit(series)}, v, n from unnest(array[${SHUFFLED.map(lit).join(', ')}]) with ordinality x (v, n)`);
      const groups = await school.client.from('groups').select('name').eq('series_id', series).order('name');
      assert.deepEqual(groups.data.map((r) => r.name), ROMANIAN);
    } finally {
      await be.stop();
    }
  });

  test('a server database made with the migrations below 0072: names reordered, old invoices and large groups usable', { skip: skipWithoutPg }, async () => {
    // one from before the rule of at most 100 students a group, which still holds such groups
    await onOlderRelease('0072', async (previous, upgrade) => {
      let be = previous;
      const school = await makeSchool(be, `upgrade-${process.pid}@scoala.ro`);
      const s = lit(school.schoolId);
      await addInstructors(school);
      assert.notDeepEqual(await orderedInstructors(school), ROMANIAN); // the older order, by code point
      const [[student]] = await be.sql(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Ana', 'Pop') returning id`);
      await be.sql(`insert into public.student_invoices (school_id, student_id, invoice_number, total_price)
                    values (${s}, ${lit(student)}, 'INV-3', 100), (${s}, ${lit(student)}, 'INV-3', 200)`);
      const [[series]] = await be.sql(`insert into public.series (school_id, name, start_date) values (${s}, 'Seria 1', '2025-01-10') returning id`);
      const [[group]] = await be.sql(`insert into public.groups (school_id, series_id, name, group_number, max_capacity)
                                      values (${s}, ${lit(series)}, 'Grupa 1', 1, 150) returning id`);
      await be.sql(`update public.schools set settings = '{"group_settings": {"max_students_per_group": 150}}' where id = ${s}`);

      be = await upgrade();
      assert.deepEqual(await orderedInstructors(school), ROMANIAN);

      const invoices = await school.client.from('student_invoices').select('invoice_number,total_price').eq('school_id', school.schoolId).order('total_price');
      assert.deepEqual(invoices.data, [{ invoice_number: 'INV-3', total_price: 100 }, { invoice_number: 'INV-3', total_price: 200 }]);

      const groups = school.client.from('groups');
      const completed = await groups.update({ status: 'completed' }).eq('id', group).select('status,max_capacity').single();
      assert.equal(completed.error, null, JSON.stringify(completed.error));
      assert.deepEqual(completed.data, { status: 'completed', max_capacity: 100 });
      const archived = await groups.update({ status: 'archived', deleted_at: new Date().toISOString() }).eq('id', group).select('status');
      assert.equal(archived.error, null, JSON.stringify(archived.error));
      assert.deepEqual(await be.sql(`select settings -> 'group_settings' ->> 'max_students_per_group' from public.schools where id = ${s}`), [['100']]);

      // New groups keep within the rule, with the group form's words.
      for (const [capacity, message] of [[101, 'Capacitatea maximă nu poate depăși 100'], [-1, 'Capacitatea maximă trebuie să fie cel puțin 1']]) {
        const auto = await school.client.rpc('auto_create_next_group', { p_series_id: series, p_school_id: school.schoolId, p_max_capacity: capacity });
        assert.equal(auto.error?.code, '22023', String(capacity));
        assert.equal(auto.error.message, message);
      }
      const auto = await school.client.rpc('auto_create_next_group', { p_series_id: series, p_school_id: school.schoolId, p_max_capacity: 100 });
      assert.equal(auto.error, null, JSON.stringify(auto.error));
    });
  });

  test('an embedded cluster made with the migrations below 0100 orders names once today\'s back end starts on it', async () => {
    const older = await olderSqlDir();
    const dataDir = await mkdtemp(path.join(tmpdir(), 'tarvelin-embedded-upgrade-'));
    let be;
    try {
      be = await startBackend({ embedded: true, dataDir, env: { TARVELIN_SQL_DIR_OVERRIDE: older } });
      const school = await signUpSchool(be, 'embedded-ordine');
      await addInstructors(school);
      await be.stop();

      be = await startBackend({ embedded: true, dataDir, port: be.port });
      assert.deepEqual(await orderedInstructors(school), ROMANIAN);
      // and a name added afterwards takes its place among them
      const { error } = await school.client.from('instructors').insert({ school_id: school.schoolId, first_name: 'Ion', last_name: 'Ăsan' });
      assert.equal(error, null);
      const after = await orderedInstructors(school);
      assert.deepEqual(after.slice(0, 4), ['Albu', 'ana', 'Ălbu', 'Ăsan']);
    } finally {
      await be?.stop();
      await rm(dataDir, { recursive: true, force: true });
      await rm(older, { recursive: true, force: true });
    }
  });
});
