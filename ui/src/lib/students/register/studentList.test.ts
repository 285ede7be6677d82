import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';
import type { StudentEntry } from '$lib/students/studentsStore';
import {
  ARCHIVE_NO_ROW_MESSAGE,
  createArchiveStudent,
  collationKey,
  compareNames,
  enrollmentCategoryCodes,
  hasExpiringDocuments,
  ORDERING_SLICE,
  orderingSteps,
  sortStudents
} from './studentList';
import { filterStudents } from '$lib/students/studentsStore';

vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

const day = (offset: number) => isoOf(addDays(localDayOf(new Date()), offset));

const entry = (id: string, changes: Partial<StudentEntry> = {}): StudentEntry =>
  ({
    id,
    first_name: 'A',
    last_name: 'A',
    enrollment_date: null,
    student_enrollments: [],
    id_expiry_date: null,
    medical_certificate_valid_until: null,
    criminal_record_valid_until: null,
    ...changes
  }) as unknown as StudentEntry;

const cat = (code: string | null) => ({ category: code === null ? null : { id: code, code } });

describe('row texts', () => {
  it.each([
    [[cat('B'), cat('C'), cat('B')], 'B, C'],
    [[cat(null), cat('')], '-'],
    [[], '-']
  ])('category codes of %j: %s', (enrolments, text) => {
    expect(enrollmentCategoryCodes({ student_enrollments: enrolments as never })).toBe(text);
  });

  it.each([
    [{ medical_certificate_valid_until: day(-365) }, true],
    [{ id_expiry_date: day(30) }, true],
    [{ id_expiry_date: day(31) }, false],
    [{ criminal_record_valid_until: day(0) }, true],
    [{}, false]
  ])('documents %j expiring soon: %s', (dates, expected) => {
    expect(hasExpiringDocuments(entry('x', dates as never))).toBe(expected);
  });
});

describe('sortStudents', () => {
  const rows = [
    entry('1', { first_name: 'Ștefan', last_name: 'Z', enrollment_date: '2024-05-01' }),
    entry('2', { first_name: 'Ana', last_name: 'Pop', enrollment_date: null as unknown as string }),
    entry('3', { first_name: 'stefan', last_name: 'A', enrollment_date: '2023-01-10' }),
    entry('4', { first_name: 'Ana', last_name: 'Pop', student_enrollments: [cat('C')] as never, enrollment_date: '2024-05-01' })
  ];
  const ids = (list: StudentEntry[]) => list.map((r) => r.id);

  it('orders by first name, then last name, ignoring case and diacritics; equal rows keep their order', () => {
    expect(ids(sortStudents(rows, 'name', true))).toEqual(['2', '4', '3', '1']);
    expect(ids(sortStudents(rows, 'name', false))).toEqual(['1', '3', '2', '4']);
  });

  it('orders by enrolment date with missing dates first, and by category text', () => {
    expect(ids(sortStudents(rows, 'enrollment_date', true))).toEqual(['2', '3', '1', '4']);
    expect(ids(sortStudents(rows, 'category', true))).toEqual(['1', '2', '3', '4']);
    expect(ids(sortStudents(rows, null, true))).toEqual(['1', '2', '3', '4']);
  });
});

describe('sorting a long register', () => {
  const collator = new Intl.Collator('ro', { sensitivity: 'base' });
  const sign = (n: number) => Math.sign(n);
  // A small seeded generator, so that a failure names a case that can be run again.
  const random = (seed: number) => () => ((seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31);
  const letters = [...' -09azAZăâîșşțţĂÂÎȘŞȚŢbst', 'é', 'ö', "'", '.'];
  const word = (next: () => number, length: number) =>
    Array.from({ length }, () => letters[Math.floor(next() * letters.length)]).join('');

  it('compares names as the Romanian collator does, with or without a key', () => {
    const next = random(7);
    const texts = Array.from({ length: 600 }, () => word(next, Math.floor(next() * 5)));
    texts.push('Ștefan', 'stefan', 'Şerban', 'Șerban', 'Ana-Maria', 'Ana Maria', 'Anamaria', 'Ioana2', 'Ioana10', '');
    const wrong: string[] = [];
    for (const a of texts) {
      for (const b of texts.slice(0, 120)) {
        if (sign(compareNames(a, b)) !== sign(collator.compare(a, b))) wrong.push(`${JSON.stringify(a)} ~ ${JSON.stringify(b)}`);
      }
    }
    expect(wrong.slice(0, 5)).toEqual([]);
    expect([collationKey('Ștefan') === collationKey('ştefan'), collationKey('José')]).toEqual([true, null]);
  });

  it('gives the order of a plain stable sort in both directions, and filtering after it the order of sorting the filtered rows', () => {
    const next = random(11);
    const names = ['Ana', 'ana', 'Ăna', 'Ioan', 'Îoan', 'Ștefan', 'stefan', 'Zoe', 'Émile', ''];
    const rows = Array.from({ length: 400 }, (_, i) =>
      entry(String(i), {
        first_name: names[Math.floor(next() * names.length)],
        last_name: names[Math.floor(next() * names.length)],
        email: i % 3 === 0 ? `x${i}@scoala.ro` : null,
        status: i % 2 ? 'active' : 'pending'
      } as never)
    );
    const plain = (list: StudentEntry[], ascending: boolean) => {
      const cmp = (a: StudentEntry, b: StudentEntry) =>
        collator.compare(a.first_name ?? '', b.first_name ?? '') || collator.compare(a.last_name ?? '', b.last_name ?? '');
      return list
        .map((row, index) => ({ row, index }))
        .sort((p, q) => (ascending ? cmp(p.row, q.row) : cmp(q.row, p.row)) || p.index - q.index)
        .map((p) => p.row.id);
    };
    for (const ascending of [true, false, true]) {
      expect(ids(sortStudents(rows, 'name', ascending))).toEqual(plain(rows, ascending));
      const filtered = filterStudents(rows, 'x', 'active');
      expect(filtered.length).toBeGreaterThan(0);
      expect(ids(filterStudents(sortStudents(rows, 'name', ascending), 'x', 'active'))).toEqual(plain(filtered, ascending));
    }
  });

  const ids = (list: StudentEntry[]) => list.map((r) => r.id);

  // Lists of every size around the slices the order is worked out in, with many ties.
  const register = (size: number, seed: number) => {
    const next = random(seed);
    const names = ['Ana', 'ana', 'Ăna', 'Ioan', 'Îoan', 'Ștefan', 'stefan', 'Zoe', 'Émile', '', 'Ana-Maria'];
    return Array.from({ length: size }, (_, i) =>
      entry(String(i), {
        first_name: names[Math.floor(next() * names.length)],
        last_name: names[Math.floor(next() * 3)],
        enrollment_date: next() < 0.2 ? null : `2026-0${1 + Math.floor(next() * 3)}-1${Math.floor(next() * 3)}`,
        student_enrollments: next() < 0.5 ? [cat('B')] : [cat('A'), cat(null)]
      } as never)
    );
  };
  const reference = {
    name: (a: StudentEntry, b: StudentEntry) =>
      collator.compare(a.first_name ?? '', b.first_name ?? '') || collator.compare(a.last_name ?? '', b.last_name ?? ''),
    category: (a: StudentEntry, b: StudentEntry) => collator.compare(enrollmentCategoryCodes(a), enrollmentCategoryCodes(b)),
    enrollment_date: (a: StudentEntry, b: StudentEntry) => (a.enrollment_date ?? '').localeCompare(b.enrollment_date ?? '', 'en')
  };
  const stable = (list: StudentEntry[], cmp: (a: StudentEntry, b: StudentEntry) => number, ascending: boolean) =>
    list
      .map((row, index) => ({ row, index }))
      .sort((p, q) => (ascending ? cmp(p.row, q.row) : cmp(q.row, p.row)) || p.index - q.index)
      .map((p) => p.row.id);
  const sizes = [0, 1, ORDERING_SLICE - 1, ORDERING_SLICE, ORDERING_SLICE + 1, 3 * ORDERING_SLICE + 17, 8 * ORDERING_SLICE];

  it.each(sizes)('worked out ahead in steps, the order of %i rows is the one a sort works out at once, and is kept', (size) => {
    for (const column of ['name', 'category', 'enrollment_date'] as const) {
      const rows = register(size, size + 3);
      const steps = orderingSteps(rows, column);
      // a slice per step, then one merge per step
      expect(steps.length).toBe(Math.max(1, Math.ceil(size / ORDERING_SLICE) * 2));
      for (const step of steps) step();
      const expected = [true, false].map((ascending) => stable(rows, reference[column], ascending));
      expect(ids(sortStudents(rows.slice(), column, true))).toEqual(expected[0]);
      // Changed in place, the rows would sort otherwise: a sort of the same list that gives the
      // order before the change is the one the steps kept, with no comparison made.
      for (const row of rows) Object.assign(row, { first_name: 'Zzz', enrollment_date: '2030-01-01', student_enrollments: [] });
      expect([true, false].map((ascending) => ids(sortStudents(rows, column, ascending)))).toEqual(expected);
    }
  });

  it('leaves a sort made while the steps run as it made it; the steps left then do nothing', () => {
    const rows = register(3 * ORDERING_SLICE, 5);
    const steps = orderingSteps(rows, 'name');
    steps.slice(0, 2).forEach((step) => step());
    const sorted = ids(sortStudents(rows, 'name', true));
    expect(sorted).toEqual(ids(sortStudents(rows.slice(), 'name', true)));
    for (const row of rows) row.first_name = 'Zzz';
    steps.slice(2).forEach((step) => step());
    expect(ids(sortStudents(rows, 'name', true))).toEqual(sorted);
  });
});

describe.skipIf(!backendReady)('archiving a student against the back end', () => {
  let f: SchoolFixture;
  const audit = vi.fn(async () => {});

  beforeAll(async () => {
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it('archives the live enrolments with one audit entry each, then the student; a second attempt fails plainly', async () => {
    const one = async (sql: string) => (await f.sql(sql))[0][0];
    const c = await one(`insert into public.categories (school_id, code, name) values (${lit(f.schoolId)}, 'B', 'Auto') returning id`);
    const st = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ion', 'Pop') returning id`);
    await f.sql(`insert into public.student_enrollments (school_id, student_id, category_id, deleted_at) values
      (${lit(f.schoolId)}, ${lit(st)}, ${lit(c)}, null), (${lit(f.schoolId)}, ${lit(st)}, ${lit(c)}, null),
      (${lit(f.schoolId)}, ${lit(st)}, ${lit(c)}, null), (${lit(f.schoolId)}, ${lit(st)}, ${lit(c)}, now() - interval '1 day')`);
    const stamp = new Date('2026-03-01T10:00:00.000Z');
    const archive = createArchiveStudent({ client: f.client, getCurrentUserId: async () => f.userId, writeAuditLog: audit, now: () => stamp });

    await archive(f.schoolId, st);
    expect(audit).toHaveBeenCalledTimes(3);
    expect(audit).toHaveBeenCalledWith(
      f.schoolId,
      f.userId,
      'student_enrollments',
      expect.any(String),
      'delete',
      { deleted_at: null, student_id: st },
      { deleted_at: stamp.toISOString(), student_id: st }
    );
    expect(await f.sql(`select count(*) from public.student_enrollments where student_id = ${lit(st)}
      and deleted_at = ${lit(stamp.toISOString())}`)).toEqual([['3']]);
    expect(await f.sql(`select deleted_at is not null, updated_by from public.students where id = ${lit(st)}`)).toEqual([
      ['t', f.userId]
    ]);

    await expect(archive(f.schoolId, st)).rejects.toThrow(ARCHIVE_NO_ROW_MESSAGE);
  });
});
