-- The hours a student has held are counted here, once, and every page, report and document reads
-- them: the lessons tab's progress, the file's overview, the notebook and the training sheets, the
-- students report and the instructors report.
--
-- A lesson counts as held when it is not deleted, its status is "held" and it is not an older row
-- waiting for the school to choose its enrolment (awaiting_enrollment): a waiting row counts
-- nowhere until its enrolment is chosen.
--
-- A held lesson counts for the enrolment it names while that enrolment is live and not withdrawn;
-- one written without an enrolment, or for a withdrawn or deleted one, counts for the student's
-- main enrolment: the first that is active or pending, else the first that is not withdrawn, in
-- the order the file lists them (newest enrolment date first, then newest created). A student
-- with no such enrolment has their held lessons counted under no enrolment (a null id).

create or replace function private.lesson_counts_as_held(p_status text, p_awaiting_enrollment boolean, p_deleted_at timestamptz)
returns boolean
language sql immutable parallel safe
as $$
  select p_deleted_at is null and p_status = 'held' and not coalesce(p_awaiting_enrollment, false)
$$;

-- The school's wall clock at an instant (Europe/Bucharest), as the pages and documents write it.
create or replace function private.school_time(p_at timestamptz)
returns timestamp
language sql stable parallel safe
as $$
  select p_at at time zone 'Europe/Bucharest'
$$;

-- The school's today, on the same clock.
create or replace function private.today() returns date
language sql stable set search_path = ''
as $$
  select private.school_time(now())::date
$$;

-- The held lessons of the students named, each with the enrolment it counts for.
create or replace function private.held_lessons(p_school_id uuid, p_student_ids uuid[])
returns table (lesson_id uuid, student_id uuid, enrollment_id uuid, lesson_type text, subject text,
               lesson_date date, starts_at timestamptz, duration_hours numeric, km_start integer, km_end integer)
language sql stable
as $$
  with shown as (
    select e.id, e.student_id,
           row_number() over (partition by e.student_id
                              order by (e.status in ('active', 'pending')) desc, e.enrollment_date desc, e.created_at desc, e.id) as rank
      from public.student_enrollments e
     where e.school_id = p_school_id and e.student_id = any (p_student_ids)
       and e.deleted_at is null and e.status is distinct from 'withdrawn'
  )
  select l.id, l.student_id, coalesce(own.id, main.id), l.lesson_type, l.subject, l.lesson_date, l.starts_at,
         l.duration_hours, l.km_start, l.km_end
    from public.lessons l
    left join shown own on own.id = l.enrollment_id and own.student_id = l.student_id
    left join shown main on main.student_id = l.student_id and main.rank = 1
   where l.school_id = p_school_id and l.student_id = any (p_student_ids)
     and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)
$$;

-- The held theory and driving hours and the driven kilometres of each enrolment of the students
-- named (a row only for an enrolment with held lessons; kilometres of lessons with both readings).
create or replace function private.held_lesson_hours(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, enrollment_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language sql stable
as $$
  select h.student_id, h.enrollment_id,
         coalesce(sum(h.duration_hours) filter (where h.lesson_type = 'theory'), 0),
         coalesce(sum(h.duration_hours) filter (where h.lesson_type = 'practical'), 0),
         coalesce(sum(h.km_end - h.km_start) filter (where h.lesson_type = 'practical'), 0)::bigint
    from private.held_lessons(p_school_id, p_student_ids) h
   group by h.student_id, h.enrollment_id
$$;

revoke all on function private.lesson_counts_as_held(text, boolean, timestamptz) from public, anon;
revoke all on function private.school_time(timestamptz) from public, anon;
revoke all on function private.held_lessons(uuid, uuid[]) from public, anon, authenticated;
revoke all on function private.held_lesson_hours(uuid, uuid[]) from public, anon, authenticated;
grant execute on function private.lesson_counts_as_held(text, boolean, timestamptz) to authenticated, service_role;
grant execute on function private.school_time(timestamptz) to authenticated, service_role;

-- What the pages read: the held hours of a student's enrolments (of the students named).
create or replace function public.get_held_lesson_hours(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, enrollment_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query select * from private.held_lesson_hours(p_school_id, coalesce(p_student_ids, '{}'::uuid[]));
end
$$;

revoke execute on function public.get_held_lesson_hours(uuid, uuid[]) from public, anon;
grant execute on function public.get_held_lesson_hours(uuid, uuid[]) to authenticated, service_role;

-- The notebook's lessons of an enrolment (all the student's held lessons when p_enrollment_id is
-- null), as the notebook prints them, in the order they were held: the
-- driving log (lesson_type "practical") and each subject's attendance table (theory; a subject
-- the rules do not know, or none, is the table "none"). nr counts within the log or the table;
-- day is the school's day (dd.mm.yyyy), from and to the school's clock at the start and the end
-- (empty for a row written without a time); hours and cumulated are written as the pages write
-- hours ("1,5"), cumulated being the log's or the table's total up to and with the row.
create or replace function public.get_notebook_lessons(p_school_id uuid, p_student_id uuid, p_enrollment_id uuid)
returns table (lesson_type text, subject text, nr integer, day text, time_from text, time_to text, hours text,
               cumulated text, km_start integer, km_end integer, km_total integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
    with rows as (
      select h.lesson_id, h.lesson_type,
             case when h.lesson_type = 'theory' then (case when private.lesson_subject_known(h.subject) then h.subject else 'none' end) end as subject,
             h.lesson_date, h.starts_at, h.duration_hours, h.km_start, h.km_end,
             coalesce(h.starts_at, h.lesson_date::timestamp at time zone 'UTC') as held_at
        from private.held_lessons(p_school_id, array[p_student_id]) h
       where p_enrollment_id is null or h.enrollment_id = p_enrollment_id
    )
    select r.lesson_type, r.subject,
           (row_number() over w)::integer,
           to_char(coalesce(private.school_time(r.starts_at)::date, r.lesson_date), 'DD.MM.YYYY'),
           coalesce(to_char(private.school_time(r.starts_at), 'HH24:MI'), ''),
           coalesce(to_char(private.school_time(r.starts_at + r.duration_hours * interval '1 hour'), 'HH24:MI'), ''),
           private.hours_number_text(r.duration_hours),
           private.hours_number_text(sum(r.duration_hours) over w),
           r.km_start, r.km_end, r.km_end - r.km_start
      from rows r
    window w as (partition by r.lesson_type, r.subject order by r.held_at, r.lesson_id rows between unbounded preceding and current row)
     order by r.lesson_type, r.subject, r.held_at, r.lesson_id;
end
$$;

revoke execute on function public.get_notebook_lessons(uuid, uuid, uuid) from public, anon;
grant execute on function public.get_notebook_lessons(uuid, uuid, uuid) to authenticated, service_role;

-- A student's held hours over all their enrolments (the one-student form is what a document of
-- no enrolment prints), by the same count.
create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
    select h.student_id, sum(h.theory_hours), sum(h.practical_hours), sum(h.practical_km)::bigint
      from private.held_lesson_hours(p_school_id, array(select distinct u.id from unnest(coalesce(p_student_ids, '{}'::uuid[])) u(id))) h
     group by h.student_id;
end
$$;

create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid default null)
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language sql stable security definer set search_path = ''
as $$
  select * from public.get_student_lesson_hours(
    p_school_id,
    case when p_student_id is null
         then array(select s.id from public.students s where s.school_id = p_school_id)
         else array[p_student_id] end)
$$;

-- The students report counts the held hours as every other page does (it counted the rows
-- waiting for their enrolment too): a student's held lessons over all their enrolments, which is
-- what private.held_lesson_hours gives summed over the student's rows (each held lesson counts
-- for exactly one of them), read here from the lessons' index for a page of 1000 students.
create or replace function public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer, p_with_count boolean, p_date_from date, p_date_to date, p_status text, p_category_id uuid, p_search text) RETURNS json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  total bigint;
  out json;
begin
  perform private.require_school_access(p_school_id);
  if p_with_count then
    select count(*) into total
      from public.students s
     cross join lateral private.student_report_enrolment(p_school_id, s.id, p_date_from, p_date_to, p_status, p_category_id) e
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_search is null or s.search_name ilike p_search);
  end if;
  with page as (
    select s.id, s.first_name, s.last_name, e.category_id, e.enrollment_date, e.status
      from public.students s
     cross join lateral private.student_report_enrolment(p_school_id, s.id, p_date_from, p_date_to, p_status, p_category_id) e
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_after is null or s.id > p_after)
       and (p_up_to is null or s.id <= p_up_to)
       and (p_search is null or s.search_name ilike p_search)
     order by s.id
     limit least(greatest(coalesce(p_limit, 1000), 0), 1000)
  )
  select coalesce(json_agg(json_build_array(
           p.id, p.first_name, p.last_name, p.category_id, c.code, c.name, p.enrollment_date, p.status,
           c.theory_hours, c.practical_hours, coalesce(h.theory, 0), coalesce(h.practical, 0),
           coalesce(inv.total, 0), coalesce(paid.total, 0))
           order by p.id), '[]'::json)
    into out
    from page p
    left join public.categories c on c.id = p.category_id and c.school_id = p_school_id
    left join lateral (
      select sum(l.duration_hours) filter (where l.lesson_type = 'theory') as theory,
             sum(l.duration_hours) filter (where l.lesson_type = 'practical') as practical
        from public.lessons l
       where l.student_id = p.id and l.school_id = p_school_id
         and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)) h on true
    left join lateral (
      select sum(i.total_price) as total
        from public.student_invoices i
       where i.student_id = p.id and i.school_id = p_school_id and i.deleted_at is null) inv on true
    left join lateral (
      select sum(m.amount) as total
        from public.payments m
       where m.student_id = p.id and m.school_id = p_school_id and m.deleted_at is null and m.voided_at is null) paid on true;
  return json_build_object('total', total, 'rows', out);
end
$$;

-- The instructors report counts the held hours by the one definition.
create or replace function public.get_instructor_report_rows(p_school_id uuid, p_month_start date, p_next_month date) RETURNS TABLE(is_school boolean, id uuid, first_name text, last_name text, is_instructor boolean, is_professor boolean, categories text[], license_expiry_date date, certificate_expiry_date date, medical_file_expiry_date date, psychological_test_expiry_date date, criminal_record_expiry_date date, active_students integer, completed_students integer, practical_students integer, theory_students integer, held_hundredths bigint)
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
       where l.school_id = p_school_id and private.lesson_counts_as_held(l.status, l.awaiting_enrollment, l.deleted_at)
         and l.lesson_date >= p_month_start and l.lesson_date < p_next_month
         and l.teacher_id is not null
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

comment on function public.get_student_lesson_hours(uuid, uuid) is
  'A student''s held hours over all their enrolments, as private.held_lesson_hours counts them: what a document of no enrolment prints.';
comment on function public.get_student_lesson_hours(uuid, uuid[]) is
  'Not called by the application (the many-students form): the same count for many students, for the tests.';
