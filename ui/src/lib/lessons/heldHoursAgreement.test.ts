// The held hours of an upgraded school's student as every page shows them, against the back end:
// the lessons tab's progress, the students report, the notebook and its training fields all show
// the database's count (a cancelled, missed or deleted lesson, and an older row waiting for its
// enrolment, count nowhere; times on the school's clock).
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createReportsService } from '$lib/reports/service';
import { notebookFields, type NotebookRow } from '$lib/documents/notebookRows';
import { NO_EXAMS, trainingFields } from '$lib/documents/trainingFields';
import { createLessonsService } from './service';
import { progressByEnrollment } from './tabData';

describe.skipIf(!backendReady)('held hours on every page', () => {
  let f: SchoolFixture;
  let student: string;
  let enrollment: string;

  beforeAll(async () => {
    f = await schoolFixture();
    const one = async (text: string) => (await f.sql(text))[0][0];
    const s = lit(f.schoolId);
    const category = await one(`insert into public.categories (school_id, code, name, theory_hours, practical_hours) values (${s}, 'B', 'B', 24, 30) returning id`);
    student = await one(`insert into public.students (school_id, first_name, last_name) values (${s}, 'Ana', 'Pop') returning id`);
    enrollment = await one(`insert into public.student_enrollments (school_id, student_id, category_id, status, enrollment_date)
                            values (${s}, ${lit(student)}, ${lit(category)}, 'active', '2026-09-01') returning id`);
    const e = lit(enrollment);
    const st = lit(student);
    // as an older release left them
    await f.sql(`set session_replication_role = replica;
      insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours, status, awaiting_enrollment, deleted_at, km_start, km_end, subject) values
        (${s}, ${st}, ${e}, 'theory', '2026-10-05 15:00+03', '2026-10-05', 2, 'held', false, null, null, null, 'road_law'),
        (${s}, ${st}, ${e}, 'theory', null, '2026-10-06', 1, 'held', false, null, null, null, null),
        (${s}, ${st}, null, 'theory', null, '2026-09-20', 2, 'held', true, null, null, null, null),
        (${s}, ${st}, ${e}, 'practical', '2026-10-25 03:30+03', '2026-10-25', 1, 'held', false, null, 100, 130, null),
        (${s}, ${st}, ${e}, 'practical', '2026-10-26 23:30+02', '2026-10-26', 1, 'held', false, null, 130, 150, null),
        (${s}, ${st}, null, 'practical', null, '2026-09-21', 2.5, 'held', true, null, 0, 40, null),
        (${s}, ${st}, ${e}, 'practical', '2026-10-27 10:00+02', '2026-10-27', 1, 'cancelled', false, null, null, null, null),
        (${s}, ${st}, ${e}, 'practical', '2026-10-28 10:00+02', '2026-10-28', 1, 'missed', false, null, null, null, null),
        (${s}, ${st}, ${e}, 'practical', '2026-10-29 10:00+02', '2026-10-29', 1, 'held', false, now(), 150, 160, null);
      set session_replication_role = origin;`);
  });
  afterAll(() => f?.stop());

  it('the lessons tab, the students report, the notebook and the training sheet show 3 h of theory and 2 h of driving', async () => {
    const lessons = createLessonsService(f.client);
    const [held, enrollments] = await Promise.all([lessons.fetchHeldHours(f.schoolId, student), lessons.fetchEnrollments(f.schoolId, student)]);
    expect(held.error).toBeNull();
    const tab = progressByEnrollment(held.data ?? [], (enrollments.data ?? []) as never, null);
    expect(tab.map((p) => [p.progress.theory.text, p.progress.practical.text, p.progress.kilometres.text])).toEqual([
      ['Teorie 3/24 ore', 'Practică 2/30 ore', 'Kilometri 50/300']
    ]);

    const report = await createReportsService({ client: f.client }).getStudentProgressReport(f.schoolId, {});
    expect(report.map((r) => [r.theoryHours, r.practicalHours])).toEqual([['3/24', '2/30']]);

    const rows = await f.client.rpc('get_notebook_lessons', { p_school_id: f.schoolId, p_student_id: student, p_enrollment_id: enrollment });
    expect(rows.error).toBeNull();
    const notebook = notebookFields(rows.data as NotebookRow[]);
    expect([1, 2].map((n) => ['date', 'from', 'to', 'hours', 'cumulated', 'km_total'].map((k) => notebook[`log.${n}.${k}`]))).toEqual([
      ['25.10.2026', '03:30', '03:30', '1', '1', '30'],
      ['26.10.2026', '23:30', '00:30', '1', '2', '20']
    ]);
    expect(notebook['log.3.date']).toBeUndefined();
    expect([notebook['att_total.road_law.1.hours'], notebook['att_total.none.1.hours']]).toEqual(['2', '1']);
    const sheet = trainingFields(held.data?.find((h) => h.enrollment_id === enrollment) ?? null, null, NO_EXAMS);
    expect([sheet['training.theory_hours_held'], sheet['training.practical_hours_held']]).toEqual(['3', '2']);
  });
});
