import { describe, expect, it } from 'vitest';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';
import { slotProposal } from './slot';
import type { ScheduleSubject } from './types';

// Monday to Friday 08:00–18:00, Saturday 09:00–13:00, Sunday closed; theory 3 h, practical 1,5 h
const settings = mergeSchoolSettings({
  business_hours: {
    monday: { open: '08:00', close: '18:00', closed: false },
    tuesday: { open: '08:00', close: '18:00', closed: false },
    wednesday: { open: '08:00', close: '18:00', closed: false },
    thursday: { open: '08:00', close: '18:00', closed: false },
    friday: { open: '08:00', close: '18:00', closed: false },
    saturday: { open: '09:00', close: '13:00', closed: false },
    sunday: { open: '09:00', close: '13:00', closed: true }
  },
  lesson_duration: { theory_default: 3, practical_default: 1.5 }
});

const subject = (kind: ScheduleSubject['kind'], id = `${kind}-1`): ScheduleSubject => ({ kind, id, label: 'X' });

describe('slotProposal', () => {
  it.each([
    ['an instructor', subject('instructor'), null, { lesson_type: 'practical', duration_hours: 1.5, teacher_id: 'instructor-1', vehicle_id: null, student_id: null }],
    ['a legislation teacher', subject('teacher'), null, { lesson_type: 'theory', duration_hours: 3, teacher_id: 'teacher-1', vehicle_id: null, student_id: null }],
    ['a vehicle', subject('vehicle'), null, { lesson_type: 'practical', duration_hours: 1.5, teacher_id: null, vehicle_id: 'vehicle-1', student_id: null }],
    ['a student', subject('student'), null, { lesson_type: 'practical', duration_hours: 1.5, teacher_id: null, vehicle_id: null, student_id: 'student-1' }],
    ['the column of every-instructor day', null, 'i-7', { lesson_type: 'practical', duration_hours: 1.5, teacher_id: 'i-7', vehicle_id: null, student_id: null }],
    ['a subject, whatever column was given', subject('vehicle'), 'i-7', { teacher_id: null, vehicle_id: 'vehicle-1' }]
  ] as const)('from %s: the type, the set length and who the slot fixes', (_, s, teacherId, expected) => {
    const p = slotProposal(s, teacherId, '2026-03-04', '10:30', settings);
    expect(p).toMatchObject({ date: '2026-03-04', time: '10:30', within_hours: true, ...expected });
  });

  it.each([
    ['within the hours', subject('instructor'), '2026-03-04', '16:30', true],
    ['ending after closing', subject('instructor'), '2026-03-04', '17:00', false],
    ['starting before opening', subject('instructor'), '2026-03-04', '07:30', false],
    ['theory of 3 h ending at closing on Saturday', subject('teacher'), '2026-03-07', '10:00', true],
    ['theory of 3 h ending after closing on Saturday', subject('teacher'), '2026-03-07', '10:30', false],
    ['on a closed Sunday', subject('instructor'), '2026-03-08', '10:00', false]
  ] as const)('a slot %s: within the school hours = %s', (_, s, date, time, within) => {
    expect(slotProposal(s, null, date, time, settings).within_hours).toBe(within);
  });

  it('a length the school set that no lesson may have falls back to the usual one', () => {
    const odd = mergeSchoolSettings({ lesson_duration: { theory_default: 7, practical_default: 0.75 } });
    expect(slotProposal(subject('teacher'), null, '2026-03-04', '10:00', odd).duration_hours).toBe(2);
    expect(slotProposal(subject('instructor'), null, '2026-03-04', '10:00', odd).duration_hours).toBe(1);
  });
});
