-- An invoice's figures are worked out here, once, and every reader takes them from here: its total
-- from its base price and discount, the instalment plan of a preset, and what its instalments add
-- up to, what was paid, what is left to pay and what is still asked.
--
-- The total of an invoice is its base price less its discount, rounded to the ban halves away from
-- zero, and never below 0:
--   - no discount type, or a value of 0: the base price;
--   - "fixed": the base price less the value (lei);
--   - "percent": the base price × (100 − value) / 100 (value to a hundredth of a per cent).
-- A written total that differs is refused on every path (the data interface as staff, the
-- procedure, the service role), with the figures named. Invoices stored before this rule keep
-- their totals, even one that differs: it is a fiscal paper already printed and perhaps sent, so
-- its money is neither changed nor lost; a write that leaves its four figures as they were (its
-- deletion, its other columns) is let through, and a write that changes any of them is held to
-- the rule. How many such invoices a school has is said as a notice when this runs.

-- An amount as the pages write it: 2.850,00 (points between thousands, a decimal comma).
create or replace function private.amount_text(p_amount numeric) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select translate(to_char(round(coalesce(p_amount, 0), 2), 'FM999,999,999,999,990.00'), ',.', '.,')
$$;

create or replace function private.invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric)
returns numeric
language sql immutable parallel safe set search_path = ''
as $$
  select case
           when p_discount_type is null or x.v = 0 then x.b
           when p_discount_type = 'fixed' then greatest(0, x.b - x.v)
           when x.v >= 100 or x.b <= 0 then 0
           else round(x.b * (100 - x.v) / 100, 2)
         end
    from (select round(coalesce(p_base, 0), 2) as b, round(coalesce(p_discount_value, 0), 2) as v) x
$$;

comment on function private.invoice_total(numeric, text, numeric) is
  'The total of an invoice from its base price, discount type and value. The cases of config/money-rules.json hold for it and for the new-invoice page''s preview.';

-- The instalments a preset makes of a total: each but the last takes total × percent / 100 rounded
-- to the ban (halves away from zero), the last what is left of the total, so they add up to it;
-- each falls due its due_days calendar days after the start. An entry whose percent or due_days is
-- no number counts 0 for it.
create or replace function private.preset_plan(p_total numeric, p_installments jsonb, p_start date)
returns table (installment_number integer, amount numeric, due_date date)
language sql immutable parallel safe set search_path = ''
as $$
  with steps as (
    select e.n::integer as n, count(*) over () as steps,
           case when e.value->>'percent' ~ '^\s*[-+]?[0-9]+(\.[0-9]*)?\s*$' then (e.value->>'percent')::numeric else 0 end as percent,
           case when e.value->>'due_days' ~ '^\s*[-+]?[0-9]+(\.[0-9]*)?\s*$' then trunc((e.value->>'due_days')::numeric)::integer else 0 end as days
      from jsonb_array_elements(case when jsonb_typeof(p_installments) = 'array' then p_installments else '[]'::jsonb end)
           with ordinality e(value, n)
  ), shares as (
    select s.n, s.steps, s.days,
           case when s.n < s.steps then round(round(coalesce(p_total, 0), 2) * s.percent / 100, 2) end as share
      from steps s
  )
  select s.n,
         case when s.n < s.steps then s.share
              else round(coalesce(p_total, 0), 2) - coalesce(sum(s.share) over (), 0) end,
         p_start + s.days
    from shares s
   order by s.n
$$;

comment on function private.preset_plan(numeric, jsonb, date) is
  'The instalment plan of a preset for a total and a start day. The cases of config/money-rules.json hold for it and for the interface''s preview.';

-- Refuses an invoice whose total is not its base price less its discount, naming the figures.
create or replace function private.check_invoice_total(p_base numeric, p_discount_type text, p_discount_value numeric,
                                                       p_total numeric)
returns void
language plpgsql immutable set search_path = ''
as $$
declare
  rule numeric := private.invoice_total(p_base, p_discount_type, p_discount_value);
  discount text;
begin
  if round(coalesce(p_total, 0), 2) = rule then
    return;
  end if;
  discount := case
    when p_discount_type is null or round(coalesce(p_discount_value, 0), 2) = 0 then 'fără reducere'
    when p_discount_type = 'fixed' then 'cu reducerea de ' || private.amount_text(p_discount_value) || ' RON'
    else 'cu reducerea de '
         || replace(rtrim(rtrim(to_char(round(p_discount_value, 2), 'FM999999990.00'), '0'), '.'), '.', ',') || '%'
  end;
  raise exception using
    message = format('Totalul facturii este %s RON, dar prețul de bază %s RON %s dă %s RON.',
                     private.amount_text(p_total), private.amount_text(p_base), discount, private.amount_text(rule)),
    errcode = '23514', table = 'student_invoices', column = 'total_price',
    constraint = 'student_invoices_total_by_rule', hint = 'invoice_total_not_by_rule';
end
$$;

create or replace function private.keep_invoice_total() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_op = 'UPDATE'
     and new.total_price is not distinct from old.total_price
     and new.base_price is not distinct from old.base_price
     and new.discount_type is not distinct from old.discount_type
     and new.discount_value is not distinct from old.discount_value then
    return new;
  end if;
  perform private.check_invoice_total(new.base_price, new.discount_type, new.discount_value, new.total_price);
  return new;
end
$$;

revoke all on function private.amount_text(numeric) from public, anon;
revoke all on function private.invoice_total(numeric, text, numeric) from public, anon;
revoke all on function private.preset_plan(numeric, jsonb, date) from public, anon;
revoke all on function private.check_invoice_total(numeric, text, numeric, numeric) from public, anon;
revoke all on function private.keep_invoice_total() from public, anon;
grant execute on function private.amount_text(numeric) to authenticated, service_role;
grant execute on function private.invoice_total(numeric, text, numeric) to authenticated, service_role;
grant execute on function private.preset_plan(numeric, jsonb, date) to authenticated, service_role;
grant execute on function private.check_invoice_total(numeric, text, numeric, numeric) to authenticated, service_role;
grant execute on function private.keep_invoice_total() to authenticated, service_role;

create trigger student_invoices_total_by_rule
  before insert or update on public.student_invoices
  for each row execute function private.keep_invoice_total();

do $$
declare
  n bigint;
begin
  select count(*) into n
    from public.student_invoices i
   where i.total_price <> private.invoice_total(i.base_price, i.discount_type, i.discount_value);
  if n > 0 then
    raise notice '% invoice(s) stored before the total rule keep a total that is not their base price less their discount', n;
  end if;
end
$$;

-- The figures of invoices, from their live instalments:
--   planned    what the instalments add up to;
--   paid       what was paid on them (a voided payment is no longer in paid_amount);
--   remaining  the total less what was paid and less the unpaid rest of the cancelled instalments
--              (a withdrawal cancels what was not yet paid), negative when more was paid;
--   owed       what the instalments that are not cancelled still ask;
--   overdue    the part of owed that fell due before p_today.
-- An invoice without instalments has planned, paid, owed and overdue 0 and its whole total left.
create or replace function private.invoice_figures(p_school_id uuid, p_invoice_ids uuid[], p_today date)
returns table (invoice_id uuid, total numeric, planned numeric, paid numeric, remaining numeric, owed numeric,
               overdue numeric)
language sql stable set search_path = ''
as $$
  select i.id, i.total_price,
         coalesce(sum(ps.amount), 0),
         coalesce(sum(ps.paid_amount), 0),
         i.total_price - coalesce(sum(ps.paid_amount), 0)
           - coalesce(sum(greatest(0, ps.amount - ps.paid_amount)) filter (where ps.status = 'cancelled'), 0),
         coalesce(sum(greatest(0, ps.amount - ps.paid_amount)) filter (where ps.status is distinct from 'cancelled'), 0),
         coalesce(sum(greatest(0, ps.amount - ps.paid_amount))
                    filter (where ps.status is distinct from 'cancelled' and ps.due_date < p_today), 0)
    from public.student_invoices i
    left join public.payment_schedule ps
           on ps.student_invoice_id = i.id and ps.school_id = i.school_id and ps.deleted_at is null
   where i.school_id = p_school_id and i.id = any (p_invoice_ids)
   group by i.id, i.total_price
$$;

revoke all on function private.invoice_figures(uuid, uuid[], date) from public, anon, authenticated;

-- The figures of the school's invoices named (of all its live invoices without ids), on the
-- school's today unless a day is given.
create or replace function public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[] default null,
                                                      p_today date default null)
returns table (invoice_id uuid, total numeric, planned numeric, paid numeric, remaining numeric, owed numeric,
               overdue numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
    select f.*
      from private.invoice_figures(
             p_school_id,
             coalesce(p_invoice_ids,
                      array(select i.id from public.student_invoices i
                             where i.school_id = p_school_id and i.deleted_at is null)),
             coalesce(p_today, private.today())) f;
end
$$;

revoke execute on function public.get_invoice_figures(uuid, uuid[], date) from public, anon;
grant execute on function public.get_invoice_figures(uuid, uuid[], date) to authenticated, service_role;

-- The invoice with its plan, its total by the rule above. When the invoice names a preset of the
-- school, the plan is the preset's: without instalments the procedure makes them (from
-- p_invoice.schedule_start, else the invoice date), and instalments sent whose amounts are not
-- the preset's are refused. Without a preset the instalments sent must add up to the total, as
-- before.
create or replace function public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  inv public.student_invoices;
  base numeric;
  total numeric;
  preset_steps jsonb;
  plan jsonb;
  sent text;
  expected text;
  planned numeric;
begin
  if p_invoice is null or jsonb_typeof(p_invoice) <> 'object' then
    raise exception 'Datele facturii lipsesc.' using errcode = '22023';
  end if;
  if p_installments is not null and jsonb_typeof(p_installments) not in ('array', 'null') then
    raise exception 'Graficul de plată trebuie să fie o listă.' using errcode = '22023';
  end if;
  if nullif(p_invoice->>'invoice_date', '') is null then
    raise exception 'Data facturii este obligatorie.' using errcode = '22023';
  end if;

  base := coalesce((p_invoice->>'base_price')::numeric, 0);
  total := private.invoice_total(base, nullif(p_invoice->>'discount_type', ''), (p_invoice->>'discount_value')::numeric);
  if nullif(p_invoice->>'total_price', '') is not null then
    perform private.check_invoice_total(base, nullif(p_invoice->>'discount_type', ''),
                                        (p_invoice->>'discount_value')::numeric, (p_invoice->>'total_price')::numeric);
  end if;

  if nullif(p_invoice->>'payment_preset_id', '') is not null then
    select p.installments into preset_steps
      from public.payment_presets p
     where p.id = (p_invoice->>'payment_preset_id')::uuid and p.school_id = (p_invoice->>'school_id')::uuid;
    if not found then
      raise exception 'Structura de plată selectată nu a fost găsită' using errcode = '22023';
    end if;
  end if;

  if p_installments is null or jsonb_typeof(p_installments) = 'null' then
    select coalesce(jsonb_agg(jsonb_build_object('installment_number', pl.installment_number, 'amount', pl.amount,
                                                 'due_date', pl.due_date) order by pl.installment_number), '[]'::jsonb)
      into plan
      from private.preset_plan(total, preset_steps,
                               coalesce(nullif(p_invoice->>'schedule_start', '')::date, (p_invoice->>'invoice_date')::date)) pl;
  else
    plan := p_installments;
  end if;

  if exists (select 1 from jsonb_array_elements(plan) e where nullif(e.value->>'due_date', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o dată scadentă.' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(plan) e where nullif(e.value->>'amount', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o sumă.' using errcode = '22023';
  end if;

  if preset_steps is not null then
    select string_agg(private.amount_text((e.value->>'amount')::numeric), ' + ' order by e.n) into sent
      from jsonb_array_elements(plan) with ordinality e(value, n);
    select string_agg(private.amount_text(pl.amount), ' + ' order by pl.installment_number) into expected
      from private.preset_plan(total, preset_steps, current_date) pl;
    if sent is distinct from expected then
      raise exception using
        message = format('Ratele trimise (%s RON) nu sunt cele ale structurii de plată pentru totalul de %s RON (%s RON).',
                         coalesce(sent, '—'), private.amount_text(total), coalesce(expected, '—')),
        errcode = '22023', hint = 'plan_not_by_preset';
    end if;
  end if;

  select coalesce(sum(round((e.value->>'amount')::numeric, 2)), 0) into planned
    from jsonb_array_elements(plan) e;
  if planned <> total then
    raise exception 'Ratele însumează % RON, dar totalul facturii este % RON.',
      to_char(planned, 'FM999999999990.00'), to_char(total, 'FM999999999990.00')
      using errcode = '22023';
  end if;

  insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date,
                                       base_price, discount_type, discount_value, discount_reason, total_price,
                                       payment_preset_id, created_by)
  values ((p_invoice->>'school_id')::uuid,
          (p_invoice->>'student_id')::uuid,
          nullif(p_invoice->>'enrollment_id', '')::uuid,
          p_invoice->>'invoice_number',
          (p_invoice->>'invoice_date')::date,
          base,
          nullif(p_invoice->>'discount_type', ''),
          coalesce((p_invoice->>'discount_value')::numeric, 0),
          nullif(p_invoice->>'discount_reason', ''),
          total,
          nullif(p_invoice->>'payment_preset_id', '')::uuid,
          nullif(p_invoice->>'created_by', '')::uuid)
  returning * into inv;

  insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,
                                       paid_amount, status)
  select inv.school_id, inv.id, coalesce((e.value->>'installment_number')::integer, e.n::integer),
         (e.value->>'amount')::numeric, (e.value->>'due_date')::date, 0, 'pending'
    from jsonb_array_elements(plan) with ordinality e(value, n);

  return to_jsonb(inv);
end
$$;

revoke execute on function public.create_invoice_with_schedule(jsonb, jsonb) from public, anon;
grant execute on function public.create_invoice_with_schedule(jsonb, jsonb) to authenticated, service_role;
