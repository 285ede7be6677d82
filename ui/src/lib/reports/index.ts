/** The reports: the service bound to the interface's back-end client, the CSV export and the parts of the pages. */
import { supabase } from '$lib/accounts';
import { createReportsService } from './service';
import { exportToCsv } from './csv';

export * from './service';
export * from './figures';
export { exportToCsv, toCsv, csvField } from './csv';
export type { DataTableColumn } from './table';

export const reportsService = { ...createReportsService({ client: supabase }), exportToCsv };
