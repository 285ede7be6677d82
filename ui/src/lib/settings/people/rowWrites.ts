/**
 * The writes the settings pages make to a table of the school's people and vehicles: insert,
 * update and soft deletion, each of one row by its id. Back-end errors are thrown unchanged.
 */
import type { Backend } from '$lib/accounts/client';
import { softDeletion } from '$lib/accounts/backend';

/** A write that matched no row the caller may change (missing, or hidden by the row rights). */
export function noRowChanged(): Error & { code: string } {
  return Object.assign(new Error('Înregistrarea nu a fost găsită'), { code: 'PGRST116' });
}

/** `Row` is the table's row as read, `Values` every column a form writes. */
export function rowWrites<Row, Values>(client: Backend, table: string) {
  return {
    async create(row: Values & { school_id: string }): Promise<Row> {
      const { data, error } = await client.from(table).insert(row).select('*').single();
      if (error) throw error;
      return data as Row;
    },

    async update(id: string, changes: Partial<Values>): Promise<Row> {
      const { data, error } = await client.from(table).update(changes as Record<string, unknown>).eq('id', id).select('*').single();
      if (error) throw error;
      return data as Row;
    },

    async remove(id: string, now: Date = new Date()): Promise<void> {
      const { data, error } = await client.from(table).update(softDeletion(now)).eq('id', id).select('id');
      if (error) throw error;
      if (!data || data.length === 0) throw noRowChanged();
    }
  };
}
