-- A school image's address is written and the address it replaces is read in one step, under
-- the row's lock: the picture to remove afterwards is the one the row held at that moment, not
-- the one a page loaded earlier (a second window may have replaced it in between, and that
-- picture would otherwise stay public). Runs with the caller's rights: the same row-level rules
-- and triggers apply as to the update it replaces. Answers the updated row and the replaced
-- address: {"row": {...}, "previous": text or null}.
create or replace function public.replace_school_image(p_school_id uuid, p_column text, p_address text)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  previous text;
  updated public.schools;
begin
  if p_column is null or p_column not in ('logo_url', 'director_signature_url', 'manager_signature_url',
                                          'secretary_signature_url', 'school_stamp_url') then
    raise exception 'Imagine necunoscută: %', coalesce(p_column, '') using errcode = '22023';
  end if;
  -- The column is one of the five names above, never the caller's text as such.
  execute format('select %I from public.schools where id = $1 for update', p_column)
    into previous using p_school_id;
  execute format('update public.schools set %I = $1 where id = $2 returning *', p_column)
    into updated using p_address, p_school_id;
  if updated.id is null then
    raise exception 'Școala nu există în baza de date.' using errcode = 'P0002';
  end if;
  return jsonb_build_object('row', to_jsonb(updated), 'previous', previous);
end
$$;

revoke execute on function public.replace_school_image(uuid, text, text) from public, anon;
grant execute on function public.replace_school_image(uuid, text, text) to authenticated, service_role;
