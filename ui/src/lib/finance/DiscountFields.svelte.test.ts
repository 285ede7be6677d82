// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import DiscountFields from './DiscountFields.svelte';
import PriceSection from '$lib/students/file/PriceSection.svelte';
import type { PaymentPreset } from '$lib/accounts/rows';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

const q = <T extends Element>(selector: string) => document.querySelector(selector) as T | null;
function tick(box: HTMLInputElement) {
  box.click();
  flushSync();
}
function choose(select: HTMLSelectElement, value: string) {
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}
function typeIn(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

describe('discount fields', () => {
  it('show kind, value and reason only once a discount is asked for, under the given id prefix', () => {
    app = mount(DiscountFields, { target: document.body, props: { idPrefix: 'structure-', max: 2500 } });
    expect(q('#structure-discount-type')).toBeNull();
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    const value = q<HTMLInputElement>('#structure-discount-value')!;
    expect(value.max).toBe('2500');
    expect(document.body.textContent).toContain('%');
    choose(q<HTMLSelectElement>('#structure-discount-type')!, 'fixed');
    expect(value.nextElementSibling?.textContent).toBe('RON');
    expect(q<HTMLInputElement>('#structure-discount-reason')!.placeholder).toBe('Ex: Student, Familie, Promoție...');
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    expect(q('#structure-discount-value')).toBeNull();
  });

  it("in the enrolment form's price the preset count and the discount feed the price preview", () => {
    const preset = {
      id: 'p1',
      name: 'Trei rate',
      installments: [
        { percent: 40, due_days: 0 },
        { percent: 30, due_days: 30 },
        { percent: 30, due_days: 60 }
      ],
      is_default: true
    } as unknown as PaymentPreset;
    app = mount(PriceSection, { target: document.body, props: { editing: false, presets: [preset], basePrice: 2000, presetId: 'p1' } });
    flushSync();
    expect(q('#enrollment-preset option[value="p1"]')!.textContent).toBe('Trei rate (3 rate) - Implicit');
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    choose(q<HTMLSelectElement>('#discount-type')!, 'fixed');
    expect(q<HTMLInputElement>('#discount-value')!.max).toBe('2000');
    typeIn(q<HTMLInputElement>('#discount-value')!, '250');
    expect(document.body.textContent).toContain('Reducere (fixă):');
    expect(document.body.textContent?.replace(/\s+/g, ' ')).toContain('Preț final:');
    const final = Array.from(document.querySelectorAll('dt')).find((d) => d.textContent === 'Preț final:')!;
    expect(final.nextElementSibling!.textContent).toContain('1.750,00');
  });
});
