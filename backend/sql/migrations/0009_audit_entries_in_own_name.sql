-- An audit entry names the user who acted: a signed-in caller writes entries only in the name
-- of their own users row. The super administrator and the service role may name anyone (their
-- tools record what a school's member did), and procedures write their own entries.

create or replace function private.guard_audit_author() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if new.user_id is distinct from private.caller_user_id() and not private.caller_is_super_admin() then
    raise exception 'O intrare în jurnal poate fi scrisă doar în numele utilizatorului conectat.'
      using errcode = '42501', table = 'audit_logs', column = 'user_id';
  end if;
  return new;
end
$$;

revoke all on function private.guard_audit_author() from public;
grant execute on function private.guard_audit_author() to authenticated, service_role;

create trigger audit_logs_author_is_caller
  before insert or update of user_id on public.audit_logs
  for each row execute function private.guard_audit_author();
