// What the series form reads and writes besides the series row itself.
import { supabase, type Backend } from '$lib/accounts/client';
import type { Category, Series } from '$lib/accounts/rows';
import { createGroup, fetchGroups, fetchSchoolGroupSettings, type ServiceResult } from '$lib/students/series';
import type { Group } from '$lib/accounts/rows';

/** The school's training services in use, ordered by code. */
export async function loadActiveCategories(schoolId: string, client: Backend = supabase): Promise<Category[]> {
  const { data, error } = await client
    .from('categories')
    .select('*')
    .eq('school_id', schoolId)
    .eq('is_active', true)
    .order('code', { ascending: true });
  if (error) throw error;
  return (data ?? []) as Category[];
}

/**
 * Gives a new series its first group: "Grupa 1", over the series' dates, with the school's
 * default capacity per group. Nothing is made when the series already has a group.
 */
export async function createFirstGroup(series: Series, schoolId: string): Promise<ServiceResult<Group | null>> {
  const existing = await fetchGroups(series.id);
  if (existing.error) return existing;
  if (existing.data.length > 0) return { data: null, error: null };
  const settings = await fetchSchoolGroupSettings(schoolId);
  if (settings.error) return settings;
  return createGroup(
    {
      series_id: series.id,
      start_date: series.start_date,
      end_date: series.end_date,
      max_capacity: settings.data.max_students_per_group
    },
    schoolId
  );
}
