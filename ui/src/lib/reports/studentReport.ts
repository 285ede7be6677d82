// Figures the student report computes from its rows.
import type { StudentProgressRow } from './service';
import { formatPercent } from '$lib/shell/format';

/** Mean over the rows of the average of theory and practical progress; 0 without rows. */
export function meanCompletion(rows: readonly StudentProgressRow[]): number {
  if (rows.length === 0) return 0;
  return rows.reduce((sum, r) => sum + (r.theoryProgress + r.practicalProgress) / 2, 0) / rows.length;
}

/**
 * The category most rows belong to (the first met among equals), written as its code, or as
 * "code (name)" when several of the school's active categories share that code.
 */
export function popularCategory(
  rows: readonly StudentProgressRow[],
  activeCategories: readonly { code: string }[]
): string {
  if (rows.length === 0) return 'N/A';
  const groups = new Map<string | null, { row: StudentProgressRow; count: number }>();
  for (const r of rows) {
    const g = groups.get(r.categoryId);
    if (g) g.count++;
    else groups.set(r.categoryId, { row: r, count: 1 });
  }
  let best: { row: StudentProgressRow; count: number } | null = null;
  for (const g of groups.values()) if (!best || g.count > best.count) best = g;
  const { category, categoryName } = best!.row;
  const shared = activeCategories.filter((c) => c.code === category).length > 1;
  return shared ? `${category} (${categoryName})` : category;
}

/** "12/24 (50%)": the hours and the progress rounded to a whole number. */
export function progressText(hours: string, progress: number): string {
  return `${hours} (${formatPercent(Math.round(progress))})`;
}
