-- Three places where an exam event's rules or its clock did not follow the events:
-- * a pass had no attempt after it only when the pass was written first: changing an earlier
--   failed attempt to "Admis", or writing a pass before an attempt already there, was accepted;
--   exam_problems now holds a pass to the attempt after it, as it holds a failed one;
-- * the enrolment completed by "Admis" at the practical test kept its completion when that pass
--   was moved to another day, changed or deleted; the completion now follows the pass that made
--   it (an enrolment completed on another day, by hand, is left as it is);
-- * "De urmărit" took a student whose last event after a failed attempt was an absence for one
--   no longer waiting; an absence is no attempt, there as in the waiting time and the pass rate;
--   and it dated a student ready for a new practical attempt from the end of the waiting time
--   alone, though the attempt is refused until the sixth further hour is held: the day is now the
--   later of the two.

-- The day on which the held driving hours of an enrolment from p_from on reach p_hours (counted as
-- driving_hours_held_between counts them); null while they have not.
create or replace function private.driving_hours_reached_on(p_enrollment_id uuid, p_from date, p_hours numeric)
returns date
language sql stable security definer set search_path = ''
as $$
  select min(h.lesson_date)
    from (select l.lesson_date,
                 sum(l.duration_hours) over (order by l.lesson_date rows between unbounded preceding and current row) as total
            from public.student_enrollments e
            join public.lessons l on l.student_id = e.student_id
           where e.id = p_enrollment_id
             and (l.enrollment_id = e.id or l.enrollment_id is null)
             and l.deleted_at is null and l.status = 'held' and l.lesson_type = 'practical'
             and l.lesson_date >= p_from) h
   where h.total >= p_hours
$$;
revoke all on function private.driving_hours_reached_on(uuid, date, numeric) from public;

-- Every reason an exam event could not be written as given: (field, message). Nothing when it
-- could. p_exam_id is the event itself (never compared with itself). A failed attempt, and a
-- passed one, are also held to the attempt after them, so that writing the two in either order
-- keeps the same rules.
create or replace function private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date,
                                                 p_result text)
returns table (field text, message text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  sheet date;
  prior record;
  later record;
  held numeric;
begin
  if p_kind not in ('theory', 'practical') or p_exam_date is null then
    return;
  end if;

  select f.schooling_sheet_date into sheet from public.enrollment_files f where f.enrollment_id = p_enrollment_id;
  if sheet is not null and p_exam_date >= (sheet + interval '1 year')::date then
    return query select 'exam_date',
      format('Fișa de școlarizare, eliberată la %s, a expirat la %s: cursantul trebuie să refacă pregătirea înainte de o nouă încercare.',
             to_char(sheet, 'DD.MM.YYYY'), to_char((sheet + interval '1 year')::date, 'DD.MM.YYYY'));
    return;
  end if;

  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'admis'
     and x.exam_date < p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date limit 1;
  if found then
    return query select 'exam_date',
      format('Cursantul a promovat deja %s la %s.', private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'));
    return;
  end if;

  -- the next attempt, to which a failed attempt is held (its waiting time) and a passed one too
  -- (no attempt after a pass)
  if p_result in ('admis', 'respins') then
    select x.exam_date into later from public.enrollment_exams x
     where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null
       and (x.exam_date > p_exam_date or (p_result = 'respins' and x.exam_date = p_exam_date))
       and x.id is distinct from p_exam_id
     order by x.exam_date limit 1;
    if found and p_result = 'admis' then
      return query select 'result',
        format('Încercarea următoare, din %s, ar veni după %s promovată; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'), private.exam_kind_text(p_kind));
      return;
    end if;
    if found and (later.exam_date < p_exam_date + 15
                  or (p_kind = 'practical'
                      and private.driving_hours_held_between(p_enrollment_id, p_exam_date + 1, later.exam_date) < 6)) then
      return query select 'result',
        format('Încercarea următoare, din %s, nu ar mai respecta timpul de așteptare după o probă respinsă; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'));
      return;
    end if;
  end if;

  -- the latest failed attempt on or before this one
  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'respins'
     and x.exam_date <= p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date desc limit 1;
  if not found then
    return;
  end if;
  if p_exam_date < prior.exam_date + 15 then
    return query select 'exam_date',
      format('După %s respinsă din %s, o nouă încercare se poate face după cel puțin 15 zile, de la %s.',
             private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'),
             to_char(prior.exam_date + 15, 'DD.MM.YYYY'));
  end if;
  if p_kind = 'practical' then
    held := private.driving_hours_held_between(p_enrollment_id, prior.exam_date + 1, p_exam_date);
    if held < 6 then
      return query select 'exam_date',
        format('După proba practică respinsă din %s cursantul are %s de conducere ținute până la %s; o nouă încercare cere cel puțin 6 ore.',
               to_char(prior.exam_date, 'DD.MM.YYYY'), private.hours_text(held), to_char(p_exam_date, 'DD.MM.YYYY'));
    end if;
  end if;
end
$$;

-- "Admis" at the practical test completes the enrolment on the exam's day (a withdrawn enrolment
-- stays withdrawn). When the pass that completed it changes day, result or is deleted, the
-- completion follows: the day of the pass left, or the enrolment in training again ('active')
-- when none is left.
create or replace function private.complete_enrollment_on_passed_exam() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  passed date;
begin
  if tg_op = 'UPDATE' and old.deleted_at is null and old.kind = 'practical' and old.result = 'admis'
     and (new.deleted_at is not null or new.kind <> 'practical' or new.result is distinct from 'admis'
          or new.exam_date <> old.exam_date) then
    select min(x.exam_date) into passed from public.enrollment_exams x
     where x.enrollment_id = new.enrollment_id and x.kind = 'practical' and x.result = 'admis' and x.deleted_at is null;
    update public.student_enrollments e
       set status = case when passed is null then 'active' else 'completed' end, completion_date = passed
     where e.id = new.enrollment_id and e.status = 'completed' and e.completion_date = old.exam_date;
  end if;
  if new.deleted_at is null and new.kind = 'practical' and new.result = 'admis' then
    update public.student_enrollments e
       set status = 'completed', completion_date = new.exam_date
     where e.id = new.enrollment_id and coalesce(e.status, '') not in ('withdrawn', 'completed');
  end if;
  return null;
end
$$;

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

  -- Each kind is read twice, inline: counted, and its first p_limit lines in the list's order
  -- (through the indexes on the dates, so a large school's thousands of overdue instalments are
  -- counted but never all joined, ordered and written out).
  -- the next exam of each student still in training: an event to come without a result
  with next_exam as materialized (
    select x.student_id, min(x.exam_date) as exam_date
      from public.enrollment_exams x
      join public.student_enrollments e on e.id = x.enrollment_id and e.deleted_at is null
                                       and coalesce(e.status, '') not in ('withdrawn', 'completed')
     where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
       and x.result is null and x.exam_date >= today
     group by x.student_id
  ),
  med as not materialized (
    select s.id, s.medical_certificate_valid_until as day, s.first_name, s.last_name,
           case when s.medical_certificate_valid_until < nx.exam_date then nx.exam_date end as exam_date
      from public.students s
      left join next_exam nx on nx.student_id = s.id
     where s.school_id = p_school_id and s.deleted_at is null
       and (s.medical_certificate_valid_until <= today + medical_days or s.medical_certificate_valid_until < nx.exam_date)
       and (medical_days is not null or nx.exam_date is not null)
       and exists (select 1 from public.student_enrollments e
                    where e.student_id = s.id and e.school_id = p_school_id
                      and e.deleted_at is null and coalesce(e.status, '') not in ('withdrawn', 'completed'))
  ),
  -- the papers of the enrolments' files
  fpap as not materialized (
    select distinct on (paper.kind, s.id) paper.kind, s.id, paper.day, s.first_name, s.last_name,
           case when paper.day < nx.exam_date then nx.exam_date end as exam_date
      from public.enrollment_files f
      join public.student_enrollments e on e.id = f.enrollment_id and e.deleted_at is null
                                       and coalesce(e.status, '') not in ('withdrawn', 'completed')
      join public.students s on s.id = f.student_id and s.deleted_at is null
      left join next_exam nx on nx.student_id = s.id
     cross join lateral (values ('psychological_evaluation', f.psychological_valid_until),
                                ('criminal_record', f.criminal_record_valid_until)) as paper (kind, day)
     where f.school_id = p_school_id and paper.day is not null
       and (paper.day <= today + medical_days or paper.day < nx.exam_date)
     order by paper.kind, s.id, paper.day
  ),
  sheet as not materialized (
    select e.id, (f.schooling_sheet_date + interval '1 year')::date as day, s.id as student_id, s.first_name, s.last_name
      from public.enrollment_files f
      join public.student_enrollments e on e.id = f.enrollment_id and e.deleted_at is null
                                       and coalesce(e.status, '') not in ('withdrawn', 'completed')
      join public.students s on s.id = f.student_id and s.deleted_at is null
     where f.school_id = p_school_id and f.schooling_sheet_date is not null
       and (f.schooling_sheet_date + interval '1 year')::date <= today + 30
  ),
  -- an enrolment whose last attempt at a test failed, and which may try again (an absence after
  -- the fail is no attempt: the student still waits for one), from the later of the waiting time's
  -- end and, after a failed practical test, the day its sixth further hour was held
  ready as not materialized (
    select r.id, r.kind, r.result, greatest(r.day, h.reached) as day, r.exam_date, r.student_id, r.first_name,
           r.last_name
      from (
      select distinct on (x.enrollment_id, x.kind) x.enrollment_id as id, x.kind, x.result, x.exam_date + 15 as day,
             x.exam_date, s.id as student_id, s.first_name, s.last_name
        from public.enrollment_exams x
        join public.student_enrollments e on e.id = x.enrollment_id and e.deleted_at is null
                                         and coalesce(e.status, '') not in ('withdrawn', 'completed')
        join public.students s on s.id = x.student_id and s.deleted_at is null
       where x.school_id = p_school_id and x.deleted_at is null and x.kind in ('theory', 'practical')
         and x.result is distinct from 'absent'
       order by x.enrollment_id, x.kind, x.exam_date desc, x.created_at desc
    ) r
      left join lateral (select private.driving_hours_reached_on(r.id, r.exam_date + 1, 6) as reached
                          where r.kind = 'practical') h on true
     where r.result = 'respins' and greatest(r.day, h.reached) <= today
       and (r.kind = 'theory' or h.reached is not null)
       and not exists (select 1 from public.enrollment_files f
                        where f.enrollment_id = r.id and f.schooling_sheet_date is not null
                          and (f.schooling_sheet_date + interval '1 year')::date <= today)
  ),
  busy as not materialized (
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
  inst as not materialized (
    select ps.id, ps.due_date as day, ps.amount - ps.paid_amount as left_to_pay, ps.installment_number,
           i.id as invoice_id, i.invoice_number, i.student_id
      from public.payment_schedule ps
      join public.student_invoices i on i.id = ps.student_invoice_id and i.deleted_at is null
     where payment_days is not null and ps.school_id = p_school_id and ps.deleted_at is null
       and ps.due_date <= today + payment_days
       and ps.status is distinct from 'cancelled'
       and ps.paid_amount < ps.amount
  ),
  lic as not materialized (
    select ins.id, ins.license_expiry_date as day, ins.first_name, ins.last_name
      from public.instructors ins
     where ins.school_id = p_school_id and ins.deleted_at is null and ins.is_active and ins.is_instructor
       and ins.license_expiry_date <= today + 30
  ),
  pap as not materialized (
    select paper.n, paper.kind, paper.day, v.id, v.registration_number
      from public.vehicles v
     cross join lateral (values (0, 'vehicle_itp', v.itp_expiry),
                                (1, 'vehicle_rca', v.insurance_expiry),
                                (2, 'vehicle_vignette', v.vignette_expiry)) as paper (n, kind, day)
     where v.school_id = p_school_id and v.deleted_at is null and v.is_active
       and paper.day <= today + 30
  ),
  les as not materialized (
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
  shown as (
    (select 1 as rank, 'medical_certificate' as kind, m.day, m.id, m.last_name || ' ' || m.first_name as name,
            m.id as student_id, null::uuid as invoice_id, null::numeric as amount, null::text as invoice_number,
            null::integer as installment_number, null::jsonb as reasons, null::timestamptz as starts_at,
            m.exam_date
       from med m order by m.day, 5, m.id limit p_limit)
    union all
    (select 2, 'instalment', x.day, x.id, coalesce(s.last_name || ' ' || s.first_name, 'N/A'), s.id, x.invoice_id,
            x.left_to_pay, x.invoice_number, x.installment_number, null, null, null
       from inst x
       left join public.students s on s.id = x.student_id and s.school_id = p_school_id
      order by x.day, 5, x.id limit p_limit)
    union all
    (select 3, 'instructor_license', c.day, c.id, c.last_name || ' ' || c.first_name, null, null, null, null, null, null, null, null
       from lic c order by c.day, 5, c.id limit p_limit)
    union all
    (select 4 + p.n, p.kind, p.day, p.id, p.registration_number, null, null, null, null, null, null, null, null
       from pap p order by p.day, 1, 5, p.id limit p_limit)
    union all
    (select 7, 'lesson', e.day, e.id, e.last_name || ' ' || e.first_name, e.student_id, null, null, null, null,
            to_jsonb(array_remove(array[case when e.owes then 'instalment' end,
                                        case when e.medical then 'medical' end], null)),
            e.starts_at, null
       from les e order by e.day, e.starts_at, 5, e.id limit p_limit)
    union all
    (select 8 + case when f.kind = 'criminal_record' then 1 else 0 end, f.kind, f.day, f.id, f.last_name || ' ' || f.first_name,
            f.id, null, null, null, null, null, null, f.exam_date
       from fpap f order by f.day, 1, 5, f.id limit p_limit)
    union all
    (select 10, 'schooling_sheet', h.day, h.id, h.last_name || ' ' || h.first_name, h.student_id, null, null, null, null,
            null, null, null
       from sheet h order by h.day, 5, h.id limit p_limit)
    union all
    (select 11, 'exam_ready', r.day, r.id, r.last_name || ' ' || r.first_name, r.student_id, null, null, null, null,
            jsonb_build_array(r.kind), null, null
       from ready r order by r.day, 5, r.id limit p_limit)
    union all
    (select 12, 'instructor_hours', (date_trunc('month', today) + interval '1 month - 1 day')::date, b.id,
            b.last_name || ' ' || b.first_name, null, null, b.hours, null, null, null, null, null
       from busy b order by 5, b.id limit p_limit)
  )
  select json_build_object(
           'total', (select count(*) from med) + (select count(*) from inst) + (select count(*) from lic)
                    + (select count(*) from pap) + (select count(*) from les) + (select count(*) from fpap)
                    + (select count(*) from sheet) + (select count(*) from ready) + (select count(*) from busy),
           'items', (select coalesce(json_agg(json_build_object(
              'kind', o.kind, 'date', o.day, 'days', o.day - today, 'id', o.id, 'name', o.name,
              'student_id', o.student_id, 'invoice_id', o.invoice_id, 'amount', o.amount,
              'invoice_number', o.invoice_number, 'installment_number', o.installment_number,
              'reasons', o.reasons, 'starts_at', o.starts_at, 'exam_date', o.exam_date,
              'hours_limit', case when o.kind = 'instructor_hours' then month_limit end,
              'time', to_char(o.starts_at at time zone 'Europe/Bucharest', 'HH24:MI'))
            order by o.day, o.rank, o.starts_at, o.name, o.id), '[]'::json)
              from (select * from shown order by day, rank, starts_at, name, id limit p_limit) o))
    into out;
  return out;
end
$$;

revoke execute on function public.get_reminders(uuid, date, integer) from public, anon;
grant execute on function public.get_reminders(uuid, date, integer) to authenticated, service_role;
