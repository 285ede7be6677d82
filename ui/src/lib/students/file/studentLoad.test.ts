import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createSeriesService } from '$lib/students/series';
import { readStudent, readStudentSideRecords, type StudentSideRecords } from './studentLoad';

vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

describe.skipIf(!backendReady)('the student file\'s reads against the back end', () => {
  let f: SchoolFixture;
  let studentId: string;
  let groupId: string;

  beforeAll(async () => {
    f = await schoolFixture();
    const s = lit(f.schoolId);
    const [row] = await f.sql(
      `with b as (insert into public.categories (school_id, code, name) values (${s}, 'B', 'B') returning id),
            c as (insert into public.categories (school_id, code, name) values (${s}, 'C', 'C') returning id),
            a as (insert into public.categories (school_id, code, name) values (${s}, 'A', 'A') returning id),
            i as (insert into public.instructors (school_id, first_name, last_name) values (${s}, 'Ion', 'Popa') returning id),
            sr as (insert into public.series (school_id, name, category, start_date) values (${s}, 'Seria 1', 'B', '2025-01-01') returning id),
            g as (insert into public.groups (school_id, series_id, name, group_number) select ${s}, sr.id, 'Grupa 1', 1 from sr returning id),
            st as (insert into public.students (school_id, first_name, last_name, category_id, instructor_id, group_id)
                   select ${s}, 'Ana', 'Pop', a.id, i.id, g.id from a, i, g returning id)
       select st.id, g.id, b.id, c.id from st, g, b, c`
    );
    [studentId, groupId] = row;
    const [, , b, c] = row;
    await f.sql(
      `insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, status) values
         (${s}, ${lit(studentId)}, ${lit(c)}, '2024-02-01', 'active'),
         (${s}, ${lit(studentId)}, ${lit(b)}, '2024-01-01', 'active'),
         (${s}, ${lit(studentId)}, ${lit(b)}, '2024-03-01', 'active'),
         (${s}, ${lit(studentId)}, ${lit(b)}, '2023-03-01', 'completed')`
    );
  });
  afterAll(() => f?.stop());

  it('reads the student and, at once, its active categories, own category, instructor and group', async () => {
    const { data, error } = await readStudent(f.client, f.schoolId, studentId);
    expect(error).toBeNull();
    const parts: Partial<StudentSideRecords> = {};
    await readStudentSideRecords(f.client, createSeriesService({ client: f.client }).fetchGroup, f.schoolId, data!, (p) =>
      Object.assign(parts, p)
    );
    expect(parts.activeCodes).toEqual(['B', 'C']);
    expect(parts.category?.code).toBe('A');
    expect(parts.instructor?.last_name).toBe('Popa');
    expect(parts.group).toMatchObject({ id: groupId, name: 'Grupa 1', student_count: 0 });
    expect(parts.group?.series?.name).toBe('Seria 1');
    expect('professor' in parts).toBe(false);
  });

  it('a student of another school is not found, and a malformed id is refused', async () => {
    const other = await f.otherSchool();
    expect(((await readStudent(other.client, other.schoolId, studentId)).error as { code: string }).code).toBe('PGRST116');
    expect(((await readStudent(f.client, f.schoolId, 'abc')).error as { code: string }).code).toBe('22P02');
  });
});
