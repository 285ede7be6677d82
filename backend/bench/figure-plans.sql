-- The plans of the figures procedures on the large school, with their times, printed by
-- auto_explain (nested statements included). Run: psql CONNINFO -X -v school=SCHOOL_ID -f backend/bench/figure-plans.sql
-- (CONNINFO a superuser of the back end's database, SCHOOL_ID one filled by make-large-school).
\set QUIET on
load 'auto_explain';
set auto_explain.log_min_duration = 0;
set auto_explain.log_analyze = on;
set auto_explain.log_buffers = off;
set auto_explain.log_timing = on;
set auto_explain.log_nested_statements = on;
set auto_explain.log_level = notice;
set client_min_messages = notice;
select set_config('request.jwt.claims', '{"role":"service_role"}', false), set_config('request.jwt.claim.role', 'service_role', false);
\echo == get_dashboard_figures (the three below in one call)
select public.get_dashboard_figures(:'school', current_date) is not null as ok;
\echo == refresh_payment_schedule_statuses
select public.refresh_payment_schedule_statuses(:'school');
\echo == get_dashboard_students
select public.get_dashboard_students(:'school') is not null as ok;
\echo == get_school_payment_totals
select * from public.get_school_payment_totals(:'school', current_date);
\echo == get_series_student_counts
select count(*) from public.get_series_student_counts(:'school', null);
\echo == get_invoice_list
select length(public.get_invoice_list(:'school', current_date)::text) as bytes;
\echo == get_invoiced_total
select public.get_invoiced_total(:'school', date_trunc('month', current_date)::date, current_date);
\echo == get_payments_total
select public.get_payments_total(:'school', date_trunc('month', current_date)::date, current_date);
\echo == get_overview_figures
select * from public.get_overview_figures(:'school', date_trunc('month', now()), date_trunc('year', current_date)::date, current_date, (current_date - interval '1 year' + interval '1 day')::date, current_date);
\echo == get_monthly_enrollment_counts
select count(*) from public.get_monthly_enrollment_counts(:'school', (current_date - interval '1 year')::date, current_date);
\echo == get_monthly_payment_totals
select count(*) from public.get_monthly_payment_totals(:'school', (current_date - interval '1 year')::date, current_date);
\echo == get_payment_method_totals
select count(*) from public.get_payment_method_totals(:'school', (current_date - interval '1 year')::date, current_date);
\echo == get_enrollment_category_counts
select count(*) from public.get_enrollment_category_counts(:'school');
\echo == get_invoiced_category_totals
select count(*) from public.get_invoiced_category_totals(:'school', (current_date - interval '1 year')::date, current_date);
\echo == get_owing_installments (the overdue list of the financial report)
select length(public.get_owing_installments(:'school', null, current_date - 1, current_date)::text) as bytes;
\echo == get_owing_installments (the next 30 days of the financial report)
select length(public.get_owing_installments(:'school', current_date, current_date + 30, current_date)::text) as bytes;
