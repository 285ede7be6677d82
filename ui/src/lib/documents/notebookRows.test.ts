import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fillTemplate, withRequestFields } from './dataMap';
import { notebookFields, type NotebookRow } from './notebookRows';

const template = readFileSync(resolve(__dirname, '../../../../templates/caiet-cursant.html'), 'utf8');

/** The notebook filled with only the lesson fields (and blanks for everything else). */
function filled(rows: NotebookRow[]): string {
  const blanks = Object.fromEntries([...template.matchAll(/\{\{([a-z_][a-z0-9_.]*)\}\}/g)].map((m) => [m[1], '']));
  return fillTemplate(template, withRequestFields(blanks, notebookFields(rows)));
}

const hours = (n: number) => String(n).replace('.', ',');
const day = (d: number, month = 3) => `${String(d).padStart(2, '0')}.${String(month).padStart(2, '0')}.2026`;

/** The database's driving log of n lessons of `each` hours on consecutive days from 2 March, 08:00. */
const drivingLog = (n: number, each = 1.5): NotebookRow[] =>
  Array.from({ length: n }, (_, i) => ({
    lesson_type: 'practical', subject: null, nr: i + 1, day: day(2 + (i % 28)), time_from: '08:00', time_to: '09:30',
    hours: hours(each), cumulated: hours(each * (i + 1)), km_start: 1000 + 10 * i, km_end: 1010 + 10 * i, km_total: 10
  }));

/** The database's rows of one attendance table. */
const attendance = (subject: string, lessons: [number, number][]): NotebookRow[] => {
  let total = 0;
  return lessons.map(([d, h], i) => ({
    lesson_type: 'theory', subject, nr: i + 1, day: day(d, 2), time_from: '17:00', time_to: '19:00', hours: hours(h),
    cumulated: hours((total += h)), km_start: null, km_end: null, km_total: null
  }));
};

const pages = (html: string) => html.match(/<div class="page">/g)?.length ?? 0;
const logHeadings = (html: string) => html.split('Evidența pregătirii practice').length - 1;
const cells = (row: string) => [...row.matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((m) => m[1]);
const logRows = (html: string) =>
  [...html.matchAll(/<tr>(<td>\d*<\/td>(?:<td>[^<]*<\/td>){10})<\/tr>/g)].map((m) => cells(m[1]));

describe('the notebook with lessons', () => {
  it('without held lessons prints the empty form: three sheets, thirty numbered blank rows, no placeholder', () => {
    const html = filled([]);
    expect(pages(html)).toBe(3);
    expect(logHeadings(html)).toBe(1);
    const rows = logRows(html);
    expect(rows.map((r) => r[0])).toEqual(Array.from({ length: 30 }, (_, i) => String(i + 1)));
    expect(rows.every((r) => r.slice(1).every((c) => c === ''))).toBe(true);
    expect(html).not.toMatch(/\{\{|<!--\/?repeat/);
    expect(html).toContain('<tr class="total"><td colspan="3">Total ore: </td></tr>');
  });

  it("prints the database's driving log as it comes: day, hours, times, kilometres, cumulated hours", () => {
    const [first, second] = drivingLog(2);
    const html = filled([first, second, { ...second, nr: 3, day: '05.03.2026', hours: '2', time_to: '10:00', km_start: null, km_end: null, km_total: null, cumulated: '5' }]);
    const rows = logRows(html);
    expect(rows.slice(0, 3)).toEqual([
      ['1', '02.03.2026', '1,5', '08:00', '09:30', '1000', '1010', '10', '1,5', '', ''],
      ['2', '03.03.2026', '1,5', '08:00', '09:30', '1010', '1020', '10', '3', '', ''],
      ['3', '05.03.2026', '2', '08:00', '10:00', '', '', '', '5', '', '']
    ]);
    expect(rows[3].slice(1).every((c) => c === '')).toBe(true);
    expect(pages(html)).toBe(3);
  });

  it.each([
    [30, 3, 30],
    [31, 4, 90],
    [90, 4, 90],
    [91, 5, 150]
  ])('%i driving lessons take %i sheets, the heading on every log page, %i numbered rows', (n, sheets, numbered) => {
    const html = filled(drivingLog(n, 0.5));
    expect(pages(html)).toBe(sheets);
    expect(logHeadings(html)).toBe(1 + 2 * (sheets - 3));
    const rows = logRows(html);
    expect(rows).toHaveLength(numbered);
    expect(rows.map((r) => r[0])).toEqual(Array.from({ length: numbered }, (_, i) => String(i + 1)));
    // the last lesson, with every hour before it
    expect(rows[n - 1].slice(1, 3)).toEqual([expect.stringMatching(/^\d\d\.\d\d\.2026$/), '0,5']);
    expect(rows[n - 1][8]).toBe(String(n / 2).replace('.', ','));
    if (n < numbered) expect(rows[n][1]).toBe('');
    expect(html).not.toMatch(/\{\{|<!--\/?repeat/);
    // the template's last page stays the last one: no empty sheet after it
    expect(html.trimEnd().endsWith('</div>\n</body>\n</html>')).toBe(true);
  });

  it('fills each subject\'s attendance table in order with its total; more sessions than rows add rows', () => {
    const rows = [
      ...attendance('first_aid', [[5, 1]]),
      ...attendance('road_law', [[2, 2], [4, 2]]),
      ...attendance('specific_law', Array.from({ length: 4 }, (_, i): [number, number] => [10 + i, 0.5]))
    ];
    const html = filled(rows);
    const table = (label: string) => {
      const start = html.indexOf(`<th colspan="3" class="subject">${label}</th>`);
      const part = html.slice(start, html.indexOf('</table>', start));
      return {
        rows: [...part.matchAll(/<tr><td>([^<]*)<\/td><td>([^<]*)<\/td><td><\/td><\/tr>/g)].map((m) => [m[1], m[2]]),
        total: /Total ore:\s*([^<]*)</.exec(part)?.[1].trim()
      };
    };
    const road = table('Legislație rutieră');
    expect(road.rows.slice(0, 3)).toEqual([['2', '02.02.2026'], ['2', '04.02.2026'], ['', '']]);
    expect(road.rows).toHaveLength(10);
    expect(road.total).toBe('4');
    const specific = table('Legislație specifică');
    expect(specific.rows).toEqual(Array.from({ length: 4 }, (_, i) => ['0,5', `${10 + i}.02.2026`]));
    expect(specific.total).toBe('2');
    expect(table('Prim ajutor')).toEqual({ rows: [['1', '05.02.2026'], ['', ''], ['', '']], total: '1' });
    expect(table('Conducere defensivă').total).toBe('');
  });

  it('prints theory written without a subject in a table of its own, only when there is some', () => {
    const none = filled(attendance('road_law', [[2, 2]]));
    expect(none).not.toContain('Teorie (fără materie)');
    const html = filled([...attendance('road_law', [[2, 2]]), ...attendance('none', [[3, 3], [5, 2]])]);
    expect(html.split('Teorie (fără materie)').length - 1).toBe(1);
    const table = html.slice(html.indexOf('Teorie (fără materie)'));
    expect(table).toMatch(/<td>3<\/td><td>03\.02\.2026<\/td>[\s\S]*<td>2<\/td><td>05\.02\.2026<\/td>[\s\S]*Total ore: 5</);
    expect(html).not.toMatch(/\{\{/);
  });
});
