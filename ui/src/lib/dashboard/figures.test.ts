import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createDashboardStats, dashboardStatsCache, invalidateDashboardStats } from './figures';

describe.skipIf(!backendReady)('dashboard figures', () => {
  let f: SchoolFixture;
  let otherId: string;
  let clock = 0;
  let reader: ReturnType<typeof createDashboardStats>;

  const addStudent = (first: string, createdAt: string) =>
    f.sql(
      `insert into public.students (school_id, first_name, last_name, status, created_at, enrollment_date)
       values (${lit(f.schoolId)}, ${lit(first)}, 'Pop', 'active', ${lit(createdAt)}, '2026-03-05')`
    );

  const statuses = async (invoice: string) =>
    (await f.sql(`select status from public.payment_schedule where student_invoice_id = ${lit(invoice)} order by installment_number`)).map(
      (r) => r[0]
    );

  let owing: string;
  let othersOwing: string;

  // The fixture goes in through two statements: psql takes a while on a busy machine.
  beforeAll(async () => {
    f = await schoolFixture();
    otherId = (await f.otherSchool()).schoolId;
    const a = lit(f.schoolId);
    const b = lit(otherId);
    const students = [1, 2, 3, 4, 5, 6].map(
      (i) => `(${a}, 'S${i}', 'Pop', '${i % 2 ? 'active' : 'completed'}', '2026-03-0${i}T10:00:00Z', '2026-03-05', null)`
    );
    // Overdue: 300.25 left of the first instalment, 19.99 of the fourth. Not counted: one due
    // later, a cancelled one, a paid one, an archived instalment, an archived invoice's and
    // another school's.
    await f.sql(`
      insert into public.students (school_id, first_name, last_name, status, created_at, enrollment_date, deleted_at) values
        ${students.join(', ')},
        (${a}, 'Arhivat', 'Pop', 'active', '2026-03-09T10:00:00Z', '2026-03-05', '2026-03-10T00:00:00Z'),
        (${b}, 'Străin', 'Pop', 'active', '2026-03-12T10:00:00Z', '2026-03-05', null);
      do $fixture$
      declare
        owing uuid; gone uuid; theirs uuid;
      begin
        insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, deleted_at)
          select ${a}, id, 'F-OWING', 0, 0, null from public.students where school_id = ${a} and first_name = 'S1'
          returning id into owing;
        insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, deleted_at)
          select ${a}, id, 'F-GONE', 0, 0, now() from public.students where school_id = ${a} and first_name = 'S1'
          returning id into gone;
        insert into public.student_invoices (school_id, student_id, invoice_number, base_price, total_price, deleted_at)
          select ${b}, id, 'F-THEIRS', 0, 0, null from public.students where school_id = ${b}
          returning id into theirs;
        insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, paid_amount,
                                             due_date, status, deleted_at) values
          (${a}, owing, 1, 400.50, 100.25, '2020-01-01', 'pending', null),
          (${a}, owing, 2, 600, 0, '2999-01-01', 'pending', null),
          (${a}, owing, 3, 250.25, 0, '2020-02-01', 'cancelled', null),
          (${a}, owing, 4, 19.99, 0, '2020-03-01', 'overdue', null),
          (${a}, owing, 5, 100, 100, '2020-01-01', 'paid', null),
          (${a}, owing, 6, 80.30, 0, '2020-03-01', 'pending', now()),
          (${a}, gone, 1, 999, 0, '2020-01-01', 'pending', null),
          (${b}, theirs, 1, 5000, 0, '2020-01-01', 'pending', null);
      end
      $fixture$`);
    const ids = new Map(
      (await f.sql(`select invoice_number, id from public.student_invoices where invoice_number in ('F-OWING', 'F-THEIRS')`)).map(
        ([n, id]) => [n, id]
      )
    );
    owing = ids.get('F-OWING')!;
    othersOwing = ids.get('F-THEIRS')!;
    reader = createDashboardStats({ client: f.client, now: () => clock });
  });

  afterAll(() => f?.stop());

  beforeEach(() => {
    invalidateDashboardStats();
    clock = 1_000_000;
  });

  it('counts live and active students, sums what is overdue, lists the five newest and brings the statuses up to today', async () => {
    const data = await reader.getDashboardStats(f.schoolId);
    expect(data.stats).toEqual({ totalStudents: 6, activeStudents: 3, overduePayments: 320.24 });
    expect(data.recentStudents.map((s) => s.first_name)).toEqual(['S6', 'S5', 'S4', 'S3', 'S2']);
    expect(data.recentStudents[0]).toEqual({
      id: expect.any(String), first_name: 'S6', last_name: 'Pop', enrollment_date: '2026-03-05', status: 'completed'
    });
    expect(await statuses(owing)).toEqual(['overdue', 'pending', 'cancelled', 'overdue', 'paid', 'pending']);
    // another school's instalments are not touched
    expect(await statuses(othersOwing)).toEqual(['pending']);
  });

  it('serves the same figures for five minutes, then reads again; a refused read of another school keeps the entry', async () => {
    const first = await reader.getDashboardStats(f.schoolId);
    await addStudent('Nou', '2026-03-11T10:00:00Z');
    clock += 299_999;
    expect(await reader.getDashboardStats(f.schoolId)).toBe(first);

    clock += 1;
    const fresh = await reader.getDashboardStats(f.schoolId);
    expect(fresh.stats.totalStudents).toBe(first.stats.totalStudents + 1);
    expect(fresh.recentStudents[0].first_name).toBe('Nou');

    // the administrator of this school may not read the other one's: the read fails, nothing is
    // refreshed there and the figures kept are still this school's
    await expect(reader.getDashboardStats(otherId)).rejects.toBeTruthy();
    expect(await statuses(othersOwing)).toEqual(['pending']);
    expect([...dashboardStatsCache.keys()]).toEqual([f.schoolId]);
    expect((await reader.getDashboardStats(f.schoolId)).stats).toEqual(fresh.stats);
  });
});

describe('dashboard figures without an answer', () => {
  const figures = (total: number) => ({ total_students: total, active_students: 1, overdue_outstanding: 0, recent_students: [] });

  beforeEach(() => invalidateDashboardStats());

  it('a failed read rejects and is not kept; the next read asks again', async () => {
    const answers: unknown[] = [
      Promise.reject(new Error('offline')),
      { data: null, error: { code: '42501', message: 'denied' } },
      { data: null, error: null },
      { data: figures(7), error: null }
    ];
    const rpc = vi.fn(() => answers.shift());
    const reader = createDashboardStats({ client: { rpc } as never, now: () => 0 });
    for (let i = 0; i < 3; i++) {
      await expect(reader.getDashboardStats('s1')).rejects.toBeTruthy();
      expect(dashboardStatsCache.size).toBe(0);
    }
    expect((await reader.getDashboardStats('s1')).stats.totalStudents).toBe(7);
    expect(rpc).toHaveBeenCalledTimes(4);
  });

  it('another school\'s figures replace the entry; its failure leaves the entry alone', async () => {
    const rpc = vi.fn(async (_: string, args: { p_school_id: string }) =>
      args.p_school_id === 'broken' ? { data: null, error: { message: 'x' } } : { data: figures(args.p_school_id === 's1' ? 1 : 2), error: null }
    );
    const reader = createDashboardStats({ client: { rpc } as never, now: () => 0 });
    await reader.getDashboardStats('s1');
    await reader.getDashboardStats('s2');
    expect([...dashboardStatsCache.keys()]).toEqual(['s2']);
    await expect(reader.getDashboardStats('broken')).rejects.toBeTruthy();
    expect([...dashboardStatsCache.keys()]).toEqual(['s2']);
  });
});
