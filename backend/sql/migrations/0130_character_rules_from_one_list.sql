-- The characters that do not show, or show as a plain blank, and the dashes that look like a
-- hyphen come from one list, the one the sign-in service and the window are built with
-- (config/invisible-characters.json). The back end hands that list to
-- private.put_character_rules() every time it starts: the three bracket expressions below are
-- made from it, and when one of them changes, every index built on the invoice-number key is
-- rebuilt, since that key and the functions it calls are declared immutable and an index would
-- otherwise keep the keys of the old list without a word.
--
-- The invoice-number key now also reads every hyphen, dash and minus sign as "-": "F‑100" (a
-- non-breaking hyphen) repeats a live "F-100". The proposer of the next number compares by the
-- same key, so it never proposes a number the uniqueness rule would refuse.

-- One code point as a regular-expression escape.
create or replace function private.regex_code_point(p_code integer) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select case when p_code <= 65535 then '\u' || lpad(to_hex(p_code), 4, '0')
              else '\U' || lpad(to_hex(p_code), 8, '0') end
$$;

-- The bracket expression of the list's ranges of the given kinds; the list is an array of
-- [first, last, kind] with the code points as numbers. U+0000 never occurs in a text value.
create or replace function private.character_class(p_list jsonb, p_kinds text[]) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select '[' || string_agg(private.regex_code_point(greatest(first_code, 1))
                           || case when last_code > greatest(first_code, 1) then '-' || private.regex_code_point(last_code) else '' end,
                           '' order by first_code) || ']'
    from (select (r ->> 0)::integer as first_code, (r ->> 1)::integer as last_code, r ->> 2 as kind
            from jsonb_array_elements(p_list) r) x
   where kind = any (p_kinds) and last_code >= 1
$$;

-- Until the back end hands over its list, no character but "-" itself reads as a hyphen.
create or replace function private.dash_characters() returns text
language sql immutable parallel safe set search_path = ''
as $$
  select '[-]'
$$;

create or replace function private.invoice_number_key(p_number text) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select lower(regexp_replace(
           regexp_replace(
             regexp_replace(normalize(coalesce(p_number, ''), nfkc), private.format_characters(), '', 'g'),
             '^(' || private.invisible_characters() || '| )+|(' || private.invisible_characters() || '| )+$', '', 'g'),
           private.dash_characters(), '-', 'g'))
$$;

-- Rebuilds every index whose expression uses the invoice-number key.
create or replace function private.rebuild_invoice_number_keys() returns integer
language plpgsql security definer set search_path = ''
as $$
declare
  idx regclass;
  n integer := 0;
begin
  for idx in select distinct d.objid::regclass from pg_catalog.pg_depend d
              where d.classid = 'pg_catalog.pg_class'::regclass and d.refclassid = 'pg_catalog.pg_proc'::regclass
                and d.refobjid = 'private.invoice_number_key(text)'::regprocedure
                and exists (select 1 from pg_catalog.pg_index i where i.indexrelid = d.objid) loop
    execute format('reindex index %s', idx);
    n := n + 1;
  end loop;
  return n;
end
$$;

-- Makes the rules from the list; true when any of them changed (and the indexes were rebuilt).
create or replace function private.put_character_rules(p_list jsonb) returns boolean
language plpgsql security definer set search_path = ''
as $$
declare
  invisible text := private.character_class(p_list, array['control', 'space', 'format']);
  format_only text := private.character_class(p_list, array['format']);
  dashes text := private.character_class(p_list, array['dash']);
  body constant text := 'create or replace function private.%s() returns text language sql immutable parallel safe '
                        'set search_path = '''' as %L';
begin
  if invisible is null or format_only is null or dashes is null then
    raise exception 'the list of characters has no range of some kind';
  end if;
  -- one back end at a time, and the comparison with what the last one left
  perform pg_advisory_xact_lock(hashtextextended('character_rules', 0));
  if private.invisible_characters() = invisible and private.format_characters() = format_only
     and private.dash_characters() = dashes then
    return false;
  end if;
  execute format(body, 'invisible_characters', 'select ' || quote_literal(invisible));
  execute format(body, 'format_characters', 'select ' || quote_literal(format_only));
  execute format(body, 'dash_characters', 'select ' || quote_literal(dashes));
  perform private.rebuild_invoice_number_keys();
  return true;
end
$$;

revoke all on function private.regex_code_point(integer), private.character_class(jsonb, text[]),
  private.rebuild_invoice_number_keys(), private.put_character_rules(jsonb) from public, anon, authenticated, service_role;
revoke all on function private.dash_characters() from public, anon;
grant execute on function private.dash_characters() to authenticated, service_role;

-- One index over every invoice, deleted ones included, serves the uniqueness rule (live ones) and
-- the proposer (which skips every number ever given).
create index if not exists idx_student_invoices_number_key
  on public.student_invoices (school_id, private.invoice_number_key(invoice_number));
drop index if exists public.idx_student_invoices_live_number_key;
select private.rebuild_invoice_number_keys();

create or replace function public.next_invoice_number(p_school_id uuid) returns text
language plpgsql volatile security definer set search_path = ''
as $$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
  candidate text;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;

  insert into private.invoice_counters as c (school_id, last_number) values (p_school_id, wanted)
  on conflict (school_id) do update set last_number = greatest(c.last_number + 1, wanted)
  returning last_number into n;

  -- Skip numbers an invoice already carries in any form the uniqueness rule reads as the same
  -- (e.g. after the prefix was changed back, or one typed by hand in other letters or spaces).
  loop
    candidate := prefix || '-' || n::text;
    exit when not exists (select 1 from public.student_invoices i
                          where i.school_id = p_school_id
                            and private.invoice_number_key(i.invoice_number) = private.invoice_number_key(candidate));
    n := n + 1;
  end loop;
  update private.invoice_counters set last_number = n where school_id = p_school_id;
  return candidate;
end
$$;

create or replace function public.upcoming_invoice_number(p_school_id uuid) returns bigint
language plpgsql stable security definer set search_path = ''
as $$
declare
  s jsonb;
  prefix text;
  wanted bigint;
  n bigint;
begin
  perform private.require_school_access(p_school_id);
  select coalesce(settings, '{}'::jsonb) into s from public.schools where id = p_school_id and deleted_at is null;
  if not found then
    raise exception 'Școala nu a fost găsită.' using errcode = 'P0002';
  end if;
  prefix := coalesce(nullif(btrim(s -> 'invoice_settings' ->> 'invoice_prefix'), ''), 'INV');
  wanted := case when (s -> 'invoice_settings' ->> 'next_invoice_number') ~ '^\s*[0-9]{1,15}\s*$'
                 then greatest(btrim(s -> 'invoice_settings' ->> 'next_invoice_number')::bigint, 1) else 1 end;
  select greatest(c.last_number + 1, wanted) into n from private.invoice_counters c where c.school_id = p_school_id;
  n := coalesce(n, wanted);
  -- as the allocation does, past numbers an invoice already carries
  while exists (select 1 from public.student_invoices i
                where i.school_id = p_school_id
                  and private.invoice_number_key(i.invoice_number) = private.invoice_number_key(prefix || '-' || n::text)) loop
    n := n + 1;
  end loop;
  return n;
end
$$;
