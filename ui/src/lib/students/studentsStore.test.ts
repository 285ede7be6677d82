import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';
import { REGISTER_ROWS_ERROR } from './register/registerRows';
import {
  ALERT_ROWS_ERROR,
  buildPaymentAlerts,
  createPaymentStatusStore,
  createStudentsStore,
  filteredStudentsOf,
  matchesStudentSearch,
  paymentAlertLookupOf,
  paymentAlertRowsFrom,
  studentCountLabel,
  type AlertScheduleRow,
  type StudentEntry
} from './studentsStore';

vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

const now = new Date();
const day = (offset: number) => isoOf(addDays(localDayOf(now), offset));

describe('studentCountLabel', () => {
  it.each([
    [0, '0 cursanți'],
    [1, '1 cursant'],
    [2, '2 cursanți'],
    [19, '19 cursanți'],
    [20, '20 de cursanți'],
    [25, '25 de cursanți'],
    [100, '100 de cursanți'],
    [101, '101 cursanți'],
    [119, '119 cursanți'],
    [120, '120 de cursanți'],
    [1000, '1000 de cursanți']
  ])('%i -> %s', (n, text) => expect(studentCountLabel(n)).toBe(text));
});

describe('matchesStudentSearch', () => {
  const ana = { first_name: 'Ana Maria', last_name: 'Ștefănescu', cnp: '2900101010016', phone: '+40712345678', email: null };
  it.each([
    ['ana maria ște', true],
    ['ștefănescu ana', true],
    ['  ANA   maria ', true],
    ['stefanescu', true],
    ['ana maria ştefănescu', true],
    ['ȘTEFANESCU ANA', true],
    ['stefanesku', false],
    ['maria ana', false],
    ['0101010', true],
    ['+40712', true],
    ['@', false],
    // Never across two fields: the name's end and the CNP's start, the CNP's end and the phone's start.
    ['maria 2900', false],
    ['0016 +4071', false],
    ['   ', true]
  ])('%j -> %s', (search, found) => expect(matchesStudentSearch(ana, search)).toBe(found));
});

describe('a register still coming in', () => {
  /**
   * A back end with `total` students, newest first, whose rows after the first page wait until
   * released. The later rows are asked for after the id of the row before them.
   */
  function pagedClient(total: number) {
    const id = (n: number) => `s${String(n).padStart(5, '0')}`;
    const row = (n: number) => ({
      id: id(n),
      created_at: '2025-01-01T00:00:00+00:00',
      first_name: 'Cursant',
      last_name: `Nr ${n}`,
      status: 'active',
      student_enrollments: []
    });
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const client = {
      from: () => {
        const builder = {
          select: () => builder,
          eq: () => builder,
          is: () => builder,
          order: () => builder,
          limit: async (n: number) => ({ data: Array.from({ length: Math.min(n, total) }, (_, i) => row(i)), error: null })
        };
        return builder;
      },
      rpc: async (name: string, args: { p_after_id: string }) => {
        expect(name).toBe('get_student_register_rows');
        await held;
        const from = Number(args.p_after_id.slice(1)) + 1;
        const data = Array.from({ length: total - from }, (_, i) => {
          const r = row(from + i);
          return [r.id, r.first_name, r.last_name, null, null, null, null, null, r.status, null, null, null, r.created_at, []];
        });
        return { data, error: null };
      }
    };
    return { client: client as never, release, id };
  }

  it('keeps an archive, a correction and an addition made before the last page arrives', async () => {
    const { client, release, id } = pagedClient(1500);
    const store = createStudentsStore({ client });
    const loaded = store.fetch('school-1');
    await vi.waitFor(() => expect(get(store).loadingMore).toBe(true));
    store.removeStudent(id(5));
    store.updateStudent(id(7), { status: 'withdrawn' });
    store.addStudent({ id: 'new', first_name: 'Nou', last_name: 'Cursant', status: 'active' } as never);
    release();
    await loaded;
    const students = get(store).students;
    expect(students.some((s) => s.id === id(5))).toBe(false);
    expect(students.find((s) => s.id === id(7))?.status).toBe('withdrawn');
    expect(students[0].id).toBe('new');
    expect(students).toHaveLength(1500);
    expect(get(store).loadingMore).toBeFalsy();
    // once the load is over, corrections are not made again on a later load
    store.removeStudent(id(9));
    expect(get(store).students).toHaveLength(1499);
  });

  it.each([
    ['no value', null],
    ['an object', { rows: [] }],
    ['a row cut short', [['s01000', 'Cursant']]]
  ])('an answer of the later rows with %s fails the load instead of showing a shorter register', async (_, value) => {
    const { client } = pagedClient(1500);
    const c = client as unknown as { rpc: unknown };
    c.rpc = async () => ({ data: value, error: null });
    const store = createStudentsStore({ client });
    await expect(store.fetch('school-1')).rejects.toThrow(REGISTER_ROWS_ERROR);
    expect(get(store)).toMatchObject({ loadingMore: false, error: REGISTER_ROWS_ERROR, lastFetch: null });
    expect(get(store).students).toHaveLength(1000);
  });
});

describe('buildPaymentAlerts', () => {
  const row = (student: string | null, due: string, amount: number, paid = 0, n = 1): AlertScheduleRow => ({
    installment_number: n,
    amount,
    paid_amount: paid,
    due_date: due,
    student_invoices: student === null ? null : { student_id: student }
  });

  it('takes overdue and the next 7 days, skips what is paid up, later or without a student', () => {
    const alerts = buildPaymentAlerts(
      [
        row('a', day(-1), 100, 99.99, 1),
        row('b', day(-3), 50, 50),
        row('c', day(7), 200, 0, 2),
        row('d', day(8), 200),
        row(null, day(-5), 10),
        row('e', day(0), 10, 0, 3)
      ],
      now
    );
    expect([...alerts.keys()].sort()).toEqual(['a', 'c', 'e']);
    expect(alerts.get('a')).toMatchObject({ level: 'overdue', worstInstallment: { remaining: 0.01 } });
    expect(alerts.get('c')?.level).toBe('upcoming');
    expect(alerts.get('e')?.level).toBe('upcoming');
  });

  it('names the earliest overdue instalment as the worst, else the earliest upcoming one', () => {
    const alerts = buildPaymentAlerts(
      [row('a', day(-10), 100, 0, 1), row('a', day(-2), 100, 0, 2), row('a', day(3), 100, 0, 3), row('b', day(3), 5, 0, 1), row('b', day(6), 5, 0, 2)],
      now
    );
    expect(alerts.get('a')?.worstInstallment.installment_number).toBe(1);
    expect(alerts.get('a')?.unpaidInstallments.map((i) => i.installment_number)).toEqual([1, 2, 3]);
    expect(alerts.get('b')).toMatchObject({ level: 'upcoming', worstInstallment: { installment_number: 1 } });
  });
});

describe('the payment alerts in one answer', () => {
  it("become the rows of the REST read, each student's instalments in their order", () => {
    const rows = paymentAlertRowsFrom([
      ['a', [[1, 100, '99.99', day(-1)], [2, '100.00', 0, day(3)]]],
      ['b', [[4, 50, null, day(0)]]]
    ]);
    expect(rows).toEqual([
      { installment_number: 1, amount: 100, paid_amount: '99.99', due_date: day(-1), student_invoices: { student_id: 'a' } },
      { installment_number: 2, amount: '100.00', paid_amount: 0, due_date: day(3), student_invoices: { student_id: 'a' } },
      { installment_number: 4, amount: 50, paid_amount: null, due_date: day(0), student_invoices: { student_id: 'b' } }
    ]);
    const alerts = buildPaymentAlerts(rows, now);
    expect(alerts.get('a')).toMatchObject({ level: 'overdue', worstInstallment: { installment_number: 1, remaining: 0.01 } });
    expect(alerts.get('a')?.unpaidInstallments.map((i) => i.installment_number)).toEqual([1, 2]);
    expect(alerts.get('b')).toMatchObject({ level: 'upcoming', worstInstallment: { remaining: 50 } });
    expect(paymentAlertRowsFrom([])).toEqual([]);
  });

  it.each([
    ['no array', { rows: [] }],
    ['null', null],
    ['a student without its list', [['a']]],
    ['a student id that is no text', [[7, []]]],
    ['an instalment cut short', [['a', [[1, 100, 0]]]]],
    ['an instalment without its due date', [['a', [[1, 100, 0, null]]]]]
  ])('an answer of another shape (%s) fails the read instead of showing no badges', async (_what, value) => {
    expect(() => paymentAlertRowsFrom(value)).toThrow(ALERT_ROWS_ERROR);
    const client = { rpc: async () => ({ data: value, error: null }) };
    const store = createPaymentStatusStore({ client: client as never, now: () => now.getTime() });
    await store.fetch('school-1');
    expect(get(store)).toMatchObject({ loading: false, error: ALERT_ROWS_ERROR, lastFetch: null });
    expect(get(store).alerts.size).toBe(0);
  });
});

describe.skipIf(!backendReady)('students and payment stores against the back end', () => {
  let f: SchoolFixture;
  let clock = 1_000_000;
  const tick = () => clock;

  async function one(sql: string): Promise<string> {
    return (await f.sql(sql))[0]?.[0] ?? '';
  }

  beforeAll(async () => {
    // As on hosted projects, one answer carries at most 1000 rows.
    const settings = JSON.parse(readFileSync(new URL('../../../../config/settings.json', import.meta.url), 'utf8'));
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'students-settings-')), 'settings.json');
    writeFileSync(file, JSON.stringify({ ...settings, restMaxRows: 1000 }));
    process.env.TARVELIN_SETTINGS_FILE = file;
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it('loads the live register newest first with live enrolment categories, and caches it per school', async () => {
    const store = createStudentsStore({ client: f.client, now: tick });
    expect(await store.fetch(f.schoolId)).toEqual([]);
    const spy = vi.spyOn(f.client, 'from');
    await store.fetch(f.schoolId);
    expect(spy).toHaveBeenCalledTimes(1); // an empty list is never served from the cache
    spy.mockRestore();

    const cat = await one(`insert into public.categories (school_id, code, name) values (${lit(f.schoolId)}, 'B', 'Auto') returning id`);
    const older = await one(`insert into public.students (school_id, first_name, last_name, created_at)
      values (${lit(f.schoolId)}, 'Vechi', 'Cursant', now() - interval '1 day') returning id`);
    const newer = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Nou', 'Cursant') returning id`);
    await f.sql(`insert into public.students (school_id, first_name, last_name, deleted_at) values (${lit(f.schoolId)}, 'Arhivat', 'X', now())`);
    await f.sql(`insert into public.student_enrollments (school_id, student_id, category_id) values (${lit(f.schoolId)}, ${lit(older)}, ${lit(cat)})`);
    await f.sql(`insert into public.student_enrollments (school_id, student_id, category_id, deleted_at) values (${lit(f.schoolId)}, ${lit(newer)}, ${lit(cat)}, now())`);

    const rows = await store.fetch(f.schoolId, true);
    expect(rows.map((r) => [r.first_name, r.student_enrollments.map((e) => e.category?.code)])).toEqual([
      ['Nou', []],
      ['Vechi', ['B']]
    ]);

    const spy2 = vi.spyOn(f.client, 'from');
    clock += 299_999;
    await store.fetch(f.schoolId);
    expect(spy2).not.toHaveBeenCalled();
    clock += 1;
    await store.fetch(f.schoolId);
    expect(spy2).toHaveBeenCalledTimes(1);
    store.invalidate();
    await store.fetch(f.schoolId);
    expect(spy2).toHaveBeenCalledTimes(2);
    spy2.mockRestore();
  });

  it('keeps the list and reports the message when a load fails; the caller sees the failure', async () => {
    let offline = false;
    const client = {
      from: (table: string) => {
        if (offline) throw new TypeError('Failed to fetch');
        return f.client.from(table);
      }
    };
    const store = createStudentsStore({ client: client as never, now: tick });
    await f.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Unu', 'Doi')`);
    const loaded = await store.fetch(f.schoolId);
    offline = true;
    await expect(store.fetch(f.schoolId, true)).rejects.toThrow('Failed to fetch');
    expect(get(store)).toMatchObject({
      loading: false,
      error: 'Conexiune indisponibilă. Verificați internetul și reîncercați.',
      schoolId: f.schoolId
    });
    expect(get(store).students).toEqual(loaded);
  });

  it('a load for another school replaces the list even while the first is fresh, and a late answer for the old school is dropped', async () => {
    const other = await f.otherSchool();
    await f.sql(`insert into public.students (school_id, first_name, last_name) values (${lit(other.schoolId)}, 'Altă', 'Școală')`);
    const store = createStudentsStore({ client: f.client, now: tick });
    await store.fetch(f.schoolId);
    const slow = store.fetch(f.schoolId, true);
    // The administrator of this school sees no rows of the other one (row-level security).
    await store.fetch(other.schoolId);
    await slow;
    expect(get(store).schoolId).toBe(other.schoolId);
    expect(get(store).students).toEqual([]);
  });

  it('a register larger than one answer of the back end shows its newest page first, then comes in whole', async () => {
    const big = await f.otherSchool('Școala Mare');
    await f.sql(`insert into public.students (school_id, first_name, last_name, created_at)
      select ${lit(big.schoolId)}, 'Cursant', 'Nr ' || n, now() - n * interval '1 minute' from generate_series(1, 3500) n`);
    const store = createStudentsStore({ client: big.client, now: tick });
    const seen: [number, boolean, boolean][] = [];
    const stop = store.subscribe((s) => seen.push([s.students.length, s.loading, s.loadingMore === true]));
    const spy = vi.spyOn(big.client, 'from');
    const rpc = vi.spyOn(big.client, 'rpc');
    const rows = await store.fetch(big.schoolId);
    stop();
    expect(rows.length).toBe(3500);
    expect(new Set(rows.map((r) => r.id)).size).toBe(3500);
    expect([rows[0].last_name, rows[1000].last_name, rows[3499].last_name]).toEqual(['Nr 1', 'Nr 1001', 'Nr 3500']);
    // The first page, then every later row in one answer after the first page's last row.
    expect(spy).toHaveBeenCalledTimes(1);
    expect(rpc).toHaveBeenCalledTimes(1);
    spy.mockRestore();
    rpc.mockRestore();
    expect(seen).toContainEqual([1000, false, true]);
    expect(seen.at(-1)).toEqual([3500, false, false]);
    expect(get(store).lastFetch).not.toBeNull();
  });

  it('a student archived while the later pages load leaves no other live student out, ties on the creation time included', async () => {
    const big = await f.otherSchool('Școala cu Arhivări');
    // 1,300 students made in the same instant straddle the first page's end; the rest are older.
    await f.sql(`insert into public.students (school_id, first_name, last_name, created_at)
      select ${lit(big.schoolId)}, 'Cursant', 'Nr ' || n,
             case when n <= 1300 then timestamptz '2025-03-01 10:00:00.123456+00'
                  else timestamptz '2025-03-01 10:00:00.123456+00' - n * interval '1.000007 second' end
      from generate_series(1, 2500) n`);
    const order = `where school_id = ${lit(big.schoolId)} and deleted_at is null order by created_at desc, id`;
    const first = await one(`select id from public.students ${order} limit 1`);
    // Once the first page is in, the newest student is archived before the next page is asked for.
    let sent = 0;
    const hold = async () => {
      if (sent++ === 1) await f.sql(`update public.students set deleted_at = now() where id = ${lit(first)}`);
    };
    const wrap = (target: object): object =>
      new Proxy(target, {
        get(t, prop) {
          const value = Reflect.get(t, prop) as unknown;
          if (prop === 'then') {
            const then = (value as (ok: unknown, fail: unknown) => unknown).bind(t);
            return (ok: unknown, fail: unknown) => hold().then(() => then(ok, fail));
          }
          if (typeof value !== 'function') return value;
          return (...args: unknown[]) => {
            const result = (value as (...a: unknown[]) => unknown).apply(t, args);
            return result && typeof result === 'object' ? wrap(result) : result;
          };
        }
      });
    const client = {
      from: (table: string) => wrap(big.client.from(table)),
      rpc: (...args: Parameters<typeof big.client.rpc>) => wrap(big.client.rpc(...args))
    } as never;
    const rows = await createStudentsStore({ client, now: tick }).fetch(big.schoolId);
    const live = (await f.sql(`select id from public.students ${order}`)).map((r) => r[0]);
    expect(live).toHaveLength(2499);
    const read = rows.map((r) => r.id);
    expect(new Set(read).size).toBe(read.length);
    // every student still live was read, in the register's order, after the archived one
    expect(read).toEqual([first, ...live]);
  });

  it('correcting the cached list touches only the entry named', () => {
    const store = createStudentsStore({ client: f.client, now: tick });
    const entry = (id: string) => ({ id, first_name: id, last_name: 'X', status: 'active' }) as unknown as StudentEntry;
    store.addStudent(entry('a'));
    store.addStudent(entry('b'));
    store.updateStudent('a', { status: 'completed' });
    store.updateStudent('zzz', { status: 'withdrawn' });
    expect(get(store).students.map((s) => [s.id, s.status, s.student_enrollments])).toEqual([
      ['b', 'active', []],
      ['a', 'completed', []]
    ]);
    store.removeStudent('b');
    const filtered = get(filteredStudentsOf(store));
    expect(filtered.combined('', 'all').map((s) => s.id)).toEqual(['a']);
    expect(filtered.combined('', 'active')).toEqual([]);
    expect(get(store).lastFetch).toBeNull();
  });

  it('alerts only for live, unpaid instalments of live invoices', async () => {
    const st = await one(`insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Plata', 'Test') returning id`);
    const invoice = (deleted: boolean) =>
      one(`insert into public.student_invoices (school_id, student_id, invoice_number, invoice_date, base_price, total_price, deleted_at)
        values (${lit(f.schoolId)}, ${lit(st)}, 'F-${Math.random()}', current_date, 100, 100, ${deleted ? 'now()' : 'null'}) returning id`);
    const live = await invoice(false);
    const gone = await invoice(true);
    const schedule = (inv: string, n: number, due: string, status: string, deleted = false) =>
      f.sql(`insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status, deleted_at)
        values (${lit(f.schoolId)}, ${lit(inv)}, ${n}, 50, ${lit(due)}, 0, ${lit(status)}, ${deleted ? 'now()' : 'null'})`);
    await schedule(live, 1, day(-4), 'paid');
    await schedule(live, 2, day(-3), 'cancelled');
    await schedule(live, 3, day(-2), 'pending', true);
    await schedule(gone, 1, day(-1), 'pending');
    await schedule(live, 4, day(2), 'pending');

    const store = createPaymentStatusStore({ client: f.client, now: () => now.getTime() });
    const lookup = paymentAlertLookupOf(store);
    await store.fetch(f.schoolId);
    expect(get(lookup)(st)).toMatchObject({ level: 'upcoming', unpaidInstallments: [{ installment_number: 4, remaining: 50 }] });
    expect(get(lookup)('nobody')).toBeNull();
  });
});
