/**
 * The one confirmation dialog of the interface (drawn by `ConfirmDialog.svelte`), and the
 * toasts re-exported so that pages can import both from one module.
 *
 * At most one dialog is open. A new request first settles the open one as cancelled, so its
 * caller receives false (or null) at once. A dialog record settles only once; settling clears
 * `activeDialog` only while it still holds that same record.
 */
import { get, writable, type Readable } from 'svelte/store';

export { toasts, showToast, dismissToast, type Toast, type ToastKind } from './toasts';

export interface ConfirmOptionsRecord {
  message: string;
  title?: string | null;
  confirmLabel?: string | null;
  cancelLabel?: string | null;
  danger?: boolean | null;
  reasonLabel?: string | null;
}

export type ConfirmOptions = string | ConfirmOptionsRecord;

export interface ResolvedConfirmOptions {
  message: string;
  title: string;
  confirmLabel: string;
  cancelLabel: string;
  danger: boolean;
  reasonLabel: string;
}

export interface ActiveDialog {
  options: ResolvedConfirmOptions;
  requireReason: boolean;
  settle: (confirmed: boolean, reason?: string) => void;
}

const current = writable<ActiveDialog | null>(null);

/** The open dialog, or null. */
export const activeDialog: Readable<ActiveDialog | null> = { subscribe: current.subscribe };

export function normalizeConfirmOptions(input: ConfirmOptions): ResolvedConfirmOptions {
  const o: ConfirmOptionsRecord = typeof input === 'string' ? { message: input } : input;
  return {
    message: o.message ?? '',
    title: o.title ?? 'Confirmare',
    confirmLabel: o.confirmLabel ?? 'Confirmă',
    cancelLabel: o.cancelLabel ?? 'Renunță',
    danger: o.danger ?? false,
    reasonLabel: o.reasonLabel ?? 'Motiv'
  };
}

function open(input: ConfirmOptions, requireReason: boolean): Promise<{ confirmed: boolean; reason: string }> {
  const options = normalizeConfirmOptions(input);
  get(current)?.settle(false, '');
  return new Promise((resolve) => {
    let settled = false;
    const record: ActiveDialog = {
      options,
      requireReason,
      settle(confirmed: boolean, reason = '') {
        if (settled) return;
        settled = true;
        if (get(current) === record) current.set(null);
        resolve({ confirmed, reason });
      }
    };
    current.set(record);
  });
}

/** Asks a yes/no question; true when the user confirms. */
export async function confirmAction(input: ConfirmOptions): Promise<boolean> {
  const { confirmed } = await open(input, false);
  return confirmed;
}

/**
 * Asks a question that needs a reason; the trimmed reason when the user confirms with a
 * non-blank one, otherwise null.
 */
export async function confirmWithReason(input: ConfirmOptions): Promise<string | null> {
  const { confirmed, reason } = await open(input, true);
  const trimmed = (reason ?? '').trim();
  return confirmed && trimmed !== '' ? trimmed : null;
}

/** Finishes the open dialog, if any, with these values. */
export function settleActiveDialog(confirmed: boolean, reason = ''): void {
  get(current)?.settle(confirmed, reason);
}
