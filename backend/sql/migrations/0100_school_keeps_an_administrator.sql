-- A school always keeps a live administrator of its own. Without one nobody but a super
-- administrator could create users, change roles or reactivate anyone, so a change that takes
-- the Admin role from the school's last live Admin, deactivates them or moves them away is
-- refused, whoever makes it through the data interface (the administrator, a super
-- administrator, the service role); the server's own connections without a request
-- (maintenance, fixtures) are not held, like the same-school checks. A super administrator's row
-- does not count: they act in every school but are not one of its people. A school that is
-- itself deleted is not held.
--
-- Checked after the rows of the statement are written, so a statement that changes several rows
-- is judged by where it leaves the school. The school's row is locked first, so that two
-- administrators demoting each other at the same moment cannot both pass: the second one waits
-- and then sees the first one's change.

create or replace function private.is_live_school_admin(p_school_id uuid, p_role_id uuid, p_deleted_at timestamptz,
                                                        p_is_super_admin boolean) returns boolean
language sql stable security definer set search_path = ''
as $$
  select p_deleted_at is null and not coalesce(p_is_super_admin, false)
     and exists (select 1 from public.roles r where r.id = p_role_id and r.school_id = p_school_id and r.name = 'Admin')
$$;

create or replace function private.keep_a_school_admin() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.role() is null
     or not private.is_live_school_admin(old.school_id, old.role_id, old.deleted_at, old.is_super_admin)
     or (new.school_id = old.school_id
         and private.is_live_school_admin(new.school_id, new.role_id, new.deleted_at, new.is_super_admin)) then
    return null;
  end if;
  perform 1 from public.schools s where s.id = old.school_id and s.deleted_at is null for no key update;
  if not found then
    return null;
  end if;
  if not exists (select 1 from public.users u
                  where u.school_id = old.school_id
                    and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    raise exception 'Școala trebuie să păstreze cel puțin un administrator activ. Numiți mai întâi un alt administrator, apoi schimbați rolul sau starea acestui cont.'
      using errcode = 'P0001', hint = 'last_school_admin';
  end if;
  return null;
end
$$;

revoke all on function private.is_live_school_admin(uuid, uuid, timestamptz, boolean), private.keep_a_school_admin()
  from public, anon;
grant execute on function private.is_live_school_admin(uuid, uuid, timestamptz, boolean), private.keep_a_school_admin()
  to authenticated, service_role;

create trigger users_keep_a_school_admin
  after update of role_id, deleted_at, school_id, is_super_admin on public.users
  for each row execute function private.keep_a_school_admin();
