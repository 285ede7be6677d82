-- Figures of the dashboard, the invoice list and the reports, added up where the rows are: one
-- call answers a sum, a count or a short list instead of every row travelling to the window.
-- Money is summed as numeric(12, 2), so totals are exact to the ban. A null bound of a period is
-- open. Every function checks the caller's access to the school first.

-- Live, not voided payments of a school in a period (both bounds inclusive).
create or replace function private.live_payments(p_school_id uuid, p_from date, p_to date)
returns setof public.payments
language sql stable security definer set search_path = ''
as $$
  select p.* from public.payments p
   where p.school_id = p_school_id and p.deleted_at is null and p.voided_at is null
     and (p_from is null or p.payment_date >= p_from)
     and (p_to is null or p.payment_date <= p_to)
$$;
revoke all on function private.live_payments(uuid, date, date) from public;
grant execute on function private.live_payments(uuid, date, date) to authenticated, service_role;

-- Students of the dashboard: live ones, active ones, and the five newest.
create or replace function public.get_dashboard_students(p_school_id uuid)
returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  out jsonb;
begin
  perform private.require_school_access(p_school_id);
  select jsonb_build_object(
           'total_students', count(*),
           'active_students', count(*) filter (where s.status = 'active'))
    into out
    from public.students s
   where s.school_id = p_school_id and s.deleted_at is null;
  return out || jsonb_build_object('recent_students', coalesce((
    select jsonb_agg(jsonb_build_object('id', r.id, 'first_name', r.first_name, 'last_name', r.last_name,
                                        'enrollment_date', r.enrollment_date, 'status', r.status)
                     order by r.created_at desc, r.id)
      from (select s.id, s.first_name, s.last_name, s.enrollment_date, s.status, s.created_at
              from public.students s
             where s.school_id = p_school_id and s.deleted_at is null
             order by s.created_at desc, s.id
             limit 5) r), '[]'::jsonb));
end
$$;

-- The sum of the live payments in a period.
create or replace function public.get_payments_total(p_school_id uuid, p_from date, p_to date)
returns numeric
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return coalesce((select sum(p.amount) from private.live_payments(p_school_id, p_from, p_to) p), 0);
end
$$;

-- The sum of the live invoices' stored totals in a period of invoice dates.
create or replace function public.get_invoiced_total(p_school_id uuid, p_from date, p_to date)
returns numeric
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return coalesce((
    select sum(i.total_price) from public.student_invoices i
     where i.school_id = p_school_id and i.deleted_at is null
       and (p_from is null or i.invoice_date >= p_from)
       and (p_to is null or i.invoice_date <= p_to)), 0);
end
$$;

-- Every live invoice of the school, newest first, as the invoice list shows it: the invoice's
-- own columns, its student and preset, its live instalments and the methods of their live
-- payments. One value, so no row cap of the data interface can shorten the list.
create or replace function public.get_invoice_list(p_school_id uuid)
returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return coalesce((
    select jsonb_agg(to_jsonb(i) || jsonb_build_object(
             'student', (select jsonb_build_object('id', s.id, 'first_name', s.first_name, 'last_name', s.last_name,
                                                   'cnp', s.cnp)
                           from public.students s where s.id = i.student_id),
             'payment_preset', (select jsonb_build_object('id', pp.id, 'name', pp.name)
                                  from public.payment_presets pp where pp.id = i.payment_preset_id),
             'schedules', coalesce(sc.list, '[]'::jsonb))
           order by i.created_at desc, i.id)
      from public.student_invoices i
      left join lateral (
        select jsonb_agg(jsonb_build_object(
                 'id', ps.id, 'installment_number', ps.installment_number, 'amount', ps.amount,
                 'due_date', ps.due_date, 'paid_amount', ps.paid_amount, 'paid_date', ps.paid_date,
                 'status', ps.status,
                 'payments', coalesce((
                   select jsonb_agg(jsonb_build_object('payment_method', p.payment_method) order by p.id)
                     from public.payments p
                    where p.payment_schedule_id = ps.id and p.deleted_at is null and p.voided_at is null), '[]'::jsonb))
                 order by ps.installment_number, ps.id) as list
          from public.payment_schedule ps
         where ps.student_invoice_id = i.id and ps.deleted_at is null) sc on true
     where i.school_id = p_school_id and i.deleted_at is null), '[]'::jsonb);
end
$$;

-- The overview report's figures: students (all live ones, those created before p_month_start,
-- the active ones), invoices (how many, how many fully paid by their live instalments, the
-- stored totals invoiced in the year and in the period) and the money received in the year and
-- in the period.
create or replace function public.get_overview_figures(p_school_id uuid, p_month_start timestamptz,
                                                       p_year_from date, p_year_to date,
                                                       p_from date, p_to date)
returns table (total_students integer, students_before integer, active_students integer,
               invoice_count integer, paid_invoice_count integer,
               invoiced_in_year numeric, invoiced_in_period numeric,
               received_in_year numeric, received_in_period numeric)
language plpgsql stable security definer set search_path = ''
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
  ), inv as (
    select i.invoice_date, i.total_price,
           (select count(*) > 0 and coalesce(sum(ps.paid_amount), 0) >= i.total_price
              from public.payment_schedule ps
             where ps.student_invoice_id = i.id and ps.deleted_at is null
               and ps.status is distinct from 'cancelled') as fully_paid
      from public.student_invoices i
     where i.school_id = p_school_id and i.deleted_at is null
  ), iv as (
    select count(*)::integer as n,
           (count(*) filter (where inv.fully_paid))::integer as paid,
           coalesce(sum(inv.total_price) filter (
             where (p_year_from is null or inv.invoice_date >= p_year_from)
               and (p_year_to is null or inv.invoice_date <= p_year_to)), 0) as in_year,
           coalesce(sum(inv.total_price) filter (
             where (p_from is null or inv.invoice_date >= p_from)
               and (p_to is null or inv.invoice_date <= p_to)), 0) as in_period
      from inv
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

-- Enrolments per month of their enrolment date (yyyy-mm), live ones in the period.
create or replace function public.get_monthly_enrollment_counts(p_school_id uuid, p_from date, p_to date)
returns table (month text, enrollment_count integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select to_char(se.enrollment_date, 'YYYY-MM'), count(*)::integer
    from public.student_enrollments se
   where se.school_id = p_school_id and se.deleted_at is null
     and (p_from is null or se.enrollment_date >= p_from)
     and (p_to is null or se.enrollment_date <= p_to)
   group by 1
   order by 1;
end
$$;

-- Money received per month of the payment date (yyyy-mm) in the period.
create or replace function public.get_monthly_payment_totals(p_school_id uuid, p_from date, p_to date)
returns table (month text, amount numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select to_char(p.payment_date, 'YYYY-MM'), sum(p.amount)
    from private.live_payments(p_school_id, p_from, p_to) p
   group by 1
   order by 1;
end
$$;

-- Money received per payment method in the period, methods in the order of their first payment
-- by id.
create or replace function public.get_payment_method_totals(p_school_id uuid, p_from date, p_to date)
returns table (payment_method text, amount numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select p.payment_method, sum(p.amount)
    from private.live_payments(p_school_id, p_from, p_to) p
   group by p.payment_method
   order by min(p.id::text);
end
$$;

-- Live enrolments per category, largest first; equal counts in the order of their first
-- enrolment by id.
create or replace function public.get_enrollment_category_counts(p_school_id uuid)
returns table (category_id uuid, code text, name text, enrollment_count integer)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.id, c.code, c.name, count(*)::integer
    from public.student_enrollments se
    join public.categories c on c.id = se.category_id
   where se.school_id = p_school_id and se.deleted_at is null
   group by c.id, c.code, c.name
   order by count(*) desc, min(se.id::text);
end
$$;

-- The stored totals of the live invoices of the period per category of their enrolment;
-- invoices without an enrolment or category come under a null category. Largest first; equal
-- sums in the order of their first invoice by id.
create or replace function public.get_invoiced_category_totals(p_school_id uuid, p_from date, p_to date)
returns table (category_id uuid, code text, name text, amount numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select c.id, c.code, c.name, sum(i.total_price)
    from public.student_invoices i
    left join public.student_enrollments se on se.id = i.enrollment_id
    left join public.categories c on c.id = se.category_id
   where i.school_id = p_school_id and i.deleted_at is null
     and (p_from is null or i.invoice_date >= p_from)
     and (p_to is null or i.invoice_date <= p_to)
   group by c.id, c.code, c.name
   order by sum(i.total_price) desc, min(i.id::text);
end
$$;

-- Money received per student, for the students named (sent in the request's body, not its
-- address).
create or replace function public.get_student_payment_totals(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, amount numeric)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
  select p.student_id, sum(p.amount)
    from private.live_payments(p_school_id, null, null) p
   where p.student_id = any (p_student_ids)
   group by p.student_id;
end
$$;

-- Indexes the figures' plans use on a large school: live payments by date, live enrolments by
-- date, instalments of an invoice, payments of an instalment.
create index if not exists idx_payments_school_live on public.payments (school_id, payment_date)
  include (amount, payment_method, student_id) where deleted_at is null and voided_at is null;
create index if not exists idx_student_enrollments_school_date on public.student_enrollments (school_id, enrollment_date)
  where deleted_at is null;

do $$
declare
  f record;
begin
  for f in
    select p.oid::regprocedure::text as sig
      from pg_proc p join pg_namespace n on n.oid = p.pronamespace
     where n.nspname = 'public'
       and p.proname in ('get_dashboard_students', 'get_payments_total', 'get_invoiced_total', 'get_invoice_list',
                         'get_overview_figures', 'get_monthly_enrollment_counts', 'get_monthly_payment_totals',
                         'get_payment_method_totals', 'get_enrollment_category_counts',
                         'get_invoiced_category_totals', 'get_student_payment_totals')
  loop
    execute format('revoke execute on function %s from public, anon', f.sig);
    execute format('grant execute on function %s to authenticated, service_role', f.sig);
  end loop;
end
$$;
