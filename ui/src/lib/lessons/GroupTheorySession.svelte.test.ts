// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { mount, unmount } from 'svelte';
import { settle } from '$lib/students/file/fakeBackend';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';

vi.mock('./service', () => ({
  lessonsService: { fetchGroupMembers: vi.fn(), fetchPeople: vi.fn(), fetchSchoolSettings: vi.fn(), createGroupTheorySession: vi.fn() }
}));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: vi.fn() }));
vi.mock('$lib/shell/toasts', () => ({ showToast: vi.fn() }));

import GroupTheorySession from './GroupTheorySession.svelte';
import { lessonsService as service } from './service';
import { confirmAction } from '$lib/shell/dialogs';

// every day open 08:00–12:00, so that 11:30 with an hour or more is after closing on any day
const settings = mergeSchoolSettings({
  business_hours: Object.fromEntries(
    ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [d, { open: '08:00', close: '12:00', closed: false }])
  )
});

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  vi.clearAllMocks();
});

describe('GroupTheorySession', () => {
  it('the confirmation of a time outside the opening hours says the length as Romanian does', async () => {
    vi.mocked(service.fetchGroupMembers).mockResolvedValue({ data: [{ student_id: 's1', enrollment_id: 'e1', first_name: 'Ana', last_name: 'Pop' }], error: null });
    vi.mocked(service.fetchPeople).mockResolvedValue({
      data: { instructors: [{ id: 'p1', first_name: 'Ion', last_name: 'Dinu', is_instructor: false, is_professor: true, is_active: true }], vehicles: [] },
      error: null
    } as never);
    vi.mocked(service.fetchSchoolSettings).mockResolvedValue({ data: settings, error: null });
    app = mount(GroupTheorySession, {
      target: document.body,
      props: { schoolId: 'school-1', group: { id: 'g1', name: 'Grupa 1' }, teacherId: 'p1', onDone: vi.fn(), onCancel: vi.fn() }
    });
    await settle();
    const set = async (name: string, value: string) => {
      const el = document.querySelector(`[name="${name}"]`) as HTMLInputElement;
      el.value = value;
      el.dispatchEvent(new Event(el.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
      await settle();
    };
    const save = Array.from(document.querySelectorAll('button')).find((b) => b.textContent?.trim() === 'Salvează') as HTMLButtonElement;
    for (const [hours, length] of [['1', '1 oră'], ['2', '2 ore']]) {
      vi.mocked(confirmAction).mockClear();
      vi.mocked(confirmAction).mockResolvedValueOnce(false);
      await set('duration_hours', hours);
      await set('time', '11:30');
      save.click();
      await settle();
      expect(confirmAction).toHaveBeenCalledWith(
        expect.objectContaining({ message: `Lecția (11:30, ${length}) este în afara programului școlii. O salvați totuși?` })
      );
    }
    expect(service.createGroupTheorySession).not.toHaveBeenCalled();
  });
});
