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
import { lessonRules } from '$lib/lessons/rules';
import { dayAfter, schoolMomentAfter, schoolMomentOf } from '$lib/shell/schoolTime';
import type { School } from '$lib/accounts/rows';
import type { ScheduleLesson, SchedulePerson, ScheduleSubject, ScheduleSubjectKind } from '../types';

/** The file name the host gives the week's page (it prints it in landscape, with margins). */
export const WEEK_SHEET_TEMPLATE = 'program-saptamana.html';

export interface SheetSchool extends Pick<School, 'cui' | 'reg_com' | 'address' | 'city' | 'county' | 'phone' | 'email'> {
  name: string | null;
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
const WEEKDAYS = lessonRules.days.map((d) => d.name);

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
      const end = schoolMomentAfter(at, Number(lesson.duration_hours || 0));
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

// The page is laid out here, not by the converter: each sheet holds as many whole rows as fit
// (a row's height counted from the lines its longest cell wraps to, on the safe side), and has
// the table's heading again. A converter that would split a row across two sheets, or not repeat
// a heading, never has to. Sizes in millimetres of the landscape A4 sheet inside its margins.
const SHEET_HEIGHT_MM = 186;
const FIRST_SHEET_TOP_MM = 46; // the school's header, the title and the week
const NEXT_SHEET_TOP_MM = 10; // the line that says whose week continues
const HEADING_MM = 8;
const TOTAL_MM = 8;
const LINE_MM = 4.2;
const ROW_PADDING_MM = 2.4;
// 9pt Arial: a small letter is 1.5 mm wide on average, a capital or digit up to 2.2 mm
const CHAR_MM = 1.75;
const WIDE_CHAR_MM = 2.4;
const SPACE_MM = 1;
const CELL_PADDING_MM = 3;

interface Column {
  heading: string;
  widthMm: number;
  value: (r: SheetRow) => string;
  nowrap?: boolean;
}

function columnsFor(showTeacher: boolean): Column[] {
  const columns: Column[] = [
    { heading: 'Ziua', widthMm: 27, value: (r) => r.day, nowrap: true },
    { heading: 'Ora', widthMm: 25, value: (r) => r.time, nowrap: true },
    { heading: 'Tip', widthMm: 18, value: (r) => r.type },
    { heading: 'Materie / Vehicul', widthMm: showTeacher ? 48 : 58, value: (r) => r.detail },
    ...(showTeacher ? [{ heading: 'Instructor', widthMm: 42, value: (r: SheetRow) => r.teacher }] : []),
    { heading: 'Cursant', widthMm: showTeacher ? 59 : 91, value: (r) => r.student },
    { heading: 'Telefon', widthMm: 34, value: (r) => r.phone },
    { heading: 'Stare', widthMm: 24, value: (r) => r.status }
  ];
  return columns;
}

/** The width of a word of 9pt text, on the wide side: capitals, digits and the wide letters count more. */
function wordMm(word: string): number {
  let mm = 0;
  for (const c of word) mm += /[A-ZĂÂÎȘŞȚŢ0-9mwMW@%]/u.test(c) ? WIDE_CHAR_MM : CHAR_MM;
  return mm;
}

/** The lines a value takes in a column: words wrap, and a word longer than a line is broken. */
function linesOf(value: string, widthMm: number): number {
  const lineMm = widthMm - CELL_PADDING_MM;
  let lines = 1;
  let used = 0;
  for (const word of value.split(/\s+/).filter((w) => w !== '')) {
    const width = wordMm(word);
    if (width > lineMm) {
      lines += (used > 0 ? 1 : 0) + Math.ceil(width / lineMm) - 1;
      used = width % lineMm || lineMm;
      continue;
    }
    const needed = used === 0 ? width : used + SPACE_MM + width;
    if (needed > lineMm) {
      lines += 1;
      used = width;
    } else {
      used = needed;
    }
  }
  return lines;
}

function rowHeightMm(row: SheetRow, columns: readonly Column[]): number {
  const lines = Math.max(...columns.map((c) => (c.nowrap ? 1 : linesOf(c.value(row), c.widthMm))));
  return ROW_PADDING_MM + lines * LINE_MM;
}

/** The rows of each sheet, in order: every row on exactly one sheet, at least one sheet. */
export function sheetsOf(rows: readonly SheetRow[], showTeacher: boolean): SheetRow[][] {
  const columns = columnsFor(showTeacher);
  const sheets: SheetRow[][] = [[]];
  let room = SHEET_HEIGHT_MM - FIRST_SHEET_TOP_MM - HEADING_MM;
  rows.forEach((row, i) => {
    const height = rowHeightMm(row, columns);
    const last = i === rows.length - 1;
    const needed = height + (last ? TOTAL_MM : 0);
    if (needed > room && sheets[sheets.length - 1].length > 0) {
      sheets.push([]);
      room = SHEET_HEIGHT_MM - NEXT_SHEET_TOP_MM - HEADING_MM;
    }
    sheets[sheets.length - 1].push(row);
    room -= height;
  });
  return sheets;
}

const STYLE = `
  * { box-sizing: border-box; }
  html, body { margin: 0; padding: 0; }
  body { font-family: Arial, 'Liberation Sans', sans-serif; font-size: 9pt; color: #111; }
  .sheet { width: 277mm; }
  .sheet + .sheet { page-break-before: always; break-before: page; }
  .school { border-bottom: 0.4mm solid #333; padding-bottom: 2mm; }
  .school .name { font-size: 13pt; font-weight: bold; }
  .school .line { font-size: 8.5pt; color: #333; line-height: 4mm; }
  h1 { font-size: 14pt; margin: 4mm 0 1mm; }
  .week { font-size: 10.5pt; margin: 0 0 3mm; }
  .continued { font-size: 9pt; color: #333; height: ${NEXT_SHEET_TOP_MM}mm; margin: 0; padding-top: 2mm; }
  table { width: 277mm; border-collapse: collapse; table-layout: fixed; }
  th { background: #e8ecf3; text-align: left; font-size: 8.5pt; padding: 1.5mm 1.5mm; border: 0.25mm solid #999; line-height: 4mm; }
  td { padding: 1.2mm 1.5mm; border: 0.25mm solid #bbb; vertical-align: top; line-height: ${LINE_MM}mm; word-wrap: break-word; overflow-wrap: break-word; }
  tr:nth-child(even) td { background: #f6f7f9; }
  .nowrap { white-space: nowrap; }
  .empty { padding: 5mm 1.5mm; color: #555; font-style: italic; }
  .total { margin: 2mm 0 0; font-size: 9pt; color: #333; }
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
  const columns = columnsFor(showTeacher);
  const e = (v: string) => escapeHtml(v);
  const range = weekRangeText(weekStart);

  const address = schoolAddressFull(text(school?.address), text(school?.city), text(school?.county));
  const ids = [text(school?.cui) && `CUI: ${text(school?.cui)}`, text(school?.reg_com) && `Reg. Com.: ${text(school?.reg_com)}`]
    .filter(Boolean)
    .join(' · ');
  const contact = [text(school?.phone) && `Tel.: ${text(school?.phone)}`, text(school?.email) && `E-mail: ${text(school?.email)}`]
    .filter(Boolean)
    .join(' · ');
  const schoolLines = [address, ids, contact].filter((l) => l !== '').map((l) => `<div class="line">${e(l)}</div>`).join('');

  const colgroup = `<colgroup>${columns.map((c) => `<col style="width: ${c.widthMm}mm">`).join('')}</colgroup>`;
  const heading = `<thead><tr>${columns.map((c) => `<th>${e(c.heading)}</th>`).join('')}</tr></thead>`;
  const rowHtml = (r: SheetRow) =>
    `<tr>${columns.map((c) => `<td${c.nowrap ? ' class="nowrap"' : ''}>${e(c.value(r))}</td>`).join('')}</tr>`;
  const count = rows.length === 1 ? '1 lecție' : `${rows.length} lecții`;
  const sheets = sheetsOf(rows, showTeacher);

  const body = sheets
    .map((sheet, i) => {
      const top =
        i === 0
          ? `<div class="school"><div class="name">${e(text(school?.name))}</div>${schoolLines}</div>
<h1>${e(`Programul săptămânii — ${subjectKindLabels[subject.kind]}: ${subject.label}`)}</h1>
<p class="week">${e(range)}</p>`
          : `<p class="continued">${e(`${subject.label} · ${range} · continuare (pagina ${i + 1} din ${sheets.length})`)}</p>`;
      const rowsHtml =
        sheet.length === 0
          ? `<tr><td class="empty" colspan="${columns.length}">Nicio lecție programată în această săptămână.</td></tr>`
          : sheet.map(rowHtml).join('\n');
      const total = i === sheets.length - 1 ? `\n<p class="total">Total: ${e(count)}</p>` : '';
      return `<div class="sheet">
${top}
<table>${colgroup}${heading}
<tbody>
${rowsHtml}
</tbody>
</table>${total}
</div>`;
    })
    .join('\n');

  return `<!DOCTYPE html>
<html lang="ro">
<head>
<meta charset="UTF-8">
<title>${e(`Program ${subject.label} ${range}`)}</title>
<style>${STYLE}</style>
</head>
<body>
${body}
</body>
</html>
`;
}
