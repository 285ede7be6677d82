import { describe, expect, it } from 'vitest';
import { progressByEnrollment, type EnrollmentWithCategory } from './tabData';

const enrollment = (id: string, status: string, code: string): EnrollmentWithCategory => ({
  id, status, instructor_id: null, professor_id: null, vehicle_id: null,
  category: { code, theory_hours: 24, practical_hours: 30 }
});
const held = (enrollment_id: string | null, theory: number, practical: number) => ({
  enrollment_id, theory_hours: theory, practical_hours: practical, practical_km: 0
});
const texts = (progress: ReturnType<typeof progressByEnrollment>) =>
  progress.map((p) => [p.enrollmentId, p.title, p.progress.theory.text, p.progress.practical.text]);

describe('progressByEnrollment', () => {
  it("shows each enrolment that is not withdrawn with the hours the database counts for it", () => {
    const enrollments = [enrollment('b', 'completed', 'B'), enrollment('be', 'active', 'BE'), enrollment('c', 'withdrawn', 'C')];
    expect(texts(progressByEnrollment([held('b', 3, 2), held('be', 0, 2)], enrollments, null))).toEqual([
      ['b', 'Categoria B', 'Teorie 3/24 ore', 'Practică 2/30 ore'],
      ['be', 'Categoria BE', 'Teorie 0/24 ore', 'Practică 2/30 ore']
    ]);
  });

  it("without an enrolment shows the hours counted under none against the student's category", () => {
    const category = { code: 'B', theory_hours: 24, practical_hours: 30 };
    expect(texts(progressByEnrollment([held(null, 5, 4.5)], [enrollment('c', 'withdrawn', 'C')], category))).toEqual([
      [null, 'Categoria B', 'Teorie 5/24 ore', 'Practică 4,5/30 ore']
    ]);
    expect(texts(progressByEnrollment([], [], null))).toEqual([[null, '', 'Teorie 0/24 ore'.replace('24', '0'), 'Practică 0/0 ore']]);
  });
});
