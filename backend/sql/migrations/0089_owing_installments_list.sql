-- The instalments still owing in a due-date window, as the financial report lists them (due soon,
-- and overdue: everything due before today, which on a large school is nearly every instalment
-- it has). One value instead of row-capped pages that each joined the invoice and the student
-- row by row: the school's instalments are read once and joined to their invoices and students
-- by hash. The rows: the school's live instalments that are not cancelled (a missing status
-- counts as not cancelled), of a live invoice, with less paid than their amount, due within
-- p_from..p_to (both inclusive; an empty bound is open), earliest due first, then by id; with the
-- student's first name, a blank and the last name ("N/A" when the invoice has no student of the
-- school), what is left to pay and the calendar days from the due date to p_today (the caller's
-- local day). Built as json, without the planner's compilation, like the invoice list.
create or replace function public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(json_agg(json_build_object(
           'id', ps.id,
           'student_name', case when s.id is null then 'N/A'
                                else coalesce(s.first_name, '') || ' ' || coalesce(s.last_name, '') end,
           'amount', ps.amount,
           'paid_amount', ps.paid_amount,
           'remaining_amount', ps.amount - ps.paid_amount,
           'due_date', ps.due_date,
           'days_overdue', p_today - ps.due_date)
         order by ps.due_date, ps.id), '[]'::json)
    into out
    from public.payment_schedule ps
    join public.student_invoices i on i.id = ps.student_invoice_id and i.deleted_at is null
    left join public.students s on s.id = i.student_id and s.school_id = p_school_id
   where ps.school_id = p_school_id and ps.deleted_at is null
     and ps.status is distinct from 'cancelled'
     and ps.paid_amount < ps.amount
     and (p_from is null or ps.due_date >= p_from)
     and (p_to is null or ps.due_date <= p_to);
  return out;
end
$$;

revoke execute on function public.get_owing_installments(uuid, date, date, date) from public, anon;
grant execute on function public.get_owing_installments(uuid, date, date, date) to authenticated, service_role;
