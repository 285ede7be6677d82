-- Procedures that follow a chain of keys (an enrolment's invoices and their instalments, a
-- payment's allocations) keep to the school they act on at every step, so that a row of another
-- school named by a key, as older data may hold, is neither read nor changed.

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
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
   order by ps.id for update;

  select coalesce(sum(ps.amount - ps.paid_amount), 0) into open_rest
    from public.payment_schedule ps
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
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
   where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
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
     where ps.student_invoice_id = inv.id and ps.school_id = p_school_id and ps.deleted_at is null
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
   where ps.school_id = pay.school_id
     and ps.id in (select a.payment_schedule_id from public.payment_allocations a
                    where a.payment_id = p_payment_id and a.school_id = pay.school_id)
   order by ps.id for update;

  for alloc in
    select a.payment_schedule_id, a.amount from public.payment_allocations a
     where a.payment_id = p_payment_id and a.school_id = pay.school_id
  loop
    update public.payment_schedule ps
       set paid_amount = ps.paid_amount - alloc.amount,
           status = private.instalment_status(ps.status, ps.amount, ps.paid_amount - alloc.amount, ps.due_date, today),
           paid_date = case when ps.paid_amount - alloc.amount >= ps.amount then ps.paid_date end
     where ps.id = alloc.payment_schedule_id and ps.school_id = pay.school_id;
  end loop;

  update public.payments
     set voided_at = now(), void_reason = btrim(p_reason), voided_by = private.caller_user_id()
   where id = p_payment_id;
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
    join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = ps.school_id
   where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
     and ps.status is distinct from 'cancelled';
end
$$;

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
      join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = e.school_id
     where i.enrollment_id = p_enrollment_id and i.deleted_at is null
       and ps.school_id = e.school_id and ps.deleted_at is null
       and ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount
     order by ps.id
       for update of ps
  ), done as (
    update public.payment_schedule ps set status = 'cancelled'
      from owing where ps.id = owing.id and ps.school_id = e.school_id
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
  school uuid;
  today date := private.today();
begin
  select se.id, se.school_id, se.deleted_at into e from public.student_enrollments se where se.id = p_enrollment_id;
  if not found or e.deleted_at is not null then
    raise exception 'Înscrierea nu a fost găsită.' using errcode = 'P0002';
  end if;
  school := e.school_id;
  perform private.require_school_access(school);

  select se.status, se.withdrawal_snapshot into e from public.student_enrollments se
   where se.id = p_enrollment_id for update;
  if e.status is distinct from 'withdrawn' or e.withdrawal_snapshot is null then
    raise exception 'Înscrierea nu este retrasă sau retragerea nu mai poate fi anulată.' using errcode = '55000';
  end if;

  -- Only the instalments this withdrawal cancelled become payable again, with the status that
  -- what is paid on them (perhaps less, after a voided payment) and their due date give.
  update public.payment_schedule ps
     set status = private.instalment_status(null, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = school and ps.status = 'cancelled'
     and ps.id in (select (x ->> 'id')::uuid
                     from jsonb_array_elements(e.withdrawal_snapshot -> 'cancelled_installments') x);

  update public.student_enrollments
     set status = coalesce(nullif(e.withdrawal_snapshot ->> 'previous_status', ''), 'active'),
         withdrawn_on = null,
         withdrawal_reason = null,
         withdrawal_snapshot = null,
         updated_by = coalesce(private.caller_user_id(), updated_by)
   where id = p_enrollment_id and school_id = school;
end
$$;

create or replace function private.track_group_history() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  old_group uuid := case when tg_op = 'UPDATE' and old.deleted_at is null then old.group_id end;
  new_group uuid := case when new.deleted_at is null then new.group_id end;
begin
  if old_group is not distinct from new_group
     and (tg_op = 'INSERT' or old.student_id = new.student_id) then
    return new;
  end if;
  if old_group is not null then
    update public.student_group_history
       set left_at = now()
     where enrollment_id = new.id and group_id = old_group and school_id = old.school_id and left_at is null;
  end if;
  if new_group is not null then
    insert into public.student_group_history (school_id, student_id, group_id, enrollment_id)
    values (new.school_id, new.student_id, new_group, new.id);
  end if;
  return new;
end
$$;

create or replace function private.release_archived_group() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if (new.deleted_at is not null and old.deleted_at is null)
     or (new.status = 'archived' and old.status is distinct from 'archived') then
    update public.student_enrollments set group_id = null where group_id = new.id and school_id = new.school_id;
  end if;
  return new;
end
$$;
