-- The held lessons summed per student for the students named (sent in the request's body, as
-- for the money received). The students report asked for the sums of the whole school in pages of
-- 1000 rows, and every page summed every held lesson of the school again; it now asks for the
-- sums of its own students only. The form with one optional student stays for its callers.
-- Only held, live lessons count; a student without one has no row.

-- The sums of one student read from the index alone (the kilometres and the school included): a
-- report's page of 1000 students took about 600 ms through the table's pages, 10–40 ms so. It
-- takes the place of the narrower index, which served the same reads.
create index idx_lessons_student_held_sums on public.lessons (student_id)
  include (school_id, lesson_type, duration_hours, km_start, km_end)
  where deleted_at is null and status = 'held';
drop index if exists public.idx_lessons_student_held;

create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  -- The ids are joined, not searched one by one: a report names thousands of students.
  return query
    select l.student_id,
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'theory'), 0),
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'practical'), 0),
           coalesce(sum(l.km_end - l.km_start) filter (where l.lesson_type = 'practical'), 0)::bigint
      from public.lessons l
     where l.school_id = p_school_id and l.deleted_at is null and l.status = 'held'
       and l.student_id in (select distinct u.id from unnest(coalesce(p_student_ids, '{}'::uuid[])) u(id))
     group by l.student_id;
end
$$;

revoke execute on function public.get_student_lesson_hours(uuid, uuid[]) from public, anon;
grant execute on function public.get_student_lesson_hours(uuid, uuid[]) to authenticated, service_role;
