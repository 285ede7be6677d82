-- The instalments' statuses brought up to today without a pass over all of a school's instalments.
-- A live, not cancelled instalment's status can be out of date in three ways only:
--   'pending' with its due date passed (the days went by; it is now overdue, or paid);
--   'overdue' with its due date today or later (the day or the due date was moved back);
--   'paid' or not, against what is paid (a payment or a void that did not set the status),
--   or a status that is none of the four.
-- Each way has a small partial index, so the refresh reads only the rows it may have to change;
-- the update still sets exactly private.instalment_status, as before.
create index if not exists idx_payment_schedule_pending_due
  on public.payment_schedule (school_id, due_date) where deleted_at is null and status = 'pending';
create index if not exists idx_payment_schedule_overdue_due
  on public.payment_schedule (school_id, due_date) where deleted_at is null and status = 'overdue';
create index if not exists idx_payment_schedule_status_unsettled
  on public.payment_schedule (school_id)
  where deleted_at is null and status is distinct from 'cancelled'
    and (status is null or status not in ('pending', 'overdue', 'paid')
         or (status = 'paid') <> (paid_amount >= amount));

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
     and ((ps.status = 'pending' and ps.due_date < today)
          or (ps.status = 'overdue' and ps.due_date >= today)
          or (ps.status is distinct from 'cancelled'
              and (ps.status is null or ps.status not in ('pending', 'overdue', 'paid')
                   or (ps.status = 'paid') <> (ps.paid_amount >= ps.amount))))
     and ps.status is distinct from 'cancelled'
     and ps.status is distinct from private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, today);
end
$$;

-- What is left to pay of the live, unpaid instalments by due date (the dashboard's overdue sum and
-- the reminders' overdue instalments), read from the index alone.
create index if not exists idx_payment_schedule_unpaid_due
  on public.payment_schedule (school_id, due_date) include (student_invoice_id, amount, paid_amount)
  where deleted_at is null and paid_amount < amount and status is distinct from 'cancelled';
