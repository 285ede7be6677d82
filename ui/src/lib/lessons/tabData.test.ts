import { describe, expect, it } from 'vitest';
import type { LessonRow } from './model';
import { progressByEnrollment, type EnrollmentWithCategory } from './tabData';

const enrollment = (id: string, status: string, code: string): EnrollmentWithCategory => ({
  id, status, instructor_id: null, professor_id: null, vehicle_id: null,
  category: { code, theory_hours: 24, practical_hours: 30 }
});

const lesson = (over: Partial<LessonRow>): LessonRow => ({
  id: crypto.randomUUID(), school_id: 's', student_id: 'st', enrollment_id: null, lesson_type: 'practical',
  lesson_date: '2025-02-01', starts_at: null, duration_hours: 2, teacher_id: 't', vehicle_id: null, km_start: null,
  km_end: null, subject: null, status: 'held', note: null, session_id: null, created_at: '2025-02-01T10:00:00Z', ...over
});

describe('progressByEnrollment', () => {
  it('counts a completed B\'s older lessons for B only, and an older row awaiting its enrolment for none', () => {
    const lessons = [
      lesson({ enrollment_id: 'b', duration_hours: 2 }),
      lesson({ enrollment_id: 'b', lesson_type: 'theory', duration_hours: 3 }),
      lesson({ enrollment_id: null, awaiting_enrollment: true, duration_hours: 1.5 }),
      lesson({ enrollment_id: 'be', duration_hours: 2 })
    ];
    const progress = progressByEnrollment(lessons, [enrollment('b', 'completed', 'B'), enrollment('be', 'active', 'BE')], null);
    expect(progress.map((p) => [p.title, p.progress.theory.text, p.progress.practical.text])).toEqual([
      ['Categoria B', 'Teorie 3/24 ore', 'Practică 2/30 ore'],
      ['Categoria BE', 'Teorie 0/24 ore', 'Practică 2/30 ore']
    ]);
  });
});
