// What the series form reads and writes besides the series row itself.
import { supabase, type Backend } from '$lib/accounts/client';
import type { Category, Series } from '$lib/accounts/rows';
import type { Group } from '$lib/accounts/rows';
import { seriesService, type SeriesService, type ServiceResult } from '$lib/students/series';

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
export async function createFirstGroup(
  series: Series,
  schoolId: string,
  service: SeriesService = seriesService
): Promise<ServiceResult<Group | null>> {
  const existing = await service.fetchGroups(series.id);
  if (existing.error) return existing;
  if (existing.data.length > 0) return { data: null, error: null };
  const settings = await service.fetchSchoolGroupSettings(schoolId);
  if (settings.error) return settings;
  return service.createGroup(
    {
      series_id: series.id,
      start_date: series.start_date,
      end_date: series.end_date,
      max_capacity: settings.data.max_students_per_group
    },
    schoolId
  );
}
