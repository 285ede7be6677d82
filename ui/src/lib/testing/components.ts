/**
 * Components mounted by the component tests (jsdom), and the waits for what they start.
 *
 * A page, alone in the document:
 *   afterEach(clearPage);
 *   await showPage(InvoiceListPage, {}, 10);   // mounted in document.body, its reads settled
 *   mountPage(StudentForm, props);             // the same, nothing run yet
 *   closePage();                               // unmounted; the next showPage mounts it anew
 *
 * Several components side by side, each in a box of its own:
 *   afterEach(removeShown);
 *   const box = show(StatCard, { title: 'Încasări' });
 */
import { type Component, flushSync, mount, unmount } from 'svelte';

/** Lets `turns` rounds of pending promises run (a component's reads and what their answers start),
 *  then the updates they made. */
export async function settleTurns(turns: number): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
  flushSync();
}

let page: ReturnType<typeof mount> | null = null;

/** Mounts `component` in document.body, its effects still to run (flushSync or settleTurns runs them). */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function mountPage(component: Component<any>, props: Record<string, unknown> = {}): void {
  page = mount(component, { target: document.body, props });
}

/** Mounts `component` in document.body and lets `turns` rounds of its reads settle. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export async function showPage(component: Component<any>, props: Record<string, unknown>, turns: number): Promise<void> {
  mountPage(component, props);
  await settleTurns(turns);
}

/** Unmounts what showPage mounted. */
export function closePage(): void {
  if (page) unmount(page);
  page = null;
}

/** Unmounts what showPage mounted and empties the document (after each test). */
export function clearPage(): void {
  closePage();
  document.body.innerHTML = '';
}

let shown: { instance: Record<string, unknown>; target: HTMLElement }[] = [];

/** Mounts `component` in a new box at the end of the document and answers the box. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function show(component: Component<any>, props: Record<string, unknown>): HTMLElement {
  const target = document.createElement('div');
  document.body.append(target);
  const instance = mount(component, { target, props });
  flushSync();
  shown.push({ instance, target });
  return target;
}

/** Unmounts what show mounted and removes its boxes (after each test). */
export function removeShown(): void {
  for (const m of shown) {
    unmount(m.instance);
    m.target.remove();
  }
  shown = [];
}

/** Writes `value` into the field that `selector` finds, as typing does, and lets the page update. */
export function typeInto(selector: string, value: string): void {
  const el = document.querySelector(selector) as HTMLInputElement;
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

/** The button of the document whose text is `label`; throws when there is none. */
export function buttonByText(label: string): HTMLButtonElement {
  const b = Array.from(document.querySelectorAll('button')).find((x) => x.textContent?.trim() === label);
  if (!b) throw new Error(`no button ${label}`);
  return b;
}
