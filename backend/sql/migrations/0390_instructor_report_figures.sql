-- The instructors report's figures counted here: the report read every live enrolment of the
-- school (12,000 in a large one) and every held lesson of the month in pages, to count them in
-- the window.
--
-- One row per live, active instructor of the school (is_school false), in the report's order
-- (last name, first name, then id), with the columns its tables show and:
--   active_students     the students with an enrolment in training ('active' or 'enrolled') of
--                       which they are the instructor or the legislation teacher;
--   completed_students  the same of the 'completed' enrolments (a student with one enrolment of
--                       each kind counts in both);
--   practical_students  the students in training of whom they are the instructor;
--   theory_students     the students in training of whom they are the legislation teacher;
--   held_hundredths     the hundredths of an hour of the held lessons dated from p_month_start to
--                       before p_next_month that they taught. A group's theory session counts once,
--                       as its first lesson by id (that lesson's teacher and length); a lesson
--                       still waiting for its enrolment counts nowhere.
-- And one row for the whole school, first (is_school, id null), whose active_students counts the
-- students in training with an instructor or a legislation teacher, whoever that is.
-- Students are counted, not enrolments; deleted enrolments and lessons count nowhere.
create or replace function public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date)
returns table (
  is_school boolean, id uuid, first_name text, last_name text, is_instructor boolean, is_professor boolean,
  categories text[], license_expiry_date date, certificate_expiry_date date, medical_file_expiry_date date,
  psychological_test_expiry_date date, criminal_record_expiry_date date, active_students integer,
  completed_students integer, practical_students integer, theory_students integer, held_hundredths bigint
)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  if p_month_start is null or p_next_month is null or p_next_month <= p_month_start then
    raise exception 'Alegeți o lună validă (p_month_start, p_next_month).' using errcode = '22023';
  end if;
  return query
    with enrolled as (
      select x.student_id, x.instructor_id, x.professor_id, x.status in ('active', 'enrolled') as in_training
        from public.student_enrollments x
       where x.school_id = p_school_id and x.deleted_at is null and x.status in ('active', 'enrolled', 'completed')
    ),
    -- each enrolment once for its instructor and once for its legislation teacher
    roles as (
      select r.person, e.student_id, e.in_training, r.practical
        from enrolled e
       cross join lateral (values (e.instructor_id, true), (e.professor_id, false)) as r (person, practical)
       where r.person is not null
    ),
    tallies as (
      select r.person,
             count(distinct r.student_id) filter (where r.in_training) as active,
             count(distinct r.student_id) filter (where not r.in_training) as completed,
             count(distinct r.student_id) filter (where r.in_training and r.practical) as practical,
             count(distinct r.student_id) filter (where r.in_training and not r.practical) as theory
        from roles r
       group by r.person
    ),
    month_lessons as (
      select l.id, l.session_id, l.teacher_id, l.duration_hours
        from public.lessons l
       where l.school_id = p_school_id and l.deleted_at is null and l.status = 'held'
         and l.lesson_date >= p_month_start and l.lesson_date < p_next_month
         and l.teacher_id is not null and not l.awaiting_enrollment
    ),
    counted as (
      select m.teacher_id, m.duration_hours from month_lessons m where m.session_id is null
      union all
      (select distinct on (m.session_id) m.teacher_id, m.duration_hours
         from month_lessons m
        where m.session_id is not null
        order by m.session_id, m.id)
    ),
    held as (
      select c.teacher_id, sum(round(c.duration_hours * 100))::bigint as hundredths
        from counted c
       group by c.teacher_id
    )
    select u.*
      from (
        select false as is_school, i.id, i.first_name, i.last_name,
               i.is_instructor, i.is_professor, i.categories, i.license_expiry_date, i.certificate_expiry_date,
               i.medical_file_expiry_date, i.psychological_test_expiry_date, i.criminal_record_expiry_date,
               coalesce(t.active, 0)::integer as active_students, coalesce(t.completed, 0)::integer as completed_students,
               coalesce(t.practical, 0)::integer as practical_students, coalesce(t.theory, 0)::integer as theory_students,
               coalesce(h.hundredths, 0)::bigint as held_hundredths
          from public.instructors i
          left join tallies t on t.person = i.id
          left join held h on h.teacher_id = i.id
         where i.school_id = p_school_id and i.deleted_at is null and i.is_active
        union all
        select true, null, null, null, null, null, null, null, null, null, null, null,
               (select count(distinct e.student_id)::integer
                  from enrolled e
                 where e.in_training and (e.instructor_id is not null or e.professor_id is not null)),
               null, null, null, null
      ) as u
     order by u.is_school desc, u.last_name collate public.romanian, u.first_name collate public.romanian, u.id;
end
$$;

revoke execute on function public.get_instructor_report_rows(uuid, date, date) from public, anon;
grant execute on function public.get_instructor_report_rows(uuid, date, date) to authenticated, service_role;
