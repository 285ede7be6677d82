import type { Backend } from './client';

export interface SchoolOption {
  id: string;
  name: string;
}

let cached: SchoolOption[] | null = null;

/** Every live school, by name; read once per start of the interface. Throws the back end's error. */
export async function loadSchoolList(client: Backend): Promise<SchoolOption[]> {
  if (cached) return cached;
  const { data, error } = await client
    .from('schools')
    .select('id, name')
    .is('deleted_at', null)
    .order('name', { ascending: true });
  if (error) throw error;
  cached = ((data ?? []) as { id: unknown; name: unknown }[]).map((r) => ({
    id: String(r.id),
    name: typeof r.name === 'string' ? r.name : ''
  }));
  return cached;
}
