/**
 * The notebook's lesson pages ("Caietul cursantului"): the held practical lessons in its driving
 * log, in order, with the cumulated hours, and the held theory lessons in each subject's
 * attendance table with its total. The values are plain texts under the keys of the notebook's
 * repeated blocks: the first sheet's log (`log`, 30 rows), the further sheets (`logpage`, 60
 * rows each, 30 a half) and the attendance tables (`att.<subject>`, `att_total.<subject>`).
 * Without held lessons only the counts are given, and the notebook prints its empty form.
 */
import { lessonRules } from '$lib/lessons/rules';

/**
 * A row of the notebook as the database answers it (`get_notebook_lessons`): the held lessons of
 * the enrolment, in the order they were held, numbered within the driving log (practical) or
 * within each subject's attendance table (theory; "none" for theory of no known subject), with
 * the day, the school's clock at the start and the end, the hours and the cumulated hours as
 * texts. The rows are printed as they come.
 */
export interface NotebookRow {
  lesson_type: string;
  subject: string | null;
  nr: number;
  day: string;
  time_from: string;
  time_to: string;
  hours: string;
  cumulated: string;
  km_start: number | null;
  km_end: number | null;
  km_total: number | null;
}

export const FIRST_SHEET_ROWS = 30;
export const FURTHER_SHEET_ROWS = 60;
const SUBJECTS = lessonRules.subjects.map((s) => s.key);

const text = (n: number | null) => (n == null ? '' : String(n));

/** The notebook's lesson fields of the database's rows. */
export function notebookFields(lessons: readonly NotebookRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  const rows = lessons
    .filter((l) => l.lesson_type === 'practical')
    .map((l) => ({
      nr: String(l.nr),
      date: l.day,
      hours: l.hours,
      from: l.time_from,
      to: l.time_to,
      km_start: text(l.km_start),
      km_end: text(l.km_end),
      km_total: text(l.km_total),
      cumulated: l.cumulated
    }));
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

  const theory = lessons.filter((l) => l.lesson_type === 'theory');
  const table = (key: string, rows: readonly NotebookRow[]) => {
    out[`att.${key}.count`] = String(rows.length);
    rows.forEach((l, i) => {
      out[`att.${key}.${i + 1}.hours`] = l.hours;
      out[`att.${key}.${i + 1}.date`] = l.day;
    });
    // the last row's cumulated hours are the table's total
    if (rows.length > 0) out[`att_total.${key}.1.hours`] = rows[rows.length - 1].cumulated;
  };
  for (const subject of SUBJECTS) table(subject, theory.filter((l) => l.subject === subject));
  // Theory written before lessons had a subject: a table of its own ("Teorie (fără materie)"),
  // printed only when there is some, so that every held hour is printed once.
  const unnamed = theory.filter((l) => !SUBJECTS.some((s) => s === l.subject));
  const some = unnamed.length > 0 ? '1' : '0';
  out['att_none_head.count'] = some;
  out['att_total.none.count'] = some;
  table('none', unnamed);
  return out;
}
