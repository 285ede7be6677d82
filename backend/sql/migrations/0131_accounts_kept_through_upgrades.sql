-- What an earlier version let in and today's rules would lock out, mended or named when the back
-- end starts (it logs what these functions answer), and the operator's way to give a school back
-- its administrator (tarvelin-backend --grant-admin). None of these is open to a request.

-- The address a stored address stands for: without its format characters (they never show),
-- without control and space characters at either end, in lower case.
create or replace function private.repaired_address(p_address text) returns text
language sql stable parallel safe set search_path = ''
as $$
  select lower(regexp_replace(regexp_replace(p_address, private.format_characters(), '', 'g'),
                              '^(' || private.invisible_characters() || '| )+|(' || private.invisible_characters() || '| )+$',
                              '', 'g'))
$$;

-- Every sign-in address that carries a character that does not show: given its repaired form
-- where that is a valid address no other account signs in with ('repaired'; the users row
-- follows), else left as it is ('taken': another account has the repaired form; 'invalid': no
-- valid address comes of it). An account left as it is keeps signing in with its stored address.
create or replace function private.repair_sign_in_addresses()
returns table (account uuid, address text, repaired text, outcome text)
language plpgsql security definer set search_path = ''
as $$
declare
  r record;
  fixed text;
begin
  perform pg_advisory_xact_lock(hashtextextended('sign_in_addresses', 0));
  for r in select u.id, u.email from auth.users u
            where u.email ~ private.invisible_characters()
            order by u.created_at, u.id loop
    fixed := private.repaired_address(r.email);
    account := r.id;
    address := r.email;
    repaired := fixed;
    if not private.is_valid_address(fixed) then
      outcome := 'invalid';
      repaired := null;
    elsif exists (select 1 from auth.users o where lower(o.email) = fixed and o.id <> r.id) then
      outcome := 'taken';
    else
      update auth.users set email = fixed, updated_at = now() where id = r.id;
      outcome := 'repaired';
    end if;
    return next;
  end loop;
end
$$;

-- Live schools where no live member holds the school's Admin role.
create or replace function private.schools_without_admin() returns table (school uuid, name text)
language sql stable security definer set search_path = ''
as $$
  select s.id, s.name from public.schools s
   where s.deleted_at is null
     and not exists (select 1 from public.users u
                      where u.school_id = s.id
                        and private.is_live_school_admin(u.school_id, u.role_id, u.deleted_at, u.is_super_admin))
   order by s.created_at, s.id
$$;

-- Gives the member who signs in with the address the Admin role of their school (made when the
-- school has none), and makes a deactivated member active again.
create or replace function private.grant_school_admin(p_address text)
returns table (school uuid, school_name text, member_name text, address text, was_admin boolean, reactivated boolean)
language plpgsql security definer set search_path = ''
as $$
declare
  account uuid;
  member public.users;
  admin_role uuid;
begin
  select a.id, a.email into account, address from auth.users a where lower(a.email) = lower(btrim(p_address));
  if not found then
    raise exception 'no account signs in with %', btrim(p_address) using errcode = 'P0002';
  end if;
  select * into member from public.users u where u.auth_id = account;
  if not found then
    raise exception '% is not a member of any school', address using errcode = 'P0002';
  end if;
  select s.id, s.name into school, school_name from public.schools s where s.id = member.school_id and s.deleted_at is null;
  if not found then
    raise exception 'the school of % is deleted', address using errcode = 'P0002';
  end if;
  select r.id into admin_role from public.roles r where r.school_id = school and r.name = 'Admin' order by r.created_at, r.id limit 1;
  if not found then
    insert into public.roles (school_id, name) values (school, 'Admin') returning id into admin_role;
  end if;
  was_admin := private.is_live_school_admin(member.school_id, member.role_id, member.deleted_at, member.is_super_admin);
  reactivated := member.deleted_at is not null;
  update public.users u set role_id = admin_role, deleted_at = null where u.id = member.id;
  member_name := btrim(member.first_name || ' ' || member.last_name);
  return next;
end
$$;

revoke all on function private.repaired_address(text), private.repair_sign_in_addresses(), private.schools_without_admin(),
  private.grant_school_admin(text) from public, anon, authenticated, service_role;
