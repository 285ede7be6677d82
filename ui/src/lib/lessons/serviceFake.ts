/**
 * A stand-in for the lessons' service in component tests, every call a mock the test answers:
 *
 *   vi.mock('$lib/lessons/service', () => import('$lib/lessons/serviceFake'));
 *   import { lessonsService as service } from '$lib/lessons/serviceFake';
 *   service.fetchPeople.mockResolvedValue({ data: people, error: null });
 */
import { vi } from 'vitest';

export const lessonsService = {
  fetchStudentLessons: vi.fn(),
  fetchEnrollments: vi.fn(),
  fetchHeldHours: vi.fn(),
  fetchPeople: vi.fn(),
  fetchLessonSetup: vi.fn(),
  fetchSchoolSettings: vi.fn(),
  fetchFreeSlot: vi.fn(),
  checkLesson: vi.fn(),
  createLesson: vi.fn(),
  updateLesson: vi.fn()
};
