export type ScheduleSubjectKind = 'instructor' | 'teacher' | 'vehicle' | 'student';
/** Who or what the page shows; null = every instructor, one day. */
export interface ScheduleSubject { kind: ScheduleSubjectKind; id: string; label: string }
export interface SchedulePerson { id: string; last_name: string; first_name: string; phone: string | null }
export interface ScheduleVehicle { id: string; label: string }   // plate number and make/model as the vehicles page shows them
export interface ScheduleLesson {
  id: string;
  starts_at: string;            // ISO timestamp
  duration_hours: number;
  lesson_type: 'theory' | 'practical';
  status: 'planned' | 'held' | 'missed' | 'cancelled';
  subject: string | null;       // theory subject key
  student_id: string;
  enrollment_id: string | null;
  teacher_id: string | null;    // instructors.id (instructor or legislation teacher)
  vehicle_id: string | null;
  session_id: string | null;
  note: string | null;
  km_start: number | null; km_end: number | null;
  student: SchedulePerson;
  teacher: SchedulePerson | null;
  vehicle: ScheduleVehicle | null;
}
