import { describe, expect, it } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { fillTemplate, withRequestFields } from './dataMap';
import { notebookFields, type NotebookLesson } from './notebookRows';

const template = readFileSync(resolve(__dirname, '../../../../templates/caiet-cursant.html'), 'utf8');

/** The notebook filled with only the lesson fields (and blanks for everything else). */
function filled(lessons: NotebookLesson[]): string {
  const blanks = Object.fromEntries([...template.matchAll(/\{\{([a-z_][a-z0-9_.]*)\}\}/g)].map((m) => [m[1], '']));
  return fillTemplate(template, withRequestFields(blanks, notebookFields(lessons)));
}

const practical = (i: number, over: Partial<NotebookLesson> = {}): NotebookLesson => ({
  lesson_type: 'practical',
  status: 'held',
  lesson_date: '2026-03-02',
  // 08:00 Bucharest (06:00 UTC in winter) on consecutive days from 2 March
  starts_at: new Date(Date.UTC(2026, 2, 2 + i, 6, 0)).toISOString(),
  duration_hours: 1.5,
  km_start: 1000 + 10 * i,
  km_end: 1010 + 10 * i,
  subject: null,
  ...over
});

const theory = (subject: string, day: number, hours: number, over: Partial<NotebookLesson> = {}): NotebookLesson => ({
  lesson_type: 'theory',
  status: 'held',
  lesson_date: `2026-02-${String(day).padStart(2, '0')}`,
  starts_at: new Date(Date.UTC(2026, 1, day, 15, 0)).toISOString(),
  duration_hours: hours,
  km_start: null,
  km_end: null,
  subject,
  ...over
});

const pages = (html: string) => html.match(/<div class="page">/g)?.length ?? 0;
const logHeadings = (html: string) => html.split('Evidența pregătirii practice').length - 1;
const cells = (row: string) => [...row.matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((m) => m[1]);
const logRows = (html: string) =>
  [...html.matchAll(/<tr>(<td>\d*<\/td>(?:<td>[^<]*<\/td>){10})<\/tr>/g)].map((m) => cells(m[1]));

describe('the notebook with lessons', () => {
  it('without held lessons prints the empty form: three sheets, thirty numbered blank rows, no placeholder', () => {
    const cancelled = [practical(0, { status: 'cancelled' }), theory('road_law', 3, 2, { status: 'missed' })];
    for (const lessons of [[], cancelled]) {
      const html = filled(lessons);
      expect(pages(html)).toBe(3);
      expect(logHeadings(html)).toBe(1);
      const rows = logRows(html);
      expect(rows.map((r) => r[0])).toEqual(Array.from({ length: 30 }, (_, i) => String(i + 1)));
      expect(rows.every((r) => r.slice(1).every((c) => c === ''))).toBe(true);
      expect(html).not.toMatch(/\{\{|<!--\/?repeat/);
      expect(html).toContain('<tr class="total"><td colspan="3">Total ore: </td></tr>');
    }
  });

  it('prints held driving lessons in order with times, kilometres and cumulated hours', () => {
    // given out of order, one not held in between
    const html = filled([practical(2), practical(0), practical(1, { status: 'planned' }), practical(3, { km_start: null, km_end: null, duration_hours: 2 })]);
    const rows = logRows(html);
    expect(rows.slice(0, 3)).toEqual([
      ['1', '02.03.2026', '1,5', '08:00', '09:30', '1000', '1010', '10', '1,5', '', ''],
      ['2', '04.03.2026', '1,5', '08:00', '09:30', '1020', '1030', '10', '3', '', ''],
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
    const html = filled(Array.from({ length: n }, (_, i) => practical(i, { duration_hours: 0.5 })));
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
    const lessons = [
      theory('first_aid', 5, 1),
      theory('road_law', 4, 2),
      theory('road_law', 2, 2),
      ...Array.from({ length: 4 }, (_, i) => theory('specific_law', 10 + i, 0.5)),
      theory('road_law', 6, 2, { status: 'cancelled' })
    ];
    const html = filled(lessons);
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
    const none = filled([theory('road_law', 2, 2)]);
    expect(none).not.toContain('Teorie (fără materie)');
    const html = filled([theory('road_law', 2, 2), theory(null as unknown as string, 3, 3), theory(null as unknown as string, 5, 2)]);
    expect(html.split('Teorie (fără materie)').length - 1).toBe(1);
    const table = html.slice(html.indexOf('Teorie (fără materie)'));
    expect(table).toMatch(/<td>3<\/td><td>03\.02\.2026<\/td>[\s\S]*<td>2<\/td><td>05\.02\.2026<\/td>[\s\S]*Total ore: 5</);
    expect(html).not.toMatch(/\{\{/);
  });
});
