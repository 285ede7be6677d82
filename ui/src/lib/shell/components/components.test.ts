import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Component } from 'svelte';
import { render } from 'svelte/server';
import Breadcrumb from './Breadcrumb.svelte';
import DatePicker from './DatePicker.svelte';
import ExpiryBadge from './ExpiryBadge.svelte';
import FilterPanel from './FilterPanel.svelte';
import PhoneInput from './PhoneInput.svelte';
import SectionCard from './SectionCard.svelte';
import Skeleton from './Skeleton.svelte';
import StatusBadge from './StatusBadge.svelte';
import { expiryBadgeState, statusBadgeText } from './badges';
import { localDigitsFromTyped, localDigitsFromValue, phoneValueFromDigits } from './phone';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
function html(component: Component<any>, props: Record<string, unknown> = {}): string {
  return render(component, { props }).body;
}

function count(text: string, pattern: RegExp): number {
  return text.match(new RegExp(pattern, 'g'))?.length ?? 0;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('Breadcrumb', () => {
  it('links the pages above, each followed by a slash, and names the page itself', () => {
    const out = html(Breadcrumb, {
      class: 'mb-4',
      trail: [
        { label: 'Dashboard', href: '/dashboard' },
        { label: 'Cursanți', href: '/dashboard/students' }
      ],
      current: 'Editare'
    });
    const text = out.replace(/<!--[^>]*-->/g, '').replace(/<[^>]+>/g, '').replace(/\s+/g, ' ').trim();
    expect(text).toBe('Dashboard / Cursanți / Editare');
    expect(out).toContain('<nav class="text-sm text-gray-500 mb-4" aria-label="Breadcrumb">');
    expect(out).toContain('<a href="/dashboard/students" class="hover:text-gray-700">Cursanți</a>');
    expect(count(out, /<span class="mx-2">\/<\/span>/)).toBe(2);
    expect(out).toMatch(/<span class="text-gray-900">Editare<\/span><\/nav>/);
  });
});

describe('Skeleton', () => {
  it('draws three cards with no inputs', () => {
    const out = html(Skeleton);
    expect(out).toContain('data-skeleton="card"');
    expect(count(out, /data-skeleton-card/)).toBe(3);
  });

  it('fades table rows towards the end, rows from index 10 on invisible', () => {
    const out = html(Skeleton, { variant: 'table', rows: 12, columns: 2 });
    expect(count(out, /data-skeleton-row=/)).toBe(12);
    expect(out).toMatch(/data-skeleton-row="0" style="opacity: 1"/);
    expect(out).toMatch(/data-skeleton-row="3" style="opacity: 0.7"/);
    expect(out).toMatch(/data-skeleton-row="10" style="opacity: 0"/);
    expect(out).toMatch(/data-skeleton-row="11" style="opacity: 0"/);
  });

  it('always draws four stat cards and nothing for an unknown variant', () => {
    expect(count(html(Skeleton, { variant: 'stats', rows: 9 }), /data-skeleton-card/)).toBe(4);
    expect(count(html(Skeleton, { variant: 'list', rows: 2 }), /data-skeleton-item/)).toBe(2);
    expect(html(Skeleton, { variant: 'grid' })).not.toContain('data-skeleton');
  });
});

describe('FilterPanel and SectionCard', () => {
  it('start open with their titles and buttons', () => {
    const panel = html(FilterPanel);
    expect(panel).toContain('Filtre');
    expect(panel).toContain('▼');
    expect(panel).toContain('Aplică');
    expect(panel).toContain('Resetează');
    expect(html(FilterPanel, { title: 'Perioadă' })).toContain('Perioadă');

    const card = html(SectionCard, { title: 'Date școală', description: 'Datele de pe documente', collapsible: true });
    expect(card).toContain('Date școală');
    expect(card).toContain('Datele de pe documente');
    expect(card).toContain('aria-expanded="true"');
    expect(card).toContain('data-chevron="up"');
    expect(html(SectionCard, { title: 'Fix' })).not.toContain('<button');
  });
});

describe('StatusBadge', () => {
  it.each([
    ['paid', undefined, 'Achitat', 'green'],
    ['pending', undefined, 'În așteptare', 'yellow'],
    ['overdue', undefined, 'Întârziat', 'red'],
    ['cancelled', undefined, 'Anulat', 'gray'],
    ['active', undefined, 'Activ', 'gray'],
    ['cash', 'Numerar', 'Numerar', 'gray'],
    ['refunded', undefined, 'refunded', 'gray'],
    ['paid', '', 'Achitat', 'green']
  ])('%s with label %j shows %s in %s', (status, label, text, colour) => {
    expect(statusBadgeText(status, label)).toBe(text);
    const out = html(StatusBadge, { status, label });
    expect(out).toContain(`>${text}</span>`);
    expect(out).toContain(`bg-${colour}-100`);
  });
});

describe('ExpiryBadge', () => {
  // 20 October 2025, 09:00 UTC
  const now = new Date(Date.UTC(2025, 9, 20, 9, 0));

  it.each([
    ['10 days ahead', '2025-10-30', 30, { tone: 'soon', text: '10 zile' }],
    ['10 days ahead with a warning of 5', '2025-10-30', 5, { tone: 'ok', text: '10 zile' }],
    ['exactly the warning days ahead', '2025-11-19', 30, { tone: 'soon', text: '30 zile' }],
    ['today, once its 00:00 UTC has passed', '2025-10-20', 30, { tone: 'soon', text: '0 zile' }],
    ['yesterday', '2025-10-19', 30, { tone: 'expired', text: 'Expirat cu 1 zi' }],
    ['a month ago', '2025-09-20', 30, { tone: 'expired', text: 'Expirat cu 30 zile' }],
    ['tomorrow', '2025-10-21', 30, { tone: 'soon', text: '1 zi' }],
    ['a date-and-time text', '2025-10-30T00:00:00Z', 30, { tone: 'soon', text: '10 zile' }],
    ['no date', null, 30, { tone: 'none', text: 'N/A' }],
    ['an empty date', '', 30, { tone: 'none', text: 'N/A' }],
    ['an unreadable date', 'mâine', 30, { tone: 'none', text: 'N/A' }]
  ])('%s', (_name, date, warning, state) => {
    expect(expiryBadgeState(date, warning, now)).toEqual(state);
  });

  it('rounds a part of a day up', () => {
    expect(expiryBadgeState('2025-10-21', 30, new Date(Date.UTC(2025, 9, 19, 23, 0)))).toEqual({
      tone: 'soon',
      text: '2 zile'
    });
  });

  it('draws the pill in the tone of the days left', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(now);
    expect(html(ExpiryBadge, { expiryDate: '2025-10-19' })).toContain('Expirat cu 1 zi');
    expect(html(ExpiryBadge, { expiryDate: '2025-10-19' })).toContain('bg-red-100');
    expect(html(ExpiryBadge, { expiryDate: '2026-10-19', warningDays: 90 })).toContain('bg-green-100');
    expect(html(ExpiryBadge, {})).toContain('N/A');
  });
});

describe('PhoneInput', () => {
  it.each([
    ['0', ''],
    ['07', '7'],
    ['0712345678', '712345678'],
    ['+40 712 345 678', '712345678'],
    ['40712345678', '712345678'],
    ['0712 345 678 99', '712345678'],
    ['712345678123', '712345678'],
    ['+40-21-123-45-67', '211234567'],
    ['abc', '']
  ])('typing %j keeps %j', (typed, digits) => {
    expect(localDigitsFromTyped(typed)).toBe(digits);
  });

  it('writes "+40" and the digits, or nothing', () => {
    expect(phoneValueFromDigits('712345678')).toBe('+40712345678');
    expect(phoneValueFromDigits('')).toBe('');
  });

  it.each([
    ['+40712345678', '712345678'],
    ['0712345678', '712345678'],
    ['40712345678', '712345678'],
    ['+40 712-345-678', '712345678'],
    ['', ''],
    [null, '']
  ])('a value %j set from outside shows %j', (value, shown) => {
    expect(localDigitsFromValue(value)).toBe(shown);
  });

  it('draws the prefix, the hint, the label and the error', () => {
    const out = html(PhoneInput, { value: '0712345678', required: true, error: 'Telefon invalid' });
    expect(out).toContain('value="712345678"');
    expect(out).toContain('>+40</span>');
    expect(out).toContain('Introduceți doar numărul local (ex: 712345678)');
    expect(out).toContain('Telefon');
    expect(out).toContain('Telefon invalid');
    expect(out).toContain('border-red-500');
    expect(out).toContain('id="phone"');
    expect(html(PhoneInput, { name: 'mobil' })).toContain('id="mobil"');
  });

  it('marks a required field with the asterisk only, so the page gives its own message for an empty one', () => {
    const out = html(PhoneInput, { required: true });
    expect(out).toContain('text-red-500">*</span>');
    expect(out).not.toMatch(/<input[^>]*\srequired/);
  });
});

describe('DatePicker', () => {
  it('shows the held date as dd.mm.yyyy with the label as identifier', () => {
    const out = html(DatePicker, { value: '2025-03-31', label: 'Data facturii', required: true });
    expect(out).toContain('value="31.03.2025"');
    expect(out).toContain('id="data-facturii"');
    expect(out).toContain('placeholder="ZZ.LL.AAAA"');
    expect(out).toContain('text-red-500">*</span>');
    expect(html(DatePicker, { label: 'Data' })).not.toContain('text-red-500');
  });

  it('shows the caller’s error instead of the help text', () => {
    const withError = html(DatePicker, { label: 'Data', error: 'Câmp obligatoriu', helpText: 'Notă' });
    expect(withError).toContain('id="data-error"');
    expect(withError).toContain('Câmp obligatoriu');
    expect(withError).not.toContain('Notă');
    const withHelp = html(DatePicker, { label: 'Data', helpText: 'Notă' });
    expect(withHelp).toContain('id="data-help"');
    expect(withHelp).toContain('Notă');
  });

  it('draws a random identifier without a label and an empty field without a value', () => {
    const out = html(DatePicker, {});
    expect(out).toMatch(/id="date-[0-9a-z]{1,9}"/);
    expect(out).not.toMatch(/value="[^"]/);
  });
});
