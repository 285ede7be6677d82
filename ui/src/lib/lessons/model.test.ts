import { describe, expect, it } from 'vitest';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';
import { instantOfSchoolTime, schoolMomentOf } from '$lib/shell/schoolTime';
import { filterLessons, lessonProgress, lessonWhen, withinOpeningHours, type LessonRow } from './model';
import { defaultDuration, lessonInputOf, newLessonValues, validateLesson, type LessonFormValues } from './form';
import { todayRows } from './today';

const settings = mergeSchoolSettings({
  business_hours: {
    monday: { open: '08:00', close: '12:00', closed: false },
    tuesday: { open: '08:00', close: '12:00', closed: false },
    wednesday: { open: '08:00', close: '12:00', closed: false },
    thursday: { open: '08:00', close: '12:00', closed: false },
    friday: { open: '08:00', close: '12:00', closed: false },
    saturday: { open: '09:00', close: '14:00', closed: true },
    sunday: { open: '09:00', close: '14:00', closed: true }
  },
  lesson_duration: { theory_default: 3, practical_default: 1.5 }
});

describe('school time', () => {
  it.each([
    // winter (+2), summer (+3), the skipped spring hour taken an hour later, the repeated autumn hour the first time
    ['2026-01-15', '10:00', '2026-01-15T08:00:00.000Z'],
    ['2026-07-15', '10:00', '2026-07-15T07:00:00.000Z'],
    ['2026-03-29', '03:30', '2026-03-29T01:30:00.000Z'],
    ['2026-10-25', '03:30', '2026-10-25T00:30:00.000Z'],
    // the Bucharest day differs from the UTC day just after midnight
    ['2026-03-02', '00:30', '2026-03-01T22:30:00.000Z']
  ])('%s %s in Bucharest is %s, whatever the computer\'s zone', (day, time, iso) => {
    expect(instantOfSchoolTime(day, time)).toBe(iso);
    if (time !== '03:30' || day.startsWith('2026-10')) expect(schoolMomentOf(iso)).toMatchObject({ date: day, time });
  });
});

const lesson = (over: Partial<LessonRow>): LessonRow => ({
  id: crypto.randomUUID(),
  school_id: 's',
  student_id: 'st',
  enrollment_id: 'e1',
  lesson_type: 'practical',
  lesson_date: '2026-03-02',
  starts_at: '2026-03-02T08:00:00.000Z',
  duration_hours: 1,
  teacher_id: 't',
  vehicle_id: 'v',
  km_start: null,
  km_end: null,
  subject: null,
  status: 'held',
  note: null,
  session_id: null,
  created_at: '2026-03-01T00:00:00Z',
  ...over
});

describe('progress', () => {
  it("shows the database's held hours and kilometres against the category and the plan", () => {
    const held = { theory_hours: 14, practical_hours: '11.50', practical_km: 143 };
    const p = lessonProgress(held, { code: 'B', theory_hours: 24, practical_hours: 30 });
    expect([p.theory.text, p.practical.text, p.kilometres.text]).toEqual(['Teorie 14/24 ore', 'Practică 11,5/30 ore', 'Kilometri 143/300']);
    expect(p.theory.percent).toBeCloseTo(58.33, 1);
    // more than required fills the bar, never beyond
    expect(lessonProgress(held, { code: 'B', theory_hours: 10, practical_hours: 0 }).theory.percent).toBe(100);
    // no category: zero required, an empty bar
    expect(lessonProgress(held, null).practical).toMatchObject({ required: 0, percent: 0, text: 'Practică 11,5/0 ore' });
    // nothing held yet; the plan's row whose driving hours are the category's (A1 for holders of AM: 10 h, 20 km)
    const none = lessonProgress(null, { code: 'a1', theory_hours: 24, practical_hours: 10 });
    expect([none.theory.text, none.kilometres.required]).toEqual(['Teorie 0/24 ore', 20]);
  });
});

describe('list', () => {
  it('filters by type and status and puts the newest first, old rows without a start by their day', () => {
    const rows = [
      lesson({ id: 'a', starts_at: '2026-03-02T08:00:00Z' }),
      lesson({ id: 'b', starts_at: '2026-03-05T08:00:00Z', status: 'planned' }),
      lesson({ id: 'c', starts_at: null, lesson_date: '2026-03-03', lesson_type: 'theory' }),
      lesson({ id: 'd', starts_at: '2026-03-04T08:00:00Z', status: 'cancelled', lesson_type: 'theory' })
    ];
    const cases: [Parameters<typeof filterLessons>[1], string[]][] = [
      [{ type: '', status: '' }, ['b', 'd', 'c', 'a']],
      [{ type: 'theory', status: '' }, ['d', 'c']],
      [{ type: '', status: 'held' }, ['c', 'a']],
      [{ type: 'practical', status: 'missed' }, []]
    ];
    for (const [filters, ids] of cases) expect(filterLessons(rows, filters).map((l) => l.id), JSON.stringify(filters)).toEqual(ids);
    expect(lessonWhen(rows[0])).toBe('lun 02.03.2026, 10:00–11:00');
    expect(lessonWhen(rows[2])).toBe('03.03.2026');
  });
});

// The next free slot is the database's: its cases stand beside the procedure, in the back end's
// conformance tests of lessons.
describe('opening hours', () => {
  it('asks for confirmation outside the day\'s hours only', () => {
    const cases: [string, string, number, boolean][] = [
      ['2026-03-02', '08:00', 4, true],
      ['2026-03-02', '10:30', 1.5, true],
      ['2026-03-02', '11:00', 1.5, false],
      ['2026-03-02', '07:30', 1, false],
      ['2026-03-07', '10:00', 1, false]
    ];
    for (const [day, time, hours, inside] of cases) expect(withinOpeningHours(settings.business_hours, day, time, hours), `${day} ${time}`).toBe(inside);
  });
});

describe('form values', () => {
  const enrolment = { id: 'e1', status: 'active', instructor_id: 'i1', professor_id: 'p1', vehicle_id: 'v1' };

  it('proposes the enrolment\'s people, the school\'s length and the first free slot', () => {
    const now = new Date('2026-03-02T07:10:00Z');
    expect(newLessonValues(enrolment, settings, { date: '2026-03-02', time: '09:30' }, 'practical', now)).toMatchObject({
      enrollment_id: 'e1', lesson_type: 'practical', teacher_id: 'i1', vehicle_id: 'v1', duration_hours: 1.5,
      date: '2026-03-02', time: '09:30', status: 'planned'
    });
    expect(newLessonValues(enrolment, settings, { date: '2026-03-02', time: '09:30' }, 'theory', now)).toMatchObject({ teacher_id: 'p1', vehicle_id: '', duration_hours: 3, subject: 'road_law' });
    // a stored length a lesson may not have falls back to the usual one
    expect(defaultDuration(mergeSchoolSettings({ lesson_duration: { theory_default: 5, practical_default: 0.75 } }), 'practical')).toBe(1);
  });

  it('refuses what the database would refuse anyway, at the field', () => {
    const good: LessonFormValues = { ...newLessonValues(enrolment, settings, { date: '2026-03-02', time: '09:30' }, 'practical', new Date('2026-03-02T07:10:00Z')) };
    expect(validateLesson(good)).toEqual({});
    const cases: [Partial<LessonFormValues>, string[]][] = [
      [{ teacher_id: '', vehicle_id: '' }, ['teacher_id', 'vehicle_id']],
      [{ time: '' }, ['time']],
      [{ duration_hours: 0.75 }, ['duration_hours']],
      [{ status: 'held' }, ['km_start', 'km_end']],
      [{ status: 'held', km_start: '1200', km_end: '1100' }, ['km_end']],
      [{ km_start: '12.5', km_end: '' }, ['km_start', 'km_end']],
      [{ note: 'x'.repeat(501) }, ['note']],
      [{ lesson_type: 'theory', subject: '', vehicle_id: '', status: 'held' }, ['subject']]
    ];
    for (const [change, fields] of cases) expect(Object.keys(validateLesson({ ...good, ...change })).sort(), JSON.stringify(change)).toEqual(fields.sort());
  });

  it('writes the start as the school\'s time and drops what the other type does not have', () => {
    const v: LessonFormValues = {
      ...newLessonValues(enrolment, settings, null, 'theory', new Date('2026-07-01T05:00:00Z')),
      date: '2026-07-01', time: '10:00', vehicle_id: 'v1', km_start: '5', km_end: '9', note: '  '
    };
    expect(lessonInputOf('st', v)).toMatchObject({
      starts_at: '2026-07-01T07:00:00.000Z', vehicle_id: null, km_start: null, km_end: null, subject: 'road_law', note: null
    });
  });
});

describe('today', () => {
  it('shows a group session once with its count, other lessons each with their instructor, earliest first', () => {
    const base = { lesson_date: '2026-03-02', duration_hours: 2, status: 'held', teacher: { first_name: 'Ion', last_name: 'Pop' } };
    const rows = todayRows([
      { ...base, id: '1', starts_at: '2026-03-02T12:00:00Z', lesson_type: 'theory', session_id: 'S', student: { id: 'a', first_name: 'A', last_name: 'X' } },
      { ...base, id: '2', starts_at: '2026-03-02T12:00:00Z', lesson_type: 'theory', session_id: 'S', student: { id: 'b', first_name: 'B', last_name: 'Y' } },
      { ...base, id: '3', starts_at: '2026-03-02T06:00:00Z', lesson_type: 'practical', session_id: null, status: 'planned',
        student: { id: 'c', first_name: 'C', last_name: 'Z' }, teacher: { first_name: 'Ana', last_name: 'Radu' } }
    ]);
    expect(rows.map((r) => [r.time, r.type, r.student, r.teacher, r.status])).toEqual([
      ['08:00–10:00', 'Practică', 'Z C', 'Radu Ana', 'Programată'],
      ['14:00–16:00', 'Teorie', 'Grupă · 2 cursanți', 'Pop Ion', 'Efectuată']
    ]);
  });
});
