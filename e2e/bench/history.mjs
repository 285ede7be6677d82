// The student with most lessons of the large school (backend/bench/make-large-school) brought to
// `history` lessons: driving lessons of an hour at 06:30 (before any lesson of the timetable's,
// so none of the student's own overlaps), one a day going back from yesterday, held, with the
// enrolment's instructor and vehicle. Written as the fill writes its lessons, the lessons' checks
// (the row's and the statement's) set aside for the insert alone. `db` runs one SQL text as the
// superuser and answers its unaligned output. Answers the student's id and name, how many lessons
// the fill had given them and how many they have.
export function longHistory(db, school, history) {
  const [studentId, name, had] = db(`
    select s.id, s.first_name || ' ' || s.last_name, count(l.id)
      from public.students s join public.lessons l on l.student_id = s.id and l.deleted_at is null
     where s.school_id = ${school} group by s.id order by count(l.id) desc, s.id limit 1`).split('|');
  const checks = ['lessons_keep_their_rules', 'lessons_checked_when_inserted', 'lessons_session_of_their_group', 'lessons_audited'];
  const all = (verb) => checks.map((t) => `alter table public.lessons ${verb} trigger ${t};`).join('\n      ');
  db(`begin;
      ${all('disable')}
      insert into public.lessons (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
                                  starts_at, teacher_id, vehicle_id, km_start, km_end, status, created_at)
      select e.school_id, e.student_id, e.id, i.user_id, t.day, 1, 'practical',
             (t.day + time '06:30') at time zone 'Europe/Bucharest', e.instructor_id, e.vehicle_id,
             10000 + k * 30, 10000 + k * 30 + 22, 'held', (t.day + time '08:00') at time zone 'Europe/Bucharest'
        from (select e.* from public.student_enrollments e where e.student_id = '${studentId}' and e.deleted_at is null
               order by e.created_at limit 1) e
        left join public.instructors i on i.id = e.instructor_id
        cross join generate_series(1, ${history} - ${Number(had)}) k
        cross join lateral (select (current_date - k)::date as day) t;
      ${all('enable')}
      commit;
      analyze public.lessons;`);
  const lessons = Number(db(`select count(*) from public.lessons where student_id = '${studentId}' and deleted_at is null`));
  return { studentId, name, had: Number(had), lessons };
}

// What e2e/bench/lessons.mjs and large-school.mjs time on those pages, as plans for frames.mjs's
// `timed`: the "Lecții" tab clicked on the student's file, until the progress bars and the list
// of all `history` lessons are there; the students report from the reports' tabs, until it counts
// `grouped` students (the count as the page writes it) and shows its rows.
export const lessonsTabPlan = (history, fail) => ({
  action: { click: 'main nav[aria-label="Tabs"] button', text: 'Lecții' },
  ready: [
    { sel: '[data-lessons-tab] [data-progress-text]', min: 3, text: 'Teorie' },
    { sel: '[data-lessons-tab] table', attr: 'aria-rowcount', value: String(history + 1) },
    { sel: '[data-lessons-tab] [data-lesson-row]' }
  ],
  fail
});

// Back to the file's first tab, which reads nothing: until its first section is there.
export const fileOverviewPlan = (fail) => ({
  action: { click: 'main nav[aria-label="Tabs"] button', text: 'Prezentare Generală' },
  ready: [{ sel: 'main h3', text: 'Informații Personale' }],
  fail
});

export const studentsReportPlan = (grouped, fail) => ({
  action: { click: 'main a[href="/dashboard/reports/students"]' },
  ready: [
    { sel: 'main h2', text: 'Raport Cursanți' },
    { sel: 'main [data-stat-card] [data-stat-value]', text: grouped },
    { sel: 'main section table tbody tr' }
  ],
  fail: ['Datele nu au putut fi încărcate', ...fail]
});

// The instructors report from the reports' tabs, until the school's first-attempt pass rate at
// the practical test reads `rate` (the "N din M" of the year so far, as the page writes it), each
// instructor's rate has its row (and, as in every plan, nothing on the page is loading).
export const instructorsReportPlan = (rate, fail) => ({
  action: { click: 'main a[href="/dashboard/reports/instructors"]' },
  ready: [
    { sel: 'main h2', text: 'Raport Instructori' },
    { sel: 'main [data-school-rate]', text: rate },
    { sel: 'main [data-instructor-rate]' }
  ],
  fail: ['Datele nu au putut fi încărcate', ...fail]
});
