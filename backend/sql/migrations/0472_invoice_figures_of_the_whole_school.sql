-- An invoice's figures without ids are those of every live invoice of the school, in one pass
-- (the ids of thousands of invoices are not searched one by one). The school's outstanding and
-- overdue money of the dashboard and the reports are tested to be these figures summed; they are
-- summed over the instalments directly, which the large school reads in a quarter of the time.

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
   where i.school_id = p_school_id
     and (case when p_invoice_ids is null then i.deleted_at is null else i.id = any (p_invoice_ids) end)
   group by i.id, i.total_price
$$;

create or replace function public.get_invoice_figures(p_school_id uuid, p_invoice_ids uuid[] default null,
                                                      p_today date default null)
returns table (invoice_id uuid, total numeric, planned numeric, paid numeric, remaining numeric, owed numeric,
               overdue numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query select f.* from private.invoice_figures(p_school_id, p_invoice_ids, coalesce(p_today, private.today())) f;
end
$$;
