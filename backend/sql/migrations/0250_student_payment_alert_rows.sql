-- The instalments behind the register's payment badges, as one value: every live instalment of
-- the school not paid and not cancelled, of a live invoice, due on p_last_day or before, grouped
-- by the invoice's student:
--   [[student id, [[installment_number, amount, paid_amount, due_date], ...]], ...]
-- each student's instalments by due date, then id (the order of the REST read they replace).
-- One statement reads them all, so the badges wait for one answer instead of a dozen pages of
-- 1,000 objects (2.8 MB for the large school's 12,428 instalments against 0.6 MB here) that
-- shared a two-processor computer with the register's own read and the first file opened.
create function public.get_student_payment_alert_rows(p_school_id uuid, p_last_day date)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  with unpaid as (
    select i.student_id, p.id, p.installment_number, p.amount, p.paid_amount, p.due_date
      from public.payment_schedule p
      join public.student_invoices i on i.id = p.student_invoice_id and i.school_id = p_school_id and i.deleted_at is null
     where p.school_id = p_school_id and p.deleted_at is null
       and p.status <> 'paid' and p.status <> 'cancelled'
       and p.due_date <= p_last_day
  ), per_student as (
    select u.student_id,
           json_agg(json_build_array(u.installment_number, u.amount, u.paid_amount, u.due_date) order by u.due_date, u.id) as list
      from unpaid u
     group by u.student_id
  )
  select coalesce(json_agg(json_build_array(s.student_id, s.list) order by s.student_id), '[]'::json)
    into out
    from per_student s;
  return out;
end
$$;

revoke execute on function public.get_student_payment_alert_rows(uuid, date) from public, anon;
grant execute on function public.get_student_payment_alert_rows(uuid, date) to authenticated, service_role;
