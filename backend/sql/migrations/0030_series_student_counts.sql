-- Students per series in one statement: the live enrolments (any status) of each live group,
-- summed per series. The series list asks for every series of the school at once (no list of
-- group ids travels in the address); a series' page asks for its own series only.
create or replace function public.get_series_student_counts(p_school_id uuid, p_series_id uuid)
returns table (series_id uuid, student_count integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select g.series_id, count(se.id)::integer
    from public.groups g
    join public.student_enrollments se on se.group_id = g.id and se.deleted_at is null
   where g.school_id = p_school_id and g.deleted_at is null
     and (p_series_id is null or g.series_id = p_series_id)
   group by g.series_id;
end
$$;

grant execute on function public.get_series_student_counts(uuid, uuid) to authenticated, service_role;
