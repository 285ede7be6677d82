import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

// The application's own client is not used here: every service gets the test's signed-in client.
vi.mock('$lib/accounts', () => ({ supabase: {} }));

import { backendReady, lit, schoolFixture, withoutTrainingLimits, type SchoolFixture } from '$lib/testing/backend';
import { getErrorMessage } from '$lib/shell/errors';
import { createReportsService, STUDENT_REPORT_ROWS_ERROR, type ReportsService } from './service';
import { instantOfSchoolTime } from '$lib/shell/schoolTime';

// "Now" is 14 March 2026 just after midnight at the school (Bucharest), when the UTC day, and the
// computer's day west of UTC, are still the 13th. Every date below is a day of the school.
const pad = (n: number) => String(n).padStart(2, '0');
const school = (y: number, m: number, d: number, h = 12, min = 0) => instantOfSchoolTime(`${y}-${pad(m)}-${pad(d)}`, `${pad(h)}:${pad(min)}`);
const NOW = new Date(school(2026, 3, 14, 0, 30));

describe.skipIf(!backendReady)('reports service against the back end', () => {
  let f: SchoolFixture;
  let reports: ReportsService;
  const id: Record<string, string> = {};

  // The fixture is written in one go: ids are made here, the statements sent together.
  const statements: string[] = [];
  function insert(table: string, values: Record<string, unknown>): string {
    const row = { id: crypto.randomUUID(), ...values };
    const cols = Object.keys(row);
    statements.push(
      `insert into public.${table} (${cols.join(', ')}) values (${cols.map((c) => lit(row[c as keyof typeof row])).join(', ')})`
    );
    return row.id;
  }

  beforeAll(async () => {
    f = await schoolFixture();
    await withoutTrainingLimits(f);
    const s = f.schoolId;
    const other = await f.otherSchool();
    expect(NOW.toISOString().slice(0, 10)).not.toBe('2026-03-14');

    id.catStd = await insert('categories', { school_id: s, code: 'B', name: 'Standard', theory_hours: 24, practical_hours: 30 });
    id.catAuto = await insert('categories', { school_id: s, code: 'B', name: 'Automat', theory_hours: 0, practical_hours: 30 });
    id.catC = await insert('categories', { school_id: s, code: 'C', name: 'Camion' });

    // Three students existed before March began (the school's time), one came on 1 March just
    // after the school's midnight; an archived one never counts.
    id.ana = await insert('students', { school_id: s, first_name: 'Ana', last_name: 'Pop, Jr.', status: 'active', created_at: school(2026, 1, 5) });
    id.ion = await insert('students', { school_id: s, first_name: 'Ion', last_name: 'Marin', status: 'active', created_at: school(2026, 2, 28, 23, 30) });
    id.eva = await insert('students', { school_id: s, first_name: 'Eva', last_name: 'Dinu', status: 'completed', created_at: school(2026, 2, 10) });
    id.dan = await insert('students', { school_id: s, first_name: 'Dan', last_name: 'Popescu', status: 'active', created_at: school(2026, 3, 1, 0, 30) });
    await insert('students', { school_id: s, first_name: 'Șters', last_name: 'X', created_at: school(2026, 1, 1), deleted_at: school(2026, 1, 2) });

    id.instA = await insert('instructors', {
      school_id: s, first_name: 'Mihai', last_name: 'Albu', is_instructor: true, is_professor: true, categories: '{B,C}',
      license_expiry_date: '2026-03-13', certificate_expiry_date: '2027-01-01'
    });
    id.instZ = await insert('instructors', {
      school_id: s, first_name: 'Radu', last_name: 'Zamfir', is_instructor: false, is_professor: false,
      medical_file_expiry_date: '2026-06-12'
    });
    id.instV = await insert('instructors', { school_id: s, first_name: 'Vlad', last_name: 'Vasile', psychological_test_expiry_date: '2026-06-13' });
    await insert('instructors', { school_id: s, first_name: 'Old', last_name: 'Inactiv', is_active: false, license_expiry_date: '2020-01-01' });

    const enrol = (student: string, category: string, date: string, status: string, extra: Record<string, unknown> = {}) =>
      insert('student_enrollments', { school_id: s, student_id: student, category_id: category, enrollment_date: date, status, ...extra });
    id.enAna = await enrol(id.ana, id.catStd, '2026-01-15', 'active', { instructor_id: id.instA, professor_id: id.instA });
    id.enIon = await enrol(id.ion, id.catAuto, '2026-03-10', 'enrolled', { instructor_id: id.instA });
    id.enEva = await enrol(id.eva, id.catStd, '2026-02-01', 'completed', { instructor_id: id.instA });
    id.enDan = await enrol(id.dan, id.catC, '2026-03-14', 'pending');
    await enrol(id.dan, id.catC, '2026-03-01', 'active', { deleted_at: school(2026, 3, 2) });

    statements.push(
      `insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type) values
        (${lit(s)}, ${lit(id.ana)}, '2026-02-01', 12, 'theory'), (${lit(s)}, ${lit(id.ana)}, '2026-02-02', 1.5, 'practical'),
        (${lit(s)}, ${lit(id.ion)}, '2026-03-11', 2, 'theory')`
    );

    // Eva's lessons as the school records them now: only the held ones count, in the report and
    // in her teachers' hours of this month (March; February's lesson is last month's).
    id.car = await insert('vehicles', { school_id: s, registration_number: 'B-01-TST', category: 'B' });
    const lesson = (type: string, at: string, hours: number, status: string, teacher: string) =>
      insert('lessons', {
        school_id: s, student_id: id.eva, enrollment_id: id.enEva, lesson_type: type, starts_at: at, duration_hours: hours,
        status, teacher_id: teacher, ...(type === 'practical' ? { vehicle_id: id.car } : { subject: 'road_law' })
      });
    await lesson('practical', '2026-03-03T08:00:00Z', 2, 'held', id.instV);
    await lesson('practical', '2026-02-20T08:00:00Z', 1.5, 'held', id.instV);
    await lesson('practical', '2026-03-16T08:00:00Z', 1, 'planned', id.instV);
    await lesson('practical', '2026-03-05T08:00:00Z', 1, 'missed', id.instV);
    await lesson('theory', '2026-03-06T15:00:00Z', 2, 'cancelled', id.instA);
    await lesson('theory', '2026-03-07T15:00:00Z', 2.5, 'held', id.instA);
    // A held lesson of an earlier release still waiting for the school to give it its enrolment
    // counts nowhere until then, in its teacher's hours neither.
    statements.push(
      `set session_replication_role = replica`,
      `insert into public.lessons (school_id, student_id, lesson_date, duration_hours, lesson_type, status, teacher_id, awaiting_enrollment)
        values (${lit(s)}, ${lit(id.dan)}, '2026-03-09', 3, 'theory', 'held', ${lit(id.instA)}, true)`,
      `set session_replication_role = origin`
    );

    const invoice = (student: string, enrolment: string | null, date: string, total: number, extra: Record<string, unknown> = {}) =>
      insert('student_invoices', { school_id: s, student_id: student, enrollment_id: enrolment, invoice_number: `F-${date}-${total}`, invoice_date: date, base_price: total, total_price: total, ...extra });
    id.invAna = await invoice(id.ana, id.enAna, '2026-01-20', 1000.1);
    id.invIon = await invoice(id.ion, id.enIon, '2026-03-14', 0.2);
    id.invEva = await invoice(id.eva, id.enEva, '2026-03-01', 300);
    id.invNone = await invoice(id.dan, null, '2026-03-05', 50.05);
    await invoice(id.dan, id.enDan, '2026-03-05', 999, { deleted_at: school(2026, 3, 6) });

    const inst = (invoiceId: string, n: number, amount: number, paid: number, due: string, status: string | null = 'pending') =>
      insert('payment_schedule', { school_id: s, student_invoice_id: invoiceId, installment_number: n, amount, paid_amount: paid, due_date: due, status });
    id.schAnaPaid = await inst(id.invAna, 1, 500.05, 500.05, '2026-01-20', 'paid');
    id.schAnaToday = await inst(id.invAna, 2, 500.05, 100.1, '2026-03-14');
    id.schIonYesterday = await inst(id.invIon, 1, 0.2, 0.1, '2026-03-13', 'overdue');
    id.schEvaPaid = await inst(id.invEva, 1, 300, 300, '2026-03-01', 'paid');
    id.schNone30 = await inst(id.invNone, 1, 25.02, 0, '2026-04-13', null);
    id.schNone31 = await inst(id.invNone, 2, 25.03, 0, '2026-04-14');
    await inst(id.invNone, 3, 10, 0, '2026-03-12', 'cancelled');

    const pay = (student: string, schedule: string, amount: number, date: string, method: string, extra: Record<string, unknown> = {}) =>
      insert('payments', { school_id: s, student_id: student, payment_schedule_id: schedule, amount, payment_date: date, payment_method: method, ...extra });
    await pay(id.ana, id.schAnaPaid, 500.05, '2026-01-20', 'cash');
    await pay(id.ana, id.schAnaToday, 0.1, '2026-02-28', 'card');
    await pay(id.ana, id.schAnaToday, 0.2, '2026-03-01', 'cash');
    await pay(id.ion, id.schIonYesterday, 0.1, '2026-03-14', 'transfer');
    await pay(id.eva, id.schEvaPaid, 300, '2026-03-15', 'cash');
    await pay(id.eva, id.schEvaPaid, 77, '2026-03-02', 'cash', { voided_at: school(2026, 3, 3), void_reason: 'greșit' });

    // Another school's money must never show up here.
    const os = (id.otherSchool = other.schoolId);
    const ostu = await insert('students', { school_id: os, first_name: 'Alt', last_name: 'Elev' });
    const oinv = await insert('student_invoices', { school_id: os, student_id: ostu, invoice_number: 'O-1', invoice_date: '2026-03-01', base_price: 5000, total_price: 5000 });
    const osch = await insert('payment_schedule', { school_id: os, student_invoice_id: oinv, installment_number: 1, amount: 5000, paid_amount: 5000, due_date: '2026-03-13', status: 'paid' });
    await insert('payments', { school_id: os, student_id: ostu, payment_schedule_id: osch, amount: 5000, payment_date: '2026-03-01', payment_method: 'cash' });

    await f.sql(statements.join(';\n'));
    reports = createReportsService({ client: f.client, now: () => NOW });
  });

  afterAll(() => f?.stop());

  it('monthly series put each payment and enrolment in its month of the school and honour the period bounds', async () => {
    const s = f.schoolId;
    // Without a period: whole months up to the end of this one, tomorrow's payment included.
    expect(await reports.getMonthlyRevenue(s, 3)).toEqual([
      { label: 'ian. 2026', value: 500.05 },
      { label: 'feb. 2026', value: 0.1 },
      { label: 'mar. 2026', value: 300.3 }
    ]);
    // With a period ending today, tomorrow's payment falls out; an empty month still has its point.
    expect(await reports.getMonthlyRevenue(s, 12, { from: '2026-01-21', to: '2026-03-14' })).toEqual([
      { label: 'ian. 2026', value: 0 },
      { label: 'feb. 2026', value: 0.1 },
      { label: 'mar. 2026', value: 0.3 }
    ]);
    expect(await reports.getMonthlyEnrollments(s, 6)).toEqual([
      { label: 'oct. 2025', value: 0 },
      { label: 'nov. 2025', value: 0 },
      { label: 'dec. 2025', value: 0 },
      { label: 'ian. 2026', value: 1 },
      { label: 'feb. 2026', value: 1 },
      { label: 'mar. 2026', value: 2 }
    ]);
    expect(await reports.getMonthlyEnrollments(s, 6, { from: '2026-01-16', to: '2026-03-13' })).toEqual([
      { label: 'ian. 2026', value: 0 },
      { label: 'feb. 2026', value: 1 },
      { label: 'mar. 2026', value: 1 }
    ]);
    expect(await reports.getMonthlyEnrollments(s, 6, { from: '2026-04-01', to: '2026-03-31' })).toEqual([]);
  });

  it('overview figures add money in whole bani over the right days and count students by the school\'s month start', async () => {
    const m = await reports.getOverviewMetrics(f.schoolId);
    expect(m).toEqual({
      totalStudents: 4,
      // three existed when March began at the school; Dan came after its midnight
      studentsTrend: ((4 - 3) / 3) * 100,
      activeStudents: 3,
      // 500.05 + 0.10 + 0.20 + 0.10 up to today; tomorrow's and the voided payment do not count
      totalRevenue: 500.45,
      invoicedThisYear: 1350.35,
      // the current month up to today
      revenueInPeriod: 0.3,
      invoicedInPeriod: 350.25,
      // Eva's invoice is paid; Ana's and Ion's are not; Dan's has only unpaid instalments
      completionRate: 25
    });
    const all = await reports.getOverviewMetrics(f.schoolId, { from: '', to: '' });
    expect([all.revenueInPeriod, all.invoicedInPeriod]).toEqual([800.45, 1350.35]);
  });

  it('instalment lists take today as upcoming, yesterday as one day overdue, and skip paid, cancelled and deleted ones', async () => {
    const upcoming = await reports.getUpcomingInstallments(f.schoolId);
    expect(upcoming.map((i) => [i.id, i.studentName, i.remainingAmount, i.dueDate])).toEqual([
      [id.schAnaToday, 'Ana Pop, Jr.', 399.95, '2026-03-14'],
      [id.schNone30, 'Dan Popescu', 25.02, '2026-04-13']
    ]);
    const overdue = await reports.getOverdueInstallments(f.schoolId);
    expect(overdue.map((i) => [i.id, i.remainingAmount, i.daysOverdue])).toEqual([[id.schIonYesterday, 0.1, 1]]);
  });

  it('category figures label shared codes by name and gather invoices without a category under N/A', async () => {
    const byCategory = await reports.getStudentsByCategory(f.schoolId);
    expect(byCategory[0]).toEqual({ id: id.catStd, code: 'B', name: 'Standard', count: 2, label: 'B (Standard)' });
    expect(byCategory.slice(1).map((c) => [c.label, c.count]).sort()).toEqual([['B (Automat)', 1], ['C', 1]]);
    expect(await reports.getRevenueByCategory(f.schoolId, { from: '2026-03-01', to: '2026-03-31' })).toEqual([
      { id: id.catStd, code: 'B', name: 'Standard', revenue: 300, label: 'B (Standard)' },
      { id: 'unknown', code: 'N/A', name: 'N/A', revenue: 50.05, label: 'N/A' },
      { id: id.catAuto, code: 'B', name: 'Automat', revenue: 0.2, label: 'B (Automat)' }
    ]);
    // One entry per method that occurs, voided and future payments left out.
    const methods = await reports.getRevenueByPaymentMethod(f.schoolId, { from: '2026-02-01', to: '2026-03-14' });
    expect([...methods].sort((x, y) => x.method.localeCompare(y.method))).toEqual([
      { method: 'card', amount: 0.1 },
      { method: 'cash', amount: 0.2 },
      { method: 'transfer', amount: 0.1 }
    ]);
    const recent = await reports.getRecentPayments(f.schoolId, 2, { from: '2026-01-01', to: '2026-03-14' });
    expect(recent.map((p) => [p.paymentDate, p.amount, p.studentName])).toEqual([
      ['2026-03-14', 0.1, 'Ion Marin'],
      ['2026-03-01', 0.2, 'Ana Pop, Jr.']
    ]);
  });

  it('student progress: hours against the category, money per student, filters on the enrolment', async () => {
    const all = await reports.getStudentProgressReport(f.schoolId, {});
    const ana = all.find((r) => r.id === id.ana)!;
    expect(ana).toMatchObject({
      category: 'B', categoryName: 'Standard', enrollmentDate: '2026-01-15', status: 'active',
      theoryProgress: 50, theoryHours: '12/24', practicalProgress: 5, practicalHours: '1.5/30',
      totalInvoiced: 1000.1, totalPaid: 500.35
    });
    const ion = all.find((r) => r.id === id.ion)!;
    expect([ion.theoryProgress, ion.theoryHours, ion.totalPaid]).toEqual([0, '2/0', 0.1]);
    expect(all.map((r) => r.id).sort()).toEqual([id.ana, id.ion, id.eva, id.dan].sort());

    const cases: [Record<string, string>, string[]][] = [
      [{ search: 'pop, jr' }, [id.ana]],
      [{ search: 'Pop' }, [id.ana, id.dan]],
      [{ search: 'pop, jr. ana' }, [id.ana]],
      [{ search: 'ĂNA' }, [id.ana]],
      [{ search: 'marin îon' }, [id.ion]],
      [{ search: 'x),id.neq.(0' }, []],
      // "*" is a character like any other, not a wildcard
      [{ search: 'P*p' }, []],
      [{ search: '*' }, []],
      [{ category: id.catStd }, [id.ana, id.eva]],
      [{ status: 'pending' }, [id.dan]],
      [{ dateFrom: '2026-03-01', dateTo: '2026-03-13' }, [id.ion]]
    ];
    for (const [filters, expected] of cases) {
      const rows = await reports.getStudentProgressReport(f.schoolId, filters);
      expect(rows.map((r) => r.id).sort(), JSON.stringify(filters)).toEqual([...expected].sort());
    }
  });

  it('counts held lessons only: the report\'s hours and each teacher\'s held hours this month', async () => {
    const eva = (await reports.getStudentProgressReport(f.schoolId, {})).find((r) => r.id === id.eva)!;
    expect([eva.theoryHours, eva.practicalHours]).toEqual(['2.5/24', '3.5/30']);
    const hours = Object.fromEntries((await reports.getInstructorStats(f.schoolId)).map((r) => [r.name, r.heldHoursThisMonth]));
    expect(hours).toEqual({ 'Albu Mihai': 2.5, 'Vasile Vlad': 2, 'Zamfir Radu': 0 });
  });

  it('instructor figures tally both roles, mark documents by the school\'s day and count each alert once', async () => {
    const stats = await reports.getInstructorStats(f.schoolId);
    expect(stats.map((r) => [r.name, r.role, r.categories, r.activeStudents, r.completedStudents, r.practicalStudents, r.theoryStudents])).toEqual([
      // Ana has Albu as instructor and teacher: one active student, not two
      ['Albu Mihai', 'Instructor / Profesor', ['B', 'C'], 2, 1, 2, 1],
      ['Vasile Vlad', 'Instructor', [], 0, 0, 0, 0],
      ['Zamfir Radu', 'N/A', [], 0, 0, 0, 0]
    ]);
    const compliance = await reports.getInstructorCompliance(f.schoolId);
    expect(compliance[0]).toMatchObject({
      license: { status: 'expired', expiryDate: '2026-03-13' },
      certificate: { status: 'valid', expiryDate: '2027-01-01' },
      medical: { status: 'not_set', expiryDate: null }
    });
    expect(compliance[1].psychological.status).toBe('valid'); // 91 days ahead
    expect(compliance[2].medical.status).toBe('expiring'); // 90 days ahead
    expect(await reports.getInstructorMetrics(f.schoolId)).toEqual({ activeInstructors: 2, assignedStudents: 2, docAlertCount: 2 });
  });

  it('the instructor figures, table and documents asked for together make one call, and a later load calls again', async () => {
    const calls: string[] = [];
    const client = Object.create(f.client);
    client.from = (name: string) => {
      calls.push(name);
      return f.client.from(name);
    };
    client.rpc = (fn: string, ...rest: unknown[]) => {
      calls.push(fn);
      return (f.client.rpc as (...args: unknown[]) => unknown)(fn, ...rest);
    };
    const together = createReportsService({ client, now: () => NOW });
    const made = () => calls.splice(0);
    // no enrolment or lesson travels: the procedure counts them
    await together.getInstructorStats(f.schoolId);
    expect(made()).toEqual(['get_instructor_report_rows']);
    const [metrics, stats, compliance] = await Promise.all([
      together.getInstructorMetrics(f.schoolId),
      together.getInstructorStats(f.schoolId),
      together.getInstructorCompliance(f.schoolId)
    ]);
    expect(made()).toEqual(['get_instructor_report_rows']);
    expect(metrics).toEqual(await reports.getInstructorMetrics(f.schoolId));
    expect(stats).toEqual(await reports.getInstructorStats(f.schoolId));
    expect(compliance).toEqual(await reports.getInstructorCompliance(f.schoolId));
    made();
    await together.getInstructorMetrics(f.schoolId);
    expect(made()).toEqual(['get_instructor_report_rows']);
  });

  it('payment totals come from the procedure for today, and read as zeros when it refuses', async () => {
    expect(await reports.getSchoolPaymentTotals(f.schoolId)).toEqual({
      outstanding: 450.1, overdueOutstanding: 0.1, paid: 2, pending: 3, overdue: 1
    });
    expect(await reports.getPaymentStatusDistribution(id.otherSchool)).toEqual({ paid: 0, pending: 0, overdue: 0 });
  });
});

describe.skipIf(!backendReady)('instalment lists of the financial report', () => {
  let f: SchoolFixture;
  let reports: ReportsService;
  const id: Record<string, string> = {};
  let otherSchool = '';

  // The lists as the page used to make them: the instalments of a due-date window with their
  // invoice and its student embedded, row-capped pages in due-date order, then those not yet
  // paid kept. The one-call list must give the same rows, in the same order.
  async function readThroughRest(from: string | null, to: string, today: string) {
    const rows: Record<string, unknown>[] = [];
    for (let start = 0; ; start += 1000) {
      let q = f.client
        .from('payment_schedule')
        .select('id, amount, paid_amount, due_date, status, student_invoices!inner(student:students!student_invoices_student_id_fkey(first_name, last_name))')
        .eq('school_id', f.schoolId)
        .is('deleted_at', null)
        .is('student_invoices.deleted_at', null)
        .or('status.is.null,status.neq.cancelled')
        .lte('due_date', to);
      if (from) q = q.gte('due_date', from);
      const { data, error } = await q.order('due_date').order('id').range(start, start + 999);
      if (error) throw error;
      rows.push(...(data as Record<string, unknown>[]));
      if (data.length < 1000) break;
    }
    const bani = (v: unknown) => Math.round(Number(v) * 100);
    const dayNumber = (iso: string) => Date.UTC(+iso.slice(0, 4), +iso.slice(5, 7) - 1, +iso.slice(8, 10)) / 86400000;
    return rows
      .filter((r) => bani(r.paid_amount) < bani(r.amount))
      .map((r) => {
        const student = (r.student_invoices as { student: { first_name: string; last_name: string } | null }).student;
        return {
          id: r.id,
          studentName: student ? `${student.first_name ?? ''} ${student.last_name ?? ''}` : 'N/A',
          amount: Number(r.amount),
          paidAmount: Number(r.paid_amount),
          remainingAmount: (bani(r.amount) - bani(r.paid_amount)) / 100,
          dueDate: r.due_date,
          daysOverdue: dayNumber(today) - dayNumber(String(r.due_date))
        };
      });
  }

  beforeAll(async () => {
    f = await schoolFixture();
    await withoutTrainingLimits(f);
    const s = f.schoolId;
    const other = await f.otherSchool();
    otherSchool = other.schoolId;
    const statements: string[] = [];
    const insert = (table: string, values: Record<string, unknown>) => {
      const row = { id: crypto.randomUUID(), ...values };
      const cols = Object.keys(row);
      statements.push(`insert into public.${table} (${cols.join(', ')}) values (${cols.map((c) => lit(row[c as keyof typeof row])).join(', ')})`);
      return row.id;
    };
    // Ana has every field; Ion only the required ones; Maria's file is archived, her debt is not.
    const ana = insert('students', { school_id: s, first_name: 'Ana-Maria', last_name: 'Ștefănescu', cnp: '6010101123456', phone: '0722000000' });
    const ion = insert('students', { school_id: s, first_name: 'Ion', last_name: 'Marin' });
    const maria = insert('students', { school_id: s, first_name: 'Maria', last_name: 'Țuțea', deleted_at: '2026-03-01T10:00:00Z' });
    const invoice = (student: string, n: string, extra: Record<string, unknown> = {}) =>
      insert('student_invoices', { school_id: s, student_id: student, invoice_number: n, invoice_date: '2026-01-10', base_price: 3000, total_price: 3000, ...extra });
    const invAna = invoice(ana, 'F-1');
    const invIon = invoice(ion, 'F-2');
    const invMaria = invoice(maria, 'F-3');
    const invDeleted = invoice(ion, 'F-4', { deleted_at: '2026-02-01T10:00:00Z' });
    let n = 0;
    const inst = (invoiceId: string, due: string, amount: number, paid = 0, extra: Record<string, unknown> = {}) =>
      insert('payment_schedule', { school_id: s, student_invoice_id: invoiceId, installment_number: ++n, amount, paid_amount: paid, due_date: due, status: 'pending', ...extra });
    id.yesterdayPartly = inst(invAna, '2026-03-13', 1000.1, 999.99, { status: 'overdue' });
    id.yesterdayIon = inst(invIon, '2026-03-13', 0.3, 0, { status: null });
    id.longAgo = inst(invMaria, '2025-12-31', 500);
    id.today = inst(invIon, '2026-03-14', 250.5, 0.5);
    id.in30 = inst(invAna, '2026-04-13', 99.99);
    inst(invAna, '2026-04-14', 10); // 31 days ahead
    inst(invAna, '2026-03-01', 200, 200, { status: 'paid' });
    inst(invIon, '2026-03-02', 200, 0, { status: 'cancelled' });
    inst(invIon, '2026-03-03', 200, 0, { deleted_at: '2026-03-04T10:00:00Z' });
    inst(invDeleted, '2026-03-05', 200);
    const oStudent = insert('students', { school_id: otherSchool, first_name: 'Alt', last_name: 'Elev' });
    const oInvoice = insert('student_invoices', { school_id: otherSchool, student_id: oStudent, invoice_number: 'O-1', base_price: 90, total_price: 90 });
    insert('payment_schedule', { school_id: otherSchool, student_invoice_id: oInvoice, installment_number: 1, amount: 90, paid_amount: 0, due_date: '2026-03-10' });
    await f.sql(statements.join(';\n'));
    reports = createReportsService({ client: f.client, now: () => NOW });
  });

  afterAll(() => f?.stop());

  it('list what the embedded page-by-page read listed, for the school\'s today', async () => {
    const overdue = await reports.getOverdueInstallments(f.schoolId);
    expect(overdue).toEqual(await readThroughRest(null, '2026-03-13', '2026-03-14'));
    // earliest first; on one day by id; today's is not overdue yet
    const sameDay = [id.yesterdayPartly, id.yesterdayIon].sort();
    expect(overdue.map((i) => [i.id, i.studentName, i.remainingAmount, i.daysOverdue])).toEqual([
      [id.longAgo, 'Maria Țuțea', 500, 73],
      ...sameDay.map((x) => (x === id.yesterdayIon ? [x, 'Ion Marin', 0.3, 1] : [x, 'Ana-Maria Ștefănescu', 0.11, 1]))
    ]);

    const upcoming = await reports.getUpcomingInstallments(f.schoolId);
    const before = (await readThroughRest('2026-03-14', '2026-04-13', '2026-03-14')).map(({ daysOverdue: _, ...i }) => i);
    expect(upcoming).toEqual(before);
    expect(upcoming.map((i) => [i.id, i.remainingAmount])).toEqual([
      [id.today, 250],
      [id.in30, 99.99]
    ]);
  });

  it("refuse another school's lists", async () => {
    await expect(reports.getOverdueInstallments(otherSchool)).rejects.toMatchObject({ code: '42501' });
    await expect(reports.getUpcomingInstallments(otherSchool)).rejects.toMatchObject({ code: '42501' });
  });
});

// The students report's rows come as arrays in a fixed order; an answer of another shape (another
// version of the back end, a proxy's page) fails the report with its message instead of showing
// students without figures, on the first page as on a later one.
describe('students report answer of the wrong shape', () => {
  const good = (n: number, from = 0) =>
    Array.from({ length: n }, (_, i) => {
      const id = `00000000-0000-4000-8000-${String(from + i).padStart(12, '0')}`;
      return [id, 'Ana', `Pop${i}`, 'c', 'B', 'Auto', '2026-01-01', 'active', 24, 30, 1, 2, 100, 50];
    });
  const cases: [string, unknown][] = [
    ['a list instead of the answer', []],
    ['no rows', { total: 1 }],
    ['the rows as text', { total: 1, rows: '[]' }],
    ['the number as text', { total: '1', rows: good(1) }],
    ['a row as an object', { total: 1, rows: [{ id: 'x' }] }],
    ['a row without its sums', { total: 1, rows: [good(1)[0].slice(0, 10)] }],
    ['a row without its id', { total: 1, rows: [[null, ...good(1)[0].slice(1)]] }],
    ['a later range of another shape', null]
  ];
  it.each(cases)('%s', async (_, answer) => {
    let calls = 0;
    const rpc = vi.fn(async (fn: string, args: Record<string, unknown>) => {
      expect(fn).toBe('get_student_report_rows');
      calls++;
      if (answer !== null) return { data: answer, error: null };
      return args.p_after === null
        ? { data: { total: 1500, rows: good(1000) }, error: null }
        : { data: { total: null, rows: [{ id: 'x' }] }, error: null };
    });
    const reports = createReportsService({ client: { rpc } as never });
    const failure = await reports.getStudentProgressReport('school-1', {}).then(() => null, (e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    // the page shows this text above its "Reîncearcă"
    expect(getErrorMessage(failure, 'altceva')).toBe(STUDENT_REPORT_ROWS_ERROR);
    expect(calls).toBeGreaterThan(answer === null ? 1 : 0);
  });

  it('reads a well-formed answer into the report\'s rows', async () => {
    const rpc = vi.fn(async () => ({ data: { total: 2, rows: good(2) }, error: null }));
    const rows = await createReportsService({ client: { rpc } as never }).getStudentProgressReport('school-1', { search: 'po' });
    expect(rpc).toHaveBeenCalledWith('get_student_report_rows', expect.objectContaining({ p_search: '%po%', p_limit: 1000, p_with_count: true }));
    expect(rows[0]).toEqual({
      id: good(1)[0][0], name: 'Ana Pop0', category: 'B', categoryId: 'c', categoryName: 'Auto', enrollmentDate: '2026-01-01',
      status: 'active', theoryProgress: (1 / 24) * 100, practicalProgress: (2 / 30) * 100, theoryHours: '1/24',
      practicalHours: '2/30', totalInvoiced: 100, totalPaid: 50
    });
  });
});

// The instructors report asks for the school's calendar month it is in, and its three sections fail
// together when the one call answers an error (each section then shows its failure text).
describe('instructors report call', () => {
  const cases: [string, Date, string, string][] = [
    ['mid-month', new Date(school(2026, 3, 14, 0, 30)), '2026-03-01', '2026-04-01'],
    ['the last minute of the year', new Date(school(2026, 12, 31, 23, 59)), '2026-12-01', '2027-01-01'],
    ['the first minute of the year', new Date(school(2027, 1, 1, 0, 1)), '2027-01-01', '2027-02-01']
  ];
  it.each(cases)('%s', async (_, moment, first, next) => {
    const rpc = vi.fn(async () => ({ data: [{ is_school: true, id: null, active_students: 3 }], error: null }));
    const reports = createReportsService({ client: { rpc } as never, now: () => moment });
    expect(await reports.getInstructorMetrics('school-1')).toEqual({ activeInstructors: 0, assignedStudents: 3, docAlertCount: 0 });
    expect(rpc).toHaveBeenCalledWith('get_instructor_report_rows', { p_school_id: 'school-1', p_month_start: first, p_next_month: next });
  });

  it('a failed call fails each section with its error', async () => {
    const failure = { message: 'Nu aveți acces la această școală.', code: '42501' };
    const rpc = vi.fn(async () => ({ data: null, error: failure }));
    const reports = createReportsService({ client: { rpc } as never });
    const reads = [reports.getInstructorMetrics, reports.getInstructorStats, reports.getInstructorCompliance];
    for (const read of reads) await expect(read('school-1')).rejects.toBe(failure);
  });
});
