-- The invoice list as columns: one array per field over the school's live invoices, newest
-- created first (then by id), all of the same length, in this order:
--   [ids, invoice numbers, invoice dates, total prices, discount types, discount values,
--    student first names, last names, cnps (null without a student),
--    payment methods, payment statuses as of p_today]
-- The methods are those of the live payments (neither deleted nor voided) on the invoice's live
-- instalments, as bits: cash 1, card 2, transfer 4, other 8. The status is 0 pending, 1 paid,
-- 2 overdue, by the rule of get_invoice_list (migration 0087): no live instalment -> pending;
-- what is paid plus the unpaid rest of cancelled instalments covers the total -> paid; an
-- instalment not cancelled, paid below its amount and due before p_today -> overdue; otherwise
-- pending.
-- Against get_invoice_list's one array per invoice, columns carry no brackets, separators or
-- repeated method and status words per invoice (12,000 invoices: 1.48 MB instead of 1.86),
-- the page parses eleven arrays instead of 12,000, and the payments are summed per instalment
-- once and folded with the instalments in one pass instead of a second join of the instalments.
create function public.get_invoice_list_columns(p_school_id uuid, p_today date)
returns json
language plpgsql stable security definer set search_path = '' set jit = off set work_mem = '32MB'
as $$
declare
  today date := coalesce(p_today, private.today());
  out json;
begin
  perform private.require_school_access(p_school_id);
  with paid as (
    select p.payment_schedule_id as id,
           bit_or(case p.payment_method when 'cash' then 1 when 'card' then 2 when 'transfer' then 4 else 8 end) as methods
      from public.payments p
     where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     group by p.payment_schedule_id
  ), plans as (
    select ps.student_invoice_id,
           sum(case when ps.status = 'cancelled' then ps.amount else ps.paid_amount end) as settled,
           bool_or(ps.status is distinct from 'cancelled' and ps.paid_amount < ps.amount and ps.due_date < today) as late,
           coalesce(bit_or(pd.methods), 0) as methods
      from public.payment_schedule ps
      left join paid pd on pd.id = ps.id
     where ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  ), listed as (
    select i.id, i.invoice_number, i.invoice_date, i.total_price, i.discount_type, i.discount_value,
           s.first_name, s.last_name, s.cnp, coalesce(pl.methods, 0) as methods,
           case when pl.student_invoice_id is null then 0
                when pl.settled >= i.total_price then 1
                when pl.late then 2
                else 0 end as status
      from public.student_invoices i
      left join public.students s on s.id = i.student_id
      left join plans pl on pl.student_invoice_id = i.id
     where i.school_id = p_school_id and i.deleted_at is null
     order by i.created_at desc, i.id
  )
  select json_build_array(
           coalesce(array_agg(l.id), '{}'), coalesce(array_agg(l.invoice_number), '{}'),
           coalesce(array_agg(l.invoice_date), '{}'), coalesce(array_agg(l.total_price), '{}'),
           coalesce(array_agg(l.discount_type), '{}'), coalesce(array_agg(l.discount_value), '{}'),
           coalesce(array_agg(l.first_name), '{}'), coalesce(array_agg(l.last_name), '{}'),
           coalesce(array_agg(l.cnp), '{}'), coalesce(array_agg(l.methods), '{}'),
           coalesce(array_agg(l.status), '{}'))
    into out
    from listed l;
  return out;
end
$$;

revoke execute on function public.get_invoice_list_columns(uuid, date) from public, anon;
grant execute on function public.get_invoice_list_columns(uuid, date) to authenticated, service_role;
