-- What needs doing, as the dashboard's "De urmărit" and the daily e-mail list it: one procedure
-- both read, so the panel and the e-mail never disagree.
--
-- The warning days come from the school's settings (settings.notifications):
--   remind_medical_expiry_days (30 when absent) for students' medical certificates,
--   remind_payment_due_days (7 when absent) for instalments;
-- a value of 0 warns from the day itself on, an empty value (null or empty text) switches that
-- kind off. Instructors' licences and vehicles' ITP, RCA and rovinietă warn 30 days ahead.
-- Everything already expired or overdue stays on the list until it is dealt with.

-- The warning days of one kind: null when switched off; the default when the school never set it.
create or replace function private.reminder_days(p_settings jsonb, p_key text, p_default integer) returns integer
language sql immutable set search_path = ''
as $$
  select case
    when jsonb_typeof(p_settings -> 'notifications') is distinct from 'object' then p_default
    when not ((p_settings -> 'notifications') ? p_key) then p_default
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'number'
      then least(greatest(floor((p_settings -> 'notifications' ->> p_key)::numeric), 0), 36500)::integer
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'null' then null
    when jsonb_typeof(p_settings -> 'notifications' -> p_key) = 'string' then
      case when btrim(p_settings -> 'notifications' ->> p_key) = '' then null
           when btrim(p_settings -> 'notifications' ->> p_key) ~ '^[0-9]{1,5}$'
             then least((btrim(p_settings -> 'notifications' ->> p_key))::integer, 36500)
           else p_default end
    else p_default
  end
$$;

revoke all on function private.reminder_days(jsonb, text, integer) from public;
grant execute on function private.reminder_days(jsonb, text, integer) to authenticated, service_role;

-- The students' certificates in date order, for the list's first lines.
create index if not exists idx_students_medical_valid_until
  on public.students (school_id, medical_certificate_valid_until) where deleted_at is null;

-- Tomorrow's planned lessons, found without reading the school's held ones.
create index if not exists idx_lessons_school_planned_day
  on public.lessons (school_id, lesson_date) where deleted_at is null and status = 'planned';

-- The list for one school and its day p_today (the school's calendar day; null: today in
-- Bucharest), most urgent first: by date, then kind, then name. At most p_limit items (null: all)
-- with the number of all of them:
--   {"total": n, "items": [{kind, date, days, id, name, student_id, invoice_id, amount,
--                           invoice_number, installment_number, reasons, starts_at, time}, ...]}
-- days: from p_today to the date (negative once expired or overdue).
-- Kinds:
--   medical_certificate  a student still in training (a live enrolment neither withdrawn nor
--                        completed: a finished student's certificate is needed no more) whose
--                        certificate ends within the warning days or has ended; id = the student
--   instalment           a live, not cancelled instalment of a live invoice with something left to
--                        pay, due within the warning days or overdue; id = the instalment, amount =
--                        what is left
--   instructor_license   an active instructor's driving licence; id = the instructor
--   vehicle_itp, vehicle_rca, vehicle_vignette   an active vehicle's papers; id = the vehicle,
--                        name = its plate
--   lesson               a live lesson planned for tomorrow (held, missed and cancelled ones are
--                        nothing to prepare for; starts_at, and time as hh:mm in Bucharest, when
--                        it has a start) whose student owes an overdue instalment
--                        (reasons has "instalment") or whose certificate has ended by the lesson's
--                        day ("medical"); id = the lesson
-- Security definer, so the list is read in one statement whatever the caller's rights on each table;
-- the school is checked first (a member reaches only their own school, the service role any).
create or replace function public.get_reminders(p_school_id uuid, p_today date default null, p_limit integer default null)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  today date := coalesce(p_today, private.today());
  school_settings jsonb;
  medical_days integer;
  payment_days integer;
  out json;
begin
  perform private.require_school_access(p_school_id);
  select s.settings into school_settings from public.schools s where s.id = p_school_id;
  medical_days := private.reminder_days(school_settings, 'remind_medical_expiry_days', 30);
  payment_days := private.reminder_days(school_settings, 'remind_payment_due_days', 7);

  -- Each kind is read twice, inline: counted, and its first p_limit lines in the list's order
  -- (through the indexes on the dates, so a large school's thousands of overdue instalments are
  -- counted but never all joined, ordered and written out).
  with med as not materialized (
    select s.id, s.medical_certificate_valid_until as day, s.first_name, s.last_name
      from public.students s
     where medical_days is not null and s.school_id = p_school_id and s.deleted_at is null
       and s.medical_certificate_valid_until <= today + medical_days
       and exists (select 1 from public.student_enrollments e
                    where e.student_id = s.id and e.school_id = p_school_id
                      and e.deleted_at is null and coalesce(e.status, '') not in ('withdrawn', 'completed'))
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
            null::integer as installment_number, null::jsonb as reasons, null::timestamptz as starts_at
       from med m order by m.day, 5, m.id limit p_limit)
    union all
    (select 2, 'instalment', x.day, x.id, coalesce(s.last_name || ' ' || s.first_name, 'N/A'), s.id, x.invoice_id,
            x.left_to_pay, x.invoice_number, x.installment_number, null, null
       from inst x
       left join public.students s on s.id = x.student_id and s.school_id = p_school_id
      order by x.day, 5, x.id limit p_limit)
    union all
    (select 3, 'instructor_license', c.day, c.id, c.last_name || ' ' || c.first_name, null, null, null, null, null, null, null
       from lic c order by c.day, 5, c.id limit p_limit)
    union all
    (select 4 + p.n, p.kind, p.day, p.id, p.registration_number, null, null, null, null, null, null, null
       from pap p order by p.day, 1, 5, p.id limit p_limit)
    union all
    (select 7, 'lesson', e.day, e.id, e.last_name || ' ' || e.first_name, e.student_id, null, null, null, null,
            to_jsonb(array_remove(array[case when e.owes then 'instalment' end,
                                        case when e.medical then 'medical' end], null)),
            e.starts_at
       from les e order by e.day, e.starts_at, 5, e.id limit p_limit)
  )
  select json_build_object(
           'total', (select count(*) from med) + (select count(*) from inst) + (select count(*) from lic)
                    + (select count(*) from pap) + (select count(*) from les),
           'items', (select coalesce(json_agg(json_build_object(
              'kind', o.kind, 'date', o.day, 'days', o.day - today, 'id', o.id, 'name', o.name,
              'student_id', o.student_id, 'invoice_id', o.invoice_id, 'amount', o.amount,
              'invoice_number', o.invoice_number, 'installment_number', o.installment_number,
              'reasons', o.reasons, 'starts_at', o.starts_at,
              'time', to_char(o.starts_at at time zone 'Europe/Bucharest', 'HH24:MI'))
            order by o.day, o.rank, o.starts_at, o.name, o.id), '[]'::json)
              from (select * from shown order by day, rank, starts_at, name, id limit p_limit) o))
    into out;
  return out;
end
$$;

revoke execute on function public.get_reminders(uuid, date, integer) from public, anon;
grant execute on function public.get_reminders(uuid, date, integer) to authenticated, service_role;

-- One row per school and day of the daily e-mail. The back end takes the row under a lock
-- (select ... for update skip locked) for as long as it sends, so of several instances on one
-- database only one sends a school's day; the row then says how it ended:
--   pending  not sent yet, or a send failed (attempts, last_error; retried at the next run)
--   sent     every recipient has it (sent_to lists them, so a retry skips those already sent)
--   empty    the list was empty: nothing sent
create table private.reminder_digests (
  school_id uuid not null references public.schools (id),
  digest_day date not null,
  status text not null default 'pending',
  sent_to text[] not null default '{}',
  attempts integer not null default 0,
  last_error text,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (school_id, digest_day),
  constraint reminder_digests_status_known check (status in ('pending', 'sent', 'empty'))
);
revoke all on private.reminder_digests from public, anon, authenticated;
