// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { mount, unmount } from 'svelte';
import { settle } from '$lib/students/file/fakeBackend';
import type { EnrollmentFile, ExamEvent } from './model';

const h = vi.hoisted(() => ({
  service: {
    fetchEnrollments: vi.fn(),
    fetchFiles: vi.fn(),
    fetchExams: vi.fn(),
    saveFile: vi.fn(),
    saveMedical: vi.fn(),
    checkFile: vi.fn(),
    checkExam: vi.fn(),
    saveExam: vi.fn(),
    deleteExam: vi.fn()
  }
}));
vi.mock('./service', () => ({ examsService: h.service }));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));

import { confirmAction } from '$lib/shell/dialogs';
import FileTab from './FileTab.svelte';
import ExamsTab from './ExamsTab.svelte';

const enrolment = (over: object = {}) => ({
  id: 'e1', status: 'active', enrollment_date: '2026-01-10', completion_date: null, category: { code: 'C', name: 'Camion' }, ...over
});
const file = (over: Partial<EnrollmentFile> = {}): EnrollmentFile => ({
  id: 'f1', enrollment_id: 'e1', application_date: '2026-01-10', id_copy_date: '2026-01-10', psychological_date: '2026-01-12',
  psychological_valid_until: '2027-01-12', criminal_record_kind: 'certificate', criminal_record_date: '2026-01-11',
  criminal_record_valid_until: '2026-07-11', licence_copy_date: null, schooling_sheet_date: null, ...over
});
let n = 0;
const exam = (over: Partial<ExamEvent>): ExamEvent => ({
  id: `x${++n}`, enrollment_id: 'e1', kind: 'theory', exam_date: '2027-03-01', result: null, examiner_name: null, note: null, ...over
});

let app: ReturnType<typeof mount> | null = null;
const text = (root: ParentNode = document.body) => root.textContent?.replace(/\s+/g, ' ').trim() ?? '';
const button = (label: string) =>
  Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
async function click(el: Element | undefined | null) {
  expect(el).toBeTruthy();
  (el as HTMLElement).click();
  await settle();
}
async function choose(name: string, value: string) {
  const el = document.querySelector(`[name="${name}"]`) as HTMLSelectElement | HTMLInputElement;
  el.value = value;
  el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  await settle();
}
async function typeDate(id: string, shown: string) {
  const el = document.getElementById(id) as HTMLInputElement;
  el.value = shown;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  el.dispatchEvent(new Event('blur', { bubbles: true }));
  el.dispatchEvent(new Event('change', { bubbles: true }));
  await settle();
}

const props = {
  active: true, schoolId: 'school-1',
  student: { id: 's1', first_name: 'Ana', last_name: 'Pop', medical_certificate_date: '2026-01-05', medical_certificate_valid_until: '2027-01-05' } as never,
  category: null, instructor: null, professor: null, group: null
};

beforeEach(() => {
  vi.clearAllMocks();
  n = 0;
  h.service.fetchEnrollments.mockResolvedValue({ data: [enrolment()], error: null });
  h.service.fetchFiles.mockResolvedValue({ data: [file()], error: null });
  h.service.fetchExams.mockResolvedValue({ data: [], error: null });
  h.service.checkFile.mockResolvedValue({ data: [], error: null });
  h.service.checkExam.mockResolvedValue({ data: [], error: null });
  h.service.saveMedical.mockResolvedValue({ data: null, error: null });
});
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('FileTab', () => {
  it("shows the file's dates, the database's reasons it is incomplete, and the licence copy only where the category needs it", async () => {
    h.service.checkFile.mockResolvedValue({
      data: [{ item: 'licence_copy', message: 'Lipsește copia permisului de conducere (categoria C cere un permis anterior).' }], error: null
    });
    app = mount(FileTab, { target: document.body, props });
    await settle();
    expect(document.querySelector('[data-file-state]')?.textContent).toBe('Dosar incomplet');
    expect(text(document.querySelector('[data-file-problems]')!)).toBe('Lipsește copia permisului de conducere (categoria C cere un permis anterior).');
    expect((document.getElementById('file-psychological-until-e1') as HTMLInputElement).value).toBe('12.01.2027');
    expect(document.getElementById('file-licence-e1')).not.toBeNull();
    expect((document.getElementById('file-medical-e1') as HTMLInputElement).value).toBe('05.01.2026');

    // saved: the file written whole, the medical dates on the record, the answer asked again
    h.service.saveFile.mockResolvedValue({ data: file({ licence_copy_date: '2026-01-10' }), error: null });
    h.service.checkFile.mockResolvedValue({ data: [], error: null });
    await typeDate('file-licence-e1', '10.01.2026');
    await click(document.querySelector('[data-file-save]'));
    const [, , enrollmentId, fileId, values] = h.service.saveFile.mock.calls[0];
    expect([enrollmentId, fileId, values.licence_copy_date, values.criminal_record_kind]).toEqual(['e1', 'f1', '2026-01-10', 'certificate']);
    expect(h.service.saveMedical.mock.calls[0][2]).toEqual({ medical_certificate_date: '2026-01-05', medical_certificate_valid_until: '2027-01-05' });
    expect(document.querySelector('[data-file-state]')?.textContent).toBe('Dosar complet');
  });

  it('a category B file asks no licence copy; a refused save says why and keeps what was typed', async () => {
    h.service.fetchEnrollments.mockResolvedValue({ data: [enrolment({ category: { code: 'B', name: 'Autoturism' } })], error: null });
    h.service.fetchFiles.mockResolvedValue({ data: [], error: null });
    app = mount(FileTab, { target: document.body, props });
    await settle();
    expect(document.getElementById('file-licence-e1')).toBeNull();
    h.service.saveFile.mockResolvedValue({ data: null, error: { code: '22023', message: 'Valabilitatea avizului psihologic nu poate fi înaintea datei lui.' } });
    await typeDate('file-application-e1', '02.02.2026');
    await click(document.querySelector('[data-file-save]'));
    expect(h.service.saveFile.mock.calls[0][3]).toBeNull();
    expect(document.querySelector('[data-file-failure]')?.textContent).toBe('Valabilitatea avizului psihologic nu poate fi înaintea datei lui.');
    expect((document.getElementById('file-application-e1') as HTMLInputElement).value).toBe('02.02.2026');
  });
  it("the medical certificate is the student's: saved from one enrolment's file, the other's shows and keeps it", async () => {
    h.service.fetchEnrollments.mockResolvedValue({
      data: [enrolment(), enrolment({ id: 'e2', category: { code: 'B', name: 'Autoturism' } })], error: null
    });
    h.service.fetchFiles.mockResolvedValue({ data: [file(), file({ id: 'f2', enrollment_id: 'e2' })], error: null });
    h.service.saveFile.mockImplementation(async (_s, _st, enrollmentId) => ({ data: file({ id: enrollmentId === 'e1' ? 'f1' : 'f2', enrollment_id: enrollmentId }), error: null }));
    app = mount(FileTab, { target: document.body, props });
    await settle();
    await typeDate('file-medical-e1', '01.03.2026');
    await typeDate('file-medical-until-e1', '01.03.2027');
    await click(document.querySelectorAll('[data-file-save]')[0]);
    expect(h.service.saveMedical.mock.calls[0][2]).toEqual({ medical_certificate_date: '2026-03-01', medical_certificate_valid_until: '2027-03-01' });
    expect((document.getElementById('file-medical-e2') as HTMLInputElement).value).toBe('01.03.2026');
    await click(document.querySelectorAll('[data-file-save]')[1]);
    expect(h.service.saveMedical.mock.calls[1][2]).toEqual({ medical_certificate_date: '2026-03-01', medical_certificate_valid_until: '2027-03-01' });
  });
});

describe('ExamsTab', () => {
  it('lists the events oldest first with their attempt numbers, results and the completed enrolment', async () => {
    h.service.fetchEnrollments.mockResolvedValue({ data: [enrolment({ status: 'completed', completion_date: '2027-04-16' })], error: null });
    h.service.fetchExams.mockResolvedValue({
      data: [
        exam({ kind: 'practical', exam_date: '2027-04-16', result: 'admis', examiner_name: 'Ag. Pop' }),
        exam({ kind: 'file_submitted', exam_date: '2027-02-20' }),
        exam({ kind: 'practical', exam_date: '2027-04-01', result: 'respins', examiner_name: 'Ag. Ionescu' }),
        exam({ kind: 'theory', exam_date: '2027-03-01', result: 'admis' })
      ],
      error: null
    });
    app = mount(ExamsTab, { target: document.body, props });
    await settle();
    const rows = [...document.querySelectorAll('[data-exam-row]')].map((r) => [...r.querySelectorAll('td')].slice(0, 4).map((c) => text(c)));
    expect(rows).toEqual([
      ['20.02.2027', 'Dosar depus la poliție', '', ''],
      ['01.03.2027', 'Proba teoretică — încercarea 1', 'Admis', ''],
      ['01.04.2027', 'Proba practică — încercarea 1', 'Respins', 'Ag. Ionescu'],
      ['16.04.2027', 'Proba practică — încercarea 2', 'Admis', 'Ag. Pop']
    ]);
    expect(text(document.querySelector('[data-exams-completed]')!)).toBe('Înscriere finalizată la 16.04.2027.');
  });

  it('an absence is no attempt: it takes no number, and the pass after it is the first attempt the report counts', async () => {
    h.service.fetchExams.mockResolvedValue({
      data: [
        exam({ kind: 'practical', exam_date: '2027-04-01', result: 'absent' }),
        exam({ kind: 'practical', exam_date: '2027-04-10', result: 'admis' })
      ],
      error: null
    });
    app = mount(ExamsTab, { target: document.body, props });
    await settle();
    const rows = [...document.querySelectorAll('[data-exam-row]')].map((r) => [...r.querySelectorAll('td')].slice(0, 3).map((c) => text(c)));
    expect(rows).toEqual([
      ['01.04.2027', 'Proba practică', 'Absent'],
      ['10.04.2027', 'Proba practică — încercarea 1', 'Admis']
    ]);
  });

  it("shows the database's refusal at the date and saves nothing; the schooling sheet's end is said on the page", async () => {
    h.service.fetchFiles.mockResolvedValue({ data: [file({ schooling_sheet_date: '2020-04-20' })], error: null });
    app = mount(ExamsTab, { target: document.body, props });
    await settle();
    expect(text(document.querySelector('[data-sheet-expired]')!)).toContain('a expirat la 20.04.2021: cursantul trebuie să refacă pregătirea');
    await click(document.querySelector('[data-exam-add]'));
    const refusal = 'După proba teoretică respinsă din 01.03.2027, o nouă încercare se poate face după cel puțin 15 zile, de la 16.03.2027.';
    h.service.checkExam.mockResolvedValue({ data: [{ field: 'exam_date', message: refusal }], error: null });
    await typeDate('exam-date', '15.03.2027');
    await click(document.querySelector('[data-exam-save]'));
    expect(text(document.querySelector('[data-exam-form]')!)).toContain(refusal);
    expect(h.service.saveExam).not.toHaveBeenCalled();

    // the examiner only for a practical test, checked before anything is asked
    h.service.checkExam.mockResolvedValue({ data: [], error: null });
    await choose('kind', 'practical');
    await choose('examiner_name', 'x'.repeat(101));
    await click(document.querySelector('[data-exam-save]'));
    expect(document.querySelector('[data-field-error="examiner_name"]')?.textContent).toBe('Numele examinatorului poate avea cel mult 100 de caractere.');
    expect(h.service.saveExam).not.toHaveBeenCalled();

    await choose('examiner_name', 'Ag. Pop');
    await choose('result', 'respins');
    h.service.saveExam.mockResolvedValue({ data: exam({ kind: 'practical', exam_date: '2027-03-15', result: 'respins', examiner_name: 'Ag. Pop' }), error: null });
    await click(document.querySelector('[data-exam-save]'));
    expect(h.service.saveExam.mock.calls[0][3]).toEqual({
      enrollment_id: 'e1', kind: 'practical', exam_date: '2027-03-15', result: 'respins', examiner_name: 'Ag. Pop', note: null
    });
    expect(document.querySelector('[data-exam-form]')).toBeNull();
    expect(document.querySelectorAll('[data-exam-row]')).toHaveLength(1);
  });
  it.each(['changed', 'deleted'])('a pass at the practical test %s: the enrolment is read again', async (how) => {
    const pass = exam({ kind: 'practical', exam_date: '2027-04-16', result: 'admis' });
    h.service.fetchEnrollments.mockResolvedValue({ data: [enrolment({ status: 'completed', completion_date: '2027-04-16' })], error: null });
    h.service.fetchExams.mockResolvedValue({ data: [pass], error: null });
    app = mount(ExamsTab, { target: document.body, props });
    await settle();
    expect(document.querySelector('[data-exams-completed]')).not.toBeNull();
    // the database took the completion back
    h.service.fetchEnrollments.mockResolvedValue({ data: [enrolment()], error: null });
    if (how === 'changed') {
      await click(button('Modifică'));
      await choose('result', 'respins');
      h.service.saveExam.mockResolvedValue({ data: { ...pass, result: 'respins' }, error: null });
      await click(document.querySelector('[data-exam-save]'));
    } else {
      h.service.fetchExams.mockResolvedValue({ data: [], error: null });
      h.service.deleteExam.mockResolvedValue({ data: null, error: null });
      vi.mocked(confirmAction).mockResolvedValueOnce(true);
      await click(button('Șterge'));
    }
    expect(h.service.fetchEnrollments).toHaveBeenCalledTimes(2);
    expect(document.querySelector('[data-exams-completed]')).toBeNull();
  });

  it('deletes an event only once the deletion is confirmed', async () => {
    // the desktop host's window.confirm answers with a promise, which is never false in itself
    vi.stubGlobal('confirm', () => Promise.resolve(false));
    h.service.fetchExams.mockResolvedValue({ data: [exam({ kind: 'theory', exam_date: '2026-12-01', result: 'respins' })], error: null });
    h.service.deleteExam.mockResolvedValue({ data: null, error: null });
    app = mount(ExamsTab, { target: document.body, props });
    await settle();

    vi.mocked(confirmAction).mockResolvedValueOnce(false);
    await click(button('Șterge'));
    expect(h.service.deleteExam).not.toHaveBeenCalled();
    expect(confirmAction).toHaveBeenLastCalledWith({
      message: 'Ștergeți evenimentul „Proba teoretică” din 01.12.2026?', confirmLabel: 'Șterge', danger: true
    });
    expect(document.querySelectorAll('[data-exam-row]')).toHaveLength(1);

    vi.mocked(confirmAction).mockResolvedValueOnce(true);
    await click(button('Șterge'));
    expect(h.service.deleteExam).toHaveBeenCalledWith('school-1', 'x1');
    expect(document.querySelectorAll('[data-exam-row]')).toHaveLength(0);
    vi.unstubAllGlobals();
  });
});

describe.each([
  ['FileTab', FileTab, '[data-file]', 'Dosarul nu a putut fi încărcat.'],
  ['ExamsTab', ExamsTab, '[data-exams]', 'Examenele nu au putut fi încărcate.']
] as const)('%s reads its data', (_name, Tab, content, failedText) => {
  it('a failed read is said with a retry that reads again; a late answer of the school left behind is never shown', async () => {
    h.service.fetchFiles.mockResolvedValueOnce({ data: null, error: {} });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const shown = $state({ ...props });
    app = mount(Tab, { target: document.body, props: shown });
    await settle();
    expect(text(document.querySelector('[data-load-failed]')!)).toBe(`${failedText} Reîncearcă`);
    expect(document.querySelector(content)).toBeNull();
    await click(button('Reîncearcă'));
    expect(document.querySelector('[data-load-failed]')).toBeNull();
    expect(document.querySelectorAll(content)).toHaveLength(1);

    // another school while the first school's answer is still under way
    let answerLate: (v: unknown) => void = () => {};
    h.service.fetchEnrollments.mockImplementationOnce(() => new Promise((r) => (answerLate = r)));
    shown.schoolId = 'school-0';
    shown.active = false;
    await settle();
    shown.active = true;
    await settle();
    h.service.fetchEnrollments.mockImplementation(async (school: string) =>
      ({ data: [enrolment({ id: `e-${school}` })], error: null }));
    shown.schoolId = 'school-2';
    await settle();
    answerLate({ data: [enrolment({ id: 'e-late' })], error: null });
    await settle();
    expect([...document.querySelectorAll(content)].map((s) => s.getAttribute(content.slice(1, -1)))).toEqual(['e-school-2']);
  });
});
