import { describe, expect, it, vi } from 'vitest';
import { instantOfSchoolTime } from '$lib/shell/schoolTime';
import type { ScheduleLesson, ScheduleSubject } from '../types';
import { sheetRows, sheetsOf, weekRangeText, weekSheetFileName, weekSheetHtml } from './weekSheet';
import { createWeekPrinter, type PrintDeps } from './service';

const WEEK = '2026-12-14';
const ana: ScheduleSubject = { kind: 'instructor', id: 'i-1', label: 'Popescu Ana' };
const school = {
  name: 'Școala Avantaj',
  cui: 'RO123456',
  reg_com: 'J12/34/2020',
  address: 'Str. Mare 1',
  city: 'Cluj-Napoca',
  county: 'Cluj',
  phone: '0264 111 222',
  email: 'scoala@avantaj.ro'
};

let serial = 0;
function lesson(date: string, time: string, extra: Partial<ScheduleLesson> = {}): ScheduleLesson {
  serial += 1;
  return {
    id: `l-${String(serial).padStart(4, '0')}`,
    starts_at: instantOfSchoolTime(date, time),
    duration_hours: 1.5,
    lesson_type: 'practical',
    status: 'planned',
    subject: null,
    student_id: `s-${serial}`,
    enrollment_id: null,
    teacher_id: 'i-1',
    vehicle_id: 'v-1',
    session_id: null,
    note: null,
    km_start: null,
    km_end: null,
    student: { id: `s-${serial}`, last_name: `Ionescu${serial}`, first_name: 'Maria', phone: `0722 000 ${String(serial).padStart(3, '0')}` },
    teacher: { id: 'i-1', last_name: 'Popescu', first_name: 'Ana', phone: null },
    vehicle: { id: 'v-1', label: 'CJ-12-ABC (Dacia Logan)' },
    ...extra
  };
}

/** The texts of the table's body rows, cell by cell. */
function bodyRows(html: string): string[][] {
  return sheetsIn(html).flat();
}

/** Each sheet's body rows. */
function sheetsIn(html: string): string[][][] {
  return [...html.matchAll(/<tbody>(.*?)<\/tbody>/gs)].map((body) =>
    [...body[1].matchAll(/<tr>(.*?)<\/tr>/g)].map((m) => [...m[1].matchAll(/<td[^>]*>(.*?)<\/td>/g)].map((c) => c[1]))
  );
}

describe('the week sheet', () => {
  it.each([
    ['2026-12-14', '14–20 decembrie 2026'],
    ['2026-11-30', '30 noiembrie – 6 decembrie 2026'],
    ['2026-12-28', '28 decembrie 2026 – 3 ianuarie 2027']
  ])('names the week of %s as "%s"', (weekStart, text) => {
    expect(weekRangeText(weekStart)).toBe(text);
  });

  it.each([
    [{ label: 'Popescu Ana' }, 'Program_Popescu_Ana_2026-12-14.pdf'],
    [{ label: 'Ștefănescu Țuțu-Ionuț' }, 'Program_Stefanescu_Tutu_Ionut_2026-12-14.pdf'],
    [{ label: 'CJ-12-ABC (Dacia Logan)' }, 'Program_CJ_12_ABC_Dacia_Logan_2026-12-14.pdf'],
    [{ label: '  ' }, 'Program_saptamana_2026-12-14.pdf']
  ])('file name of %o', (subject, name) => {
    expect(weekSheetFileName(subject, WEEK)).toBe(name);
  });

  it('prints the header, the subject and every lesson of the week with student and phone, in time order', () => {
    const theory = lesson('2026-12-16', '08:00', {
      lesson_type: 'theory',
      subject: 'road_law',
      vehicle: null,
      vehicle_id: null,
      duration_hours: 2
    });
    const late = lesson('2026-12-20', '18:30', { status: 'cancelled' });
    const early = lesson('2026-12-14', '09:00');
    const outside = [lesson('2026-12-13', '10:00'), lesson('2026-12-21', '00:30'), { ...lesson('2026-12-15', '10:00'), starts_at: '' }];
    const html = weekSheetHtml({ school, subject: ana, weekStart: WEEK, lessons: [late, theory, ...outside, early] });

    for (const text of ['Școala Avantaj', 'CUI: RO123456', 'Reg. Com.: J12/34/2020', 'Str. Mare 1, Cluj-Napoca, jud. Cluj', 'Tel.: 0264 111 222']) {
      expect(html).toContain(text);
    }
    expect(html).toContain('Instructor: Popescu Ana');
    expect(html).toContain('14–20 decembrie 2026');
    expect(bodyRows(html)).toEqual([
      ['Luni 14.12', '09:00–10:30', 'Practică', 'CJ-12-ABC (Dacia Logan)', early.student.last_name + ' Maria', early.student.phone, 'Programată'],
      ['Miercuri 16.12', '08:00–10:00', 'Teorie', 'Legislație rutieră', theory.student.last_name + ' Maria', theory.student.phone, 'Programată'],
      ['Duminică 20.12', '18:30–20:00', 'Practică', 'CJ-12-ABC (Dacia Logan)', late.student.last_name + ' Maria', late.student.phone, 'Anulată']
    ]);
    expect(html).toContain('Total: 3 lecții');
  });

  it('shows the instructor on a vehicle’s or student’s week, and keeps the school’s texts as text', () => {
    const l = lesson('2026-12-15', '10:00', {
      student: { id: 's', last_name: '<b>Pop</b>', first_name: 'A&B', phone: null }
    });
    const html = weekSheetHtml({
      school: { ...school, name: '<script>x()</script>' },
      subject: { kind: 'vehicle', id: 'v-1', label: 'CJ-12-ABC' },
      weekStart: WEEK,
      lessons: [l]
    });
    expect(html).not.toContain('<script>x()');
    expect(html).toContain('&lt;script&gt;x()&lt;/script&gt;');
    expect(html).toContain('<th>Instructor</th>');
    expect(bodyRows(html)[0]).toEqual(['Marți 15.12', '10:00–11:30', 'Practică', 'CJ-12-ABC (Dacia Logan)', 'Popescu Ana', '&lt;b&gt;Pop&lt;/b&gt; A&amp;B', '', 'Programată']);
  });

  it.each([
    [0, 1],
    [1, 1],
    [40, 2],
    [400, 14]
  ])('keeps all of %i lessons on sheets of their own heading, at least %i of them, no row on two', (count, atLeast) => {
    const lessons = Array.from({ length: count }, (_, i) => lesson(`2026-12-${14 + (i % 7)}`, `${String(8 + (i % 12)).padStart(2, '0')}:00`));
    const html = weekSheetHtml({ school, subject: ana, weekStart: WEEK, lessons });
    const sheets = sheetsIn(html);
    expect(sheets.length).toBeGreaterThanOrEqual(atLeast);
    // each sheet is a table with its heading; the ones after the first start on a new page
    expect(html.match(/<thead>/g)).toHaveLength(sheets.length);
    expect(html.match(/<div class="sheet">/g)).toHaveLength(sheets.length);
    expect(html).toMatch(/\.sheet \+ \.sheet \{ page-break-before: always/);
    const rows = sheets.flat();
    if (count === 0) {
      expect(rows).toEqual([['Nicio lecție programată în această săptămână.']]);
    } else {
      expect(sheets.every((sheet) => sheet.length > 0)).toBe(true);
      expect(rows).toHaveLength(count);
      expect(new Set(rows.map((r) => r[5])).size).toBe(count);
    }
    expect(html).toContain(`Total: ${count === 1 ? '1 lecție' : `${count} lecții`}`);
  });

  it('gives rows that wrap to several lines more room: fewer of them on a sheet', () => {
    const long = { last_name: 'Constantinescu-Dumitrescu', first_name: 'Alexandra-Mădălina Ștefania Maria-Magdalena Ioana' };
    const plain = Array.from({ length: 60 }, (_, i) => lesson('2026-12-15', '10:00', { id: `p${i}` }));
    const wrapped = plain.map((l) => ({ ...l, student: { ...l.student, ...long } }));
    const short = sheetsOf(sheetRows(WEEK, plain), false);
    const tall = sheetsOf(sheetRows(WEEK, wrapped), false);
    expect(tall.length).toBeGreaterThan(short.length);
    expect(tall[0].length).toBeLessThan(short[0].length);
    // a single row taller than a sheet still has one of its own
    const huge = { ...plain[0], student: { ...plain[0].student, last_name: 'Nume '.repeat(400) } };
    expect(sheetsOf(sheetRows(WEEK, [huge, plain[1]]), false).map((s) => s.length)).toEqual([1, 1]);
  });

  it('places a lesson on its Bucharest day whatever the computer’s zone', () => {
    // 23:30 on Sunday in Bucharest is Sunday 21:30 UTC: still this week; Monday 00:30 is the next.
    const rows = sheetRows(WEEK, [lesson('2026-12-20', '23:30'), lesson('2026-12-21', '00:30')]);
    expect(rows.map((r) => `${r.day} ${r.time}`)).toEqual(['Duminică 20.12 23:30–01:00']);
  });
});

describe('printing the week', () => {
  function deps(extra: Partial<PrintDeps> = {}) {
    const single = vi.fn(async () => ({ data: school, error: null }));
    const eq = vi.fn(() => ({ single }));
    const select = vi.fn(() => ({ eq }));
    const from = vi.fn(() => ({ select }));
    const d: PrintDeps = {
      client: { from } as unknown as PrintDeps['client'],
      schoolId: () => 'school-1',
      isDesktopApp: () => true,
      invoke: vi.fn(async () => '/home/u/Descărcări/Program_Popescu_Ana_2026-12-14 (1).pdf') as unknown as PrintDeps['invoke'],
      renderLandscape: vi.fn(async () => new Blob(['%PDF-1.4'])),
      saveAndOpen: vi.fn(async () => {}),
      ...extra
    };
    return { d, from, eq };
  }

  it('has the host make the landscape PDF in Downloads and names the file it wrote', async () => {
    const { d, from, eq } = deps();
    const l = lesson('2026-12-15', '10:00');
    const outcome = await createWeekPrinter(d).printWeek({ subject: ana, weekStart: WEEK, lessons: [l] });
    expect(from).toHaveBeenCalledWith('schools');
    expect(eq).toHaveBeenCalledWith('id', 'school-1');
    const [command, args] = (d.invoke as unknown as ReturnType<typeof vi.fn>).mock.calls[0];
    expect(command).toBe('generate_pdf_from_html');
    expect(args.templateFilename).toBe('program-saptamana.html');
    expect(args.outputFilename).toBe('Program_Popescu_Ana_2026-12-14.pdf');
    expect(args.htmlContent).toContain(l.student.phone);
    expect(outcome).toEqual({
      ok: true,
      message: 'Programul a fost salvat în folderul Descărcări: Program_Popescu_Ana_2026-12-14 (1).pdf'
    });
  });

  it('tells the user what went wrong, and that a PDF written but not shown is saved', async () => {
    const noViewer = deps({
      invoke: vi.fn(async () => {
        throw 'Failed to open PDF: xdg-open failed\nFile: /home/u/Downloads/Program_Popescu_Ana_2026-12-14.pdf';
      }) as unknown as PrintDeps['invoke']
    });
    expect(await createWeekPrinter(noViewer.d).printWeek({ subject: ana, weekStart: WEEK, lessons: [] })).toEqual({
      ok: true,
      message:
        'Programul a fost salvat în folderul Descărcări: Program_Popescu_Ana_2026-12-14.pdf. Nu este instalată nicio aplicație care să deschidă fișiere PDF.'
    });

    const broken = deps({
      invoke: vi.fn(async () => {
        throw 'wkhtmltopdf failed with exit code Some(1).';
      }) as unknown as PrintDeps['invoke']
    });
    expect(await createWeekPrinter(broken.d).printWeek({ subject: ana, weekStart: WEEK, lessons: [] })).toEqual({
      ok: false,
      message: 'Programul nu a putut fi descărcat: Vă rugăm să încercați din nou.'
    });

    const noSchool = deps({ schoolId: () => null });
    const outcome = await createWeekPrinter(noSchool.d).printWeek({ subject: ana, weekStart: WEEK, lessons: [] });
    expect(outcome.ok).toBe(false);
    expect(noSchool.d.invoke).not.toHaveBeenCalled();
  });

  it('renders and opens the page itself in a plain browser', async () => {
    const { d } = deps({ isDesktopApp: () => false });
    const outcome = await createWeekPrinter(d).printWeek({ subject: ana, weekStart: WEEK, lessons: [] });
    expect(d.invoke).not.toHaveBeenCalled();
    expect(d.renderLandscape).toHaveBeenCalledWith(expect.stringContaining('Popescu Ana'), 'Program_Popescu_Ana_2026-12-14.pdf');
    expect(d.saveAndOpen).toHaveBeenCalledWith(expect.any(Blob), 'Program_Popescu_Ana_2026-12-14.pdf');
    expect(outcome.ok).toBe(true);
  });
});
