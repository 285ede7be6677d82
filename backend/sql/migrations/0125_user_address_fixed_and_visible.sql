-- A users row's address is the address its account signs in with, and it does not change through
-- the data interface: not by the school's administrator on a member's row (that would let them
-- move a member's sign-in to an address of their own, ask a password reset there and take the
-- account over), not by a member on their own row, not by the service role. The sign-in service
-- is the one way an address changes, and its change is written to the users row (by
-- follow_sign_in_address). An update that sends the address back unchanged, as the users page's
-- edit form does, passes; so does an update that only writes the account's own sign-in address
-- (in whatever case). The server's own connections without a request (maintenance, fixtures) are
-- not held, like the other rules of the users rows.
--
-- An address taken anywhere (a new users row here; sign-up, the sign-in service and user creation
-- in the server) is refused when it carries a character that does not show, or shows as a plain
-- blank: it would pass on the screen for another account's address. The list is the server's
-- (normalize_email) as well.

create or replace function private.invisible_characters() returns text
language sql immutable parallel safe set search_path = ''
as $$
  -- control characters, every space but U+0020, line and paragraph separators, format characters
  -- and the other default-ignorable code points, as one bracket expression
  select '[\u0001-\u001f\u007f-\u00a0\u00ad\u034f\u0600-\u0605\u061c\u06dd\u070f\u0890-\u0891\u08e2'
         '\u115f-\u1160\u1680\u17b4-\u17b5\u180b-\u180f\u2000-\u200f\u2028-\u202f\u205f-\u206f\u2800'
         '\u3000\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff9-\ufffb\U000110bd\U000110cd\U00013430-\U0001343f'
         '\U0001bca0-\U0001bca3\U0001d173-\U0001d17a\U000e0000-\U000e0fff]'
$$;

-- The sign-in service's rule for an address (normalize_email), blanks around it aside.
create or replace function private.is_valid_address(p_address text) returns boolean
language sql immutable parallel safe set search_path = ''
as $$
  select coalesce(a ~ '^[^@]+@[^@]+$' and octet_length(a) <= 254
                  and substr(a, strpos(a, '@') + 1) ~ '[^.]\.[^.]+$' and strpos(substr(a, strpos(a, '@') + 1), '..') = 0
                  and a !~ '[\u0001-\u0020<>(),;:\\"\[\]]' and a !~ private.invisible_characters(), false)
    from (select regexp_replace(p_address, '^[ \t\n\v\f\r]+|[ \t\n\v\f\r]+$', '', 'g') as a) t
$$;

create or replace function private.keep_user_address() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.email is not distinct from old.email or auth.role() is null then
    return new;
  end if;
  if btrim(new.email) = old.email then
    new.email := old.email;
    return new;
  end if;
  if exists (select 1 from auth.users a where a.id = old.auth_id and lower(a.email) = lower(btrim(new.email))) then
    new.email := btrim(new.email);
    return new;
  end if;
  raise exception 'Adresa de email a unui cont nu se poate schimba: este adresa cu care titularul contului se autentifică.'
    using errcode = 'P0001', hint = 'email_fixed';
end
$$;

create or replace function private.check_new_user_address() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if auth.role() is not null and not private.is_valid_address(new.email) then
    raise exception 'Adresa de email nu este validă.' using errcode = '22023';
  end if;
  return new;
end
$$;

revoke all on function private.keep_user_address(), private.check_new_user_address() from public, anon;
grant execute on function private.keep_user_address(), private.check_new_user_address() to authenticated, service_role;
revoke all on function private.invisible_characters(), private.is_valid_address(text) from public, anon;
grant execute on function private.invisible_characters(), private.is_valid_address(text) to authenticated, service_role;

-- The users row no longer moves the sign-in address; it follows it.
drop trigger if exists users_email_checked on public.users;
drop trigger if exists users_email_moves_sign_in on public.users;
drop function if exists private.check_user_address();
drop function if exists private.move_sign_in_address();

create trigger users_email_fixed
  before update of email on public.users
  for each row execute function private.keep_user_address();

create trigger users_address_visible
  before insert on public.users
  for each row execute function private.check_new_user_address();
