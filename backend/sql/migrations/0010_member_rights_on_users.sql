-- Rights inside a school over its users rows. Row rights let every member of a school update
-- the school's users rows; this guard narrows that:
-- * a member changes only their own row's personal fields (names, e-mail, phone);
-- * the school's administrator changes the school's other members, their roles and whether
--   their account is active;
-- * only a super administrator changes a super administrator's row.
-- An update that changes nothing passes. Procedures (security definer) and the service role are
-- not held by it.

create or replace function private.guard_user_administration() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') or new is not distinct from old then
    return new;
  end if;
  if old.is_super_admin and not private.caller_is_super_admin() then
    raise exception 'Doar un super administrator poate modifica contul unui super administrator.'
      using errcode = '42501';
  end if;
  if (new.role_id is distinct from old.role_id or new.deleted_at is distinct from old.deleted_at)
     and not private.caller_is_school_admin(old.school_id) then
    raise exception 'Doar administratorul școlii poate schimba rolul sau starea unui cont.'
      using errcode = '42501';
  end if;
  if old.auth_id is distinct from auth.uid() and not private.caller_is_school_admin(old.school_id) then
    raise exception 'Puteți modifica doar datele propriului cont; ceilalți membri îi modifică administratorul școlii.'
      using errcode = '42501';
  end if;
  return new;
end
$$;

-- Every change of a row passes the guard, not only changes of the role or the state.
drop trigger if exists users_administration_by_admin on public.users;
create trigger users_administration_by_admin
  before update on public.users
  for each row execute function private.guard_user_administration();
