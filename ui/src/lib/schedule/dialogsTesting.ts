/** What the schedule's dialog tests share: the school's settings, people and cars, the dialog
 *  mounted alone in the page before each test's checks and removed after it, DOM helpers. */
import { afterEach, beforeEach, expect, vi, type Mock } from 'vitest';
import { type Component, mount, unmount } from 'svelte';
import { settle } from '$lib/students/file/fakeBackend';
import { mergeSchoolSettings } from '$lib/settings/schoolSettings';

// Monday to Friday 08:00–12:00, the weekend closed; theory 3 h, practical 1,5 h
export const settings = mergeSchoolSettings({
  business_hours: Object.fromEntries(
    ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d, i) => [
      d,
      { open: '08:00', close: '12:00', closed: i >= 5 }
    ])
  ),
  lesson_duration: { theory_default: 3, practical_default: 1.5 }
});

const person = (id: string, last: string, over: object = {}) => ({
  id, first_name: 'Ion', last_name: last, is_instructor: true, is_professor: false, is_active: true, ...over
});
export const people = {
  instructors: [person('i1', 'Popescu'), person('i2', 'Ionescu'), person('p1', 'Dinu', { is_instructor: false, is_professor: true })],
  vehicles: [
    { id: 'v1', registration_number: 'B-10-ABC', make: 'Dacia', model: 'Logan', is_trailer: false, is_active: true },
    { id: 'v2', registration_number: 'B-20-XYZ', make: 'Skoda', model: 'Fabia', is_trailer: false, is_active: true }
  ]
};

export const enrolment = {
  id: 'e1', status: 'active', instructor_id: 'i2', professor_id: 'p1', vehicle_id: 'v2', enrollment_date: '2026-01-10',
  category: { code: 'B', name: 'Autoturism', theory_hours: 24, practical_hours: 30 }
};

export const text = (root: ParentNode = document.body) => root.textContent?.replace(/\s+/g, ' ') ?? '';
export const button = (label: string, root: ParentNode = document) =>
  Array.from(root.querySelectorAll('button')).find((b) => b.textContent?.trim() === label) as HTMLButtonElement | undefined;
export const click = async (el: Element | undefined | null) => {
  expect(el).toBeTruthy();
  (el as HTMLElement).click();
  await settle();
};
export const field = <T extends HTMLElement>(name: string) => document.querySelector(`[name="${name}"]`) as T;
export async function type(el: HTMLInputElement | HTMLSelectElement | string, value: string) {
  const input = typeof el === 'string' ? field<HTMLInputElement>(el) : el;
  input.value = value;
  input.dispatchEvent(new Event(input.tagName === 'SELECT' ? 'change' : 'input', { bubbles: true }));
  await settle();
}
/** Past the form's wait before it asks the database's checks. */
export const afterCheck = async () => {
  await new Promise((r) => setTimeout(r, 350));
  await settle();
};
export const fieldError = (name: string) => document.querySelector(`[data-field-error="${name}"]`)?.textContent ?? null;
export { settle };

let shown: ReturnType<typeof mount> | null = null;

function closeDialog() {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
}

/** Mounts `dialog` alone in the page, in place of the one shown before, and lets its reads settle. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function showDialog(dialog: Component<any>, props: Record<string, unknown>) {
  closeDialog();
  shown = mount(dialog, { target: document.body, props });
  await settle();
}

/** The reads of the lessons' service a dialog makes, as the test file's mocks of them. */
type DialogReads = Record<'fetchEnrollments' | 'fetchPeople' | 'fetchSchoolSettings' | 'checkLesson', Mock>;

/** For each test of a dialog's file: every mock cleared and the service answering the enrolment,
 *  the people and the settings above and no clash; after the test, the dialog removed. */
export function eachDialogTest(service: DialogReads) {
  beforeEach(() => {
    vi.clearAllMocks();
    service.fetchEnrollments.mockResolvedValue({ data: [enrolment], error: null });
    service.fetchPeople.mockResolvedValue({ data: people, error: null });
    service.fetchSchoolSettings.mockResolvedValue({ data: settings, error: null });
    service.checkLesson.mockResolvedValue({ data: [], error: null });
  });
  afterEach(closeDialog);
}
