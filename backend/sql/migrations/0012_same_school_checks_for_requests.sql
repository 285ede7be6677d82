-- Who the same-school checks hold: callers of the REST interface (anonymous and signed-in
-- users), not the service role and not the server's own connections that carry no request
-- claims at all (migrations, maintenance, fixtures that set up older data).
create or replace function private.same_school_checks_apply() returns boolean
language sql stable set search_path = ''
as $$
  select coalesce(auth.role(), 'service_role') <> 'service_role'
$$;

revoke all on function private.same_school_checks_apply() from public;
grant execute on function private.same_school_checks_apply() to authenticated, service_role;

create or replace function private.install_same_school_checks() returns void
language plpgsql set search_path = ''
as $installer$
declare
  t record;
  r record;
  body text;
  fn text;
begin
  for t in select c.relname::text as table_name, g.tgname::text as trigger_name from pg_trigger g
             join pg_class c on c.oid = g.tgrelid
             join pg_namespace n on n.oid = c.relnamespace and n.nspname = 'public'
            where g.tgname in ('same_school_references', 'same_school_moves') and not g.tgisinternal loop
    execute format('drop trigger %I on public.%I', t.trigger_name, t.table_name);
  end loop;

  -- The referencing side.
  for t in select distinct table_name from private.school_references order by 1 loop
    body := '';
    for r in select * from private.school_references where table_name = t.table_name order by column_name loop
      body := body || format($check$
  if new.%1$I is not null
     and (tg_op = 'INSERT' or new.%1$I is distinct from old.%1$I or new.school_id is distinct from old.school_id)
     and exists (select 1 from public.%2$I r
                  where r.%3$I = new.%1$I and r.school_id is distinct from new.school_id%4$s%5$s) then
    raise exception using message = %6$L, errcode = '42501', constraint = %7$L, table = %8$L, column = %1$L,
      detail = %9$L;
  end if;$check$,
        r.column_name, r.referenced_table, r.referenced_column,
        case when r.referenced_school_optional then ' and r.school_id is not null' else '' end,
        case when r.referenced_has_super_admin then ' and not r.is_super_admin' else '' end,
        private.school_row_noun(r.referenced_table) || ' nu aparține acestei școli.',
        r.constraint_name, r.table_name,
        format('%s.%s names a row of %s of another school.', r.table_name, r.column_name, r.referenced_table));
    end loop;
    fn := 'same_school_references_' || t.table_name;
    execute format($fn$
create or replace function private.%1$I() returns trigger
language plpgsql security definer set search_path = ''
as $body$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;%2$s
  return new;
end
$body$$fn$, fn, body);
    execute format('revoke all on function private.%I() from public', fn);
    execute format('grant execute on function private.%I() to authenticated, service_role', fn);
    execute format('create trigger same_school_references before insert or update on public.%I'
                   ' for each row execute function private.%I()', t.table_name, fn);
  end loop;

  -- The referenced side.
  for t in select referenced_table as table_name, bool_or(referenced_has_super_admin) as has_super_admin
             from private.school_references group by referenced_table order by 1 loop
    body := '';
    for r in select * from private.school_references where referenced_table = t.table_name
              order by table_name, column_name loop
      body := body || format($check$
  if exists (select 1 from public.%1$I x where x.%2$I = new.%3$I and x.school_id is distinct from new.school_id) then
    raise exception using message = %4$L, errcode = '42501', constraint = %5$L, table = %6$L,
      detail = %7$L;
  end if;$check$,
        r.table_name, r.column_name, r.referenced_column,
        'Înregistrarea nu poate fi mutată la altă școală: o folosesc alte înregistrări ale școlii sale.',
        r.constraint_name, t.table_name,
        format('rows of %s name it through %s', r.table_name, r.column_name));
    end loop;
    fn := 'same_school_moves_' || t.table_name;
    execute format($fn$
create or replace function private.%1$I() returns trigger
language plpgsql security definer set search_path = ''
as $body$
begin
  if not private.same_school_checks_apply() or new.school_id is not distinct from old.school_id%2$s then
    return new;
  end if;%3$s
  return new;
end
$body$$fn$, fn, case when t.has_super_admin then ' or new.is_super_admin' else '' end, body);
    execute format('revoke all on function private.%I() from public', fn);
    execute format('grant execute on function private.%I() to authenticated, service_role', fn);
    execute format('create trigger same_school_moves before update of school_id on public.%I'
                   ' for each row execute function private.%I()', t.table_name, fn);
  end loop;
end
$installer$;

select private.install_same_school_checks();
