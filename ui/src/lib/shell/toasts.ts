/**
 * Short notices shown at the bottom right of the window (drawn by `Toasts.svelte`).
 *
 * Pages call `showToast`; the list is written by this module only. Ids count from 1 for the
 * life of the page and are never reused. Error notices stay 8 s, the others 4 s.
 */
import { writable, type Readable } from 'svelte/store';

export type ToastKind = 'info' | 'success' | 'error';

export interface Toast {
  id: number;
  kind: ToastKind;
  message: string;
}

export const TOAST_LIFETIME_MS = 4000;
export const ERROR_TOAST_LIFETIME_MS = 8000;

const list = writable<Toast[]>([]);
let nextId = 1;

/** The current toasts, in order of creation (the newest last). */
export const toasts: Readable<Toast[]> = { subscribe: list.subscribe };

/** Adds a toast and starts its timer; returns its id. */
export function showToast(message: string, kind: ToastKind = 'info'): number {
  const id = nextId++;
  list.update((items) => [...items, { id, kind, message }]);
  const lifetime = kind === 'error' ? ERROR_TOAST_LIFETIME_MS : TOAST_LIFETIME_MS;
  setTimeout(() => dismissToast(id), lifetime);
  return id;
}

/** Removes the toast with this id; an unknown id changes nothing. */
export function dismissToast(id: number): void {
  list.update((items) => (items.some((t) => t.id === id) ? items.filter((t) => t.id !== id) : items));
}
