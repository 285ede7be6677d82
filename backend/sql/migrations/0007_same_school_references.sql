-- A school's rows name only rows of the same school. Row rights check the new row's own
-- school_id, not the rows its keys point at, so without these checks school B could enrol A's
-- student, raise an invoice on A's enrolment or put A's instructor on its own series.
--
-- The checks are generated from the catalogue. For every single-column foreign key between two
-- tables of public whose rows carry school_id:
-- * the referencing table's trigger refuses, on insert and when the key or school_id changes, a
--   referenced row of another school;
-- * the referenced table's trigger refuses moving a row to another school while rows of its
--   old school still name it.
-- Rows without a school (the global document templates) may be named by every school, and so
-- may a super administrator's users row (they act in every school). The service role is not
-- checked. The checks are generated again whenever a table is created, altered or dropped, so
-- a table added later cannot be left without them.
--
-- This supersedes the hand-written document checks of the previous migration.

drop trigger if exists student_documents_same_school on public.student_documents;
drop trigger if exists document_enrollments_same_school on public.document_enrollments;
drop function if exists private.guard_document_references();

-- What a refused row is called in the refusal ("Categoria nu aparține acestei școli.").
create or replace function private.school_row_noun(p_table text) returns text
language sql immutable set search_path = ''
as $$
  select case p_table
    when 'students' then 'Cursantul'
    when 'student_enrollments' then 'Înscrierea'
    when 'categories' then 'Categoria'
    when 'series' then 'Seria'
    when 'groups' then 'Grupa'
    when 'student_group_history' then 'Istoricul grupei'
    when 'instructors' then 'Instructorul'
    when 'vehicles' then 'Vehiculul'
    when 'payment_presets' then 'Structura de plată'
    when 'student_invoices' then 'Factura'
    when 'payment_schedule' then 'Rata'
    when 'payments' then 'Plata'
    when 'payment_allocations' then 'Repartizarea plății'
    when 'student_documents' then 'Documentul'
    when 'document_templates' then 'Șablonul de document'
    when 'lessons' then 'Lecția'
    when 'users' then 'Utilizatorul'
    when 'roles' then 'Rolul'
    else 'Înregistrarea din ' || p_table
  end
$$;

revoke all on function private.school_row_noun(text) from public;

-- The tables of public whose rows carry a school_id that names public.schools.
create or replace view private.school_owned_tables as
  select c.oid as relid, c.relname::text as table_name, not a.attnotnull as school_optional
    from pg_class c
    join pg_namespace n on n.oid = c.relnamespace and n.nspname = 'public'
    join pg_attribute a on a.attrelid = c.oid and a.attname = 'school_id' and not a.attisdropped
   where c.relkind in ('r', 'p')
     and exists (select 1 from pg_constraint k
                  where k.conrelid = c.oid and k.contype = 'f' and k.confrelid = 'public.schools'::regclass
                    and k.conkey = array[a.attnum]);

-- Every single-column foreign key from one school-owned table to another (not school_id itself).
create or replace view private.school_references as
  select k.conname::text as constraint_name,
         src.table_name, sa.attname::text as column_name,
         dst.table_name as referenced_table, da.attname::text as referenced_column,
         dst.school_optional as referenced_school_optional,
         exists (select 1 from pg_attribute x where x.attrelid = dst.relid and x.attname = 'is_super_admin'
                   and not x.attisdropped) as referenced_has_super_admin
    from pg_constraint k
    join private.school_owned_tables src on src.relid = k.conrelid
    join private.school_owned_tables dst on dst.relid = k.confrelid
    join pg_attribute sa on sa.attrelid = k.conrelid and sa.attnum = k.conkey[1]
    join pg_attribute da on da.attrelid = k.confrelid and da.attnum = k.confkey[1]
   where k.contype = 'f' and cardinality(k.conkey) = 1 and sa.attname <> 'school_id';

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
  if auth.role() is not distinct from 'service_role' then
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
  if auth.role() is not distinct from 'service_role' or new.school_id is not distinct from old.school_id%2$s then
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

revoke all on function private.install_same_school_checks() from public, authenticated, service_role;

select private.install_same_school_checks();

-- New and altered tables of public get their checks in the same transaction.
create or replace function private.follow_same_school_checks() returns event_trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_tag = 'DROP TABLE'
     or exists (select 1 from pg_event_trigger_ddl_commands() c
                 where c.schema_name = 'public' and c.command_tag in ('CREATE TABLE', 'ALTER TABLE')) then
    perform private.install_same_school_checks();
  end if;
end
$$;
revoke all on function private.follow_same_school_checks() from public, authenticated, service_role;

do $$
begin
  -- Event triggers need a superuser; the local cluster's migrations run as one.
  if (select rolsuper from pg_roles where rolname = current_user)
     and not exists (select 1 from pg_event_trigger where evtname = 'same_school_checks_follow_tables') then
    create event trigger same_school_checks_follow_tables on ddl_command_end
      when tag in ('CREATE TABLE', 'ALTER TABLE', 'DROP TABLE')
      execute function private.follow_same_school_checks();
  end if;
end
$$;
