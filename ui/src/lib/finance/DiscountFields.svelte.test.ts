// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import DiscountFields from './DiscountFields.svelte';
import PriceSection from '$lib/students/file/PriceSection.svelte';
import CreatePaymentStructureDialog from './tab/CreatePaymentStructureDialog.svelte';
import type { PaymentPreset, StudentInvoice } from '$lib/accounts/rows';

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
    app = mount(DiscountFields, { target: document.body, props: { idPrefix: 'structure-', basePrice: 2500 } });
    expect(q('#structure-discount-type')).toBeNull();
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    const value = q<HTMLInputElement>('#structure-discount-value')!;
    expect(document.body.textContent).toContain('%');
    choose(q<HTMLSelectElement>('#structure-discount-type')!, 'fixed');
    expect(value.nextElementSibling?.textContent).toBe('RON');
    expect(q<HTMLInputElement>('#structure-discount-reason')!.placeholder).toBe('Ex: Student, Familie, Promoție...');
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    expect(q('#structure-discount-value')).toBeNull();
  });

  it.each([
    ['fixed', '2600', 'Discountul nu poate depăși prețul de bază'],
    ['percent', '150', 'Discountul procentual nu poate depăși 100%'],
    ['percent', '12,345', 'Discountul poate avea cel mult 2 zecimale'],
    ['fixed', '-5', 'Discountul nu poate fi negativ'],
    ['fixed', '2500', null],
    ['percent', '12.5', null],
    ['percent', '12,25%', 'Introduceți o valoare validă pentru discount'],
    ['fixed', '2.400 RON', 'Introduceți o valoare validă pentru discount'],
    // "2.600" is two thousand six hundred, above the base, not 2,60
    ['fixed', '2.600', 'Discountul nu poate depăși prețul de bază']
  ])('a %s discount of %s says %s under the field', (type, value, message) => {
    app = mount(DiscountFields, { target: document.body, props: { basePrice: 2500 } });
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    choose(q<HTMLSelectElement>('#discount-type')!, type);
    typeIn(q<HTMLInputElement>('#discount-value')!, value);
    expect(q('[role="alert"]')?.textContent ?? null).toBe(message);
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
    typeIn(q<HTMLInputElement>('#discount-value')!, '250');
    expect(document.body.textContent).toContain('Reducere (fixă):');
    expect(document.body.textContent?.replace(/\s+/g, ' ')).toContain('Preț final:');
    const final = Array.from(document.querySelectorAll('dt')).find((d) => d.textContent === 'Preț final:')!;
    expect(final.nextElementSibling!.textContent).toContain('1.750,00');
  });

  it('the payment-structure dialog refuses a discount the invoice cannot take, with its message', () => {
    const onCreate = vi.fn();
    const preset = { id: 'p1', name: 'Integral', installments: [{ percent: 100, due_days: 0 }], is_default: true } as unknown as PaymentPreset;
    app = mount(CreatePaymentStructureDialog, {
      target: document.body,
      props: {
        presets: [preset],
        enrollments: [],
        needsChoice: false,
        category: { name: 'B', base_price: 2500 },
        creating: false,
        onCreate,
        onClose: () => {}
      }
    });
    flushSync();
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    choose(q<HTMLSelectElement>('#structure-discount-type')!, 'fixed');
    typeIn(q<HTMLInputElement>('#structure-discount-value')!, '3000');
    const create = q<HTMLButtonElement>('button[type="submit"]')!;
    expect(q('[role="alert"]')?.textContent).toBe('Discountul nu poate depăși prețul de bază');
    expect(create.disabled).toBe(true);
    q<HTMLFormElement>('form')!.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    expect(onCreate).not.toHaveBeenCalled();
    typeIn(q<HTMLInputElement>('#structure-discount-value')!, '300');
    expect(create.disabled).toBe(false);
    create.click();
    expect(onCreate).toHaveBeenCalledWith(expect.objectContaining({ discountType: 'fixed', discountValue: 300 }));
  });

  it('in the enrolment form a fixed discount of "1.000" takes a thousand lei off the preview', () => {
    const preset = { id: 'p1', name: 'Integral', installments: [{ percent: 100, due_days: 0 }], is_default: true } as unknown as PaymentPreset;
    app = mount(PriceSection, { target: document.body, props: { editing: false, presets: [preset], basePrice: 2850, presetId: 'p1' } });
    flushSync();
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    choose(q<HTMLSelectElement>('#discount-type')!, 'fixed');
    typeIn(q<HTMLInputElement>('#discount-value')!, '1.000');
    const final = Array.from(document.querySelectorAll('dt')).find((d) => d.textContent === 'Preț final:')!;
    expect(final.nextElementSibling!.textContent).toBe('1.850,00 RON');
  });

  it('the enrolment edit view shows the discount that the total shows was taken off', () => {
    const latestInvoice = {
      id: 'i1',
      base_price: 2850,
      discount_type: 'percent',
      discount_value: 12.25,
      discount_reason: null,
      total_price: 2500.88
    } as unknown as StudentInvoice;
    app = mount(PriceSection, { target: document.body, props: { editing: true, presets: [], basePrice: 2850, latestInvoice, invoiceLoaded: true } });
    flushSync();
    const rows = Array.from(document.querySelectorAll('dl > div')).map((d) => d.textContent!.replace(/\s+/g, ' ').trim());
    expect(rows).toEqual(['Preț bază:2.850,00 RON', 'Reducere (12,25 %): -349,12 RON', 'Total:2.500,88 RON']);
  });

  it('the payment-structure dialog hands over a discount typed "1.000" as a thousand lei', () => {
    const onCreate = vi.fn();
    const preset = { id: 'p1', name: 'Integral', installments: [{ percent: 100, due_days: 0 }], is_default: true } as unknown as PaymentPreset;
    app = mount(CreatePaymentStructureDialog, {
      target: document.body,
      props: { presets: [preset], enrollments: [], needsChoice: false, category: { name: 'B', base_price: 2850 }, creating: false, onCreate, onClose: () => {} }
    });
    flushSync();
    tick(q<HTMLInputElement>('input[type="checkbox"]')!);
    choose(q<HTMLSelectElement>('#structure-discount-type')!, 'fixed');
    typeIn(q<HTMLInputElement>('#structure-discount-value')!, '1.000');
    q<HTMLButtonElement>('button[type="submit"]')!.click();
    expect(onCreate).toHaveBeenCalledWith(expect.objectContaining({ discountType: 'fixed', discountValue: 1000 }));
  });
});
