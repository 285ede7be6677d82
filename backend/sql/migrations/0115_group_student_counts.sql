-- Students per group of one series in one statement: the live enrolments (any status) of each
-- live group, 0 for a group without any. The series page and the enrolment form read a series'
-- groups with this instead of one count request per group. Security invoker: the caller's own
-- row-level security decides which groups and enrolments are counted, so another school's
-- series gives no rows.
create or replace function public.get_group_student_counts(p_series_id uuid)
returns table (group_id uuid, student_count integer)
language sql stable security invoker set search_path = ''
as $$
  select g.id, count(se.id)::integer
    from public.groups g
    left join public.student_enrollments se on se.group_id = g.id and se.deleted_at is null
   where g.series_id = p_series_id and g.deleted_at is null
   group by g.id
$$;

revoke execute on function public.get_group_student_counts(uuid) from public, anon;
grant execute on function public.get_group_student_counts(uuid) to authenticated, service_role;
