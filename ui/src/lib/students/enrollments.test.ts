import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createBackendHelpers } from '$lib/accounts/backend';
import { createSeriesService } from '$lib/students/series';
import { getErrorMessage } from '$lib/shell/errors';
import { computerTodayIso } from '$lib/shell/dates';
import {
  buildWithdrawalPreview,
  createEnrollmentsService,
  NEXT_GROUP_NOT_MADE,
  pickActiveEnrollment,
  type EnrollmentsService
} from './enrollments';

vi.mock('$lib/accounts', () => ({
  supabase: {},
  getCurrentUserId: vi.fn(),
  writeAuditLog: vi.fn()
}));
vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

describe('pickActiveEnrollment', () => {
  const e = (id: string, status: string) => ({ id, status });
  it.each([
    [[], { id: null, needsChoice: false }],
    [[e('a', 'withdrawn'), e('b', 'withdrawn')], { id: null, needsChoice: false }],
    [[e('a', 'active'), e('b', 'withdrawn')], { id: 'a', needsChoice: false }],
    [[e('a', 'completed')], { id: 'a', needsChoice: false }],
    [[e('a', 'active'), e('b', 'pending')], { id: null, needsChoice: true }]
  ])('%j -> %j', (list, expected) => {
    expect(pickActiveEnrollment(list)).toEqual(expected);
  });
});

describe('buildWithdrawalPreview', () => {
  it('counts in whole bani, skips cancelled instalments and marks partly paid ones', () => {
    const preview = buildWithdrawalPreview([
      { id: 'i1', installment_number: 1, amount: 100, paid_amount: 100, status: 'paid', due_date: '2025-01-01' },
      { id: 'i2', installment_number: 2, amount: 100, paid_amount: 40, status: 'partial', due_date: '2025-02-01' },
      { id: 'i3', installment_number: 3, amount: 0.3, paid_amount: 0.1, status: 'pending', due_date: '2025-03-01' },
      { id: 'i4', installment_number: 4, amount: 500, paid_amount: 0, status: 'cancelled', due_date: '2025-04-01' },
      { id: 'i5', installment_number: 5, amount: 50, paid_amount: null, status: null, due_date: '2025-05-01' }
    ]);
    expect(preview.paidTotal).toBe(140.1);
    expect(preview.cancelTotal).toBe(110.2);
    expect(preview.items).toEqual([
      { id: 'i2', installmentNumber: 2, dueDate: '2025-02-01', cancelAmount: 60, split: true },
      { id: 'i3', installmentNumber: 3, dueDate: '2025-03-01', cancelAmount: 0.2, split: true },
      { id: 'i5', installmentNumber: 5, dueDate: '2025-05-01', cancelAmount: 50, split: false }
    ]);
  });

  it('gives nothing for an enrolment without instalments', () => {
    expect(buildWithdrawalPreview([])).toEqual({ paidTotal: 0, cancelTotal: 0, items: [] });
  });
});

describe.skipIf(!backendReady)('enrolments against the back end', () => {
  let f: SchoolFixture;
  let service: EnrollmentsService;
  const toasts: string[] = [];
  let categoryB: string;
  let studentId: string;

  const one = async (sql: string) => (await f.sql(sql))[0][0];
  const auditCount = async (recordId: string) =>
    Number(await one(`select count(*) from public.audit_logs where record_id = ${lit(recordId)}`));

  async function seriesWithGroup(maxCapacity: number | null, members: number) {
    const [row] = await f.sql(
      `with s as (
         insert into public.series (school_id, name, category, start_date)
         values (${lit(f.schoolId)}, 'Seria ' || gen_random_uuid(), 'B', '2025-01-10') returning id
       ), g as (
         insert into public.groups (school_id, series_id, name, group_number, max_capacity)
         select ${lit(f.schoolId)}, s.id, 'Grupa 1', 1, ${maxCapacity === null ? 'null' : maxCapacity} from s returning id
       ), m as (
         insert into public.student_enrollments (school_id, student_id, category_id, group_id)
         select ${lit(f.schoolId)}, ${lit(studentId)}, ${lit(categoryB)}, g.id from g, generate_series(1, ${members})
         returning id
       )
       select (select id from s), (select id from g), (select count(*) from m)`
    );
    return { series: row[0], group: row[1] };
  }

  async function setAutoGroups(on: boolean) {
    await f.sql(
      `update public.schools set settings = jsonb_build_object('group_settings',
         jsonb_build_object('auto_create_groups', ${on}, 'max_students_per_group', 25))
       where id = ${lit(f.schoolId)}`
    );
  }

  beforeAll(async () => {
    f = await schoolFixture();
    const helpers = createBackendHelpers({ client: f.client, getAppUserId: () => f.userId });
    service = createEnrollmentsService({
      client: f.client,
      getCurrentUserId: helpers.getCurrentUserId,
      writeAuditLog: helpers.writeAuditLog,
      groups: createSeriesService({ client: f.client }),
      notify: (message) => toasts.push(message)
    });
    categoryB = await one(
      `insert into public.categories (school_id, code, name, base_price) values (${lit(f.schoolId)}, 'B', 'Categoria B', 2500) returning id`
    );
    studentId = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ana', 'Pop') returning id`
    );
  });
  afterAll(() => f?.stop());
  beforeEach(() => {
    toasts.length = 0;
  });

  it('creates with today, status active and empty values as null, stamped and audited', async () => {
    const { data, error } = await service.createEnrollment(f.schoolId, {
      student_id: studentId,
      category_id: categoryB,
      enrollment_date: '',
      enrollment_number: '',
      status: '',
      instructor_id: '',
      group_id: '',
      notes: '  '
    });
    expect(error).toBeNull();
    expect(data).toMatchObject({
      school_id: f.schoolId,
      enrollment_date: computerTodayIso(),
      enrollment_number: null,
      status: 'active',
      instructor_id: null,
      group_id: null,
      notes: null,
      created_by: f.userId
    });
    const audit = await f.sql(
      `select action, table_name, user_id, old_values is null, new_values ->> 'id' from public.audit_logs where record_id = ${lit(data!.id)}`
    );
    expect(audit).toEqual([['create', 'student_enrollments', f.userId, 't', data!.id]]);
  });

  it('places a member of a full group into an automatically made next group and says so', async () => {
    await setAutoGroups(true);
    const { series, group } = await seriesWithGroup(2, 2);
    const { data, error } = await service.createEnrollment(f.schoolId, {
      student_id: studentId,
      category_id: categoryB,
      group_id: group
    });
    expect(error).toBeNull();
    expect(data!.group_id).not.toBe(group);
    const made = await f.sql(`select series_id, group_number, max_capacity from public.groups where id = ${lit(data!.group_id)}`);
    expect(made).toEqual([[series, '2', '25']]);
    expect(toasts).toEqual(['Grupa 2 a fost creată automat']);
  });

  it('keeps the chosen full group when automatic groups are off, and never counts a group without maximum as full', async () => {
    await setAutoGroups(false);
    const full = await seriesWithGroup(1, 1);
    const off = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB, group_id: full.group });
    expect(off.data!.group_id).toBe(full.group);

    await setAutoGroups(true);
    const open = await seriesWithGroup(null, 3);
    const unlimited = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB, group_id: open.group });
    expect(unlimited.data!.group_id).toBe(open.group);
    expect(toasts).toEqual([]);
    expect(Number(await one(`select count(*) from public.groups where series_id in (${lit(full.series)}, ${lit(open.series)})`))).toBe(2);
  });

  it('says so, and keeps the chosen group, when the group is full and its next group cannot be made', async () => {
    // a default size stored before the rule of at most 100, which automatic groups refuse
    await f.sql(
      `set session_replication_role = replica;
       update public.schools set settings = jsonb_build_object('group_settings',
         jsonb_build_object('auto_create_groups', true, 'max_students_per_group', 150))
       where id = ${lit(f.schoolId)}`
    );
    const { series, group } = await seriesWithGroup(1, 1);
    const { data, error } = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB, group_id: group });
    expect(error).toBeNull();
    expect(data!.group_id).toBe(group);
    expect(toasts).toEqual([NEXT_GROUP_NOT_MADE]);
    expect(Number(await one(`select count(*) from public.groups where series_id = ${lit(series)}`))).toBe(1);
  });

  it('updates without a capacity check when the group stays, and audits old and new values', async () => {
    await setAutoGroups(true);
    const { series, group } = await seriesWithGroup(1, 1);
    const id = await one(`select id from public.student_enrollments where group_id = ${lit(group)}`);
    const { data, error } = await service.updateEnrollment(id, { group_id: group, notes: 'mutat' });
    expect(error).toBeNull();
    expect(data).toMatchObject({ group_id: group, notes: 'mutat', updated_by: f.userId });
    expect(Number(await one(`select count(*) from public.groups where series_id = ${lit(series)}`))).toBe(1);
    const audit = await f.sql(
      `select action, old_values ->> 'notes', new_values ->> 'notes' from public.audit_logs where record_id = ${lit(id)} and action = 'update'`
    );
    expect(audit).toEqual([['update', '', 'mutat']]);
  });

  it('moving into a full group of another series applies the capacity rule with the row\'s school', async () => {
    await setAutoGroups(true);
    const target = await seriesWithGroup(1, 1);
    const created = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB });
    const { data } = await service.updateEnrollment(created.data!.id, { group_id: target.group });
    expect(data!.group_id).not.toBe(target.group);
    expect(await one(`select series_id from public.groups where id = ${lit(data!.group_id)}`)).toBe(target.series);
    // clearing the group takes the enrolment out of it and closes its group history
    const cleared = await service.updateEnrollment(created.data!.id, { group_id: '' as never });
    expect(cleared.error).toBeNull();
    expect(cleared.data!.group_id).toBeNull();
    expect(
      await one(`select count(*) from public.student_group_history where enrollment_id = ${lit(created.data!.id)} and left_at is null`)
    ).toBe('0');
  });

  it('soft-deletes once; deleting again fails and writes nothing', async () => {
    const created = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB });
    const id = created.data!.id;
    expect((await service.deleteEnrollment(id)).error).toBeNull();
    expect(await one(`select deleted_at is not null, updated_by from public.student_enrollments where id = ${lit(id)}`)).toBe('t');
    const before = await auditCount(id);
    const again = await service.deleteEnrollment(id);
    expect((again.error as { code?: string }).code).toBe('PGRST116');
    expect(await auditCount(id)).toBe(before);
    const update = await service.updateEnrollment(id, { notes: 'x' });
    expect(getErrorMessage(update.error)).toBe('Înregistrarea nu a fost găsită');
  });

  it('fails before writing when the user has no users row', async () => {
    const anonymous = createEnrollmentsService({
      client: f.client,
      getCurrentUserId: async () => {
        throw new Error('User not found in database');
      },
      writeAuditLog: async () => {},
      groups: createSeriesService({ client: f.client })
    });
    const count = await one(`select count(*) from public.student_enrollments`);
    const { data, error } = await anonymous.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB });
    expect(data).toBeNull();
    expect((error as Error).message).toBe('User not found in database');
    expect(await one(`select count(*) from public.student_enrollments`)).toBe(count);
  });

  it('reads a student\'s live enrolments newest first with every related row', async () => {
    const other = await one(
      `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ion', 'Ene') returning id`
    );
    const [instr, prof] = await Promise.all(
      ['Instructor', 'Profesor'].map((name) =>
        one(`insert into public.instructors (school_id, first_name, last_name) values (${lit(f.schoolId)}, ${lit(name)}, 'X') returning id`)
      )
    );
    const [car, trailer] = await Promise.all(
      ['B-01-ABC', 'B-02-REM'].map((plate) =>
        one(`insert into public.vehicles (school_id, registration_number) values (${lit(f.schoolId)}, ${lit(plate)}) returning id`)
      )
    );
    const { series, group } = await seriesWithGroup(null, 0);
    const older = await service.createEnrollment(f.schoolId, {
      student_id: other,
      category_id: categoryB,
      enrollment_date: '2024-05-01',
      instructor_id: instr,
      professor_id: prof,
      vehicle_id: car,
      trailer_id: trailer,
      group_id: group
    });
    const newer = await service.createEnrollment(f.schoolId, { student_id: other, category_id: categoryB, enrollment_date: '2025-02-01' });
    const gone = await service.createEnrollment(f.schoolId, { student_id: other, category_id: categoryB, enrollment_date: '2025-03-01' });
    await service.deleteEnrollment(gone.data!.id);

    const { data, error } = await service.fetchStudentEnrollments(f.schoolId, other);
    expect(error).toBeNull();
    expect(data!.map((e) => e.id)).toEqual([newer.data!.id, older.data!.id]);
    const e = data![1];
    expect(e.category?.code).toBe('B');
    expect(e.instructor?.first_name).toBe('Instructor');
    expect(e.professor?.first_name).toBe('Profesor');
    expect(e.vehicle?.registration_number).toBe('B-01-ABC');
    expect(e.trailer?.registration_number).toBe('B-02-REM');
    expect(e.group?.id).toBe(group);
    expect(e.group?.series?.id).toBe(series);
    expect(data![0]).toMatchObject({ instructor: null, vehicle: null, trailer: null, group: null });

    const foreign = await f.otherSchool();
    expect((await service.fetchStudentEnrollments(foreign.schoolId, other)).data).toEqual([]);
  });

  it('proposes the next registration number of the school\'s live enrolments, reading "a/b" as the student form does', async () => {
    const fresh = await f.otherSchool('Școala Numere');
    const helpers = createBackendHelpers({ client: fresh.client, getAppUserId: () => fresh.userId });
    const s = createEnrollmentsService({
      client: fresh.client,
      getCurrentUserId: helpers.getCurrentUserId,
      writeAuditLog: helpers.writeAuditLog,
      groups: createSeriesService({ client: fresh.client })
    });
    expect(await s.nextEnrollmentNumber(fresh.schoolId)).toBe('1');
    const [[cat, stu]] = await f.sql(
      `with c as (insert into public.categories (school_id, code, name) values (${lit(fresh.schoolId)}, 'B', 'B') returning id),
            t as (insert into public.students (school_id, first_name, last_name) values (${lit(fresh.schoolId)}, 'A', 'B') returning id)
       select (select id from c), (select id from t)`
    );
    for (const n of ['9', '10', 'B/7', 'fără număr', '2024/15']) {
      await s.createEnrollment(fresh.schoolId, { student_id: stu, category_id: cat, enrollment_number: n });
    }
    const deleted = await s.createEnrollment(fresh.schoolId, { student_id: stu, category_id: cat, enrollment_number: '99' });
    await s.deleteEnrollment(deleted.data!.id);
    expect(await s.nextEnrollmentNumber(fresh.schoolId)).toBe('16');
    // the first school's numbers are its own
    expect(await service.nextEnrollmentNumber(f.schoolId)).toBe('1');
    // a failed read falls back to 1
    expect(await s.nextEnrollmentNumber('not-a-uuid')).toBe('1');
  });

  describe('withdrawal', () => {
    let enrollmentId: string;
    let paidId: string;
    let partId: string;

    beforeAll(async () => {
      const created = await service.createEnrollment(f.schoolId, { student_id: studentId, category_id: categoryB });
      enrollmentId = created.data!.id;
      const invoice = await one(
        `insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price)
         values (${lit(f.schoolId)}, ${lit(studentId)}, ${lit(enrollmentId)}, 'INV-W1', 700, 700) returning id`
      );
      const rows = await f.sql(
        `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount, status)
         values (${lit(f.schoolId)}, ${lit(invoice)}, 1, 100, '2025-01-01', 100, 'paid'),
                (${lit(f.schoolId)}, ${lit(invoice)}, 2, 500, '2025-02-01', 200, 'partial'),
                (${lit(f.schoolId)}, ${lit(invoice)}, 3, 100, '2025-03-01', 0, 'cancelled')
         returning id`
      );
      paidId = rows[0][0];
      partId = rows[1][0];
      // an instalment of a deleted invoice of the same enrolment is not counted
      const deletedInvoice = await one(
        `insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price, deleted_at)
         values (${lit(f.schoolId)}, ${lit(studentId)}, ${lit(enrollmentId)}, 'INV-W2', 50, 50, now()) returning id`
      );
      await f.sql(
        `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date)
         values (${lit(f.schoolId)}, ${lit(deletedInvoice)}, 1, 50, '2025-01-01')`
      );
    });

    it('previews, withdraws with the cancelled total, refuses a second withdrawal with its own message, and undoes', async () => {
      const preview = await service.fetchWithdrawalPreview(enrollmentId, f.schoolId);
      expect(preview).toEqual({
        paidTotal: 300,
        cancelTotal: 300,
        items: [{ id: partId, installmentNumber: 2, dueDate: '2025-02-01', cancelAmount: 300, split: true }]
      });

      const done = await service.withdrawEnrollment(enrollmentId, '2025-06-01', 'Mutat în alt oraș');
      expect(done.error).toBeNull();
      expect(Number(done.data!.cancelled_total)).toBe(300);
      expect(await f.sql(`select status, withdrawn_on, withdrawal_reason from public.student_enrollments where id = ${lit(enrollmentId)}`)).toEqual([
        ['withdrawn', '2025-06-01', 'Mutat în alt oraș']
      ]);
      expect(await one(`select status from public.payment_schedule where id = ${lit(partId)}`)).toBe('cancelled');

      const again = await service.withdrawEnrollment(enrollmentId, '2025-06-01', 'iar');
      expect(again.data).toBeNull();
      expect(getErrorMessage(again.error, 'Eroare la retragere.')).toBe('Înscrierea este deja retrasă.');

      expect((await service.undoEnrollmentWithdrawal(enrollmentId)).error).toBeNull();
      expect(await one(`select status from public.student_enrollments where id = ${lit(enrollmentId)}`)).toBe('active');
      expect(await one(`select status from public.payment_schedule where id = ${lit(partId)}`)).not.toBe('cancelled');
      expect(await one(`select status from public.payment_schedule where id = ${lit(paidId)}`)).toBe('paid');

      const undoAgain = await service.undoEnrollmentWithdrawal(enrollmentId);
      expect(getErrorMessage(undoAgain.error)).toMatch(/nu este retrasă/);
    });

    it('a withdrawal without a reason is refused by the back end with its message', async () => {
      const { error } = await service.withdrawEnrollment(enrollmentId, '2025-06-01', '   ');
      expect(getErrorMessage(error)).toBe('Motivul retragerii este obligatoriu.');
    });

    it('a withdrawal dated after today is refused by the database, whoever writes it', async () => {
      const tomorrow = await one(`select ((now() at time zone 'Europe/Bucharest')::date + 1)::text`);
      const { error } = await service.withdrawEnrollment(enrollmentId, tomorrow, 'Mutat');
      expect(getErrorMessage(error)).toBe('Data retragerii nu poate fi în viitor.');
      await expect(
        f.sql(`update public.student_enrollments set withdrawn_on = ${lit(tomorrow)} where id = ${lit(enrollmentId)}`)
      ).rejects.toThrow(/Data retragerii nu poate fi în viitor/);
      expect(await one(`select status || ' ' || coalesce(withdrawn_on::text, '-') from public.student_enrollments where id = ${lit(enrollmentId)}`)).toBe('active -');
    });

    it('a failed preview read throws', async () => {
      await expect(service.fetchWithdrawalPreview('not-a-uuid', f.schoolId)).rejects.toMatchObject({ code: '22P02' });
    });
  });
});
