-- The instalments' statuses brought up to today without a pass over all of a school's instalments.
-- A live, not cancelled instalment's status can be out of date in three ways only:
--   'pending' with its due date passed (the days went by; it is now overdue, or paid);
--   'overdue' with its due date today or later (the day or the due date was moved back);
--   'paid' or not, against what is paid (a payment or a void that did not set the status),
--   or a status that is none of the four.
-- Each way has a small partial index, so the refresh reads only the rows it may have to change;
-- each update still sets exactly private.instalment_status, as before.
create index if not exists idx_payment_schedule_pending_due
  on public.payment_schedule (school_id, due_date) where deleted_at is null and status = 'pending';
create index if not exists idx_payment_schedule_overdue_due
  on public.payment_schedule (school_id, due_date) where deleted_at is null and status = 'overdue';
create index if not exists idx_payment_schedule_status_unsettled
  on public.payment_schedule (school_id)
  where deleted_at is null and status is distinct from 'cancelled'
    and (status is null or status not in ('pending', 'overdue', 'paid')
         or (status = 'paid') <> (paid_amount >= amount));

-- One statement per way, so that each is planned on its own index (the three ways joined by "or"
-- in one statement were read by a pass over the whole table).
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
     and ps.status = 'pending' and ps.due_date < today;
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status = 'overdue' and ps.due_date >= today;
  update public.payment_schedule ps
     set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today)
   where ps.school_id = p_school_id and ps.deleted_at is null and ps.status is distinct from 'cancelled'
     and (ps.status is null or ps.status not in ('pending', 'overdue', 'paid')
          or (ps.status = 'paid') <> (ps.paid_amount >= ps.amount));
end
$$;

-- The dashboard's overdue sum read on its own: get_school_payment_totals sums and counts all of a
-- school's instalments for its five figures, where the dashboard needs only the unpaid ones due
-- before p_today (a third of them on a large school). Same rows as its overdue_outstanding.
create or replace function private.overdue_outstanding(p_school_id uuid, p_today date)
returns table (overdue numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select coalesce(sum(ps.amount - ps.paid_amount), 0)::numeric
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id and i.school_id = ps.school_id
   where ps.school_id = p_school_id and ps.deleted_at is null and i.deleted_at is null
     and ps.status is distinct from 'cancelled'
     and ps.paid_amount < ps.amount and ps.due_date < p_today;
end
$$;

revoke all on function private.overdue_outstanding(uuid, date) from public;
grant execute on function private.overdue_outstanding(uuid, date) to authenticated, service_role;

create or replace function public.get_dashboard_figures(p_school_id uuid, p_today date)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  overdue numeric;
begin
  perform private.require_school_access(p_school_id);
  begin
    perform public.refresh_payment_schedule_statuses(p_school_id);
  exception when others then
    raise warning 'instalment statuses of school % not refreshed: %', p_school_id, sqlerrm;
  end;
  select t.overdue into overdue from private.overdue_outstanding(p_school_id, p_today) t;
  return public.get_dashboard_students(p_school_id) || jsonb_build_object('overdue_outstanding', coalesce(overdue, 0));
end
$$;
