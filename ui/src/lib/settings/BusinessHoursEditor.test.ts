// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import BusinessHoursEditor from './BusinessHoursEditor.svelte';
import { mergeSchoolSettings } from './schoolSettings';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('BusinessHoursEditor', () => {
  it('changes only the one member of the one day, and hides the times of a closed day', () => {
    const value = mergeSchoolSettings({ business_hours: { monday: { open: '07:00' } } }).business_hours;
    const onchange = vi.fn();
    app = mount(BusinessHoursEditor, { target: document.body, props: { value, onchange } });
    flushSync();
    const rows = Array.from(document.querySelectorAll('[data-testid="business-day"]'));
    expect(rows.map((r) => r.querySelector('span')?.textContent)).toEqual([
      'Luni',
      'Marți',
      'Miercuri',
      'Joi',
      'Vineri',
      'Sâmbătă',
      'Duminică'
    ]);
    expect(rows[6].querySelectorAll('input[type="time"]')).toHaveLength(0);

    const close = rows[0].querySelectorAll('input[type="time"]')[1] as HTMLInputElement;
    close.value = '12:30';
    close.dispatchEvent(new Event('change', { bubbles: true }));
    const next = onchange.mock.calls[0][0];
    expect(next.monday).toEqual({ open: '07:00', close: '12:30' });
    expect(next.tuesday).toBe(value.tuesday);
  });

  it('draws the seven weekdays only, whatever else the record holds, and a day that is not an object as open', () => {
    const value = { ...mergeSchoolSettings(null).business_hours, tuesday: null, holiday: { open: '10:00' } } as never;
    const onchange = vi.fn();
    app = mount(BusinessHoursEditor, { target: document.body, props: { value, onchange } });
    flushSync();
    const rows = Array.from(document.querySelectorAll('[data-testid="business-day"]'));
    expect(rows).toHaveLength(7);
    expect(document.body.textContent).not.toContain('holiday');
    const closed = rows[1].querySelector('input[type="checkbox"]') as HTMLInputElement;
    expect(closed.checked).toBe(false);
    closed.click();
    expect(onchange.mock.calls[0][0].tuesday).toEqual({ closed: true });
  });
});
