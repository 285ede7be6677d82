import { describe, expect, it, vi } from 'vitest';
import { writable } from 'svelte/store';
import { SchoolPage, schoolAndUser, type SchoolPageOptions } from './schoolPage.svelte';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)));
  return { promise, resolve, reject };
}

function makePage(overrides: Partial<SchoolPageOptions<string[]>> = {}) {
  const shown: string[][] = [];
  const report = vi.fn();
  const page = new SchoolPage<string[]>({
    open: async () => ({ schoolId: 'school-1', userId: 'me' }),
    read: async (school) => [`${school}-row`],
    show: (rows) => shown.push(rows),
    loadFailed: { log: 'Error loading rows:', message: 'Eroare la încărcarea rândurilor' },
    switchFailed: { log: 'Error loading data for school:', message: 'Eroare la încărcarea datelor' },
    report,
    ...overrides
  });
  return { page, shown, report };
}

describe('school-scoped page loading', () => {
  it('opens on the found school, then follows a picked school; picking before the page opened reads nothing', async () => {
    const opened = deferred<{ schoolId: string; userId: string }>();
    const read = vi.fn(async (school: string) => [`${school}-row`]);
    const { page, shown } = makePage({ open: () => opened.promise, read });
    const school = writable<string | null>('school-1');
    const stop = page.start(school);
    expect(page.loading).toBe(true);
    school.set('school-2');
    expect(read).not.toHaveBeenCalled();
    opened.resolve({ schoolId: 'school-2', userId: 'me' });
    await vi.waitFor(() => expect(page.loading).toBe(false));
    expect(read.mock.calls).toEqual([['school-2']]);
    expect(page.userId).toBe('me');
    school.set('school-3');
    await vi.waitFor(() => expect(shown.at(-1)).toEqual(['school-3-row']));
    expect(page.schoolId).toBe('school-3');
    expect(page.effective).toBe('school-3');
    school.set(null);
    expect(page.effective).toBe('');
    stop();
    school.set('school-4');
    expect(read).toHaveBeenCalledTimes(2);
  });

  it('a school picked while the first read runs wins over that slower read', async () => {
    const first = deferred<string[]>();
    const read = vi.fn((school: string) => (school === 'school-1' ? first.promise : Promise.resolve(['school-2-row'])));
    const school = writable<string | null>('school-1');
    const { page, shown } = makePage({ read });
    page.start(school);
    await vi.waitFor(() => expect(read).toHaveBeenCalledWith('school-1'));
    school.set('school-2');
    await vi.waitFor(() => expect(shown).toEqual([['school-2-row']]));
    expect(page.loading).toBe(false);
    first.resolve(['school-1-row']);
    await Promise.resolve();
    await Promise.resolve();
    expect(shown).toEqual([['school-2-row']]);
    expect(page.schoolId).toBe('school-2');
  });

  it('says which load failed: the opening one, or the one after a change of school', async () => {
    const { page, report } = makePage({ open: async () => Promise.reject(new Error('User not authenticated')) });
    await page.load();
    expect(page.error).toBe('Eroare la încărcarea rândurilor');
    expect(page.loading).toBe(false);
    expect(report).toHaveBeenCalledWith('Error loading rows:', expect.any(Error));

    const failing = makePage({ read: async (s) => (s === 'school-2' ? Promise.reject(new Error('down')) : [s]) });
    await failing.page.load();
    expect(failing.page.error).toBe('');
    await failing.page.switchSchool('school-2');
    expect(failing.page.error).toBe('Eroare la încărcarea datelor');
    // the rows on the page are still the first school's, and so is the school acted on
    expect(failing.shown).toEqual([['school-1']]);
    expect(failing.page.schoolId).toBe('school-1');
    expect(failing.report).toHaveBeenCalledWith('Error loading data for school:', expect.any(Error));
    await failing.page.switchSchool('school-1');
    expect(failing.page.error).toBe('');
  });

  it('a refresh reads the current school again without the loading state and keeps its rows on failure', async () => {
    let fail = false;
    const { page, shown } = makePage({ read: async (s) => (fail ? Promise.reject(new Error('down')) : [`${s}-${shown.length}`]) });
    await page.load();
    const refreshing = page.refresh();
    expect(page.loading).toBe(false);
    await refreshing;
    expect(shown).toEqual([['school-1-0'], ['school-1-1']]);
    fail = true;
    await page.refresh();
    expect(page.error).toBe('Eroare la încărcarea rândurilor');
    expect(shown).toHaveLength(2);
  });

  it('schoolAndUser asks for both at once', async () => {
    const open = schoolAndUser(async () => 's', async () => 'u');
    expect(await open()).toEqual({ schoolId: 's', userId: 'u' });
  });
});
