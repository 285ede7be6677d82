-- Invoice numbers that only look different are one number: "F-100" followed by a tab, a
-- newline, a no-break space or a zero-width space, or written in full-width letters, repeats a
-- live "F-100" of the school. A number is compared by its key: compatibility-folded (NFKC, so
-- full-width letters and the many spaces become their plain forms), without format characters
-- anywhere (zero-width spaces and joiners, direction marks, soft hyphens: they never show), without
-- white space and control characters at either end, and lower-cased. Numbers are stored as they
-- are written; those already stored are never changed, and pairs stored before the rule keep
-- being readable and editable in their other columns.

create or replace function private.format_characters() returns text
language sql immutable parallel safe set search_path = ''
as $$
  select '[\u00ad\u034f\u0600-\u0605\u061c\u06dd\u070f\u0890-\u0891\u08e2\u115f-\u1160\u17b4-\u17b5'
         '\u180b-\u180f\u200b-\u200f\u202a-\u202e\u2060-\u206f\u3164\ufe00-\ufe0f\ufeff\uffa0\ufff9-\ufffb'
         '\U000110bd\U000110cd\U00013430-\U0001343f\U0001bca0-\U0001bca3\U0001d173-\U0001d17a'
         '\U000e0000-\U000e0fff]'
$$;

create or replace function private.invoice_number_key(p_number text) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select lower(regexp_replace(
           regexp_replace(normalize(coalesce(p_number, ''), nfkc), private.format_characters(), '', 'g'),
           '^(' || private.invisible_characters() || '| )+|(' || private.invisible_characters() || '| )+$', '', 'g'))
$$;

revoke all on function private.format_characters(), private.invoice_number_key(text) from public, anon;
grant execute on function private.format_characters(), private.invoice_number_key(text) to authenticated, service_role;

create index if not exists idx_student_invoices_live_number_key
  on public.student_invoices (school_id, private.invoice_number_key(invoice_number)) where deleted_at is null;
drop index if exists public.idx_student_invoices_live_number;

create or replace function private.check_invoice_number() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  number text := private.invoice_number_key(new.invoice_number);
  taken text;
begin
  -- a caller who may not write in the school is refused by the row rights, and learns nothing
  -- of its numbers here
  if new.deleted_at is not null
     or (auth.role() in ('anon', 'authenticated') and not private.can_access_school(new.school_id))
     or (tg_op = 'UPDATE' and old.deleted_at is null
         and new.school_id is not distinct from old.school_id
         and new.invoice_number is not distinct from old.invoice_number) then
    return new;
  end if;
  perform pg_advisory_xact_lock(hashtextextended('invoice_number:' || new.school_id::text || ':' || number, 0));
  select i.invoice_number into taken from public.student_invoices i
   where i.school_id = new.school_id and i.deleted_at is null and i.id <> new.id
     and private.invoice_number_key(i.invoice_number) = number
   limit 1;
  if found then
    raise exception 'Numărul de factură % există deja în această școală.', btrim(taken)
      using errcode = 'P0001', hint = 'duplicate_invoice_number';
  end if;
  return new;
end
$$;
