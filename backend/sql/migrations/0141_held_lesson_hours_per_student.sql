-- The held lessons of a school summed per student and type, for the students report and the
-- progress of the student file. A large school's report read every student's lessons one by one
-- as embedded rows (300,000 of them, 12 MB of JSON, several seconds); the sums are 10,000 rows
-- of three figures, read in one pass over the school's lessons. Only held, live lessons count
-- (rows written before lessons had a status are held).

create index idx_lessons_student_held on public.lessons (student_id) include (lesson_type, duration_hours)
  where deleted_at is null and status = 'held';
create index idx_lessons_school_held on public.lessons (school_id) include (student_id, lesson_type, duration_hours, km_start, km_end)
  where deleted_at is null and status = 'held';

-- One row per student of the school with a held lesson (or only the given student): the hours of
-- theory, the hours of driving and the kilometres driven (end minus start, where both are written).
create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid default null)
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
    select l.student_id,
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'theory'), 0),
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'practical'), 0),
           coalesce(sum(l.km_end - l.km_start) filter (where l.lesson_type = 'practical'), 0)::bigint
      from public.lessons l
     where l.school_id = p_school_id and l.deleted_at is null and l.status = 'held'
       and (p_student_id is null or l.student_id = p_student_id)
     group by l.student_id;
end
$$;

revoke execute on function public.get_student_lesson_hours(uuid, uuid) from public, anon;
grant execute on function public.get_student_lesson_hours(uuid, uuid) to authenticated, service_role;
