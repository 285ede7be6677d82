/**
 * The schedule's grid on the school's clock: the week (Monday to Sunday) of a day, the hours shown
 * (from the earliest opening to the latest closing of the days shown, widened to hold every lesson
 * of them), each day's half-hour slots with the ones outside its "Program" closed, and the place of
 * each lesson block (overlapping blocks of a column side by side). Pure functions: days are
 * yyyy-mm-dd texts of the Bucharest calendar, never the computer's own time zone.
 */
import type { BusinessHours } from '$lib/settings/schoolSettings';
import { weekdayLabels, weekdays } from '$lib/settings/schoolSettings';
import { openingOf } from '$lib/lessons/model';
import { clockText, dayAfter, instantOfSchoolTime, schoolMomentOf, weekdayOf } from '$lib/shell/schoolTime';

export { mondayOf, schoolToday } from '$lib/shell/schoolTime';

/** The grid's step: a slot is half an hour. */
export const SLOT_MINUTES = 30;

const DAY_MINUTES = 24 * 60;
/** The hours shown when no day of the view is open and no lesson lies in it. */
const FALLBACK_HOURS: GridHours = { start: 8 * 60, end: 18 * 60 };

/** The seven days of the week beginning on `monday`. */
export function weekDates(monday: string): string[] {
  return Array.from({ length: 7 }, (_, i) => dayAfter(monday, i));
}

/** [from, to) instants (ISO, UTC) of the school days from `first` through `last`. */
export function daysRange(first: string, last: string = first): { from: string; to: string } {
  return { from: instantOfSchoolTime(first, '00:00'), to: instantOfSchoolTime(dayAfter(last), '00:00') };
}

/** Minutes on the school's clock: the grid's first row and the end of its last. */
export interface GridHours {
  start: number;
  end: number;
}

interface Timed {
  starts_at: string;
  duration_hours: number;
}

/** The school day, start and end minutes of a lesson; the end is cut at midnight. */
export function lessonMinutes(lesson: Timed): { date: string; start: number; end: number } {
  const m = schoolMomentOf(lesson.starts_at);
  const length = Math.max(SLOT_MINUTES / 2, Math.round(Number(lesson.duration_hours) * 60));
  return { date: m.date, start: m.minutes, end: Math.min(DAY_MINUTES, m.minutes + length) };
}

/**
 * The hours of the grid: from the earliest opening to the latest closing among the open days of
 * `dates`, in whole hours, widened so that every lesson of those days has its place.
 */
export function gridHours(hours: BusinessHours, dates: readonly string[], lessons: readonly Timed[] = []): GridHours {
  let start = Infinity;
  let end = -Infinity;
  for (const date of dates) {
    const open = openingOf(hours, date);
    if (!open) continue;
    start = Math.min(start, open[0]);
    end = Math.max(end, open[1]);
  }
  const shown = new Set(dates);
  for (const l of lessons) {
    const m = lessonMinutes(l);
    if (!shown.has(m.date)) continue;
    start = Math.min(start, m.start);
    end = Math.max(end, m.end);
  }
  if (start === Infinity) return { ...FALLBACK_HOURS };
  return { start: Math.floor(start / 60) * 60, end: Math.min(DAY_MINUTES, Math.ceil(end / 60) * 60) };
}

/** The labels of the grid's rows: one a whole hour, "08:00" … */
export function hourLabels(grid: GridHours): string[] {
  const labels: string[] = [];
  for (let m = grid.start; m < grid.end; m += 60) labels.push(clockText(m));
  return labels;
}

export interface Slot {
  time: string;
  minutes: number;
  /** false outside the day's opening hours (and every slot of a closed day) */
  open: boolean;
}

export interface DayColumn {
  date: string;
  /** "Luni" */
  weekday: string;
  /** "16.03" */
  dayMonth: string;
  /** closed the whole day */
  closed: boolean;
  slots: Slot[];
}

/** A day of the grid: its half-hour slots, open only within the day's "Program". */
export function dayColumn(hours: BusinessHours, date: string, grid: GridHours): DayColumn {
  const opening = openingOf(hours, date);
  const slots: Slot[] = [];
  for (let m = grid.start; m < grid.end; m += SLOT_MINUTES) {
    const open = opening !== null && m >= opening[0] && m + SLOT_MINUTES <= opening[1];
    slots.push({ time: clockText(m), minutes: m, open });
  }
  const [, mo, d] = date.split('-');
  return {
    date,
    weekday: weekdayLabels[weekdays[weekdayOf(date)]],
    dayMonth: `${d}.${mo}`,
    closed: opening === null,
    slots
  };
}

/** "16.03.2026" */
export function dateText(date: string): string {
  const [y, mo, d] = date.split('-');
  return `${d}.${mo}.${y}`;
}

/** "16.03.2026 – 22.03.2026" of a week. */
export function weekTitle(monday: string): string {
  return `${dateText(monday)} – ${dateText(dayAfter(monday, 6))}`;
}

/** "Luni, 16.03.2026" of a day. */
export function dayTitle(date: string): string {
  return `${weekdayLabels[weekdays[weekdayOf(date)]]}, ${dateText(date)}`;
}

export interface PlacedBlock<T> {
  key: string;
  /** the lesson the block opens */
  lesson: T;
  /** every lesson the block stands for: one, or the lessons of one group session */
  lessons: T[];
  start: number;
  end: number;
  /** the block's lane among the blocks it overlaps, and how many lanes they take */
  lane: number;
  lanes: number;
}

/**
 * The blocks of one column on one day: lessons of that school day, earliest first, each given a
 * lane so that overlapping blocks stand side by side. With `mergeSessions`, the lessons of one
 * group session are one block (its teacher teaches them once).
 */
export function placeBlocks<T extends Timed & { id: string; session_id: string | null }>(
  lessons: readonly T[],
  date: string,
  mergeSessions = false
): PlacedBlock<T>[] {
  const blocks: PlacedBlock<T>[] = [];
  const bySession = new Map<string, PlacedBlock<T>>();
  for (const l of lessons) {
    const m = lessonMinutes(l);
    if (m.date !== date) continue;
    if (mergeSessions && l.session_id) {
      const known = bySession.get(l.session_id);
      if (known) {
        known.lessons.push(l);
        known.end = Math.max(known.end, m.end);
        continue;
      }
    }
    const block: PlacedBlock<T> = { key: l.id, lesson: l, lessons: [l], start: m.start, end: m.end, lane: 0, lanes: 1 };
    if (mergeSessions && l.session_id) bySession.set(l.session_id, block);
    blocks.push(block);
  }
  blocks.sort((a, b) => a.start - b.start || b.end - a.end || a.key.localeCompare(b.key));

  // clusters of blocks that overlap one another (directly or through others) share their lanes
  let cluster: PlacedBlock<T>[] = [];
  let clusterEnd = -Infinity;
  const laneEnds: number[] = [];
  const close = () => {
    for (const b of cluster) b.lanes = laneEnds.length;
    cluster = [];
    laneEnds.length = 0;
  };
  for (const b of blocks) {
    if (b.start >= clusterEnd) close();
    let lane = laneEnds.findIndex((e) => e <= b.start);
    if (lane === -1) {
      lane = laneEnds.length;
      laneEnds.push(b.end);
    } else laneEnds[lane] = b.end;
    b.lane = lane;
    cluster.push(b);
    clusterEnd = Math.max(clusterEnd, b.end);
  }
  close();
  return blocks;
}

/** A column of the grid as it is drawn: a day of the week, or an instructor's column of one day. */
export interface GridColumn<T> {
  key: string;
  date: string;
  title: string;
  subtitle: string;
  closed: boolean;
  slots: Slot[];
  blocks: PlacedBlock<T>[];
  /** the instructor of the column in the day of every instructor */
  teacherId?: string;
}
