import { readFileSync } from 'node:fs';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backendReady, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { weekdayLabels, weekdays } from '$lib/settings/schoolSettings';
import { durationChoices, durationRangeText, lessonRules, dayShortNames } from './rules';
import { lessonStatusLabels, theorySubjects } from './model';

const fileAsItStands = () => {
  const { about: _about, ...rules } = JSON.parse(readFileSync(new URL('../../../../config/lesson-rules.json', import.meta.url), 'utf8'));
  return rules;
};

describe('the lesson rules in the window', () => {
  it('are the file as it stands, and what the pages show is made from them', () => {
    expect(lessonRules).toEqual(fileAsItStands());
    expect(durationChoices).toEqual([0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4]);
    expect(durationRangeText).toBe('între 0,5 și 4 ore, în jumătăți de oră');
    expect(theorySubjects.map((s) => s.label)).toEqual(lessonRules.subjects.map((s) => s.label));
    expect(lessonStatusLabels).toEqual({ planned: 'Programată', held: 'Efectuată', missed: 'Absent', cancelled: 'Anulată' });
    expect(weekdays.map((d) => `${d}:${weekdayLabels[d]}`).join(' ')).toBe(
      'monday:Luni tuesday:Marți wednesday:Miercuri thursday:Joi friday:Vineri saturday:Sâmbătă sunday:Duminică'
    );
  });
});

describe.skipIf(!backendReady)('the lesson rules in the database the back end made', () => {
  let f: SchoolFixture;
  beforeAll(async () => {
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it('are those of the window: the same file, subject by subject, length by length, day by day', async () => {
    const [[held]] = await f.sql('select private.lesson_rules()::text');
    expect(JSON.parse(held)).toEqual(lessonRules);
    const [[subjects, statuses, lengths, days, message]] = await f.sql(`select
      (select string_agg(k, ',') from unnest(array['road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge', 'night_driving']) k
        where private.lesson_subject_known(k)),
      (select string_agg(k, ',') from unnest(array['planned', 'held', 'missed', 'cancelled', 'late']) k where private.lesson_status_known(k)),
      (select string_agg(trim_scale(h)::text, ',' order by h) from generate_series(0.25, 5, 0.25) h where private.lesson_duration_valid(h)),
      (select string_agg(private.lesson_day_short(d % 7), ',' order by d) from generate_series(1, 7) d),
      private.lesson_duration_message()`);
    expect(subjects.split(',')).toEqual(theorySubjects.map((s) => s.value));
    expect(statuses.split(',')).toEqual(Object.keys(lessonStatusLabels));
    expect(lengths.split(',').map(Number)).toEqual(durationChoices);
    expect(days.split(',')).toEqual(dayShortNames);
    expect(message).toBe(`Durata lecției trebuie să fie ${durationRangeText}.`);
  });
});
