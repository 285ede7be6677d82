/**
 * The training plan the notebook prints ("Plan de învățământ (extras)"): per category (and, for
 * some, per kind of candidate) the theory hours of each subject, the driving hours and the
 * kilometres to drive. The student file reads its kilometres from here.
 */

import type { TheorySubject } from '$lib/lessons/rules';

export type { TheorySubject };

export interface TrainingPlanRow {
  code: string;
  /** the kind of candidate the row is for ("a)" …), empty for the category's only row */
  note: string;
  theory: Record<TheorySubject, number>;
  drivingHours: number;
  kilometres: number;
}

// code, note, road_law, specific_law, defensive_driving, first_aid, vehicle_knowledge, hours, km
const ROWS: ReadonlyArray<readonly [string, string, number, number, number, number, number, number, number]> = [
  ['AM', '', 14, 2, 4, 2, 2, 8, 8],
  ['A1', 'a)', 7, 1, 2, 1, 1, 20, 40],
  ['A1', 'b)', 14, 2, 4, 2, 2, 10, 20],
  ['A1', 'c)', 14, 2, 4, 2, 2, 26, 60],
  ['A2', 'd)', 7, 1, 2, 1, 1, 20, 40],
  ['A2', 'e)', 14, 2, 4, 2, 2, 10, 20],
  ['A2', 'f)', 14, 2, 4, 2, 2, 26, 60],
  ['A', 'g)', 7, 1, 2, 1, 1, 20, 40],
  ['A', 'h)', 14, 2, 4, 2, 2, 10, 20],
  ['A', 'i)', 14, 2, 4, 2, 2, 26, 60],
  ['B1', '', 14, 2, 4, 2, 2, 30, 300],
  ['B', '', 14, 2, 4, 2, 2, 30, 300],
  ['C1', 'j)', 15, 5, 20, 2, 18, 30, 200],
  ['C', 'j)', 15, 5, 20, 2, 18, 40, 250],
  ['C', 'k)', 5, 5, 20, 2, 18, 36, 250],
  ['C', 'l)', 5, 5, 20, 2, 18, 30, 200],
  ['D1', 'k)', 14, 10, 22, 6, 20, 40, 250],
  ['D', 'k)', 14, 10, 22, 6, 20, 50, 350],
  ['D', 'm)', 10, 5, 15, 6, 10, 25, 200],
  ['D', 'n)', 10, 5, 15, 6, 10, 20, 150],
  ['BE', '', 2, 1, 5, 0, 2, 10, 50],
  ['C1E', '', 2, 1, 5, 0, 2, 10, 100],
  ['CE', '', 2, 1, 5, 0, 2, 10, 100],
  ['D1E', '', 2, 1, 5, 0, 2, 6, 60],
  ['DE', '', 2, 2, 4, 0, 2, 6, 60],
  ['Tr', '', 14, 10, 10, 18, 18, 36, 250],
  ['Tb', '', 14, 56, 16, 30, 30, 60, 600],
  ['Tv', '', 14, 56, 16, 30, 30, 60, 600]
];

export const trainingPlan: readonly TrainingPlanRow[] = Object.freeze(
  ROWS.map(([code, note, road_law, specific_law, defensive_driving, first_aid, vehicle_knowledge, drivingHours, kilometres]) => ({
    code,
    note,
    theory: { road_law, specific_law, defensive_driving, first_aid, vehicle_knowledge },
    drivingHours,
    kilometres
  }))
);

/**
 * The plan's row for a category: of the category's rows, the one whose driving hours are the
 * category's own practical hours (the school sets them for the kind of candidate it trains),
 * else its first row; null for a category the plan does not name. Codes are compared without case.
 */
export function trainingPlanFor(code: string | null | undefined, practicalHours?: number | null): TrainingPlanRow | null {
  const wanted = (code ?? '').trim().toLowerCase();
  if (wanted === '') return null;
  const rows = trainingPlan.filter((r) => r.code.toLowerCase() === wanted);
  if (rows.length === 0) return null;
  return rows.find((r) => practicalHours != null && r.drivingHours === practicalHours) ?? rows[0];
}
