-- The number the school's next invoice will carry, as the settings page shows it: the counter's
-- next value, or the number set in the settings when that is higher (next_invoice_number counts
-- the same way). Reads only; the allocation itself stays with next_invoice_number.
create or replace function public.upcoming_invoice_number(p_school_id uuid) returns bigint
language plpgsql stable security definer set search_path = ''
as $$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;
  select greatest(c.last_number + 1, wanted) into n from private.invoice_counters c where c.school_id = p_school_id;
  n := coalesce(n, wanted);
  -- as the allocation does, past numbers an invoice already carries
  while exists (select 1 from public.student_invoices i
                where i.school_id = p_school_id and i.invoice_number = prefix || '-' || n::text) loop
    n := n + 1;
  end loop;
  return n;
end
$$;

revoke all on function public.upcoming_invoice_number(uuid) from public;
grant execute on function public.upcoming_invoice_number(uuid) to authenticated, service_role;
