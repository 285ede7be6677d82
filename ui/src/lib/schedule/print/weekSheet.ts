/**
 * The printed week of one instructor, teacher, vehicle or student: a landscape A4 page with the
 * school's header, whom or what the week is of, and one table row per lesson of the week. The
 * table continues over as many pages as the lessons need, its heading repeated on each, and a row
 * is never split between two pages. Every value is escaped: the page is made from the school's
 * own data, which is text, never markup.
 */
import { escapeHtml, schoolAddressFull } from '$lib/documents/dataMap';
import { fileNamePart } from '$lib/documents/names';
import { lessonStatusLabels, lessonTypeLabels, subjectLabel } from '$lib/lessons/model';
import { dayAfter, schoolMomentOf } from '$lib/lessons/time';
import type { ScheduleLesson, SchedulePerson, ScheduleSubject, ScheduleSubjectKind } from '../types';

/** The file name the host gives the week's page (it prints it in landscape, with margins). */
export const WEEK_SHEET_TEMPLATE = 'program-saptamana.html';

export interface SheetSchool {
  name: string | null;
  cui: string | null;
  reg_com: string | null;
  address: string | null;
  city: string | null;
  county: string | null;
  phone: string | null;
  email: string | null;
}

const MONTHS = [
  'ianuarie',
  'februarie',
  'martie',
  'aprilie',
  'mai',
  'iunie',
  'iulie',
  'august',
  'septembrie',
  'octombrie',
  'noiembrie',
  'decembrie'
];
const WEEKDAYS = ['Luni', 'Marți', 'Miercuri', 'Joi', 'Vineri', 'Sâmbătă', 'Duminică'];

const subjectKindLabels: Readonly<Record<ScheduleSubjectKind, string>> = {
  instructor: 'Instructor',
  teacher: 'Profesor legislație',
  vehicle: 'Vehicul',
  student: 'Cursant'
};

function dayParts(date: string): { y: number; m: number; d: number } {
  const [y, m, d] = date.split('-').map(Number);
  return { y, m, d };
}

/** "14–20 decembrie 2026", "30 noiembrie – 6 decembrie 2026", "28 decembrie 2026 – 3 ianuarie 2027". */
export function weekRangeText(weekStart: string): string {
  const a = dayParts(weekStart);
  const b = dayParts(dayAfter(weekStart, 6));
  if (a.y !== b.y) return `${a.d} ${MONTHS[a.m - 1]} ${a.y} – ${b.d} ${MONTHS[b.m - 1]} ${b.y}`;
  if (a.m !== b.m) return `${a.d} ${MONTHS[a.m - 1]} – ${b.d} ${MONTHS[b.m - 1]} ${b.y}`;
  return `${a.d}–${b.d} ${MONTHS[b.m - 1]} ${b.y}`;
}

/** "Program_Popescu_Ana_2026-12-14.pdf": the subject's name reduced to ASCII as the documents' names are. */
export function weekSheetFileName(subject: Pick<ScheduleSubject, 'label'>, weekStart: string): string {
  return `Program_${namePart(subject.label) || 'saptamana'}_${weekStart}.pdf`;
}

/**
 * A name in a file name: ASCII letters and digits as the documents' names have them (Ș→S, ă→a),
 * every run of other characters one "_", none at either end ("B-12-ABC (Dacia)" → "B_12_ABC_Dacia").
 */
export function namePart(text: string): string {
  return fileNamePart(text.trim()).replace(/_+/g, '_').replace(/^_|_$/g, '');
}

const personName = (p: SchedulePerson | null | undefined) =>
  p ? [p.last_name, p.first_name].map((s) => (s ?? '').trim()).filter((s) => s !== '').join(' ') : '';

export interface SheetRow {
  day: string;
  time: string;
  type: string;
  detail: string;
  teacher: string;
  student: string;
  phone: string;
  status: string;
}

/**
 * The week's lessons in time order, as the table prints them. A lesson without a time, or of
 * another week, has no row.
 */
export function sheetRows(weekStart: string, lessons: readonly ScheduleLesson[]): SheetRow[] {
  const weekEnd = dayAfter(weekStart, 7);
  return lessons
    .filter((l) => typeof l.starts_at === 'string' && l.starts_at !== '' && !Number.isNaN(Date.parse(l.starts_at)))
    .map((l) => ({ lesson: l, at: Date.parse(l.starts_at), start: schoolMomentOf(l.starts_at) }))
    .filter(({ start }) => start.date >= weekStart && start.date < weekEnd)
    .sort((x, y) => x.at - y.at || x.lesson.id.localeCompare(y.lesson.id))
    .map(({ lesson, at, start }) => {
      const end = schoolMomentOf(new Date(at + Number(lesson.duration_hours || 0) * 3600000));
      const { d, m } = dayParts(start.date);
      const theory = lesson.lesson_type === 'theory';
      return {
        day: `${WEEKDAYS[start.weekday]} ${String(d).padStart(2, '0')}.${String(m).padStart(2, '0')}`,
        time: `${start.time}–${end.time}`,
        type: lessonTypeLabels[lesson.lesson_type] ?? '',
        detail: theory ? subjectLabel(lesson.subject) : (lesson.vehicle?.label ?? ''),
        teacher: personName(lesson.teacher),
        student: personName(lesson.student),
        phone: (lesson.student?.phone ?? '').trim(),
        status: lessonStatusLabels[lesson.status] ?? ''
      };
    });
}

const STYLE = `
  * { box-sizing: border-box; }
  body { margin: 0; font-family: Arial, 'Liberation Sans', sans-serif; font-size: 10pt; color: #111; }
  .school { display: flex; justify-content: space-between; border-bottom: 1.5px solid #333; padding-bottom: 6px; }
  .school .name { font-size: 13pt; font-weight: bold; }
  .school .line { font-size: 9pt; color: #333; }
  h1 { font-size: 15pt; margin: 12px 0 2px; }
  .week { font-size: 11pt; margin: 0 0 10px; }
  table { width: 100%; border-collapse: collapse; page-break-inside: auto; }
  thead { display: table-header-group; }
  tr, td, th { page-break-inside: avoid; break-inside: avoid; }
  th { background: #e8ecf3; text-align: left; font-size: 9pt; padding: 5px 6px; border: 1px solid #999; }
  td { padding: 4px 6px; border: 1px solid #bbb; vertical-align: top; word-wrap: break-word; }
  tbody tr:nth-child(even) td { background: #f6f7f9; }
  .nowrap { white-space: nowrap; }
  .empty { padding: 18px 6px; color: #555; font-style: italic; }
  .total { margin-top: 8px; font-size: 9pt; color: #333; }
`;

export interface WeekSheetInput {
  school: Partial<SheetSchool> | null;
  subject: ScheduleSubject;
  weekStart: string;
  lessons: readonly ScheduleLesson[];
}

const text = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

/** The whole page, ready for the converter. */
export function weekSheetHtml({ school, subject, weekStart, lessons }: WeekSheetInput): string {
  const rows = sheetRows(weekStart, lessons);
  // The subject's own column says nothing: an instructor's week does not repeat the instructor.
  const showTeacher = subject.kind === 'vehicle' || subject.kind === 'student';
  const e = (v: string) => escapeHtml(v);

  const address = schoolAddressFull(text(school?.address), text(school?.city), text(school?.county));
  const ids = [text(school?.cui) && `CUI: ${text(school?.cui)}`, text(school?.reg_com) && `Reg. Com.: ${text(school?.reg_com)}`]
    .filter(Boolean)
    .join(' · ');
  const contact = [text(school?.phone) && `Tel.: ${text(school?.phone)}`, text(school?.email) && `E-mail: ${text(school?.email)}`]
    .filter(Boolean)
    .join(' · ');
  const schoolLines = [address, ids, contact].filter((l) => l !== '').map((l) => `<div class="line">${e(l)}</div>`).join('');

  const headings = ['Ziua', 'Ora', 'Tip', 'Materie / Vehicul', ...(showTeacher ? ['Instructor'] : []), 'Cursant', 'Telefon', 'Stare'];
  const columns = headings.length;
  const body =
    rows.length === 0
      ? `<tr><td class="empty" colspan="${columns}">Nicio lecție programată în această săptămână.</td></tr>`
      : rows
          .map((r) => {
            const cells = [
              `<td class="nowrap">${e(r.day)}</td>`,
              `<td class="nowrap">${e(r.time)}</td>`,
              `<td>${e(r.type)}</td>`,
              `<td>${e(r.detail)}</td>`,
              ...(showTeacher ? [`<td>${e(r.teacher)}</td>`] : []),
              `<td>${e(r.student)}</td>`,
              `<td class="nowrap">${e(r.phone)}</td>`,
              `<td>${e(r.status)}</td>`
            ];
            return `<tr>${cells.join('')}</tr>`;
          })
          .join('\n');
  const count = rows.length === 1 ? '1 lecție' : `${rows.length} lecții`;

  return `<!DOCTYPE html>
<html lang="ro">
<head>
<meta charset="UTF-8">
<title>${e(`Program ${subject.label} ${weekRangeText(weekStart)}`)}</title>
<style>${STYLE}</style>
</head>
<body>
<div class="school"><div><div class="name">${e(text(school?.name))}</div>${schoolLines}</div></div>
<h1>${e(`Programul săptămânii — ${subjectKindLabels[subject.kind]}: ${subject.label}`)}</h1>
<p class="week">${e(weekRangeText(weekStart))}</p>
<table>
<thead><tr>${headings.map((h) => `<th>${e(h)}</th>`).join('')}</tr></thead>
<tbody>
${body}
</tbody>
</table>
<p class="total">Total: ${e(count)}</p>
</body>
</html>
`;
}
