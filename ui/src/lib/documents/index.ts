/**
 * Documents: the data map and template filling, snapshots, and the documents service bound to
 * the interface's back-end client and to the desktop host's command bridge.
 */
import { getCurrentUserId, supabase, writeAuditLog } from '$lib/accounts';
import { invoke, isDesktopShell } from '$lib/shell/bridge';
import { createDocumentsService } from './service';

export * from './dataMap';
export * from './snapshot';
export * from './service';
export { htmlToPdfBlob } from './pdfRenderer';

export const documentsService = createDocumentsService({
  client: supabase,
  getCurrentUserId,
  writeAuditLog,
  invoke,
  isDesktopApp: isDesktopShell
});
