/**
 * The rows of "Lecții azi": one per lesson, and one per group session however many of its
 * students were present ("Grupă · 12 cursanți").
 */
import type { TodayLesson } from './service';
import { lessonStatusLabels, lessonTypeLabels, statusOf } from './model';
import { schoolMomentAfter, schoolMomentOf } from '$lib/shell/schoolTime';

export interface TodayRow {
  key: string;
  time: string;
  type: string;
  student: string;
  studentId: string | null;
  teacher: string;
  status: string;
}

export function todayRows(lessons: readonly TodayLesson[]): TodayRow[] {
  const entries: { row: TodayRow; count: number }[] = [];
  const sessions = new Map<string, { row: TodayRow; count: number }>();
  const sorted = [...lessons].sort((a, b) => (a.starts_at ?? '').localeCompare(b.starts_at ?? ''));
  for (const l of sorted) {
    const seen = l.session_id ? sessions.get(l.session_id) : undefined;
    if (seen) {
      seen.count++;
      continue;
    }
    const start = l.starts_at ? schoolMomentOf(l.starts_at) : null;
    const end = l.starts_at ? schoolMomentAfter(l.starts_at, Number(l.duration_hours)) : null;
    const entry = {
      row: {
        key: l.session_id ? `session:${l.session_id}` : l.id,
        time: start && end ? `${start.time}–${end.time}` : '-',
        type: lessonTypeLabels[l.lesson_type as 'theory' | 'practical'] ?? l.lesson_type,
        student: l.student ? `${l.student.last_name} ${l.student.first_name}` : '-',
        studentId: l.student?.id ?? null,
        teacher: l.teacher ? `${l.teacher.last_name} ${l.teacher.first_name}` : '-',
        status: lessonStatusLabels[statusOf(l)]
      },
      count: 1
    };
    if (l.session_id) sessions.set(l.session_id, entry);
    entries.push(entry);
  }
  return entries.map(({ row, count }) => (count > 1 ? { ...row, student: `Grupă · ${count} cursanți`, studentId: null } : row));
}
