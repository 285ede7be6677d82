-- The students report's own rows, a range of students by id at a time, with every figure the report
-- shows and exports summed here: the report read the students with their invoices and enrolments
-- (about 400 KB for 1000 students) and asked for each page's money and held hours beside them.
--
-- A student is in the report when they are live and have a live enrolment that passes the
-- filters (enrolment date within p_date_from–p_date_to, the enrolment's status, its category; an
-- empty filter passes all); the report shows the first such enrolment (oldest created, then by
-- id). p_search is an ILIKE pattern over students.search_name (the folded name in both orders).
-- The rows are the students with p_after < id <= p_up_to (a null bound is open), in id order, at
-- most p_limit (1000 at most) of them. With p_with_count the answer also counts every student in
-- the report, without the bounds.
--
-- The answer is one value: {"total": n or null, "rows": [row, …]}, each row an array
--   [id, first_name, last_name, the enrolment's category id, category code, category name, enrolment date,
--    enrolment status, theory hours required, practical hours required, theory hours held,
--    practical hours held, invoiced, paid]
-- (the category's columns null without one). Held hours count the live held lessons only;
-- invoiced sums the live invoices, paid the live payments that are not voided; all of them, and
-- the category, of the school asked for only.

-- The money received by one student read from the index alone: the report's pages sum it for
-- 1000 students at a time.
create index idx_payments_student_live on public.payments (student_id)
  include (school_id, amount) where deleted_at is null and voided_at is null;

-- The enrolment a student is shown with, when one passes the filters. Plain SQL, so the planner
-- takes it into the statements below.
create function private.student_report_enrolment(p_school_id uuid, p_student_id uuid, p_date_from date, p_date_to date,
                                                 p_status text, p_category_id uuid)
returns table (category_id uuid, enrollment_date date, status text)
language sql stable
as $$
  select e.category_id, e.enrollment_date, e.status
    from public.student_enrollments e
   where e.student_id = p_student_id and e.school_id = p_school_id and e.deleted_at is null
     and (p_date_from is null or e.enrollment_date >= p_date_from)
     and (p_date_to is null or e.enrollment_date <= p_date_to)
     and (p_status is null or e.status = p_status)
     and (p_category_id is null or e.category_id = p_category_id)
   order by e.created_at, e.id
   limit 1
$$;
revoke all on function private.student_report_enrolment(uuid, uuid, date, date, text, uuid) from public, anon, authenticated;

create function public.get_student_report_rows(p_school_id uuid, p_after uuid, p_up_to uuid, p_limit integer,
                                               p_with_count boolean, p_date_from date, p_date_to date, p_status text,
                                               p_category_id uuid, p_search text)
returns json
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
       where l.student_id = p.id and l.school_id = p_school_id and l.deleted_at is null and l.status = 'held') h on true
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

revoke execute on function public.get_student_report_rows(uuid, uuid, uuid, integer, boolean, date, date, text, uuid, text)
  from public, anon;
grant execute on function public.get_student_report_rows(uuid, uuid, uuid, integer, boolean, date, date, text, uuid, text)
  to authenticated, service_role;
