-- The register's rows after its first page, as one value: one array per live student of the
-- school, newest created first, then by id (the order of the register's pages), holding only
-- what the register shows, searches, sorts and tints by:
--   [id, first_name, last_name, email, cnp, phone, enrollment_number, enrollment_date, status,
--    id_expiry_date, medical_certificate_valid_until, criminal_record_valid_until, created_at,
--    the live enrolments as [category id, category code] (both null for one without a category)]
-- p_after_created_at/p_after_id name the last row the caller has already (the first page's last
-- row); without them every live student comes. One statement reads it all, so the rows are those
-- of one moment: none can be left out or come twice because another row changed meanwhile, and
-- one value is not cut to an answer's row limit. Sent as arrays rather than objects, 10,000
-- students are about a third of the bytes of the REST read's objects.
create function public.get_student_register_rows(p_school_id uuid, p_after_created_at timestamptz, p_after_id uuid)
returns json
language plpgsql stable security definer set search_path = '' set jit = off set work_mem = '32MB'
as $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  with live as (
    select s.id, s.first_name, s.last_name, s.email, s.cnp, s.phone, s.enrollment_number, s.enrollment_date,
           s.status, s.id_expiry_date, s.medical_certificate_valid_until, s.criminal_record_valid_until, s.created_at
      from public.students s
     where s.school_id = p_school_id and s.deleted_at is null
       and (p_after_created_at is null
            or s.created_at < p_after_created_at
            or (s.created_at = p_after_created_at and s.id > p_after_id))
  ), enrolled as (
    select e.student_id, json_agg(json_build_array(c.id, c.code) order by e.created_at, e.id) as list
      from public.student_enrollments e
      join live l on l.id = e.student_id
      left join public.categories c on c.id = e.category_id
     where e.school_id = p_school_id and e.deleted_at is null
     group by e.student_id
  )
  select coalesce(json_agg(json_build_array(
           l.id, l.first_name, l.last_name, l.email, l.cnp, l.phone, l.enrollment_number, l.enrollment_date,
           l.status, l.id_expiry_date, l.medical_certificate_valid_until, l.criminal_record_valid_until, l.created_at,
           coalesce(en.list, '[]'::json))
           order by l.created_at desc, l.id), '[]'::json)
    into out
    from live l
    left join enrolled en on en.student_id = l.id;
  return out;
end
$$;

revoke execute on function public.get_student_register_rows(uuid, timestamptz, uuid) from public, anon;
grant execute on function public.get_student_register_rows(uuid, timestamptz, uuid) to authenticated, service_role;
