-- The dashboard's figures in one call instead of three requests in two rounds: the instalments'
-- statuses brought up to today (as refresh_payment_schedule_statuses does), the live and active
-- students with the five newest (get_dashboard_students) and what is left to pay of the live,
-- not cancelled instalments due before p_today (get_school_payment_totals' overdue_outstanding).
-- A failed status refresh does not keep the figures from the page: the figures do not depend on
-- it (a refresh never makes an instalment cancelled or not), so it is reported and passed over.
-- Security invoker: every procedure it calls checks the caller's access to the school itself.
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
  select t.overdue_outstanding into overdue from public.get_school_payment_totals(p_school_id, p_today) t;
  return public.get_dashboard_students(p_school_id) || jsonb_build_object('overdue_outstanding', coalesce(overdue, 0));
end
$$;

revoke execute on function public.get_dashboard_figures(uuid, date) from public, anon;
grant execute on function public.get_dashboard_figures(uuid, date) to authenticated, service_role;
