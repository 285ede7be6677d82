/**
 * The rules about lessons the window shares with the database and the back end, read from their
 * one file (config/lesson-rules.json): the theory subjects, the statuses, the lengths a lesson
 * may have and the day names. The types name the keys the window's code handles by name; the
 * file is checked against them once, when this module loads.
 */
import file from '../../../../config/lesson-rules.json';

export type TheorySubject = 'road_law' | 'specific_law' | 'defensive_driving' | 'first_aid' | 'vehicle_knowledge';
export type LessonStatus = 'planned' | 'held' | 'missed' | 'cancelled';
export type Weekday = 'monday' | 'tuesday' | 'wednesday' | 'thursday' | 'friday' | 'saturday' | 'sunday';

export interface LessonRules {
  subjects: ReadonlyArray<{ key: TheorySubject; label: string }>;
  statuses: ReadonlyArray<{ key: LessonStatus; label: string; busy: boolean }>;
  session_statuses: readonly LessonStatus[];
  lengths: { shortest_hours: number; longest_hours: number; step_hours: number; step_words: string };
  /** from Monday */
  days: ReadonlyArray<{ key: Weekday; short: string; name: string }>;
}

const subjectKeys: readonly TheorySubject[] = ['road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge'];
const statusKeys: readonly LessonStatus[] = ['planned', 'held', 'missed', 'cancelled'];
const dayKeys: readonly Weekday[] = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'];

function sameKeys(list: ReadonlyArray<{ key: string }>, keys: readonly string[], what: string): void {
  const got = list.map((x) => x.key).join(',');
  if (got !== keys.join(',')) throw new Error(`config/lesson-rules.json: the ${what} are ${got}, not ${keys.join(',')}`);
}

/** The rules as the file gives them, without its note. */
export const lessonRules: LessonRules = (() => {
  const { about: _about, ...rules } = file as typeof file & LessonRules;
  sameKeys(rules.subjects, subjectKeys, 'subjects');
  sameKeys(rules.statuses, statusKeys, 'statuses');
  sameKeys(rules.days, dayKeys, 'days');
  return Object.freeze(rules as LessonRules);
})();

/** Hours in the Romanian way: 9,5 and 12. */
export function hoursText(hours: number): string {
  return (Math.round(hours * 100) / 100).toString().replace('.', ',');
}

/** A length as a sentence says it: "1 oră", "1,5 ore". */
export function lengthText(hours: number): string {
  return `${hoursText(hours)} ${hours === 1 ? 'oră' : 'ore'}`;
}

/** The lengths a lesson may have, shortest first. */
export const durationChoices: readonly number[] = Object.freeze(
  (() => {
    const { shortest_hours: shortest, longest_hours: longest, step_hours: step } = lessonRules.lengths;
    const out: number[] = [];
    for (let i = 0; shortest + i * step <= longest + 1e-9; i++) out.push(Math.round((shortest + i * step) * 100) / 100);
    return out;
  })()
);

/** "între 0,5 și 4 ore, în jumătăți de oră" */
export const durationRangeText = `între ${hoursText(lessonRules.lengths.shortest_hours)} și ${hoursText(lessonRules.lengths.longest_hours)} ore, ${lessonRules.lengths.step_words}`;

/** The short day names of the messages, from Monday ("lun", …). */
export const dayShortNames: readonly string[] = Object.freeze(lessonRules.days.map((d) => d.short));
