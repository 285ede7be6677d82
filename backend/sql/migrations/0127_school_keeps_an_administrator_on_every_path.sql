-- A school keeps a live administrator on every path, not only when a users row is changed: the
-- last Admin's users row deleted, or the school's Admin role renamed, moved to another school or
-- deleted, is refused with the same words, whoever asks through the data interface (the service
-- role included). As before, the server's own connections without a request are not held, a
-- super administrator's row does not count and a deleted school is not held.

-- Raises when the school (live, and locked for the check) has no live Admin left apart from the
-- given users row and the given role.
create or replace function private.require_school_admin(p_school_id uuid, p_except_user uuid, p_except_role uuid)
returns void
language plpgsql security definer set search_path = ''
as $$
begin
  perform 1 from public.schools s where s.id = p_school_id and s.deleted_at is null for no key update;
  if not found then
    return;
  end if;
  if not exists (select 1 from public.users u
                  where u.school_id = p_school_id
                    and u.id is distinct from p_except_user
                    and u.role_id is distinct from p_except_role
                    and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    raise exception 'Școala trebuie să păstreze cel puțin un administrator activ. Numiți mai întâi un alt administrator, apoi schimbați rolul sau starea acestui cont.'
      using errcode = 'P0001', hint = 'last_school_admin';
  end if;
end
$$;

-- A deleted users row. Before the row goes, so that the refusal is this one even where other
-- rows still point at the account; after the statement's rows are gone as well, so that a
-- statement deleting every Admin of the school at once is judged by where it leaves the school.
create or replace function private.keep_a_school_admin_on_delete() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.role() is null
     or not private.is_live_school_admin(old.school_id, old.role_id, old.deleted_at, old.is_super_admin) then
    return old;
  end if;
  perform private.require_school_admin(old.school_id, case when tg_when = 'BEFORE' then old.id end, null);
  return old;
end
$$;

-- The Admin role renamed or moved (after the statement's rows are written), or deleted (before
-- the row goes, since the users rows that hold the role would refuse the deletion first).
create or replace function private.keep_the_admin_role() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.role() is null or old.name is distinct from 'Admin' then
    return old;
  end if;
  if tg_op = 'UPDATE' then
    if new.name is distinct from old.name or new.school_id is distinct from old.school_id then
      perform private.require_school_admin(old.school_id, null, null);
    end if;
    return null;
  end if;
  if exists (select 1 from public.users u
              where u.role_id = old.id
                and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin)) then
    perform private.require_school_admin(old.school_id, null, old.id);
  end if;
  return old;
end
$$;

revoke all on function private.require_school_admin(uuid, uuid, uuid), private.keep_a_school_admin_on_delete(),
  private.keep_the_admin_role() from public, anon;
grant execute on function private.require_school_admin(uuid, uuid, uuid), private.keep_a_school_admin_on_delete(),
  private.keep_the_admin_role() to authenticated, service_role;

create trigger users_delete_keeps_a_school_admin
  before delete on public.users
  for each row execute function private.keep_a_school_admin_on_delete();
create trigger users_deleted_keep_a_school_admin
  after delete on public.users
  for each row execute function private.keep_a_school_admin_on_delete();

create trigger roles_rename_keeps_a_school_admin
  after update of name, school_id on public.roles
  for each row execute function private.keep_the_admin_role();
create trigger roles_delete_keeps_a_school_admin
  before delete on public.roles
  for each row execute function private.keep_the_admin_role();
