// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { addDays, isoOf, localDayOf } from '$lib/shell/dates';
import { buttonByText, clearPage, mountPage, settleTurns, typeInto } from '$lib/testing/components';

const h = vi.hoisted(() => ({
  service: {
    generateStudentEnrollmentNumber: vi.fn(),
    loadDefaultCategory: vi.fn(),
    loadFormInstructors: vi.fn(),
    loadPaymentPresets: vi.fn(),
    saveStudent: vi.fn()
  }
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    authStore: writable({ user: { id: 'auth-1' }, session: null, loading: false, schoolId: 'school-1', appUserId: 'u1' }),
    effectiveSchoolId: writable('school-1')
  };
});
vi.mock('./formServices', () => ({ studentFormService: h.service }));

import StudentForm from './StudentForm.svelte';

const DUP = 'CNP deja înregistrat în această școală';
const CNP = '1900101010011'; // 1990-01-01, Alba
const CNP_SECTOR_3 = '2900101430016';

const day = (offset: number) => isoOf(addDays(localDayOf(new Date()), offset));

const onSuccess = vi.fn();
const onCancel = vi.fn();

const settle = () => settleTurns(6);

function mountForm(student: Record<string, unknown> | null = null) {
  mountPage(StudentForm, { student: student as never, onSuccess, onCancel });
  flushSync();
}

const $ = <T extends Element = HTMLInputElement>(sel: string) => document.querySelector(sel) as T;
const text = () => document.body.textContent ?? '';
const saveButton = () => $<HTMLButtonElement>('button[type="submit"]');

const type = typeInto;

function leave(sel: string) {
  const el = $(sel);
  el.dispatchEvent(new Event('change', { bubbles: true }));
  el.dispatchEvent(new Event('blur'));
  flushSync();
}

function choose(sel: string, value: string) {
  const el = $<HTMLSelectElement>(sel);
  el.value = value;
  el.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

const button = buttonByText;

beforeEach(() => {
  vi.clearAllMocks();
  h.service.generateStudentEnrollmentNumber.mockResolvedValue({ number: '7', error: null });
  h.service.loadDefaultCategory.mockResolvedValue('cat-1');
  h.service.loadFormInstructors.mockResolvedValue({
    instructors: [{ id: 'ins-1', is_instructor: true }],
    professors: [{ id: 'prof-1' }, { id: 'prof-2' }]
  });
  h.service.loadPaymentPresets.mockResolvedValue([
    { id: 'p0', is_default: false },
    { id: 'p1', is_default: true }
  ]);
  h.service.saveStudent.mockReset();
  onSuccess.mockReset();
  onCancel.mockReset();
});

afterEach(clearPage);

describe('CNP field', () => {
  it('keeps digits only and, for a valid code, shows what it says and fills birth date and county', async () => {
    mountForm();
    await settle();
    type('#sf-cnp', '19a0-0 1');
    expect($('#sf-cnp').value).toBe('19001');
    type('#sf-cnp', CNP_SECTOR_3);
    expect(text()).toContain('✓ Feminin, născut(ă) la 01.01.1990, București - Sector 3');
    expect($('#sf-birth_date').value).toBe('01.01.1990');
    expect($<HTMLSelectElement>('#sf-birth_county').value).toBe('București');
  });

  it('shows the CNP fault at once and blocks the save', async () => {
    mountForm();
    await settle();
    type('#sf-cnp', '1900101010012');
    expect(text()).toContain('CNP invalid (cifra de control incorectă)');
    expect(saveButton().disabled).toBe(true);
  });

  it('typing the same code again keeps a birth date corrected by hand', async () => {
    mountForm();
    await settle();
    type('#sf-cnp', CNP);
    type('#sf-birth_date', '02.02.1990');
    type('#sf-cnp', CNP.slice(0, 12));
    type('#sf-cnp', CNP);
    expect($('#sf-birth_date').value).toBe('02.02.1990');
  });
});

describe('saving', () => {
  it('a new student is saved with the proposed values and the default preset, then reported', async () => {
    const saved = { id: 'st-1', first_name: 'Ion' };
    h.service.saveStudent.mockResolvedValue({ ok: true, student: saved });
    mountForm();
    await settle();
    type('#sf-first_name', ' Ion ');
    type('#sf-last_name', 'Popescu');
    type('#sf-cnp', CNP);
    saveButton().click();
    await settle();
    expect(h.service.saveStudent).toHaveBeenCalledTimes(1);
    const args = h.service.saveStudent.mock.calls[0][0];
    expect(args).toMatchObject({ student: null, effectiveSchoolId: 'school-1', signedIn: true, presetId: 'p1' });
    expect(args.values).toMatchObject({
      first_name: 'Ion',
      enrollment_number: '7',
      category_id: 'cat-1',
      instructor_id: 'ins-1',
      professor_id: '', // two teachers: none is chosen
      birth_date: '1990-01-01',
      birth_county: 'Alba'
    });
    expect(onSuccess).toHaveBeenCalledWith(saved);
  });

  it('a duplicate CNP shows under the field and in the box, and a changed CNP frees the save again', async () => {
    h.service.saveStudent.mockResolvedValue({ ok: false, message: DUP, cnpError: DUP });
    mountForm();
    await settle();
    type('#sf-first_name', 'Ion');
    type('#sf-last_name', 'Popescu');
    type('#sf-cnp', CNP);
    saveButton().click();
    await settle();
    expect(text()).toContain('Eroare la salvare');
    expect(text().split(DUP).length - 1).toBe(2);
    expect(saveButton().disabled).toBe(true);
    type('#sf-cnp', CNP_SECTOR_3);
    expect(saveButton().disabled).toBe(false);
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('nothing is sent while a field fails; the summary names fields without an error line', async () => {
    mountForm();
    await settle();
    type('#sf-address', 'a'.repeat(501));
    leave('#sf-address');
    expect(text()).toContain('Nu se poate salva. Verificați câmpurile: Adresă.');
    expect(document.querySelector('[data-field-error="address"]')).toBeNull();
    type('#sf-phone', '7123');
    leave('#sf-phone');
    expect(text()).toContain('Număr de telefon invalid');
    type('#sf-phone', '712345678');
    leave('#sf-phone');
    expect(text()).not.toContain('Număr de telefon invalid');
    saveButton().click();
    await settle();
    expect(h.service.saveStudent).not.toHaveBeenCalled();
  });

  it('an edited student with an expired ID is held at save; an expired medical certificate only warns', async () => {
    mountForm({
      id: 'st-9',
      school_id: 'school-1',
      first_name: 'Ana',
      last_name: 'Pop',
      cnp: CNP,
      id_expiry_date: day(-1),
      medical_certificate_valid_until: day(-1),
      criminal_record_valid_until: day(0)
    });
    await settle();
    expect(text()).toContain('Certificatul medical a expirat. Este necesară actualizarea.');
    expect(text()).not.toContain('Cazierul judiciar a expirat');
    expect(text()).not.toContain('✓'); // the stored CNP shows no info line
    saveButton().click();
    await settle();
    expect(text()).toContain('CI-ul nu trebuie să fie expirat');
    expect(h.service.saveStudent).not.toHaveBeenCalled();
    expect(h.service.generateStudentEnrollmentNumber).not.toHaveBeenCalled();
  });
});

describe('identity document', () => {
  it('another document type empties and disables the series; letters become capitals', async () => {
    mountForm();
    await settle();
    type('#sf-id_series', 'cj');
    expect($('#sf-id_series').value).toBe('CJ');
    type('#sf-id_number', '12A4');
    leave('#sf-id_number');
    expect(text()).toContain('Numărul CI trebuie să conțină 1-12 cifre');
    choose('#sf-id_document_type', 'pasaport');
    expect($('#sf-id_series').value).toBe('');
    expect($('#sf-id_series').disabled).toBe(true);
    expect(text()).toContain('Număr Pașaport');
    type('#sf-id_number', 'ab123');
    expect($('#sf-id_number').value).toBe('AB123');
    leave('#sf-id_number');
    expect(text()).not.toContain('Numărul CI trebuie');
  });
});

describe('cancel', () => {
  it('an untouched edit form leaves at once; a new form with a proposed number asks first', async () => {
    mountForm({ id: 'st-1', school_id: 'school-1', first_name: 'Ana', last_name: 'Pop', cnp: CNP, status: '' });
    await settle();
    button('Anulează').click();
    expect(onCancel).toHaveBeenCalledTimes(1);
    clearPage();

    mountForm();
    await settle();
    button('Anulează').click();
    flushSync();
    expect(text()).toContain('Ai modificări nesalvate. Sigur vrei să anulezi?');
    button('Continuă editarea').click();
    flushSync();
    expect(text()).not.toContain('Modificări nesalvate');
    button('Anulează').click();
    flushSync();
    button('Anulează modificările').click();
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
