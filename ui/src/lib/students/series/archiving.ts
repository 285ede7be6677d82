// Archiving a series or a group from the series pages: asked first, a failure told in a toast.
import type { ArchiveResult } from '$lib/students/series';
import { confirmAction } from '$lib/shell/dialogs';
import { getErrorMessage } from '$lib/shell/errors';
import { logger } from '$lib/shell/logger';
import { showToast } from '$lib/shell/toasts';

/** Asks `message`; once agreed, archives and answers true when it was archived. A failure is
 *  logged under `log` and shown as "Eroare la arhivare: …". */
export async function archiveAfterAsking(
  message: string,
  archive: () => Promise<ArchiveResult>,
  log: string
): Promise<boolean> {
  const confirmed = await confirmAction({ message, confirmLabel: 'Arhivează', danger: true });
  if (!confirmed) return false;
  const { error: failure } = await archive();
  if (failure) {
    logger.error(log, failure);
    showToast(`Eroare la arhivare: ${getErrorMessage(failure)}`, 'error');
    return false;
  }
  return true;
}
