// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, closePage, mountPage, settleTurns } from '$lib/testing/components';

const deps = vi.hoisted(() => ({ searchStudents: vi.fn() }));

vi.mock('$lib/accounts', () => ({ supabase: {}, getCurrentUserId: vi.fn() }));
vi.mock('./search', () => ({ searchStudents: deps.searchStudents }));

import StudentSearchDropdown from './StudentSearchDropdown.svelte';

const ana = { id: 'st-ana', first_name: 'Ana', last_name: 'Pop', cnp: '2900101123456' };

const onSelect = vi.fn();
const onClear = vi.fn();
let errors: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  deps.searchStudents.mockReset();
  onSelect.mockReset();
  onClear.mockReset();
  errors = vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  clearPage();
  vi.useRealTimers();
  errors.mockRestore();
});

const settle = () => settleTurns(10);

function show(schoolId = 'school-1') {
  mountPage(StudentSearchDropdown, { schoolId, onSelect, onClear });
  flushSync();
  return document.querySelector('input') as HTMLInputElement;
}

function typeIn(input: HTMLInputElement, value: string) {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

const listText = () => document.querySelector('[data-testid="student-options"]')?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

describe('StudentSearchDropdown', () => {
  it('says it is searching, then lists the students, or tells that none was found', async () => {
    let answer!: (rows: unknown[]) => void;
    deps.searchStudents.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const input = show();
    typeIn(input, 'po');
    expect(listText()).toBe('Se caută...');
    answer([ana]);
    await settle();
    expect(listText()).toBe('Ana Pop CNP: 2900101123456');
    deps.searchStudents.mockResolvedValueOnce([]);
    typeIn(input, 'pox');
    await settle();
    expect(listText()).toBe('Niciun cursant găsit');
    typeIn(input, 'p');
    expect(listText()).toBeNull();
    expect(deps.searchStudents).toHaveBeenCalledTimes(2);
  });

  it('shows an empty result after a failed search, and does not search without a school', async () => {
    deps.searchStudents.mockRejectedValueOnce(new Error('offline'));
    typeIn(show(), 'an');
    await settle();
    expect(listText()).toBe('Niciun cursant găsit');
    expect(errors).toHaveBeenCalledWith('Error searching students:', expect.any(Error));
    closePage();
    deps.searchStudents.mockClear();
    typeIn(show(''), 'an');
    await settle();
    expect(deps.searchStudents).not.toHaveBeenCalled();
    expect(errors).toHaveBeenCalledWith('[StudentSearchDropdown] No school ID available');
  });

  it('still takes a click within 200 ms of leaving the field, closes after, and opens again on focus', async () => {
    vi.useFakeTimers();
    deps.searchStudents.mockResolvedValue([ana]);
    const input = show();
    typeIn(input, 'an');
    await settle();
    input.dispatchEvent(new FocusEvent('blur'));
    vi.advanceTimersByTime(150);
    flushSync();
    (document.querySelector('[role="option"]') as HTMLElement).click();
    flushSync();
    expect(onSelect).toHaveBeenCalledWith(ana);
    expect(input.value).toBe('Ana Pop');
    expect(listText()).toBeNull();

    input.dispatchEvent(new FocusEvent('focus'));
    flushSync();
    expect(listText()).not.toBeNull();
    input.dispatchEvent(new FocusEvent('blur'));
    vi.advanceTimersByTime(200);
    flushSync();
    expect(listText()).toBeNull();

    typeIn(input, 'Ana Po');
    expect(onClear).toHaveBeenCalledTimes(1);
  });
});
