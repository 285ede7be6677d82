// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import type { Writable } from 'svelte/store';
import { clearPage, settleTurns, showPage } from '$lib/testing/components';

const fakes = vi.hoisted(() => ({
  getSchool: vi.fn(),
  updateSchool: vi.fn(),
  replaceImage: vi.fn(),
  listCategories: vi.fn(),
  writeAuditLog: vi.fn(),
  upload: vi.fn(),
  removeReplaced: vi.fn(),
  canChange: vi.fn()
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return {
    authStore: writable({ loading: false, schoolId: 'school-1' }),
    effectiveSchoolId: writable('school-1'),
    getCurrentUserId: async () => 'user-1',
    listCategories: fakes.listCategories,
    writeAuditLog: fakes.writeAuditLog
  };
});
vi.mock('./settingsService', () => ({
  getSchool: fakes.getSchool,
  updateSchool: fakes.updateSchool,
  replaceSchoolImage: fakes.replaceImage,
  upcomingInvoiceNumber: async () => null,
  canChangeSchoolRules: fakes.canChange
}));
vi.mock('./index', () => ({ uploadSchoolImage: fakes.upload, removeReplacedSchoolImage: fakes.removeReplaced }));

import SchoolSettingsPage from './SchoolSettingsPage.svelte';
import { ADMIN_ONLY_TEXTS } from './adminOnly';
import { effectiveSchoolId } from '$lib/accounts';

const school = (id: string, name: string, extra: Record<string, unknown> = {}) => ({
  id,
  name,
  cui: 'RO123456',
  reg_com: 'J12/1/2020',
  address: 'Str. Lungă 1',
  city: 'Cluj',
  county: 'Cluj',
  phone: '+40712345678',
  email: 'office@scoala.ro',
  authorization_number: null,
  director_name: null,
  manager_name: null,
  secretary_name: null,
  logo_url: null,
  director_signature_url: null,
  manager_signature_url: null,
  secretary_signature_url: null,
  school_stamp_url: null,
  settings: null,
  ...extra
});

let held: Record<string, string> = {};
const settle = () => settleTurns(10);

const field = (id: string) => document.getElementById(id) as HTMLInputElement;
function type(id: string, value: string) {
  field(id).value = value;
  field(id).dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}
const submit = () => (document.querySelector('button[type="submit"]') as HTMLButtonElement).click();
const alertText = () => document.querySelector('[role="alert"]')?.textContent;
const slotStatus = (kind: string) => document.querySelector(`[data-testid="image-status-${kind}"]`)?.textContent?.trim();

function choose(kind: string, file: File) {
  const input = document.querySelector(`[data-testid="image-slot-${kind}"] input[type="file"]`) as HTMLInputElement;
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  input.dispatchEvent(new Event('change', { bubbles: true }));
}

beforeEach(() => {
  for (const f of Object.values(fakes)) f.mockReset();
  fakes.canChange.mockResolvedValue(true);
  (effectiveSchoolId as unknown as Writable<string>).set('school-1');
  fakes.getSchool.mockImplementation(async (id: string) =>
    id === 'school-1'
      ? school('school-1', 'Școala Unu', { settings: { group_settings: { auto_create_groups: false } } })
      : school('school-2', 'Școala Doi')
  );
  fakes.listCategories.mockResolvedValue([
    { id: 'cat-b', code: 'B', name: 'Curs B', is_active: true },
    { id: 'cat-c', code: 'C', name: 'Curs C', is_active: false }
  ]);
  fakes.updateSchool.mockImplementation(async (id: string, patch: Record<string, unknown>) => ({
    ...school(id, 'Școala Unu'),
    ...patch
  }));
  // The image columns as the back end's row holds them, whatever a page loaded.
  held = {};
  fakes.replaceImage.mockImplementation(async (id: string, column: string, address: string) => {
    const previous = held[column] ?? null;
    held[column] = address;
    return { row: { ...school(id, 'Școala Unu'), [column]: address }, previous };
  });
  URL.createObjectURL = vi.fn(() => 'blob:preview');
  URL.revokeObjectURL = vi.fn();
});

afterEach(() => {
  clearPage();
  vi.restoreAllMocks();
});

const openPage = () => showPage(SchoolSettingsPage, {}, 10);

describe('SchoolSettingsPage', () => {
  it('fills the form from the row over the defaults and offers only active categories', async () => {
    await openPage();
    expect(field('school-name').value).toBe('Școala Unu');
    expect(field('group-capacity').value).toBe('30');
    const options = Array.from(document.querySelectorAll('#default-category option')).map((o) => o.textContent);
    expect(options).toEqual(['Fără categorie implicită', 'B — Curs B']);
  });

  it('offers no SMS switch that would do nothing: says why, and saves the stored value unchanged', async () => {
    fakes.getSchool.mockResolvedValue(school('school-1', 'Școala Unu', { settings: { notifications: { sms_enabled: true } } }));
    await openPage();
    const sms = Array.from(document.querySelectorAll('label')).find((l) => l.textContent?.includes('Activează notificări SMS'));
    const box = sms?.querySelector('input[type="checkbox"]') as HTMLInputElement;
    expect(box.disabled).toBe(true);
    expect(box.checked).toBe(false);
    expect(document.getElementById(box.getAttribute('aria-describedby')!)?.textContent).toBe(
      'Trimiterea SMS necesită un furnizor; nu este configurat.'
    );
    submit();
    await settle();
    expect(fakes.updateSchool.mock.calls[0][1].settings.notifications.sms_enabled).toBe(true);
  });

  it('saves the profile with the settings record, writes the audit entry and shows the success text', async () => {
    await openPage();
    type('school-cui', 'ro98765432');
    type('school-authorization', '');
    (document.getElementById('default-category') as HTMLSelectElement).value = 'cat-b';
    document.getElementById('default-category')!.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    submit();
    await settle();
    expect(fakes.updateSchool).toHaveBeenCalledTimes(1);
    const [id, patch] = fakes.updateSchool.mock.calls[0];
    expect(id).toBe('school-1');
    expect(patch.cui).toBe('RO98765432');
    expect(patch.authorization_number).toBeNull();
    expect(patch.settings.default_category).toBe('B');
    expect(patch.settings.default_category_id).toBe('cat-b');
    expect(patch.settings.group_settings).toEqual({ max_students_per_group: 30, auto_create_groups: false });
    expect(fakes.writeAuditLog).toHaveBeenCalledWith(
      'school-1',
      'user-1',
      'schools',
      'school-1',
      'update',
      expect.objectContaining({ name: 'Școala Unu' }),
      patch
    );
    expect(document.body.textContent).toContain('Setările au fost salvate cu succes!');
    expect(fakes.getSchool).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['school-name', ' A ', 'Numele școlii trebuie să aibă cel puțin 2 caractere'],
    ['school-cui', 'RO1234 5678', 'CUI invalid (ex: RO12345678 sau 12345678, 2-10 cifre)']
  ])('refuses %s = %j with its text and writes nothing', async (id, value, text) => {
    await openPage();
    type(id, value);
    submit();
    await settle();
    expect(alertText()).toBe(text);
    expect(fakes.updateSchool).not.toHaveBeenCalled();
  });

  it.each<[string, string, string | [string, string, number]]>([
    ['group-capacity', '25', ['group_settings', 'max_students_per_group', 25]],
    ['invoice-next', '1.000', ['invoice_settings', 'next_invoice_number', 1000]],
    ['remind-medical', ' 45 ', ['notifications', 'remind_medical_expiry_days', 45]],
    ['group-capacity', '30 locuri', '„Capacitate maximă implicită per grupă” trebuie să fie un număr întreg'],
    ['group-capacity', '101', '„Capacitate maximă implicită per grupă” trebuie să fie cel mult 100'],
    ['remind-payment', '7,5', '„Avertizare scadență plată (zile)” trebuie să fie un număr întreg'],
    ['invoice-next', '0', '„Următorul număr factură” trebuie să fie cel puțin 1'],
    ['rule-driving_hours_per_day', '2,5', ['training_rules', 'driving_hours_per_day', 2.5]],
    ['rule-driving_hours_per_instructor_month', '', ['training_rules', 'driving_hours_per_instructor_month', 210]],
    ['rule-driving_hours_per_instructor_month', '800', '„Ore de conducere pe lună, per instructor” trebuie să fie cel mult 744']
  ])('%s typed as %j is saved as the whole number, or refused at the field', async (id, value, outcome) => {
    await openPage();
    type(id, value);
    submit();
    await settle();
    if (typeof outcome === 'string') {
      expect(alertText()).toBe(outcome);
      expect(fakes.updateSchool).not.toHaveBeenCalled();
      // a limit of "Setări Lecții" is refused under its own field, not above the form
      if (id.startsWith('rule-')) {
        expect(document.getElementById(`${id}-error`)?.textContent).toBe(outcome);
        expect(field(id).getAttribute('aria-invalid')).toBe('true');
        expect(document.querySelectorAll('[role="alert"]')).toHaveLength(1);
      }
    } else {
      const [group, key, stored] = outcome;
      expect(fakes.updateSchool.mock.calls[0][1].settings[group][key]).toBe(stored);
    }
  });

  it('shows a member who is not the Admin the limits and the CUI read-only with who may change them, and saves them back as stored', async () => {
    fakes.canChange.mockResolvedValue(false);
    const stored = { driving_hours_per_day: '2,5', theory_before_driving: false };
    fakes.getSchool.mockResolvedValue(school('school-1', 'Școala Unu', { cui: 'nu e CUI', settings: { training_rules: stored } }));
    await openPage();
    for (const id of ['rule-driving_hours_per_day', 'rule-theory_hours_per_group_day', 'rule-driving_hours_per_instructor_month', 'school-cui']) {
      expect(field(id).disabled, id).toBe(true);
    }
    const boxes = Array.from(document.querySelectorAll<HTMLInputElement>('[data-training-rules] input[type="checkbox"]'));
    expect(boxes.map((b) => b.disabled)).toEqual([true, true]);
    expect(document.querySelector('[data-admin-only="training-rules"]')?.textContent).toBe(ADMIN_ONLY_TEXTS.trainingRules);
    expect(document.querySelector('[data-admin-only="cui"]')?.textContent).toBe(ADMIN_ONLY_TEXTS.cui);
    // what the member may change is saved; the CUI left out, the limits as stored
    type('school-name', 'Școala Nouă');
    submit();
    await settle();
    const [, patch] = fakes.updateSchool.mock.calls[0];
    expect(patch.name).toBe('Școala Nouă');
    expect('cui' in patch).toBe(false);
    expect(patch.settings.training_rules).toEqual(stored);
  });

  it("shows the training order's limits with their legal values beside them", async () => {
    await openPage();
    const legal = [...document.querySelectorAll('[data-legal-default]')].map((e) => e.textContent?.trim());
    expect(legal).toEqual(['Valoarea legală: 2', 'Valoarea legală: 5', 'Valoarea legală: 210']);
    expect((document.getElementById('rule-driving_hours_per_day') as HTMLInputElement).value).toBe('2');
  });

  it('a save whose reload fails says plainly that the save worked and the refresh did not', async () => {
    await openPage();
    fakes.getSchool.mockRejectedValueOnce(new Error('Eroare la încărcarea setărilor'));
    type('school-name', 'Școala Nouă');
    submit();
    await settle();
    expect(fakes.updateSchool).toHaveBeenCalledTimes(1);
    expect(document.querySelector('[role="alert"]')).toBeNull();
    const status = document.querySelector('[role="status"]')?.textContent ?? '';
    expect(status).toContain('Setările au fost salvate, dar nu au putut fi încărcate din nou.');
    expect(document.body.textContent).not.toContain('Setările au fost salvate cu succes!');
    // the form keeps what was saved, and may be saved again
    expect(field('school-name').value).toBe('Școala Nouă');
  });

  it('a stored day holding null or an unknown day key: seven weekdays drawn, and only they are saved back', async () => {
    fakes.getSchool.mockResolvedValue(
      school('school-1', 'Școala Unu', { settings: { business_hours: { monday: null, holiday: { open: '10:00' }, sunday: 'x' } } })
    );
    await openPage();
    const days = Array.from(document.querySelectorAll('[data-testid="business-day"]'));
    expect(days.map((d) => d.querySelector('span')?.textContent)).toEqual(['Luni', 'Marți', 'Miercuri', 'Joi', 'Vineri', 'Sâmbătă', 'Duminică']);
    submit();
    await settle();
    const hours = fakes.updateSchool.mock.calls[0][1].settings.business_hours;
    expect(Object.keys(hours)).toEqual(['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']);
    expect(hours.monday).toEqual({ open: '08:00', close: '18:00', closed: false });
    expect(hours.sunday).toEqual({ open: '09:00', close: '14:00', closed: true });
  });

  it('says each text field\'s limit and keeps typing within it; a longer name stored earlier is refused at save', async () => {
    fakes.getSchool.mockResolvedValue(school('school-1', 'Ș'.repeat(130)));
    await openPage();
    const limits: [string, number, string][] = [
      ['school-name', 120, 'Maximum 120 de caractere'],
      ['school-address', 200, 'Maximum 200 de caractere'],
      ['school-email', 100, 'Maximum 100 de caractere'],
      ['school-regcom', 100, 'Maximum 100 de caractere'],
      ['school-authorization', 60, 'Maximum 60 de caractere'],
      ['school-director', 80, 'Maximum 80 de caractere'],
      ['school-manager', 80, 'Maximum 80 de caractere'],
      ['school-secretary', 80, 'Maximum 80 de caractere']
    ];
    for (const [id, limit, hint] of limits) {
      const input = field(id);
      expect(input.maxLength, id).toBe(limit);
      expect(document.getElementById(input.getAttribute('aria-describedby')!)?.textContent, id).toBe(hint);
    }
    submit();
    await settle();
    expect(alertText()).toBe('Numele școlii poate avea cel mult 120 de caractere');
    expect(fakes.updateSchool).not.toHaveBeenCalled();
  });

  it('shows the service\'s text when the update is refused', async () => {
    fakes.updateSchool.mockRejectedValue(
      new Error('Școala nu există în baza de date. Vă rugăm să contactați suportul tehnic.')
    );
    await openPage();
    submit();
    await settle();
    expect(alertText()).toBe('Școala nu există în baza de date. Vă rugăm să contactați suportul tehnic.');
  });

  it('reloads for a newly selected school and never saves the previous school\'s values after a failed load', async () => {
    await openPage();
    (effectiveSchoolId as unknown as Writable<string>).set('school-2');
    await settle();
    expect(field('school-name').value).toBe('Școala Doi');

    fakes.getSchool.mockRejectedValue(new Error('offline'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    (effectiveSchoolId as unknown as Writable<string>).set('school-3');
    await settle();
    expect(alertText()).toBe('Eroare la încărcarea setărilor');
    // no image can be uploaded into the folder of the school shown before
    expect(document.body.textContent).not.toContain('Branding Documente');
    expect(document.querySelector('input[type="file"]')).toBeNull();
    submit();
    await settle();
    expect(fakes.updateSchool).not.toHaveBeenCalled();
  });

  it('a school left behind whose read answers late never fills the form of the school now shown', async () => {
    await openPage();
    let answerLate: (row: unknown) => void = () => {};
    fakes.getSchool.mockImplementation((id: string) =>
      id === 'school-2' ? new Promise((resolve) => (answerLate = resolve)) : Promise.resolve(school(id, 'Școala Trei'))
    );
    (effectiveSchoolId as unknown as Writable<string>).set('school-2');
    await settle();
    (effectiveSchoolId as unknown as Writable<string>).set('school-3');
    await settle();
    expect(field('school-name').value).toBe('Școala Trei');
    answerLate(school('school-2', 'Școala Doi'));
    await settle();
    expect(field('school-name').value).toBe('Școala Trei');
    submit();
    await settle();
    expect(fakes.updateSchool.mock.calls.map(([id]) => id)).toEqual(['school-3']);
  });

  it('stores a chosen image and writes its address into the kind\'s column; a failed upload drops the preview', async () => {
    fakes.upload.mockResolvedValueOnce('https://cdn/school-1/stamp.png');
    await openPage();
    expect(slotStatus('stamp')).toBe('Niciun fișier selectat');
    choose('stamp', new File([new Uint8Array(4)], 's.png', { type: 'image/png' }));
    await settle();
    expect(fakes.upload).toHaveBeenCalledWith(expect.any(File), 'school-1', 'stamp');
    expect(fakes.replaceImage).toHaveBeenCalledWith('school-1', 'school_stamp_url', 'https://cdn/school-1/stamp.png');
    expect(slotStatus('stamp')).toBe('Salvat');

    fakes.upload.mockRejectedValueOnce(new Error('Eroare la încărcare. Verificați conexiunea și încercați din nou.'));
    choose('logo', new File([new Uint8Array(4)], 'l.png', { type: 'image/png' }));
    await settle();
    expect(slotStatus('logo')).toBe('Eroare la încărcare. Verificați conexiunea și încercați din nou.');
    expect(document.querySelector('[data-testid="image-slot-logo"] img')).toBeNull();

    choose('director_signature', new File([new Uint8Array(4)], 'd.jpg', { type: 'image/jpeg' }));
    await settle();
    expect(slotStatus('director_signature')).toBe('Doar fișiere PNG sunt acceptate.');
    expect(fakes.upload).toHaveBeenCalledTimes(2);
  });

  it('says so when a stored picture\'s address is not written into the row, and keeps showing the row\'s picture', async () => {
    fakes.getSchool.mockResolvedValue(school('school-1', 'Școala Unu', { logo_url: 'https://cdn/school-1/logo-a.png' }));
    fakes.upload.mockResolvedValueOnce('https://cdn/school-1/logo-b.png');
    fakes.replaceImage.mockRejectedValueOnce(new Error('network'));
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await openPage();
    choose('logo', new File([new Uint8Array(4)], 'l.png', { type: 'image/png' }));
    await settle();
    expect(slotStatus('logo')).toBe('Imaginea nu a putut fi salvată în profilul școlii. Încercați din nou.');
    const img = document.querySelector('[data-testid="image-slot-logo"] img');
    expect(img?.getAttribute('src')).toBe('https://cdn/school-1/logo-a.png');
    // the row still names the earlier picture: it stays
    expect(fakes.removeReplaced).not.toHaveBeenCalled();
  });

  it('removes the replaced picture once the row holds the new address; a failed removal still says saved', async () => {
    fakes.getSchool.mockResolvedValue(school('school-1', 'Școala Unu', { logo_url: 'https://cdn/school-1/logo-a.png' }));
    held.logo_url = 'https://cdn/school-1/logo-a.png';
    fakes.upload.mockResolvedValueOnce('https://cdn/school-1/logo-b.png');
    let writesBeforeRemoval = -1;
    fakes.removeReplaced.mockImplementation(async () => {
      writesBeforeRemoval = fakes.replaceImage.mock.calls.length;
      throw new Error('offline');
    });
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openPage();
    choose('logo', new File([new Uint8Array(4)], 'l.png', { type: 'image/png' }));
    await settle();
    expect(fakes.removeReplaced).toHaveBeenCalledWith('https://cdn/school-1/logo-a.png', 'https://cdn/school-1/logo-b.png', 'school-1');
    expect(writesBeforeRemoval).toBe(1);
    expect(slotStatus('logo')).toBe('Salvat');
    expect(logged).toHaveBeenCalledWith('[settings] Failed to remove the replaced image:', expect.any(Error));
  });

  it('removes the picture the row held when it was replaced, not the one this page had loaded', async () => {
    // This page loaded logo-a; another window has since put logo-between into the row.
    fakes.getSchool.mockResolvedValue(school('school-1', 'Școala Unu', { logo_url: 'https://cdn/school-1/logo-a.png' }));
    held.logo_url = 'https://cdn/school-1/logo-between.png';
    fakes.upload.mockResolvedValueOnce('https://cdn/school-1/logo-c.png');
    await openPage();
    choose('logo', new File([new Uint8Array(4)], 'l.png', { type: 'image/png' }));
    await settle();
    expect(fakes.replaceImage).toHaveBeenCalledWith('school-1', 'logo_url', 'https://cdn/school-1/logo-c.png');
    expect(fakes.removeReplaced.mock.calls).toEqual([
      ['https://cdn/school-1/logo-between.png', 'https://cdn/school-1/logo-c.png', 'school-1']
    ]);
    expect(fakes.updateSchool).not.toHaveBeenCalled();
    expect(slotStatus('logo')).toBe('Salvat');
  });

  it('puts image addresses written since the load into the audit entry\'s old values', async () => {
    fakes.upload.mockResolvedValueOnce('https://cdn/school-1/logo.png');
    await openPage();
    choose('logo', new File([new Uint8Array(4)], 'l.png', { type: 'image/png' }));
    await settle();
    submit();
    await settle();
    const oldValues = fakes.writeAuditLog.mock.calls[0][5];
    expect(oldValues.logo_url).toBe('https://cdn/school-1/logo.png');
    // the image went through its own write; the save's patch holds no image column
    expect(fakes.updateSchool).toHaveBeenCalledTimes(1);
    const patch = fakes.updateSchool.mock.calls[0][1];
    expect(patch).not.toHaveProperty('logo_url');
  });
});
