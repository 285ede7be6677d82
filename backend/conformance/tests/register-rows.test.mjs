// The register's later rows as one procedure answer: the school's live students after a key, in
// the register's order, with the same values the REST read gives them, and nothing of another
// school or of an archived student.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { suiteBackend, makeSchoolAndNeighbour, lit, skipWithoutPg } from '../lib/backend.mjs';

// The columns the register reads through REST, in the order of the procedure's arrays.
const COLUMNS = ['id', 'first_name', 'last_name', 'email', 'cnp', 'phone', 'enrollment_number', 'enrollment_date', 'status',
  'id_expiry_date', 'medical_certificate_valid_until', 'criminal_record_valid_until', 'created_at'];
const SELECT = `${COLUMNS.join(', ')}, student_enrollments(category:categories(id, code))`;

const asRest = (r) => ({
  ...Object.fromEntries(COLUMNS.map((c, i) => [c, r[i]])),
  student_enrollments: r[13].map(([id, code]) => ({ category: { id, code } })),
});
const sortedCategories = (row) => ({ ...row, student_enrollments: [...row.student_enrollments].sort((x, y) => x.category.id.localeCompare(y.category.id)) });

describe('the register rows in one answer', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a;
  let b;
  const { one } = be;

  before(async () => {
    ({ a, b } = await makeSchoolAndNeighbour(be, 'registru'));
    for (const s of [a, b]) {
      const sid = lit(s.schoolId);
      const catB = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'B', 'Auto') returning id`);
      const catA = await one(`insert into public.categories (school_id, code, name) values (${sid}, 'A', 'Moto') returning id`);
      // 30 students, ten of them made in one instant (ties ordered by id), every kind of column filled on some.
      await be.sql(`insert into public.students (school_id, first_name, last_name, email, cnp, phone, enrollment_number,
          enrollment_date, status, id_expiry_date, medical_certificate_valid_until, criminal_record_valid_until, created_at)
        select ${sid}, 'Ana "Maria"', 'Pop\\' || n, case when n % 3 = 0 then 'c' || n || '@x.ro' end, null,
               case when n % 2 = 0 then '07' || lpad(n::text, 8, '0') end, n || '/2026', date '2026-01-01' + n,
               case when n % 4 = 0 then 'pending' else 'active' end, date '2027-01-01' + n,
               case when n % 5 = 0 then date '2026-06-01' end, null,
               case when n <= 10 then timestamptz '2026-03-01 10:00:00.123456+00' else timestamptz '2026-03-01 10:00:00+00' - n * interval '1.5 second' end
          from generate_series(1, 30) n`);
      await be.sql(`update public.students set deleted_at = now() where school_id = ${sid} and last_name = 'Pop\\12'`);
      await be.sql(`insert into public.student_enrollments (school_id, student_id, category_id, deleted_at)
        select ${sid}, id, case when last_name like '%3' then ${lit(catA)}::uuid else ${lit(catB)}::uuid end,
               case when last_name like '%7' then now() end
          from public.students where school_id = ${sid} and last_name ~ '[0-9]*[1357]$'`);
      await be.sql(`insert into public.student_enrollments (school_id, student_id, category_id)
        select ${sid}, id, ${lit(catA)} from public.students where school_id = ${sid} and last_name = 'Pop\\1'`);
    }
  });

  const restRead = async (s) => {
    const { data, error } = await s.client.from('students').select(SELECT).eq('school_id', s.schoolId)
      .is('deleted_at', null).is('student_enrollments.deleted_at', null)
      .order('created_at', { ascending: false }).order('id', { ascending: true });
    assert.equal(error, null);
    return data;
  };
  const rows = async (s, after) => {
    const { data, error } = await s.client.rpc('get_student_register_rows', {
      p_school_id: s.schoolId, p_after_created_at: after?.created_at ?? null, p_after_id: after?.id ?? null,
    });
    assert.equal(error, null, JSON.stringify(error));
    return data;
  };

  test('every live student of the school, in the order and with the values of the REST read', async () => {
    const rest = await restRead(a);
    assert.equal(rest.length, 29);
    const all = await rows(a);
    assert.deepEqual(all.map(asRest).map(sortedCategories), rest.map(sortedCategories));
    assert.ok(all.every((r) => r.length === 14), 'no further column, no school_id');
    assert.ok(!all.some((r) => r[2] === 'Pop\\12'), 'an archived student is never listed');
    const other = new Set((await restRead(b)).map((r) => r.id));
    assert.ok(!all.some((r) => other.has(r[0])), 'no student of the other school');
  });

  test('after a key: exactly the rows that follow it, ties on the creation time included', async () => {
    const rest = await restRead(a);
    for (const cut of [0, 4, 9, 10, 28]) {
      const after = await rows(a, rest[cut]);
      assert.deepEqual(after.map((r) => r[0]), rest.slice(cut + 1).map((r) => r.id), `after row ${cut}`);
    }
  });

  test("another school's register is refused, whichever rows its key names", async () => {
    const theirs = (await restRead(b))[0];
    const { data, error } = await a.client.rpc('get_student_register_rows', {
      p_school_id: b.schoolId, p_after_created_at: theirs.created_at, p_after_id: theirs.id,
    });
    assert.equal(data, null);
    assert.equal(error?.code, '42501');
    // a key from the other school reads nothing of it in one's own school
    const mine = await rows(a, theirs);
    const other = new Set((await restRead(b)).map((r) => r.id));
    assert.ok(!mine.some((r) => other.has(r[0])));
  });
});
