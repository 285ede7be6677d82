// What the window says about a file it downloaded: the host writes it to the Downloads folder
// (under a name no other file there has) and tells the page where it went, or that it failed.

import { listen } from './bridge';
import { showToast } from './toasts';

export const DOWNLOAD_FINISHED_EVENT = 'download://finished';
export const DOWNLOAD_FAILED_EVENT = 'download://failed';

function nameOf(payload: unknown): string {
  const name = payload && typeof payload === 'object' ? (payload as { name?: unknown }).name : null;
  return typeof name === 'string' ? name : '';
}

export function downloadFinishedText(payload: unknown): string {
  return `Fișierul a fost salvat în folderul Descărcări: ${nameOf(payload)}`;
}

export function downloadFailedText(payload: unknown): string {
  const name = nameOf(payload);
  return name
    ? `Fișierul ${name} nu a putut fi salvat în folderul Descărcări.`
    : 'Fișierul nu a putut fi salvat în folderul Descărcări.';
}

/** Shows a toast for every download the host reports; answers the function that stops it. */
export async function followDownloads(toast = showToast): Promise<() => void> {
  const stops = await Promise.all([
    listen(DOWNLOAD_FINISHED_EVENT, (e) => toast(downloadFinishedText(e.payload), 'success')),
    listen(DOWNLOAD_FAILED_EVENT, (e) => toast(downloadFailedText(e.payload), 'error'))
  ]);
  return () => stops.forEach((stop) => stop());
}
