import { describe, expect, it, vi } from 'vitest';
// The school's day comes from the payments module, which would open the real client.
vi.mock('$lib/accounts', () => ({ supabase: {} }));

import { countOf, cappedNote, fetchReminders, reminderLine, type ReminderItem } from './reminders';

const item = (over: Partial<ReminderItem>): ReminderItem => ({
  kind: 'medical_certificate',
  date: '2030-06-20',
  days: 5,
  id: 'r-1',
  name: 'Pop Ana',
  student_id: 'st-1',
  invoice_id: null,
  amount: null,
  invoice_number: null,
  installment_number: null,
  reasons: null,
  ...over
});

describe('reminderLine', () => {
  it.each([
    ['certificate in 5 days', item({}), '20.06.2030', 'Certificat medical – Pop Ana', 'expiră în 5 zile', '/dashboard/students/st-1', 'soon'],
    ['certificate ending today', item({ days: 0 }), '20.06.2030', 'Certificat medical – Pop Ana', 'expiră azi', '/dashboard/students/st-1', 'today'],
    [
      'instalment overdue 3 days, with what is left',
      item({ kind: 'instalment', days: -3, invoice_id: 'inv-9', amount: 1234.5, invoice_number: 'INV-7', installment_number: 2 }),
      '20.06.2030',
      'Rata 2, factura INV-7 – Pop Ana – rest de plată 1.234,50 RON',
      'restantă de 3 zile',
      '/dashboard/payments/inv-9',
      'late'
    ],
    ['instalment due tomorrow', item({ kind: 'instalment', days: 1, invoice_id: 'inv-9', amount: 50, invoice_number: 'INV-7', installment_number: 1 }),
      '20.06.2030', 'Rata 1, factura INV-7 – Pop Ana – rest de plată 50,00 RON', 'scadentă mâine', '/dashboard/payments/inv-9', 'soon'],
    ['licence expired 20 days ago', item({ kind: 'instructor_license', days: -20, name: 'Ionescu Dan', student_id: null }), '20.06.2030',
      'Permis instructor – Ionescu Dan', 'expirat de 20 de zile', '/dashboard/settings/instructors', 'late'],
    ['ITP expired yesterday', item({ kind: 'vehicle_itp', days: -1, name: 'CJ-01-ABC', student_id: null }), '20.06.2030', 'ITP – CJ-01-ABC',
      'expirat de 1 zi', '/dashboard/settings/vehicles', 'late'],
    ['certificate ending before the next exam', item({ days: 40, exam_date: '2030-07-01' }), '20.06.2030',
      'Certificat medical – Pop Ana – înainte de examenul din 01.07.2030', 'expiră în 40 de zile', '/dashboard/students/st-1', 'soon'],
    ['psychological evaluation', item({ kind: 'psychological_evaluation', days: 2 }), '20.06.2030', 'Aviz psihologic – Pop Ana',
      'expiră în 2 zile', '/dashboard/students/st-1?tab=file', 'soon'],
    ['criminal record expired', item({ kind: 'criminal_record', days: -1 }), '20.06.2030', 'Cazier judiciar – Pop Ana',
      'expirat de 1 zi', '/dashboard/students/st-1?tab=file', 'late'],
    ["the schooling sheet's year", item({ kind: 'schooling_sheet', days: 12, id: 'e-1' }), '20.06.2030', 'Fișa de școlarizare – Pop Ana',
      'expiră în 12 zile', '/dashboard/students/st-1?tab=exams', 'soon'],
    ['ready for a new practical attempt', item({ kind: 'exam_ready', days: -3, id: 'e-1', reasons: ['practical'] }), '20.06.2030',
      'Poate relua proba practică – Pop Ana', 'de 3 zile', '/dashboard/students/st-1?tab=exams', 'today'],
    ['an instructor near the monthly limit', item({ kind: 'instructor_hours', days: 10, name: 'Ionescu Dan', student_id: null, amount: 192.5, hours_limit: 210 }),
      '20.06.2030', 'Ore de conducere – Ionescu Dan – 192,5 din 210', 'luna aceasta', '/dashboard/settings/instructors', 'today'],
    ['RCA tomorrow', item({ kind: 'vehicle_rca', days: 1, name: 'CJ-01-ABC', student_id: null }), '20.06.2030', 'RCA – CJ-01-ABC',
      'expiră mâine', '/dashboard/settings/vehicles', 'soon'],
    ['rovinietă in 30 days', item({ kind: 'vehicle_vignette', days: 30, name: 'CJ-01-ABC', student_id: null }), '20.06.2030',
      'Rovinietă – CJ-01-ABC', 'expiră în 30 de zile', '/dashboard/settings/vehicles', 'soon'],
    ['lesson tomorrow, both reasons', item({ kind: 'lesson', days: 1, reasons: ['instalment', 'medical'] }), '20.06.2030',
      'Lecție – Pop Ana – rată restantă, certificat medical expirat', 'mâine', '/dashboard/students/st-1', 'late'],
    ['lesson tomorrow at its time', item({ kind: 'lesson', days: 1, reasons: ['instalment'], time: '10:30' }), '20.06.2030',
      'Lecție – Pop Ana – rată restantă', 'mâine, 10:30', '/dashboard/students/st-1', 'late']
  ])('%s', (_name, given, date, what, when, href, tone) => {
    const line = reminderLine(given);
    expect(line).toMatchObject({ date, when, href, tone });
    // the amount left to pay is kept apart, so the panel never breaks it over two lines
    expect(line.amount ? `${line.what} ${line.amount}` : line.what).toBe(what);
    expect(line.amount).toBe(given.kind === 'instalment' ? what.slice(what.lastIndexOf('rest de plată ') + 14) : '');
  });
});

describe('Romanian counts', () => {
  it.each([
    [1, '1 zi'],
    [-1, '1 zi'],
    [2, '2 zile'],
    [19, '19 zile'],
    [20, '20 de zile'],
    [100, '100 de zile'],
    [101, '101 zile'],
    [119, '119 zile'],
    [120, '120 de zile']
  ])('%i days', (n, text) => expect(countOf(n, 'zi', 'zile')).toBe(text));

  it('notes a capped list with its full count', () => {
    const items = [item({}), item({ id: 'r-2' })];
    expect(cappedNote({ total: 1234, counts: {}, items })).toBe('Sunt afișate primele 2 din 1.234.');
    expect(cappedNote({ total: 2, counts: {}, items })).toBe('');
  });
});

describe('fetchReminders', () => {
  it("asks for the school's Bucharest day, also late in the evening elsewhere", async () => {
    const rpc = vi.fn().mockResolvedValue({ data: { total: 0, items: [] }, error: null });
    // 23:30 UTC on 15 June is already 16 June in Bucharest (UTC+3), and still 15 June in New York.
    await fetchReminders({ rpc } as never, 'school-1', new Date('2030-06-15T23:30:00Z'));
    expect(rpc).toHaveBeenCalledWith('get_reminders', { p_school_id: 'school-1', p_today: '2030-06-16', p_limit: 50 });
  });

  it('fails on an error or an answer that is not a list, never giving an empty one', async () => {
    const failing = { rpc: vi.fn().mockResolvedValue({ data: null, error: { code: '42501', message: 'no' } }) };
    await expect(fetchReminders(failing as never, 's')).rejects.toMatchObject({ code: '42501' });
    const odd = { rpc: vi.fn().mockResolvedValue({ data: { total: 3 }, error: null }) };
    await expect(fetchReminders(odd as never, 's')).rejects.toThrow();
  });
});
