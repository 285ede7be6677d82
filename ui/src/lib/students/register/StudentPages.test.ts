// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { buttonByText, clearPage, closePage, mountPage, settleTurns, typeInto } from '$lib/testing/components';

const h = vi.hoisted(() => ({
  goto: vi.fn(),
  invalidateDashboardStats: vi.fn(),
  loadStudentForEdit: vi.fn(),
  service: {
    generateStudentEnrollmentNumber: vi.fn(
      async (): Promise<{ number: string | null; error: string | null }> => ({ number: '3', error: null })
    ),
    loadDefaultCategory: vi.fn(async () => ''),
    loadFormInstructors: vi.fn(async () => ({ instructors: [], professors: [] })),
    loadPaymentPresets: vi.fn(async () => []),
    saveStudent: vi.fn()
  }
}));

vi.mock('$app/navigation', () => ({ goto: h.goto }));
vi.mock('$lib/accounts/client', () => ({ supabase: {} }));
vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    authStore: writable({ user: { id: 'auth-1' }, loading: false }),
    effectiveSchoolId: writable('school-1')
  };
});
vi.mock('$lib/dashboard/figures', () => ({ invalidateDashboardStats: h.invalidateDashboardStats }));
vi.mock('./formServices', () => ({ studentFormService: h.service, loadStudentForEdit: h.loadStudentForEdit }));

import { effectiveSchoolId } from '$lib/accounts';
import { studentsStore } from '$lib/students/studentsStore';
import NewStudentPage from './NewStudentPage.svelte';
import EditStudentPage from './EditStudentPage.svelte';

const CNP = '1900101010011';
const stored = {
  id: 'st-1',
  school_id: 'school-1',
  first_name: 'Ion',
  last_name: 'Popescu',
  cnp: CNP,
  status: 'active',
  enrollment_date: '2025-01-10'
};

const settle = () => settleTurns(8);

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';

const type = typeInto;

const button = buttonByText;

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
  studentsStore.clear();
  (effectiveSchoolId as unknown as { set(v: string): void }).set('school-1');
});

afterEach(() => {
  clearPage();
  vi.useRealTimers();
});

describe('new student page', () => {
  it('after a save puts the student first in the list, shows the banner and opens the file 1.5 s later', async () => {
    studentsStore.addStudent({ ...stored, id: 'older' } as never);
    h.service.saveStudent.mockResolvedValue({ ok: true, student: { ...stored, id: 'new-1' } });
    mountPage(NewStudentPage);
    await settle();
    expect(text()).toContain('Adaugă Cursant Nou');
    expect(document.title).toBe('Adaugă Cursant - Tarvelin');
    type('#sf-first_name', 'Ion');
    type('#sf-last_name', 'Popescu');
    type('#sf-cnp', CNP);
    button('Adaugă Cursant').click();
    await settle();
    expect(text()).toContain('Cursant adăugat cu succes!');
    expect(get(studentsStore).students.map((s) => [s.id, s.student_enrollments])).toEqual([
      ['new-1', []],
      ['older', []]
    ]);
    expect(h.invalidateDashboardStats).toHaveBeenCalled();
    vi.advanceTimersByTime(1499);
    expect(h.goto).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(h.goto).toHaveBeenCalledWith('/dashboard/students/new-1');
  });

  it('leaving before the file opens cancels the move; cancelling an untouched form returns to the list', async () => {
    h.service.saveStudent.mockResolvedValue({ ok: true, student: { ...stored, id: 'new-2' } });
    mountPage(NewStudentPage);
    await settle();
    type('#sf-first_name', 'Ion');
    type('#sf-last_name', 'Popescu');
    type('#sf-cnp', CNP);
    button('Adaugă Cursant').click();
    await settle();
    closePage();
    vi.advanceTimersByTime(2000);
    expect(h.goto).not.toHaveBeenCalled();

    h.service.generateStudentEnrollmentNumber.mockResolvedValueOnce({ number: null, error: null });
    mountPage(NewStudentPage);
    await settle();
    button('Anulează').click();
    expect(h.goto).toHaveBeenCalledWith('/dashboard/students');
  });
});

describe('edit student page', () => {
  it('loads the student, saves the correction into the cached list and opens the file', async () => {
    studentsStore.addStudent(stored as never);
    h.loadStudentForEdit.mockResolvedValue({ student: stored, error: null });
    h.service.saveStudent.mockResolvedValue({ ok: true, student: { ...stored, last_name: 'Ionescu' } });
    mountPage(EditStudentPage, { id: 'st-1' });
    expect(text()).toContain('Se încarcă datele cursantului...');
    await settle();
    expect(h.loadStudentForEdit).toHaveBeenCalledWith('school-1', 'st-1');
    expect(text()).toContain('Editare Cursant: Ion Popescu');
    expect(document.title).toBe('Editare Cursant - Tarvelin');
    expect((document.querySelector('#sf-last_name') as HTMLInputElement).value).toBe('Popescu');
    button('Actualizează Cursant').click();
    await settle();
    expect(h.service.saveStudent.mock.calls[0][0].student).toMatchObject({ id: 'st-1', school_id: 'school-1' });
    expect(text()).toContain('Cursant actualizat cu succes!');
    expect(get(studentsStore).students[0].last_name).toBe('Ionescu');
    expect(get(studentsStore).lastFetch).toBeNull();
    vi.advanceTimersByTime(1500);
    expect(h.goto).toHaveBeenCalledWith('/dashboard/students/st-1');
  });

  it('a student that cannot be shown gives the message and the way back; another school loads again', async () => {
    h.loadStudentForEdit.mockResolvedValue({ student: null, error: 'Cursantul nu a fost găsit' });
    mountPage(EditStudentPage, { id: 'nu-exista' });
    await settle();
    expect(text()).toContain('Eroare la încărcare');
    expect(text()).toContain('Cursantul nu a fost găsit');
    expect(document.querySelector('a[href="/dashboard/students"]')?.textContent).toContain('Înapoi la listă');
    (effectiveSchoolId as unknown as { set(v: string): void }).set('school-2');
    await settle();
    expect(h.loadStudentForEdit).toHaveBeenLastCalledWith('school-2', 'nu-exista');
  });

  it('cancel on an untouched edit returns to the student file', async () => {
    h.loadStudentForEdit.mockResolvedValue({ student: stored, error: null });
    mountPage(EditStudentPage, { id: 'st-1' });
    await settle();
    button('Anulează').click();
    expect(h.goto).toHaveBeenCalledWith('/dashboard/students/st-1');
  });
});
