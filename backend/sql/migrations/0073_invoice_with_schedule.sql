-- An invoice and its instalment plan are written together or not at all: a plan that cannot
-- be stored must not leave behind an invoice that can be neither paid nor deleted.
-- Runs with the caller's rights, so the same row-level rules and column rights apply as to
-- the two inserts it replaces.
create or replace function public.create_invoice_with_schedule(p_invoice jsonb, p_installments jsonb)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  inv public.student_invoices;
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
