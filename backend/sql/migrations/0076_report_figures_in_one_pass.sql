-- The invoice list and the overview figures read each table of a school once and join the
-- groups by hash, instead of looking up every invoice's instalments (and every instalment's
-- payments) one by one; on 12,000 invoices that took seconds. The list is built as json (its
-- text kept as written) rather than jsonb, which is rebuilt at every step. These statements are
-- cheap per row but estimated dear, so the planner's compilation (jit) is left out: it cost more
-- than it saved.

-- An inlinable query (no security or settings of its own), so its filters join the caller's.
create or replace function private.live_payments(p_school_id uuid, p_from date, p_to date)
returns setof public.payments
language sql stable
as $$
  select p.* from public.payments p
   where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     and (p_from is null or p.payment_date >= p_from)
     and (p_to is null or p.payment_date <= p_to)
$$;
alter function private.live_payments(uuid, date, date) security invoker;

drop function if exists public.get_invoice_list(uuid);
create function public.get_invoice_list(p_school_id uuid)
returns json
language plpgsql stable security definer set search_path = '' set jit = off
as $$
declare
  out json;
begin
  perform private.require_school_access(p_school_id);
  with methods as (
    select p.payment_schedule_id, json_agg(json_build_object('payment_method', p.payment_method) order by p.id) as list
      from public.payments p
     where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     group by p.payment_schedule_id
  ), plans as (
    select ps.student_invoice_id,
           json_agg(json_build_object(
             'id', ps.id, 'installment_number', ps.installment_number, 'amount', ps.amount,
             'due_date', ps.due_date, 'paid_amount', ps.paid_amount, 'paid_date', ps.paid_date,
             'status', ps.status, 'payments', coalesce(m.list, '[]'::json))
             order by ps.installment_number, ps.id) as list
      from public.payment_schedule ps
      left join methods m on m.payment_schedule_id = ps.id
     where ps.school_id = p_school_id and ps.deleted_at is null
     group by ps.student_invoice_id
  ), listed as (
    select i.*,
           case when s.id is null then null
                else json_build_object('id', s.id, 'first_name', s.first_name, 'last_name', s.last_name, 'cnp', s.cnp)
           end as student,
           case when pp.id is null then null else json_build_object('id', pp.id, 'name', pp.name) end as payment_preset,
           coalesce(pl.list, '[]'::json) as schedules
      from public.student_invoices i
      left join public.students s on s.id = i.student_id
      left join public.payment_presets pp on pp.id = i.payment_preset_id
      left join plans pl on pl.student_invoice_id = i.id
     where i.school_id = p_school_id and i.deleted_at is null
  )
  select coalesce(json_agg(r order by r.created_at desc, r.id), '[]'::json) into out from listed r;
  return out;
end
$$;

create or replace function public.get_overview_figures(p_school_id uuid, p_month_start timestamptz,
                                                       p_year_from date, p_year_to date,
                                                       p_from date, p_to date)
returns table (total_students integer, students_before integer, active_students integer,
               invoice_count integer, paid_invoice_count integer,
               invoiced_in_year numeric, invoiced_in_period numeric,
               received_in_year numeric, received_in_period numeric)
language plpgsql stable security definer set search_path = '' set jit = off
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  with st as (
    select count(*)::integer as total,
           (count(*) filter (where s.created_at < p_month_start))::integer as before,
           (count(*) filter (where s.status = 'active'))::integer as active
      from public.students s
     where s.school_id = p_school_id and s.deleted_at is null
  ), shares as (
    -- an invoice's live, not cancelled instalments: how many, and what they have been paid
    select ps.student_invoice_id, count(*) as n, sum(ps.paid_amount) as paid
      from public.payment_schedule ps
     where ps.school_id = p_school_id and ps.deleted_at is null and ps.status is distinct from 'cancelled'
     group by ps.student_invoice_id
  ), iv as (
    select count(*)::integer as n,
           (count(*) filter (where sh.n > 0 and sh.paid >= i.total_price))::integer as paid,
           coalesce(sum(i.total_price) filter (
             where (p_year_from is null or i.invoice_date >= p_year_from)
               and (p_year_to is null or i.invoice_date <= p_year_to)), 0) as in_year,
           coalesce(sum(i.total_price) filter (
             where (p_from is null or i.invoice_date >= p_from)
               and (p_to is null or i.invoice_date <= p_to)), 0) as in_period
      from public.student_invoices i
      left join shares sh on sh.student_invoice_id = i.id
     where i.school_id = p_school_id and i.deleted_at is null
  ), pay as (
    select coalesce(sum(p.amount) filter (
             where (p_year_from is null or p.payment_date >= p_year_from)
               and (p_year_to is null or p.payment_date <= p_year_to)), 0) as in_year,
           coalesce(sum(p.amount) filter (
             where (p_from is null or p.payment_date >= p_from)
               and (p_to is null or p.payment_date <= p_to)), 0) as in_period
      from private.live_payments(p_school_id, null, null) p
  )
  select st.total, st.before, st.active, iv.n, iv.paid, iv.in_year, iv.in_period, pay.in_year, pay.in_period
    from st, iv, pay;
end
$$;

revoke execute on function public.get_invoice_list(uuid) from public, anon;
grant execute on function public.get_invoice_list(uuid) to authenticated, service_role;
