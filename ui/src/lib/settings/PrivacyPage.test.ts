// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, closePage, mountPage, settleTurns } from '$lib/testing/components';
import type { Writable } from 'svelte/store';

const fakes = vi.hoisted(() => ({ getAnalyticsConsent: vi.fn(), updateAnalyticsConsent: vi.fn(), goto: vi.fn() }));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return { effectiveSchoolId: writable('school-1') };
});
vi.mock('$lib/shell/analytics', () => ({
  analyticsService: {
    getAnalyticsConsent: fakes.getAnalyticsConsent,
    updateAnalyticsConsent: fakes.updateAnalyticsConsent
  }
}));
vi.mock('$app/navigation', () => ({ goto: fakes.goto }));

import PrivacyPage from './PrivacyPage.svelte';
import { effectiveSchoolId } from '$lib/accounts';
import { formatConsentDate } from './privacy';

const OFF = { analyticsEnabled: false, errorReportingEnabled: false, lastConsentDate: null, userIdHash: null };

const settle = () => settleTurns(6);

const box = (id: string) => document.getElementById(id) as HTMLInputElement;
const dateText = () => document.querySelector('[data-testid="consent-date"]')?.textContent;
const saveButton = () =>
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Salvează setările')!;

beforeEach(() => {
  fakes.getAnalyticsConsent.mockReset();
  fakes.updateAnalyticsConsent.mockReset();
  (effectiveSchoolId as unknown as Writable<string>).set('school-1');
});

afterEach(clearPage);

describe('PrivacyPage', () => {
  it('shows a school that never consented as both off and "Niciodată"; saving stores the choice and the present moment', async () => {
    fakes.getAnalyticsConsent.mockResolvedValue({ ...OFF });
    fakes.updateAnalyticsConsent.mockResolvedValue(undefined);
    mountPage(PrivacyPage);
    await settle();
    expect(fakes.getAnalyticsConsent).toHaveBeenCalledWith('school-1');
    expect([box('consent-analytics').checked, box('consent-errors').checked]).toEqual([false, false]);
    expect(dateText()).toBe('Niciodată');

    saveButton().click();
    await settle();
    expect(fakes.updateAnalyticsConsent).toHaveBeenCalledWith('school-1', false, false);
    expect(document.body.textContent).toContain('Setările de confidențialitate au fost salvate cu succes!');
    expect(dateText()).not.toBe('Niciodată');
  });

  it('the saved line stands three seconds from the latest save, then goes; a page left before stops its timer', async () => {
    vi.useFakeTimers();
    try {
      fakes.getAnalyticsConsent.mockResolvedValue({ ...OFF });
      fakes.updateAnalyticsConsent.mockResolvedValue(undefined);
      mountPage(PrivacyPage);
      await settle();
      const saved = () => document.querySelector('[role="status"]')?.textContent?.trim();
      saveButton().click();
      await settle();
      vi.advanceTimersByTime(2000);
      saveButton().click();
      await settle();
      vi.advanceTimersByTime(2000);
      flushSync();
      expect(saved()).toBe('Setările de confidențialitate au fost salvate cu succes!');
      vi.advanceTimersByTime(1000);
      flushSync();
      expect(saved()).toBeUndefined();

      saveButton().click();
      await settle();
      closePage();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the user\'s choice and says so when the save fails', async () => {
    fakes.getAnalyticsConsent.mockResolvedValue({ ...OFF });
    fakes.updateAnalyticsConsent.mockRejectedValue({ code: '42501', message: 'denied' });
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    mountPage(PrivacyPage);
    await settle();
    box('consent-analytics').click();
    flushSync();
    saveButton().click();
    await settle();
    expect(fakes.updateAnalyticsConsent).toHaveBeenCalledWith('school-1', true, false);
    expect(document.querySelector('[role="alert"]')?.textContent).toBe('Eroare la salvarea setărilor de confidențialitate');
    expect(box('consent-analytics').checked).toBe(true);
    expect(dateText()).toBe('Niciodată');
    expect(consoleError).toHaveBeenCalledWith('Error saving analytics consent:', expect.anything());
    consoleError.mockRestore();
  });

  it('shows the other school\'s consent after a switch of school', async () => {
    const moment = '2026-12-14T07:05:00.000Z';
    fakes.getAnalyticsConsent.mockImplementation(async (school: string) =>
      school === 'school-2'
        ? { analyticsEnabled: true, errorReportingEnabled: true, lastConsentDate: moment, userIdHash: 'h' }
        : { ...OFF }
    );
    mountPage(PrivacyPage);
    await settle();
    (effectiveSchoolId as unknown as Writable<string>).set('school-2');
    await settle();
    expect([box('consent-analytics').checked, box('consent-errors').checked]).toEqual([true, true]);
    expect(dateText()).toBe(formatConsentDate(moment));
  });
});

describe('formatConsentDate', () => {
  it.each([
    [null, 'Niciodată'],
    ['', 'Niciodată'],
    ['not a date', 'Niciodată']
  ])('%j gives %s', (value, expected) => {
    expect(formatConsentDate(value)).toBe(expected);
  });

  it('writes day, month name, year and time in Romanian', () => {
    const local = new Date(2026, 11, 14, 9, 5).toISOString();
    expect(formatConsentDate(local)).toBe('14 decembrie 2026 la 09:05');
  });
});
