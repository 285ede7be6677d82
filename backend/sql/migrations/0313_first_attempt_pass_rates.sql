-- The first-attempt pass rate at the practical test, by which the road authority judges a school
-- (re-authorisation needs 40 % in its first year and 50 % after): of the enrolments whose first
-- practical attempt fell in the period, those where it was "Admis". An attempt is an event with
-- the result "Admis" or "Respins"; an absence is no attempt. Each enrolment counts for its
-- instructor (the enrolment's instructor_id) and for the school.
-- Answers one row per instructor with a first attempt in the period and one row for the whole
-- school (is_school, instructor_id null).
create or replace function public.get_first_attempt_pass_rates(p_school_id uuid, p_from date, p_to date)
returns table (is_school boolean, instructor_id uuid, first_attempts integer, passed integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  if p_from is null or p_to is null or p_to < p_from then
    raise exception 'Alegeți o perioadă validă (p_from, p_to).' using errcode = '22023';
  end if;
  return query
    with firsts as (
      select distinct on (x.enrollment_id) x.enrollment_id, x.exam_date, x.result
        from public.enrollment_exams x
       where x.school_id = p_school_id and x.deleted_at is null and x.kind = 'practical'
         and x.result in ('admis', 'respins')
       order by x.enrollment_id, x.exam_date, x.created_at
    )
    select grouping(e.instructor_id) = 0 is false, e.instructor_id, count(*)::integer,
           (count(*) filter (where f.result = 'admis'))::integer
      from firsts f
      join public.student_enrollments e on e.id = f.enrollment_id and e.deleted_at is null
     where f.exam_date between p_from and p_to
     group by grouping sets ((e.instructor_id), ())
    having grouping(e.instructor_id) = 1 or e.instructor_id is not null;
end
$$;

revoke execute on function public.get_first_attempt_pass_rates(uuid, date, date) from public, anon;
grant execute on function public.get_first_attempt_pass_rates(uuid, date, date) to authenticated, service_role;
