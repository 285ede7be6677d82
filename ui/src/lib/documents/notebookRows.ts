/**
 * The notebook's lesson pages ("Caietul cursantului"): the held practical lessons in its driving
 * log, in order, with the cumulated hours, and the held theory lessons in each subject's
 * attendance table with its total. The values are plain texts under the keys of the notebook's
 * repeated blocks: the first sheet's log (`log`, 30 rows), the further sheets (`logpage`, 60
 * rows each, 30 a half) and the attendance tables (`att.<subject>`, `att_total.<subject>`).
 * Without held lessons only the counts are given, and the notebook prints its empty form.
 */
import { schoolMomentAfter, schoolMomentOf } from '$lib/shell/schoolTime';
import { hoursText, lessonRules } from '$lib/lessons/rules';


/** A lesson as the notebook reads it. */
export interface NotebookLesson {
  lesson_type: string;
  status?: string | null;
  lesson_date: string;
  starts_at: string | null;
  duration_hours: number;
  km_start: number | null;
  km_end: number | null;
  subject: string | null;
}

export const FIRST_SHEET_ROWS = 30;
export const FURTHER_SHEET_ROWS = 60;
const SUBJECTS = lessonRules.subjects.map((s) => s.key);

const hours = hoursText;

function dayText(lesson: NotebookLesson): string {
  const day = lesson.starts_at ? schoolMomentOf(lesson.starts_at).date : lesson.lesson_date;
  const [y, m, d] = day.split('-');
  return `${d}.${m}.${y}`;
}

const order = (l: NotebookLesson) => (l.starts_at ? Date.parse(l.starts_at) : Date.parse(`${l.lesson_date}T00:00:00Z`));

const isHeld = (l: NotebookLesson) => (l.status ?? 'held') === 'held';

/** The notebook's lesson fields of a student's lessons (only held ones are printed). */
export function notebookFields(lessons: readonly NotebookLesson[]): Record<string, string> {
  const out: Record<string, string> = {};
  const driving = lessons.filter((l) => isHeld(l) && l.lesson_type === 'practical').sort((a, b) => order(a) - order(b));
  let cumulated = 0;
  const rows = driving.map((l, i) => {
    cumulated += Math.round(Number(l.duration_hours) * 100);
    const start = l.starts_at ? schoolMomentOf(l.starts_at) : null;
    const end = l.starts_at ? schoolMomentAfter(l.starts_at, Number(l.duration_hours)) : null;
    const km = l.km_start != null && l.km_end != null ? String(l.km_end - l.km_start) : '';
    return {
      nr: String(i + 1),
      date: dayText(l),
      hours: hours(Number(l.duration_hours)),
      from: start?.time ?? '',
      to: end?.time ?? '',
      km_start: l.km_start == null ? '' : String(l.km_start),
      km_end: l.km_end == null ? '' : String(l.km_end),
      km_total: km,
      cumulated: hours(cumulated / 100)
    };
  });
  const first = rows.slice(0, FIRST_SHEET_ROWS);
  out['log.count'] = String(FIRST_SHEET_ROWS);
  first.forEach((r, i) => {
    for (const [k, v] of Object.entries(r)) if (k !== 'nr') out[`log.${i + 1}.${k}`] = v;
  });
  const rest = rows.slice(FIRST_SHEET_ROWS);
  const pages = Math.ceil(rest.length / FURTHER_SHEET_ROWS);
  out['logpage.count'] = String(pages);
  for (let p = 1; p <= pages; p++) {
    for (let slot = 1; slot <= FURTHER_SHEET_ROWS; slot++) {
      const index = (p - 1) * FURTHER_SHEET_ROWS + slot - 1;
      // every row of a further sheet is numbered, so the log goes on by hand where it stops
      out[`logpage.${p}.r${slot}.nr`] = String(FIRST_SHEET_ROWS + index + 1);
      const r = rest[index];
      if (!r) continue;
      for (const [k, v] of Object.entries(r)) if (k !== 'nr') out[`logpage.${p}.r${slot}.${k}`] = v;
    }
  }

  const theory = lessons.filter((l) => isHeld(l) && l.lesson_type === 'theory').sort((a, b) => order(a) - order(b));
  for (const subject of SUBJECTS) {
    const held = theory.filter((l) => l.subject === subject);
    out[`att.${subject}.count`] = String(held.length);
    held.forEach((l, i) => {
      out[`att.${subject}.${i + 1}.hours`] = hours(Number(l.duration_hours));
      out[`att.${subject}.${i + 1}.date`] = dayText(l);
    });
    if (held.length > 0) {
      const total = held.reduce((sum, l) => sum + Math.round(Number(l.duration_hours) * 100), 0);
      out[`att_total.${subject}.1.hours`] = hours(total / 100);
    }
  }
  // Theory written before lessons had a subject: a table of its own ("Teorie (fără materie)"),
  // printed only when there is some, so that every held hour is printed once.
  const unnamed = theory.filter((l) => !SUBJECTS.some((s) => s === l.subject));
  const some = unnamed.length > 0 ? '1' : '0';
  out['att_none_head.count'] = some;
  out['att.none.count'] = String(unnamed.length);
  out['att_total.none.count'] = some;
  unnamed.forEach((l, i) => {
    out[`att.none.${i + 1}.hours`] = hours(Number(l.duration_hours));
    out[`att.none.${i + 1}.date`] = dayText(l);
  });
  if (unnamed.length > 0) {
    const total = unnamed.reduce((sum, l) => sum + Math.round(Number(l.duration_hours) * 100), 0);
    out['att_total.none.1.hours'] = hours(total / 100);
  }
  return out;
}
