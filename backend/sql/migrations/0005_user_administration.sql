-- Roles and deactivation of user accounts are the administrator's. Row rights let every member
-- of a school update the school's users rows (their own names and contacts, the users page), so
-- without this guard a secretary could give themself the Admin role or deactivate the
-- administrator. Changing role_id or deleted_at needs the school's Admin role, the super
-- administrator, or a caller that is neither anon nor authenticated (the service role of the
-- server function that creates accounts, the procedures).

create or replace function private.caller_is_school_admin(p_school_id uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select exists (
    select 1 from public.users u
    left join public.roles r on r.id = u.role_id
    where u.auth_id = auth.uid() and u.deleted_at is null
      and (u.is_super_admin or (u.school_id = p_school_id and r.name = 'Admin')))
$$;

-- Runs with the caller's rights: procedures (security definer) and the service role pass.
create or replace function private.guard_user_administration() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if (new.role_id is distinct from old.role_id or new.deleted_at is distinct from old.deleted_at)
     and not private.caller_is_school_admin(old.school_id) then
    raise exception 'Doar administratorul școlii poate schimba rolul sau starea unui cont.'
      using errcode = '42501';
  end if;
  return new;
end
$$;

revoke all on function private.caller_is_school_admin(uuid), private.guard_user_administration() from public;
grant execute on function private.caller_is_school_admin(uuid), private.guard_user_administration()
  to authenticated, service_role;

create trigger users_administration_by_admin
  before update of role_id, deleted_at on public.users
  for each row execute function private.guard_user_administration();
