-- Stored procedures called through the REST interface's rpc path. Each runs with its owner's
-- rights (SECURITY DEFINER, fixed search_path) and first checks that the caller belongs to the
-- school it acts on. Refusals meant for the user are raised with P0001, P0002, 22023 or 55000.

-- ---------------------------------------------------------------------------------------------
-- Sign-up: the school and its administrator, bound to the auth user just created.
create or replace function public.signup_school_and_admin(
  school_name text,
  school_cui text,
  school_reg_com text,
  school_address text,
  school_city text,
  school_county text,
  school_phone text,
  school_email text,
  admin_auth_id uuid,
  admin_email text,
  admin_first_name text,
  admin_last_name text,
  admin_phone text
) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  account record;
  caller uuid := auth.uid();
  new_school uuid;
  admin_role uuid;
begin
  if admin_auth_id is null then
    raise exception 'Contul administratorului lipsește.' using errcode = '22023';
  end if;
  -- A signed-in caller may only sign up themselves.
  if caller is not null and caller <> admin_auth_id then
    raise exception 'Contul administratorului nu corespunde utilizatorului conectat.' using errcode = '42501';
  end if;
  if coalesce(btrim(school_name), '') = '' then
    raise exception 'Numele școlii este obligatoriu.' using errcode = '22023';
  end if;
  if coalesce(btrim(admin_first_name), '') = '' or coalesce(btrim(admin_last_name), '') = '' then
    raise exception 'Numele administratorului este obligatoriu.' using errcode = '22023';
  end if;

  -- The auth user must exist, be new, carry the same e-mail and have no school yet. The row
  -- lock makes two calls for one account wait for each other: one school per sign-up.
  select u.id, u.email, u.created_at into account
    from auth.users u where u.id = admin_auth_id for update;
  if not found then
    raise exception 'Contul administratorului nu există.' using errcode = 'P0002';
  end if;
  if account.created_at < now() - interval '30 minutes' then
    raise exception 'Contul administratorului nu mai poate fi folosit pentru înscrierea unei școli.'
      using errcode = '55000';
  end if;
  if lower(coalesce(account.email, '')) <> lower(btrim(coalesce(admin_email, ''))) then
    raise exception 'Adresa de e-mail nu corespunde contului creat.' using errcode = '22023';
  end if;
  if exists (select 1 from public.users u where u.auth_id = admin_auth_id) then
    raise exception 'Acest cont aparține deja unei școli.' using errcode = '55000';
  end if;

  insert into public.schools (name, cui, reg_com, address, city, county, phone, email)
  values (btrim(school_name), nullif(upper(btrim(school_cui)), ''), nullif(btrim(school_reg_com), ''),
          school_address, school_city, school_county, school_phone, school_email)
  returning id into new_school;

  insert into public.roles (school_id, name) values (new_school, 'Admin') returning id into admin_role;
  insert into public.roles (school_id, name) values (new_school, 'Secretary'), (new_school, 'Instructor');

  insert into public.users (auth_id, school_id, email, first_name, last_name, phone, role_id)
  values (admin_auth_id, new_school, btrim(admin_email), btrim(admin_first_name), btrim(admin_last_name),
          nullif(btrim(admin_phone), ''), admin_role);

  return jsonb_build_object('success', true, 'school_id', new_school);
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Invoice numbers: the school's prefix (settings.invoice_settings.invoice_prefix, "INV") and a
-- counter that never goes back (starting at settings.invoice_settings.next_invoice_number when
-- that is higher). The counter row is locked for the allocation, so racing calls queue.
create table if not exists private.invoice_counters (
  school_id uuid primary key references public.schools (id),
  last_number bigint not null
);

create or replace function public.next_invoice_number(p_school_id uuid) returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
  candidate text;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;

  insert into private.invoice_counters as c (school_id, last_number) values (p_school_id, wanted)
  on conflict (school_id) do update set last_number = greatest(c.last_number + 1, wanted)
  returning last_number into n;

  -- Skip numbers an invoice already carries (e.g. after the prefix was changed back).
  loop
    candidate := prefix || '-' || n::text;
    exit when not exists (select 1 from public.student_invoices i
                          where i.school_id = p_school_id and i.invoice_number = candidate);
    n := n + 1;
  end loop;
  update private.invoice_counters set last_number = n where school_id = p_school_id;
  return candidate;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Status an instalment should have from what is paid and its due date (cancelled stays).
create or replace function private.instalment_status(p_status text, p_amount numeric, p_paid numeric,
                                                      p_due date, p_today date) returns text
language sql immutable
as $$
  select case
    when p_status = 'cancelled' then 'cancelled'
    when p_paid >= p_amount then 'paid'
    when p_due < p_today then 'overdue'
    else 'pending'
  end
$$;

create or replace function public.record_payment(
  p_school_id uuid,
  p_invoice_id uuid,
  p_amount numeric,
  p_payment_date date,
  p_method text,
  p_receipt_number text,
  p_notes text,
  p_created_by uuid
) returns public.payments
language plpgsql volatile security definer set search_path = ''
as $$
declare
  inv record;
  inst record;
  open_rest numeric := 0;
  left_to_spread numeric;
  share numeric;
  receipt text := nullif(btrim(p_receipt_number), '');
  actor uuid;
  first_instalment uuid;
  pay public.payments;
begin
  perform private.require_school_access(p_school_id);
  actor := private.caller_user_id();
  if actor is not null and p_created_by is distinct from actor then
    raise exception 'Plata poate fi înregistrată doar în numele utilizatorului conectat.' using errcode = '42501';
  end if;
  actor := coalesce(actor, p_created_by);

  if p_amount is null or p_amount <= 0 or p_amount <> round(p_amount, 2) then
    raise exception 'Suma trebuie să fie pozitivă, cu cel mult două zecimale.' using errcode = '22023';
  end if;
  if p_payment_date is null then
    raise exception 'Data plății este obligatorie.' using errcode = '22023';
  end if;
  if p_method is null or p_method not in ('cash', 'card', 'transfer', 'other') then
    raise exception 'Metoda de plată nu este validă.' using errcode = '22023';
  end if;

  -- The invoice row and its instalments stay locked until the payment is stored, so that two
  -- payments at once cannot both pass the check against the open rest.
  select i.id, i.student_id into inv from public.student_invoices i
   where i.id = p_invoice_id and i.school_id = p_school_id and i.deleted_at is null
   for update;
  if not found then
    raise exception 'Factura nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform 1 from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.deleted_at is null
   order by ps.id for update;

  select coalesce(sum(ps.amount - ps.paid_amount), 0) into open_rest
    from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount;
  if p_amount > open_rest then
    raise exception 'Suma depășește restul de plată al facturii (% RON).', to_char(open_rest, 'FM999999990.00')
      using errcode = '22023';
  end if;

  if receipt is not null and exists (select 1 from public.payments p
                                     where p.school_id = p_school_id and p.receipt_number = receipt) then
    raise exception 'Numărul de chitanță există deja.'
      using errcode = '23505', hint = 'duplicate_receipt_number',
            constraint = 'payments_school_receipt_number_key';
  end if;

  select ps.id into first_instalment from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
   order by ps.due_date, ps.installment_number limit 1;

  insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date,
                               payment_method, receipt_number, notes, created_by)
  values (p_school_id, inv.student_id, first_instalment, p_amount, p_payment_date, p_method, receipt,
          nullif(btrim(p_notes), ''), actor)
  returning * into pay;

  left_to_spread := p_amount;
  for inst in
    select ps.id, ps.amount, ps.paid_amount from public.payment_schedule ps
     where ps.student_invoice_id = inv.id and ps.deleted_at is null
       and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
     order by ps.due_date, ps.installment_number
  loop
    exit when left_to_spread <= 0;
    share := least(left_to_spread, inst.amount - inst.paid_amount);
    update public.payment_schedule
       set paid_amount = paid_amount + share,
           status = case when paid_amount + share >= amount then 'paid' else status end,
           paid_date = case when paid_amount + share >= amount then p_payment_date else paid_date end
     where id = inst.id;
    insert into public.payment_allocations (school_id, payment_id, payment_schedule_id, amount)
    values (p_school_id, pay.id, inst.id, share);
    left_to_spread := left_to_spread - share;
  end loop;

  return pay;
end
$$;

create or replace function public.void_payment(p_payment_id uuid, p_reason text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  pay record;
  alloc record;
  today date := private.today();
begin
  select p.id, p.school_id, p.voided_at, p.deleted_at into pay from public.payments p where p.id = p_payment_id;
  if not found then
    raise exception 'Plata nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(pay.school_id);
  if coalesce(btrim(p_reason), '') = '' then
    raise exception 'Motivul anulării este obligatoriu.' using errcode = '22023';
  end if;

  -- Lock the payment, then the instalments it paid, in a fixed order.
  select p.voided_at into pay.voided_at from public.payments p where p.id = p_payment_id for update;
  if pay.voided_at is not null then
    raise exception 'Plata este deja anulată.' using errcode = '55000';
  end if;
  if pay.deleted_at is not null then
    raise exception 'Plata nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform 1 from public.payment_schedule ps
   where ps.id in (select a.payment_schedule_id from public.payment_allocations a where a.payment_id = p_payment_id)
   order by ps.id for update;

  for alloc in
    select a.payment_schedule_id, a.amount from public.payment_allocations a where a.payment_id = p_payment_id
  loop
    update public.payment_schedule ps
       set paid_amount = ps.paid_amount - alloc.amount,
           status = private.instalment_status(ps.status, ps.amount, ps.paid_amount - alloc.amount, ps.due_date, today),
           paid_date = case when ps.paid_amount - alloc.amount >= ps.amount then ps.paid_date end
     where ps.id = alloc.payment_schedule_id;
  end loop;

  update public.payments
     set voided_at = now(), void_reason = btrim(p_reason), voided_by = private.caller_user_id()
   where id = p_payment_id;
end
$$;

create or replace function public.refresh_payment_schedule_statuses(p_school_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  today date := private.today();
begin
  perform private.require_school_access(p_school_id);
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled'
     and ps.status is distinct from private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today);
end
$$;

create or replace function public.get_school_payment_totals(p_school_id uuid, p_today date)
returns table (outstanding numeric, overdue_outstanding numeric, paid_count integer,
               pending_count integer, overdue_count integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select coalesce(sum(ps.amount - ps.paid_amount) filter (where ps.paid_amount < ps.amount), 0)::numeric,
         coalesce(sum(ps.amount - ps.paid_amount) filter (where ps.paid_amount < ps.amount and ps.due_date < p_today), 0)::numeric,
         (count(*) filter (where ps.paid_amount >= ps.amount))::integer,
         (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date >= p_today))::integer,
         (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date < p_today))::integer
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id
   where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
     and ps.status is distinct from 'cancelled';
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Withdrawal: the enrolment is withdrawn and every instalment of its invoices still owing is
-- cancelled (its paid part kept). The snapshot holds what the undo needs.
create or replace function public.withdraw_enrollment(p_enrollment_id uuid, p_withdrawn_on date, p_reason text)
returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  e record;
  reason text := btrim(coalesce(p_reason, ''));
  cancelled jsonb;
  total numeric;
begin
  select se.id, se.school_id, se.status, se.deleted_at into e
    from public.student_enrollments se where se.id = p_enrollment_id;
  if not found or e.deleted_at is not null then
    raise exception 'Înscrierea nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(e.school_id);
  if reason = '' then
    raise exception 'Motivul retragerii este obligatoriu.' using errcode = '22023';
  end if;
  if length(reason) > 500 then
    raise exception 'Motivul retragerii poate avea cel mult 500 de caractere.' using errcode = '22023';
  end if;
  if p_withdrawn_on is null then
    raise exception 'Data retragerii este obligatorie.' using errcode = '22023';
  end if;

  select se.status into e.status from public.student_enrollments se where se.id = p_enrollment_id for update;
  if e.status = 'withdrawn' then
    raise exception 'Înscrierea este deja retrasă.' using errcode = '55000';
  end if;

  with owing as (
    select ps.id, ps.status, ps.amount - ps.paid_amount as rest
      from public.payment_schedule ps
      join public.student_invoices i on i.id = ps.student_invoice_id
     where i.enrollment_id = p_enrollment_id and i.deleted_at is null and ps.deleted_at is null
       and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
     order by ps.id
       for update of ps
  ), done as (
    update public.payment_schedule ps set status = 'cancelled'
      from owing where ps.id = owing.id
    returning owing.id, owing.status, owing.rest
  )
  select coalesce(jsonb_agg(jsonb_build_object('id', id, 'status', status) order by id), '[]'::jsonb),
         coalesce(sum(rest), 0)
    into cancelled, total from done;

  update public.student_enrollments
     set status = 'withdrawn',
         withdrawn_on = p_withdrawn_on,
         withdrawal_reason = reason,
         withdrawal_snapshot = jsonb_build_object(
           'version', 1,
           'previous_status', e.status,
           'withdrawn_at', now(),
           'cancelled_installments', cancelled,
           'cancelled_total', total),
         updated_by = coalesce(private.caller_user_id(), updated_by)
   where id = p_enrollment_id;

  return jsonb_build_object('cancelled_total', total);
end
$$;

create or replace function public.undo_enrollment_withdrawal(p_enrollment_id uuid) returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  e record;
  today date := private.today();
begin
  select se.id, se.school_id, se.deleted_at into e from public.student_enrollments se where se.id = p_enrollment_id;
  if not found or e.deleted_at is not null then
    raise exception 'Înscrierea nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(e.school_id);

  select se.status, se.withdrawal_snapshot into e from public.student_enrollments se
   where se.id = p_enrollment_id for update;
  if e.status is distinct from 'withdrawn' or e.withdrawal_snapshot is null then
    raise exception 'Înscrierea nu este retrasă sau retragerea nu mai poate fi anulată.' using errcode = '55000';
  end if;

  -- Only the instalments this withdrawal cancelled become payable again, with the status that
  -- what is paid on them (perhaps less, after a voided payment) and their due date give.
  update public.payment_schedule ps
     set status = private.instalment_status(null, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.status = 'cancelled'
     and ps.id in (select (x ->> 'id')::uuid
                     from jsonb_array_elements(e.withdrawal_snapshot -> 'cancelled_installments') x);

  update public.student_enrollments
     set status = coalesce(nullif(e.withdrawal_snapshot ->> 'previous_status', ''), 'active'),
         withdrawn_on = null,
         withdrawal_reason = null,
         withdrawal_snapshot = null,
         updated_by = coalesce(private.caller_user_id(), updated_by)
   where id = p_enrollment_id;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Groups: numbers run on within a series (archived groups keep theirs).
create or replace function public.get_next_group_number(p_series_id uuid) returns integer
language plpgsql stable security definer set search_path = ''
as $$
declare
  s record;
begin
  select sr.id, sr.school_id into s from public.series sr where sr.id = p_series_id;
  if not found then
    raise exception 'Seria nu a fost găsită.' using errcode = 'P0002';
  end if;
  perform private.require_school_access(s.school_id);
  return (select coalesce(max(g.group_number), 0) + 1 from public.groups g where g.series_id = p_series_id);
end
$$;

create or replace function public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer)
returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  s record;
  n integer;
  new_group uuid;
begin
  perform private.require_school_access(p_school_id);
  -- The series row lock makes concurrent calls take numbers one after the other.
  select sr.id, sr.end_date into s from public.series sr
   where sr.id = p_series_id and sr.school_id = p_school_id and sr.deleted_at is null
   for update;
  if not found then
    raise exception 'Seria nu a fost găsită.' using errcode = 'P0002';
  end if;
  if p_max_capacity is not null and (p_max_capacity < 0 or p_max_capacity > 1000) then
    raise exception 'Capacitatea grupei nu este validă.' using errcode = '22023';
  end if;
  select coalesce(max(g.group_number), 0) + 1 into n from public.groups g where g.series_id = p_series_id;
  insert into public.groups (school_id, series_id, name, group_number, start_date, end_date, max_capacity, status)
  values (p_school_id, p_series_id, 'Grupa ' || n, n, private.today(), s.end_date,
          nullif(p_max_capacity, 0), 'active')
  returning id into new_group;
  return new_group;
end
$$;

-- ---------------------------------------------------------------------------------------------
create or replace function public.soft_delete_document(doc_id uuid) returns boolean
language plpgsql volatile security definer set search_path = ''
as $$
declare
  changed integer;
begin
  update public.student_documents d
     set deleted_at = now()
   where d.id = doc_id and d.deleted_at is null
     and (private.can_access_school(d.school_id) or coalesce(auth.role(), '') = 'service_role');
  get diagnostics changed = row_count;
  return changed > 0;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Analytics consent of a school.
create or replace function public.get_analytics_consent(p_school_id uuid)
returns table (analytics_enabled boolean, error_reporting_enabled boolean,
               last_consent_date timestamptz, user_id_hash text)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.analytics_enabled, c.error_reporting_enabled, c.last_consent_date, c.user_id_hash
    from public.school_analytics_consent c where c.school_id = p_school_id;
end
$$;

create or replace function public.update_analytics_consent(p_school_id uuid, p_analytics_enabled boolean,
                                                           p_error_reporting_enabled boolean) returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  insert into public.school_analytics_consent as c
    (school_id, analytics_enabled, error_reporting_enabled, last_consent_date, updated_at)
  values (p_school_id, coalesce(p_analytics_enabled, false), coalesce(p_error_reporting_enabled, false), now(), now())
  on conflict (school_id) do update
    set analytics_enabled = excluded.analytics_enabled,
        error_reporting_enabled = excluded.error_reporting_enabled,
        last_consent_date = excluded.last_consent_date,
        updated_at = excluded.updated_at;
end
$$;

create or replace function public.set_analytics_user_hash(p_school_id uuid, p_user_hash text) returns void
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  if p_user_hash is null or p_user_hash !~ '^[0-9a-f]{64}$' then
    raise exception 'Identificatorul anonim nu este valid.' using errcode = '22023';
  end if;
  insert into public.school_analytics_consent as c (school_id, user_id_hash, updated_at)
  values (p_school_id, p_user_hash, now())
  on conflict (school_id) do update set user_id_hash = excluded.user_id_hash, updated_at = excluded.updated_at;
end
$$;

-- ---------------------------------------------------------------------------------------------
-- Who may call what: signed-in users call the procedures; anonymous callers only the sign-up.
revoke all on all functions in schema public from public, anon, authenticated;
grant execute on all functions in schema public to authenticated, service_role;
grant execute on function public.signup_school_and_admin(text, text, text, text, text, text, text, text,
  uuid, text, text, text, text) to anon;
revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;
-- Procedures added later start closed to anonymous callers too; each grants what it needs.
alter default privileges in schema public revoke execute on functions from public, anon;
