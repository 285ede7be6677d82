-- What the exam documents print of an enrolment's exam events, worked out here once.
--
-- The exam request ("Cerere Șef Serviciu") names, for each test, the attempt it requests: the test
-- passed, else the next attempt (the earliest one without a result after the last attempt that has
-- one); none yet is a blank. A failed or missed attempt's day is never printed as the exam's date.
--
-- The schooling sheet's table of exam results prints the attempts recorded, in the order they were
-- made (the theory before the practical test on one day): the day, the result of the test, and at
-- a pass of the practical test the category obtained with its day.
create or replace function public.get_enrollment_exam_record(p_school_id uuid, p_enrollment_id uuid) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  category text;
begin
  perform private.require_school_access(p_school_id);
  select nullif(btrim(c.code), '') into category
    from public.student_enrollments e left join public.categories c on c.id = e.category_id
   where e.id = p_enrollment_id and e.school_id = p_school_id;
  return (
    with x as (
      select x.id, x.kind, x.exam_date, x.result
        from public.enrollment_exams x
       where x.school_id = p_school_id and x.enrollment_id = p_enrollment_id and x.deleted_at is null
    ),
    requested as (
      select k.kind,
             coalesce((select min(x.exam_date) from x where x.kind = k.kind and x.result = 'admis'),
                      (select min(x.exam_date) from x
                        where x.kind = k.kind and x.result is null
                          and x.exam_date > coalesce((select max(y.exam_date) from x y where y.kind = k.kind and y.result is not null),
                                                     '-infinity'::date))) as day
        from (values ('theory'), ('practical')) k (kind)
    )
    select jsonb_build_object(
      'file_submitted_date', (select max(x.exam_date) from x where x.kind = 'file_submitted'),
      'theory_date', (select r.day from requested r where r.kind = 'theory'),
      'practical_date', (select r.day from requested r where r.kind = 'practical'),
      'attempts', coalesce((
        select jsonb_agg(jsonb_build_object(
                 'exam_date', x.exam_date, 'kind', x.kind, 'result', x.result,
                 'category', case when x.kind = 'practical' and x.result = 'admis' then category end,
                 'obtained_date', case when x.kind = 'practical' and x.result = 'admis' then x.exam_date end)
               order by x.exam_date, x.kind = 'practical', x.id)
          from x where x.kind in ('theory', 'practical')), '[]'::jsonb))
  );
end
$$;
revoke all on function public.get_enrollment_exam_record(uuid, uuid) from public, anon;
grant execute on function public.get_enrollment_exam_record(uuid, uuid) to authenticated, service_role;
