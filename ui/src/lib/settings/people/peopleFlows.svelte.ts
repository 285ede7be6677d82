// The steps the people pages share: the school-scoped loading, the editing dialog's state and save,
// the audited change of one row (deactivation, reactivation) and the user the audit names.
import { nowIso } from '$lib/accounts/backend';
import { SchoolPage, schoolAndUser, type SchoolPageOptions } from '$lib/settings/schoolPage.svelte';
import { confirmAction } from '$lib/shell/dialogs';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { showToast } from '$lib/shell/toasts';
import { schoolScope, shared } from './services';
import { loadFailedMessage, noSchoolMessage } from './staffTexts';
import type { EditDialog } from '../editDialog.svelte';

/** What the flows need of the page's loading state. */
type Page = Pick<SchoolPage<unknown>, 'schoolId' | 'userId' | 'load'>;
type Row = { id: string };

/** The loading state of a people page: it opens on the current school and the signed-in user. */
export function peopleSchoolPage<T>(options: Pick<SchoolPageOptions<T>, 'read' | 'show' | 'loadFailed'>): SchoolPage<T> {
  return new SchoolPage<T>({
    open: schoolAndUser(() => schoolScope.getCurrentSchoolId(), () => shared.getCurrentUserId()),
    switchFailed: { log: 'Error loading data for school:', message: loadFailedMessage },
    report: (log, error) => logger.error(log, error),
    ...options
  });
}

/** The user an audit entry names: the one found on opening, else the one signed in now. */
export async function actingUser(page: Page): Promise<string> {
  return page.userId ?? (await shared.getCurrentUserId());
}

/** Audits the change of a row of the page's school; `actor` where the page already asked. */
export async function auditUpdate(
  page: Page,
  table: string,
  row: Row,
  after: Record<string, unknown>,
  actor?: string
): Promise<void> {
  const schoolId = page.schoolId;
  const by = actor ?? (await actingUser(page));
  await shared.writeAuditLog(schoolId, by, table, row.id, 'update', { ...row }, after);
}

/** Audits a row created in `schoolId`. */
export async function auditCreate(schoolId: string, actor: string, table: string, stored: Row): Promise<void> {
  await shared.writeAuditLog(schoolId, actor, table, stored.id, 'create', null, { ...stored });
}

export interface RowWrites<V> {
  table: string;
  update: (id: string, values: V) => Promise<unknown>;
  create: (row: V & { school_id: string }) => Promise<Row>;
}

/**
 * Stores a dialog's values, audited under the user acting: the row edited, or else a new row of
 * the school `school` answers at that moment (none: the save fails with the no-school text).
 */
export async function storeAudited<V extends object>(
  page: Page,
  editing: Row | null,
  values: V,
  school: () => string | null | undefined,
  writes: RowWrites<V>
): Promise<void> {
  const actor = await actingUser(page);
  if (editing) {
    await writes.update(editing.id, values);
    await auditUpdate(page, writes.table, editing, { ...values } as Record<string, unknown>, actor);
  } else {
    const target = school();
    if (!target) throw new Error(noSchoolMessage);
    const stored = await writes.create({ school_id: target, ...values });
    await auditCreate(target, actor, writes.table, stored);
  }
}

export interface SaveFlow {
  /** Checks and stores the dialog's row; false keeps the dialog open (the check set its error line). */
  store: () => Promise<boolean>;
  /** The log line and the error line's fallback text when storing failed. */
  failed: { log: string; fallback: string };
  /** Anything more to do with a failure (after the log line, before the error line). */
  onFailure?: (error: unknown) => void;
}

/** Saves the dialog: stores, reloads the list and closes; a failure stays in the dialog. */
export async function saveDialog<R>(dialog: EditDialog<R>, page: Page, event: SubmitEvent, flow: SaveFlow) {
  event.preventDefault();
  dialog.saving = true;
  dialog.error = '';
  try {
    if (!(await flow.store())) return;
    await page.load();
    dialog.saving = false;
    dialog.close();
  } catch (error) {
    logger.error(flow.failed.log, error);
    flow.onFailure?.(error);
    dialog.error = getErrorMessage(error, flow.failed.fallback);
  } finally {
    dialog.saving = false;
  }
}

export interface RowChange {
  table: string;
  /** Makes the change and gives the values the audit records as the new ones. */
  change: () => Promise<Record<string, unknown>>;
  /** The log line and the toast when the change failed. */
  failed: { log: string; toast: string };
}

/** Changes one row, audits it and reloads the list; a failure is logged and toasted. */
export async function changeRow(page: Page, row: Row, flow: RowChange): Promise<void> {
  try {
    const after = await flow.change();
    await auditUpdate(page, flow.table, row, after);
    await page.load();
  } catch (error) {
    logger.error(flow.failed.log, error);
    showToast(flow.failed.toast, 'error');
  }
}

export interface Deactivation {
  question: string;
  table: string;
  /** Deactivates the row at `at`. */
  remove: (id: string, at: Date) => Promise<unknown>;
  failed: { log: string; toast: string };
}

/** Asks first, then marks the row deactivated now; the audit records only the deactivation time. */
export async function deactivateRow(page: Page, row: Row, flow: Deactivation): Promise<void> {
  if (!(await confirmAction(flow.question))) return;
  await changeRow(page, row, {
    table: flow.table,
    change: async () => {
      const at = new Date();
      await flow.remove(row.id, at);
      return { deleted_at: nowIso(at) };
    },
    failed: flow.failed
  });
}
