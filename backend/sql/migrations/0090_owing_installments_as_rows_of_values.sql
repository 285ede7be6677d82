-- The owing instalments of a school's financial report as rows of values rather than objects:
-- on a large school the list holds over ten thousand rows, and the field names repeated in every
-- row made more than half of its text (2.5 MB against 1.2 MB) and of its build time. Same rows,
-- same order and same values as before; each row is
--   [id, student name, amount, paid amount, left to pay, due date, days from the due date to p_today].
create or replace function public.get_owing_installments(p_school_id uuid, p_from date, p_to date, p_today date)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(json_agg(json_build_array(
           ps.id,
           case when s.id is null then 'N/A'
                else coalesce(s.first_name, '') || ' ' || coalesce(s.last_name, '') end,
           ps.amount,
           ps.paid_amount,
           ps.amount - ps.paid_amount,
           ps.due_date,
           p_today - ps.due_date)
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
