-- The address a users row shows is the address its account signs in with. Changing users.email
-- (a member on their own row, the administrator on a member's) moves the sign-in address with
-- it, so that sign-in and password-reset mails follow the address the users page shows; an
-- address that another account already signs in with is refused, as at sign-up. The other way
-- round, an address changed through the sign-in service is written to the users row too.
--
-- auth.users keeps addresses trimmed and in lower case (as the sign-in service writes them); the
-- users row keeps the address as typed, trimmed. Who may change which row stays the rule of the
-- users guard.

create or replace function private.check_user_address() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  address text := btrim(coalesce(new.email, ''));
  domain text := substr(address, strpos(address, '@') + 1);
begin
  if new.email is not distinct from old.email then
    return new;
  end if;
  -- the sign-in service's own rule for an address
  if address !~ '^[^@]+@[^@]+$' or length(address) > 254
     or domain !~ '[^.]\.[^.]+$' or strpos(domain, '..') > 0
     or address ~ '[[:space:][:cntrl:]<>(),;:\\"\[\]]' then
    raise exception 'Adresa de email nu este validă.' using errcode = '22023';
  end if;
  if exists (select 1 from auth.users a where lower(a.email) = lower(address) and a.id is distinct from old.auth_id) then
    raise exception 'Există deja un cont cu această adresă de email.' using errcode = 'P0001', hint = 'email_exists';
  end if;
  new.email := address;
  return new;
end
$$;

create or replace function private.move_sign_in_address() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.email is not distinct from old.email then
    return null;
  end if;
  update auth.users a
     set email = lower(new.email), updated_at = now()
   where a.id = new.auth_id and a.email is distinct from lower(new.email);
  return null;
exception when unique_violation then
  -- another account took the address between the check and the move
  raise exception 'Există deja un cont cu această adresă de email.' using errcode = 'P0001', hint = 'email_exists';
end
$$;

create or replace function private.follow_sign_in_address() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.email is not null and new.email is distinct from old.email then
    update public.users u set email = new.email
     where u.auth_id = new.id and lower(u.email) is distinct from lower(new.email);
  end if;
  return null;
end
$$;

revoke all on function private.check_user_address(), private.move_sign_in_address(), private.follow_sign_in_address()
  from public, anon;
grant execute on function private.check_user_address(), private.move_sign_in_address(), private.follow_sign_in_address()
  to authenticated, service_role;

create trigger users_email_checked
  before update of email on public.users
  for each row execute function private.check_user_address();

create trigger users_email_moves_sign_in
  after update of email on public.users
  for each row execute function private.move_sign_in_address();

create trigger users_follow_sign_in_address
  after update of email on auth.users
  for each row execute function private.follow_sign_in_address();
