import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createDashboardStats, dashboardStatsCache, invalidateDashboardStats } from './dashboard';

describe.skipIf(!backendReady)('dashboard figures', () => {
  let f: SchoolFixture;
  let otherId: string;
  let clock = 0;
  const refresh = vi.fn(async () => {});
  const totals = vi.fn(async () => ({ overdueOutstanding: 120.5 }));
  let reader: ReturnType<typeof createDashboardStats>;

  const addStudent = (first: string, status: string, createdAt: string, extra = '') =>
    f.sql(
      `insert into public.students (school_id, first_name, last_name, status, created_at, enrollment_date${extra ? ', deleted_at' : ''})
       values (${lit(f.schoolId)}, ${lit(first)}, 'Pop', ${lit(status)}, ${lit(createdAt)}, '2026-03-05'${extra ? `, ${lit(extra)}` : ''})`
    );

  beforeAll(async () => {
    f = await schoolFixture();
    otherId = (await f.otherSchool()).schoolId;
    for (let i = 1; i <= 6; i++) await addStudent(`S${i}`, i % 2 ? 'active' : 'completed', `2026-03-0${i}T10:00:00Z`);
    await addStudent('Arhivat', 'active', '2026-03-09T10:00:00Z', '2026-03-10T00:00:00Z');
    reader = createDashboardStats({ client: f.client, refreshInstallmentStatuses: refresh, getSchoolPaymentTotals: totals, now: () => clock });
  }, 60000);

  afterAll(() => f?.stop());

  beforeEach(() => {
    invalidateDashboardStats();
    refresh.mockClear();
    clock = 1_000_000;
  });

  it('counts live students, active ones, takes the overdue total and the five newest', async () => {
    const data = await reader.getDashboardStats(f.schoolId);
    expect(data.stats).toEqual({ totalStudents: 6, activeStudents: 3, overduePayments: 120.5 });
    expect(data.recentStudents.map((s) => s.first_name)).toEqual(['S6', 'S5', 'S4', 'S3', 'S2']);
    expect(data.recentStudents[0]).toEqual({
      id: expect.any(String), first_name: 'S6', last_name: 'Pop', enrollment_date: '2026-03-05', status: 'completed'
    });
    expect(refresh).toHaveBeenCalledWith(f.schoolId);
  });

  it('serves the same figures for five minutes, then reads again; another school replaces the entry', async () => {
    const first = await reader.getDashboardStats(f.schoolId);
    await addStudent('Nou', 'active', '2026-03-11T10:00:00Z');
    clock += 299_999;
    expect(await reader.getDashboardStats(f.schoolId)).toBe(first);
    expect(refresh).toHaveBeenCalledTimes(1);

    clock += 1;
    const fresh = await reader.getDashboardStats(f.schoolId);
    expect(fresh.stats.totalStudents).toBe(first.stats.totalStudents + 1);

    const other = await reader.getDashboardStats(otherId);
    expect(other.stats.totalStudents).toBe(0);
    expect([...dashboardStatsCache.keys()]).toEqual([otherId]);
    expect((await reader.getDashboardStats(f.schoolId)).stats).toEqual(fresh.stats);
    expect(refresh).toHaveBeenCalledTimes(4);

    invalidateDashboardStats();
    await reader.getDashboardStats(f.schoolId);
    expect(refresh).toHaveBeenCalledTimes(5);
  });

  it('reads zeros and an empty list when the back end fails, and caches them', async () => {
    const broken = createDashboardStats({
      client: { from: () => { throw new Error('offline'); }, rpc: () => { throw new Error('offline'); } } as never,
      refreshInstallmentStatuses: refresh,
      getSchoolPaymentTotals: async () => ({ overdueOutstanding: 0 }),
      now: () => clock
    });
    const data = await broken.getDashboardStats(f.schoolId);
    expect(data).toEqual({ stats: { totalStudents: 0, activeStudents: 0, overduePayments: 0 }, recentStudents: [] });
    expect(dashboardStatsCache.get(f.schoolId)?.data).toBe(data);
  });
});
