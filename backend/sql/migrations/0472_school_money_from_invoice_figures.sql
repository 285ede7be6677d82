-- The dashboard's overdue money and the reports' outstanding and overdue money are the sums of
-- the invoices' own figures (private.invoice_figures), so that they always add up with what each
-- invoice shows. invoice_figures without ids gives every live invoice of the school, in one pass.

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

create or replace function private.overdue_outstanding(p_school_id uuid, p_today date)
returns table (overdue numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query select coalesce(sum(f.overdue), 0)::numeric from private.invoice_figures(p_school_id, null, p_today) f;
end
$$;

create or replace function public.get_school_payment_totals(p_school_id uuid, p_today date)
returns table (outstanding numeric, overdue_outstanding numeric, paid_count integer, pending_count integer,
               overdue_count integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select m.owed, m.overdue, c.paid_count, c.pending_count, c.overdue_count
    from (select coalesce(sum(f.owed), 0)::numeric as owed, coalesce(sum(f.overdue), 0)::numeric as overdue
            from private.invoice_figures(p_school_id, null, p_today) f) m,
         (select (count(*) filter (where ps.paid_amount >= ps.amount))::integer as paid_count,
                 (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date >= p_today))::integer as pending_count,
                 (count(*) filter (where ps.paid_amount < ps.amount and ps.due_date < p_today))::integer as overdue_count
            from public.payment_schedule ps
            join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = ps.school_id
           where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
             and ps.status is distinct from 'cancelled') c;
end
$$;
