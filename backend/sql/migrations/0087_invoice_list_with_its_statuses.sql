-- The invoice list carries only what the page shows and filters on, one array per live invoice,
-- newest created first:
--   [id, invoice_number, invoice_date, total_price, discount_type, discount_value,
--    student first_name, last_name, cnp (all null without a student),
--    the methods of the live payments on its live instalments (each once, sorted),
--    its payment status as of p_today]
-- p_today is the computer's local day, which the page passes. The instalments themselves no
-- longer travel: on a school with 12,000 invoices and 36,000 instalments the nested objects made
-- a 16 MB value; folded into one aggregate per invoice and sent as arrays it is under 2 MB.
--
-- The status, the first rule that fits: no live instalment -> 'pending'; the total minus every
-- paid amount minus the unpaid rest of cancelled instalments is 0 or less (that is, what is paid
-- plus what is written off covers the total) -> 'paid'; an instalment not cancelled, paid below
-- its amount and due before p_today -> 'overdue'; otherwise 'pending'. Amounts are
-- numeric(12, 2) with 0 <= paid_amount <= amount, so the sums are exact in bani. The rule gives
-- the same over the stored statuses as over statuses brought up to date by
-- refresh_payment_schedule_statuses (which marks an instalment paid only when nothing is left on
-- it), so the list does not have to wait for that refresh.
drop function if exists public.get_invoice_list(uuid);

create function public.get_invoice_list(p_school_id uuid, p_today date)
returns json
language plpgsql stable security definer set search_path = '' set jit = off set work_mem = '32MB'
as $$
declare
  today date := coalesce(p_today, private.today());
  out json;
begin
  perform private.require_school_access(p_school_id);
  with plans as (
    select ps.student_invoice_id,
           sum(case when ps.status = 'cancelled' then ps.amount else ps.paid_amount end) as settled,
           bool_or(ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount and ps.due_date < today) as late
      from public.payment_schedule ps
     where ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  ), methods as (
    select ps.student_invoice_id, array_agg(distinct p.payment_method order by p.payment_method) as list
      from public.payments p
      join public.payment_schedule ps on ps.id = p.payment_schedule_id
     where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
       and ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  )
  select coalesce(json_agg(json_build_array(
           i.id, i.invoice_number, i.invoice_date, i.total_price, i.discount_type, i.discount_value,
           s.first_name, s.last_name, s.cnp,
           coalesce(to_json(m.list), '[]'::json),
           case when pl.student_invoice_id is null then 'pending'
                when pl.settled >= i.total_price then 'paid'
                when pl.late then 'overdue'
                else 'pending' end)
           order by i.created_at desc, i.id), '[]'::json)
    into out
    from public.student_invoices i
    left join public.students s on s.id = i.student_id
    left join plans pl on pl.student_invoice_id = i.id
    left join methods m on m.student_invoice_id = i.id
   where i.school_id = p_school_id and i.deleted_at is null;
  return out;
end
$$;

revoke execute on function public.get_invoice_list(uuid, date) from public, anon;
grant execute on function public.get_invoice_list(uuid, date) to authenticated, service_role;
