// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clearPage, closePage, settleTurns, showPage } from '$lib/testing/components';

const deps = vi.hoisted(() => ({ rpc: vi.fn() }));

vi.mock('$lib/efactura/efactura', async () => ({ ...(await import('$lib/efactura/states')), loadDueInvoices: async () => [] }));
vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    supabase: { rpc: deps.rpc },
    authStore: writable({ loading: false, schoolId: 'school-1' }),
    effectiveSchoolId: writable('school-1')
  };
});

import RemindersPanel, { startReminders } from './RemindersPanel.svelte';

const answer = {
  total: 3,
  counts: { instalment: 1, vehicle_itp: 1, medical_certificate: 1 },
  items: [
    { kind: 'instalment', date: '2030-06-01', days: -14, id: 'ps-1', name: 'Pop Ana', student_id: 'st-1', invoice_id: 'inv-1',
      amount: 500, invoice_number: 'INV-1', installment_number: 2, reasons: null },
    { kind: 'vehicle_itp', date: '2030-06-14', days: -1, id: 'v-1', name: 'B-100-ABC', student_id: null, invoice_id: null,
      amount: null, invoice_number: null, installment_number: null, reasons: null },
    { kind: 'medical_certificate', date: '2030-06-20', days: 5, id: 'st-2', name: 'Dan Ion', student_id: 'st-2', invoice_id: null,
      amount: null, invoice_number: null, installment_number: null, reasons: null }
  ]
};

beforeEach(() => {
  deps.rpc.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  clearPage();
  vi.restoreAllMocks();
});

const settle = () => settleTurns(15);
const show = () => showPage(RemindersPanel, {}, 15);

const lines = () =>
  Array.from(document.querySelectorAll('[data-reminder]')).map((li) => ({
    text: li.textContent?.replace(/\s+/g, ' ').trim(),
    href: li.querySelector('a')?.getAttribute('href')
  }));

describe('RemindersPanel', () => {
  it('lists the items in the order the back end gives, each with its date, text, days and link', async () => {
    deps.rpc.mockResolvedValue({ data: answer, error: null });
    await show();
    expect(document.querySelector('h2')?.textContent).toBe('De urmărit');
    expect(lines()).toEqual([
      { text: '01.06.2030 Rata 2, factura INV-1 – Pop Ana – rest de plată 500,00 RON restantă de 14 zile', href: '/dashboard/payments/inv-1' },
      { text: '14.06.2030 ITP – B-100-ABC expirat de 1 zi', href: '/dashboard/settings/vehicles' },
      { text: '20.06.2030 Certificat medical – Dan Ion expiră în 5 zile', href: '/dashboard/students/st-2' }
    ]);
    expect(document.querySelector('[data-reminder] a span.whitespace-nowrap')?.textContent).toBe('500,00 RON');
    expect(document.querySelector('[data-reminders-ready]')).not.toBeNull();
    expect(document.body.textContent).not.toContain('Sunt afișate');
  });

  it('says when there is nothing to follow, and when the list was capped', async () => {
    deps.rpc.mockResolvedValue({ data: { total: 0, items: [] }, error: null });
    await show();
    expect(document.body.textContent).toContain('Nimic de urmărit');
    closePage();
    deps.rpc.mockResolvedValue({ data: { ...answer, total: 120 }, error: null });
    await show();
    expect(document.body.textContent).toContain('Sunt afișate primele 3 din 120.');
  });

  it('counts the lines of each kind, and reads more of the first lines on "Arată mai multe"', async () => {
    const capped = { ...answer, total: 12_431, counts: { vehicle_itp: 2, instalment: 12_428, medical_certificate: 1 } };
    deps.rpc.mockResolvedValueOnce({ data: capped, error: null });
    await show();
    const counts = () =>
      Array.from(document.querySelectorAll('[data-reminder-count]')).map((c) => c.textContent?.replace(/\s+/g, ' ').trim());
    expect(counts()).toEqual(['Certificate medicale 1', 'Rate 12.428', 'ITP 2']);
    expect(document.body.textContent).toContain('Sunt afișate primele 3 din 12.431.');
    expect(deps.rpc.mock.calls[0][1]).toMatchObject({ p_school_id: 'school-1', p_limit: 50 });

    const more = { ...capped, items: [...answer.items, { ...answer.items[2], id: 'st-3', student_id: 'st-3', name: 'Mureșan Vlad' }] };
    deps.rpc.mockResolvedValueOnce({ data: more, error: null });
    document.querySelector<HTMLButtonElement>('[data-reminders-more]')!.click();
    await settle();
    expect(deps.rpc).toHaveBeenCalledTimes(2);
    expect(deps.rpc.mock.calls[1][1]).toMatchObject({ p_school_id: 'school-1', p_limit: 53 });
    expect(lines()).toHaveLength(4);
    expect(lines()[3].text).toContain('Mureșan Vlad');
    expect(document.body.textContent).toContain('Sunt afișate primele 4 din 12.431.');

    deps.rpc.mockResolvedValueOnce({ data: null, error: { message: 'down' } });
    document.querySelector<HTMLButtonElement>('[data-reminders-more]')!.click();
    await settle();
    expect(document.body.textContent).toContain('Nu s-au putut încărca mai multe rânduri.');
    expect(lines()).toHaveLength(4);
  });

  it('shows a failed read with "Reîncearcă" and no list, and shows the list once the retry answers', async () => {
    deps.rpc.mockResolvedValueOnce({ data: null, error: { message: 'down' } });
    await show();
    const failed = document.querySelector('[data-load-failed]');
    expect(failed?.textContent).toContain('Lista „De urmărit” nu a putut fi încărcată.');
    expect(lines()).toEqual([]);
    expect(document.body.textContent).not.toContain('Nimic de urmărit');

    deps.rpc.mockResolvedValueOnce({ data: answer, error: null });
    const retry = Array.from(failed!.querySelectorAll('button')).find((b) => b.textContent === 'Reîncearcă');
    retry!.click();
    await settle();
    expect(deps.rpc).toHaveBeenCalledTimes(2);
    expect(document.querySelector('[data-load-failed]')).toBeNull();
    expect(lines()).toHaveLength(3);
  });

  it('takes the list the page began to read, and its retry reads anew', async () => {
    deps.rpc.mockResolvedValueOnce({ data: null, error: { message: 'down' } });
    const first = startReminders('school-1');
    expect(deps.rpc).toHaveBeenCalledTimes(1);
    expect(deps.rpc.mock.calls[0][0]).toBe('get_reminders');
    await showPage(RemindersPanel, { first }, 15);
    expect(deps.rpc).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[data-load-failed]')).not.toBeNull();

    deps.rpc.mockResolvedValueOnce({ data: answer, error: null });
    Array.from(document.querySelectorAll<HTMLButtonElement>('[data-load-failed] button')).find((b) => b.textContent === 'Reîncearcă')!.click();
    await settle();
    expect(deps.rpc).toHaveBeenCalledTimes(2);
    expect(lines()).toHaveLength(3);
  });
});
