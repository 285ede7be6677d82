-- "De urmărit" holds what a school acts on:
-- * a student's papers (medical certificate, psychological evaluation, criminal record, schooling
--   sheet) and a new attempt at a test are lines only while the student is in training or waits
--   for an exam: neither the student nor the enrolment finished ("completed") or withdrawn, the
--   student not archived. The enrolments' state was asked before, the student's own was not: a
--   finished or withdrawn student's papers, or an archived one's, are not reminders any more (a
--   suspended student's still are: the training goes on);
-- * instalments still owed, tomorrow's lessons, and the licences, driving hours and vehicles'
--   papers of the school's active instructors and vehicles stay as they were;
-- * the answer counts its lines per kind ("counts", kind -> number) beside the total, so the
--   dashboard reads the counts and the first lines and the panel asks for more when wanted.
-- Every kind's lines are worked out once, then counted and the first p_limit of them written out
-- (the list read each kind twice: once counted, once ordered).

create or replace function public.get_reminders(p_school_id uuid, p_today date default null, p_limit integer default null)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  today date := coalesce(p_today, private.today());
  school_settings jsonb;
  medical_days integer;
  payment_days integer;
  month_limit numeric;
  out json;
begin
  perform private.require_school_access(p_school_id);
  if p_limit < 0 then
    raise exception 'Limita listei (p_limit) nu poate fi negativă.' using errcode = '22023';
  end if;
  select s.settings into school_settings from public.schools s where s.id = p_school_id;
  month_limit := private.training_rule_number(school_settings, 'driving_hours_per_instructor_month', 210, 1, 744);
  medical_days := private.reminder_days(school_settings, 'remind_medical_expiry_days', 30);
  payment_days := private.reminder_days(school_settings, 'remind_payment_due_days', 7);

  with followed as materialized (
    -- the enrolments of students in training or waiting for an exam, with their files' papers
    select e.id, e.student_id, s.first_name, s.last_name, s.medical_certificate_valid_until,
           ef.psychological_valid_until, ef.criminal_record_valid_until,
           (ef.schooling_sheet_date + interval '1 year')::date as sheet_until
      from public.student_enrollments e
      join public.students s on s.id = e.student_id and s.school_id = p_school_id and s.deleted_at is null
                            and s.status not in ('completed', 'withdrawn')
      left join public.enrollment_files ef on ef.enrollment_id = e.id and ef.school_id = p_school_id
     where e.school_id = p_school_id and e.deleted_at is null and e.status not in ('completed', 'withdrawn')
  ),
  -- the next exam of each of them: an event to come without a result
  next_exam as materialized (
    select f.student_id, min(x.exam_date) as exam_date
      from public.enrollment_exams x
      join followed f on f.id = x.enrollment_id
     where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
       and x.result is null and x.exam_date >= today
     group by f.student_id
  ),
  -- each student's papers: the medical certificate, the earliest psychological evaluation and
  -- criminal record of the files, and the next exam
  papers as materialized (
    select f.student_id as id, f.first_name, f.last_name, f.medical_certificate_valid_until as medical,
           min(f.psychological_valid_until) as psychological, min(f.criminal_record_valid_until) as criminal,
           min(nx.exam_date) as exam_date
      from followed f
      left join next_exam nx on nx.student_id = f.student_id
     group by f.student_id, f.first_name, f.last_name, f.medical_certificate_valid_until
  ),
  med as (
    select f.id, f.medical as day, f.first_name, f.last_name,
           case when f.medical < f.exam_date then f.exam_date end as exam_date
      from papers f
     where (f.medical <= today + medical_days or f.medical < f.exam_date)
       and (medical_days is not null or f.exam_date is not null)
  ),
  -- the papers of the enrolments' files (the earliest of a student's files)
  fpap as (
    select paper.kind, f.id, paper.day, f.first_name, f.last_name,
           case when paper.day < f.exam_date then f.exam_date end as exam_date
      from papers f
     cross join lateral (values ('psychological_evaluation', f.psychological),
                                ('criminal_record', f.criminal)) as paper (kind, day)
     where paper.day <= today + medical_days or paper.day < f.exam_date
  ),
  sheet as (
    select f.id, f.sheet_until as day, f.student_id, f.first_name, f.last_name
      from followed f
     where f.sheet_until <= today + 30
  ),
  -- an enrolment whose last attempt at a test failed, and which may try again (an absence after
  -- the fail is no attempt: the student still waits for one), from the later of the waiting time's
  -- end and, after a failed practical test, the day its sixth further hour was held
  ready as (
    select r.id, r.kind, greatest(r.day, h.reached) as day, r.student_id, r.first_name, r.last_name
      from (
      select distinct on (x.enrollment_id, x.kind) x.enrollment_id as id, x.kind, x.exam_date + 15 as day,
             x.exam_date, f.student_id, f.first_name, f.last_name
        from followed f
        join public.enrollment_exams x on x.enrollment_id = f.id
       where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
         and x.result = 'respins' and (f.sheet_until is null or f.sheet_until > today)
         and not exists (select 1 from public.enrollment_exams y
                          where y.enrollment_id = x.enrollment_id and y.kind = x.kind and y.deleted_at is null
                            and y.result is distinct from 'absent' and y.id <> x.id
                            and (y.exam_date > x.exam_date or (y.exam_date = x.exam_date and y.created_at > x.created_at)))
       order by x.enrollment_id, x.kind, x.exam_date desc, x.created_at desc
    ) r
      left join lateral (select private.driving_hours_reached_on(r.id, r.exam_date + 1, 6) as reached
                          where r.kind = 'practical') h on true
     where greatest(r.day, h.reached) <= today
       and (r.kind = 'theory' or h.reached is not null)
  ),
  busy as (
    select i.id, i.first_name, i.last_name, t.hours
      from (select l.teacher_id, sum(l.duration_hours) as hours
              from public.lessons l
             where l.school_id = p_school_id and l.deleted_at is null and l.status in ('planned', 'held')
               and l.lesson_type = 'practical' and l.teacher_id is not null
               and l.lesson_date >= date_trunc('month', today)::date
               and l.lesson_date < (date_trunc('month', today) + interval '1 month')::date
             group by l.teacher_id) t
      join public.instructors i on i.id = t.teacher_id and i.deleted_at is null and i.is_active
     where t.hours > 190
  ),
  inst as (
    select ps.id, ps.due_date as day, ps.amount - ps.paid_amount as left_to_pay, ps.installment_number,
           i.id as invoice_id, i.invoice_number, i.student_id
      from public.payment_schedule ps
      join public.student_invoices i on i.id = ps.student_invoice_id and i.deleted_at is null
     where payment_days is not null and ps.school_id = p_school_id and ps.deleted_at is null
       and ps.due_date <= today + payment_days
       and ps.status is distinct from 'cancelled'
       and ps.paid_amount < ps.amount
  ),
  lic as (
    select ins.id, ins.license_expiry_date as day, ins.first_name, ins.last_name
      from public.instructors ins
     where ins.school_id = p_school_id and ins.deleted_at is null and ins.is_active and ins.is_instructor
       and ins.license_expiry_date <= today + 30
  ),
  pap as (
    select paper.n, paper.kind, paper.day, v.id, v.registration_number
      from public.vehicles v
     cross join lateral (values (0, 'vehicle_itp', v.itp_expiry),
                                (1, 'vehicle_rca', v.insurance_expiry),
                                (2, 'vehicle_vignette', v.vignette_expiry)) as paper (n, kind, day)
     where v.school_id = p_school_id and v.deleted_at is null and v.is_active
       and paper.day <= today + 30
  ),
  les as (
    select * from (
      select l.id, l.lesson_date as day, l.starts_at, s.id as student_id, s.first_name, s.last_name,
             exists (select 1 from public.student_invoices i
                       join public.payment_schedule ps on ps.student_invoice_id = i.id
                      where i.student_id = s.id and i.school_id = p_school_id and i.deleted_at is null
                        and ps.deleted_at is null and ps.status is distinct from 'cancelled'
                        and ps.paid_amount < ps.amount and ps.due_date < today) as owes,
             coalesce(s.medical_certificate_valid_until < l.lesson_date, false) as medical
        from public.lessons l
        join public.students s on s.id = l.student_id and s.school_id = p_school_id and s.deleted_at is null
       where l.school_id = p_school_id and l.deleted_at is null and l.status = 'planned' and l.lesson_date = today + 1
    ) t
     where t.owes or t.medical
  ),
  lines as materialized (
    select 1 as rank, 'medical_certificate' as kind, m.day, m.id, m.last_name || ' ' || m.first_name as name,
           m.id as student_id, null::uuid as invoice_id, null::numeric as amount, null::text as invoice_number,
           null::integer as installment_number, null::jsonb as reasons, null::timestamptz as starts_at,
           m.exam_date
      from med m
    union all
    -- an instalment's student is named only if the line is among the first (see "firsts")
    select 2, 'instalment', x.day, x.id, null, x.student_id, x.invoice_id,
           x.left_to_pay, x.invoice_number, x.installment_number, null, null, null
      from inst x
    union all
    select 3, 'instructor_license', c.day, c.id, c.last_name || ' ' || c.first_name, null, null, null, null, null, null,
           null, null
      from lic c
    union all
    select 4 + p.n, p.kind, p.day, p.id, p.registration_number, null, null, null, null, null, null, null, null
      from pap p
    union all
    select 7, 'lesson', e.day, e.id, e.last_name || ' ' || e.first_name, e.student_id, null, null, null, null,
           to_jsonb(array_remove(array[case when e.owes then 'instalment' end,
                                       case when e.medical then 'medical' end], null)),
           e.starts_at, null
      from les e
    union all
    select 8 + case when f.kind = 'criminal_record' then 1 else 0 end, f.kind, f.day, f.id,
           f.last_name || ' ' || f.first_name, f.id, null, null, null, null, null, null, f.exam_date
      from fpap f
    union all
    select 10, 'schooling_sheet', h.day, h.id, h.last_name || ' ' || h.first_name, h.student_id, null, null, null, null,
           null, null, null
      from sheet h
    union all
    select 11, 'exam_ready', r.day, r.id, r.last_name || ' ' || r.first_name, r.student_id, null, null, null, null,
           jsonb_build_array(r.kind), null, null
      from ready r
    union all
    select 12, 'instructor_hours', (date_trunc('month', today) + interval '1 month - 1 day')::date, b.id,
           b.last_name || ' ' || b.first_name, null, null, b.hours, null, null, null, null, null
      from busy b
  ),
  -- the lines that may be among the first p_limit: those up to the day and kind of the p_limit-th
  -- (the day and the kind order the list before the name), the instalments' students named
  last_first as materialized (
    select l.day, l.rank from lines l order by l.day, l.rank offset greatest(coalesce(p_limit, 0) - 1, 0) limit 1
  ),
  firsts as (
    select l.rank, l.kind, l.day, l.id,
           case when l.kind = 'instalment' then coalesce(s.last_name || ' ' || s.first_name, 'N/A') else l.name end as name,
           case when l.kind = 'instalment' then s.id else l.student_id end as student_id, l.invoice_id, l.amount,
           l.invoice_number, l.installment_number, l.reasons, l.starts_at, l.exam_date
      from lines l
      left join public.students s on l.kind = 'instalment' and s.id = l.student_id and s.school_id = p_school_id
     where p_limit is null or not exists (select 1 from last_first t where (l.day, l.rank) > (t.day, t.rank))
  )
  select json_build_object(
           'total', (select count(*) from lines),
           'counts', (select coalesce(json_object_agg(k.kind, k.n order by k.rank), '{}'::json)
                        from (select l.kind, min(l.rank) as rank, count(*) as n from lines l group by l.kind) k),
           'items', (select coalesce(json_agg(json_build_object(
              'kind', o.kind, 'date', o.day, 'days', o.day - today, 'id', o.id, 'name', o.name,
              'student_id', o.student_id, 'invoice_id', o.invoice_id, 'amount', o.amount,
              'invoice_number', o.invoice_number, 'installment_number', o.installment_number,
              'reasons', o.reasons, 'starts_at', o.starts_at, 'exam_date', o.exam_date,
              'hours_limit', case when o.kind = 'instructor_hours' then month_limit end,
              'time', to_char(o.starts_at at time zone 'Europe/Bucharest', 'HH24:MI'))
            order by o.day, o.rank, o.starts_at, o.name, o.id), '[]'::json)
              from (select * from firsts order by day, rank, starts_at, name, id limit p_limit) o))
    into out;
  return out;
end
$$;

revoke execute on function public.get_reminders(uuid, date, integer) from public, anon;
grant execute on function public.get_reminders(uuid, date, integer) to authenticated, service_role;
