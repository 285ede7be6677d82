-- An invoice number names one live invoice of its school. A new invoice, a changed number, an
-- invoice moved to another school or brought back from deletion that repeats the number of a
-- live invoice of the same school is refused; numbers are compared without surrounding blanks
-- and without regard to case ("inv-7" repeats "INV-7"). Invoices stored before this rule keep
-- their numbers even when two of them share one: they are fiscal papers and are never
-- renumbered, and changing their other columns is not held by the rule.
--
-- A transaction-level lock on the school and the number makes two inserts of one number at the
-- same moment take turns, so the second sees the first.

create index if not exists idx_student_invoices_live_number
  on public.student_invoices (school_id, lower(btrim(invoice_number))) where deleted_at is null;

create or replace function private.check_invoice_number() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  number text := lower(btrim(coalesce(new.invoice_number, '')));
begin
  -- a caller who may not write in the school is refused by the row rights, and learns nothing
  -- of its numbers here
  if new.deleted_at is not null
     or (auth.role() in ('anon', 'authenticated') and not private.can_access_school(new.school_id))
     or (tg_op = 'UPDATE' and old.deleted_at is null
         and new.school_id is not distinct from old.school_id
         and new.invoice_number is not distinct from old.invoice_number) then
    return new;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('invoice_number:' || new.school_id::text || ':' || number, 0));
  if exists (select 1 from public.student_invoices i
              where i.school_id = new.school_id and i.deleted_at is null and i.id <> new.id
                and lower(btrim(i.invoice_number)) = number) then
    raise exception 'Numărul de factură % există deja în această școală.', btrim(new.invoice_number)
      using errcode = 'P0001', hint = 'duplicate_invoice_number';
  end if;
  return new;
end
$$;

revoke all on function private.check_invoice_number() from public, anon;
grant execute on function private.check_invoice_number() to authenticated, service_role;

create trigger student_invoices_number_once
  before insert or update of invoice_number, school_id, deleted_at on public.student_invoices
  for each row execute function private.check_invoice_number();

-- The invoice with its plan, as before, and a plan whose amounts do not add up to the invoice's
-- total (compared in whole bani) is refused: the difference would be owed by nobody, or owed
-- twice. A plan without instalments adds up to 0.
create or replace function public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  inv public.student_invoices;
  total_bani numeric;
  planned_bani numeric;
begin
  if p_invoice is null or jsonb_typeof(p_invoice) <> 'object' then
    raise exception 'Datele facturii lipsesc.' using errcode = '22023';
  end if;
  if p_installments is not null and jsonb_typeof(p_installments) <> 'array' then
    raise exception 'Graficul de plată trebuie să fie o listă.' using errcode = '22023';
  end if;
  if nullif(p_invoice->>'invoice_date', '') is null then
    raise exception 'Data facturii este obligatorie.' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(coalesce(p_installments, '[]'::jsonb)) e
              where nullif(e.value->>'due_date', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o dată scadentă.' using errcode = '22023';
  end if;
  if exists (select 1 from jsonb_array_elements(coalesce(p_installments, '[]'::jsonb)) e
              where nullif(e.value->>'amount', '') is null) then
    raise exception 'Fiecare rată trebuie să aibă o sumă.' using errcode = '22023';
  end if;

  total_bani := round(coalesce((p_invoice->>'total_price')::numeric, 0) * 100);
  select coalesce(sum(round((e.value->>'amount')::numeric * 100)), 0) into planned_bani
    from jsonb_array_elements(coalesce(p_installments, '[]'::jsonb)) e;
  if planned_bani <> total_bani then
    raise exception 'Ratele însumează % RON, dar totalul facturii este % RON.',
      to_char(planned_bani / 100, 'FM999999999990.00'), to_char(total_bani / 100, 'FM999999999990.00')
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
          coalesce((p_invoice->>'base_price')::numeric, 0),
          nullif(p_invoice->>'discount_type', ''),
          coalesce((p_invoice->>'discount_value')::numeric, 0),
          nullif(p_invoice->>'discount_reason', ''),
          coalesce((p_invoice->>'total_price')::numeric, 0),
          nullif(p_invoice->>'payment_preset_id', '')::uuid,
          nullif(p_invoice->>'created_by', '')::uuid)
  returning * into inv;

  insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date,
                                       paid_amount, status)
  select inv.school_id, inv.id, (e.value->>'installment_number')::integer, (e.value->>'amount')::numeric,
         (e.value->>'due_date')::date, 0, 'pending'
    from jsonb_array_elements(coalesce(p_installments, '[]'::jsonb)) e;

  return to_jsonb(inv);
end
$$;

revoke execute on function public.create_invoice_with_schedule(jsonb, jsonb) from public, anon;
grant execute on function public.create_invoice_with_schedule(jsonb, jsonb) to authenticated, service_role;
