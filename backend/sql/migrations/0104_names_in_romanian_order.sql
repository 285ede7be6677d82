-- Names sort by the Romanian alphabet, not by code point: ă after a, â after ă, î after i, ș after
-- s, ț after t, and small and capital letters in one alphabet ("ana" between "Albu" and "Ălbu",
-- not after "Zamfir"). The databases are made with the C.UTF-8 locale (the embedded cluster, and
-- servers set up like the test cluster), so the order is set on the columns themselves, with
-- ICU's Romanian collation: every ORDER BY of the data interface, every procedure and every
-- index on these columns then follows it, on a new database and on one migrated from an older
-- version alike, whatever locale its cluster was initialised with. ICU's collation is
-- deterministic, so two names are equal only when they are the same text: unique rules keep
-- their meaning.
--
-- Changing a column's collation rebuilds its indexes. Views and triggers that name one of these
-- columns would stop the change, so they are taken away and made again around it, with their
-- owners and rights; views built on those views too. A collation is no key between tables, so the
-- same-school checks need not be generated again after each table's change.

create collation if not exists public.romanian (provider = icu, locale = 'ro-RO');

do $migration$
declare
  wanted constant text[] := array[
    'schools.name',
    'users.first_name', 'users.last_name',
    'roles.name',
    'instructors.first_name', 'instructors.last_name',
    'students.first_name', 'students.last_name',
    'vehicles.registration_number', 'vehicles.make', 'vehicles.model',
    'categories.name',
    'payment_presets.name',
    'series.name',
    'groups.name'];
  romanian oid := 'public.romanian'::regcollation::oid;
  tbl record;
  acl record;
  vw record;
  trg record;
  clauses text;
  paused boolean := false;
begin
  create temporary table romanian_columns on commit drop as
    select a.attrelid, a.attnum, c.relname::text as table_name, a.attname::text as column_name,
           format_type(a.atttypid, a.atttypmod) as column_type
      from unnest(wanted) w (name)
      join pg_class c on c.relname = split_part(w.name, '.', 1) and c.relnamespace = 'public'::regnamespace
      join pg_attribute a on a.attrelid = c.oid and a.attname = split_part(w.name, '.', 2) and not a.attisdropped
     where a.attcollation <> romanian;

  -- Views over the columns, and views over those views, each with the depth it is built at.
  create temporary table romanian_views on commit drop as
    with recursive dependent (oid, depth) as (
      select distinct r.ev_class, 1
        from romanian_columns rc
        join pg_depend d on d.refclassid = 'pg_class'::regclass and d.refobjid = rc.attrelid
                        and d.refobjsubid = rc.attnum and d.classid = 'pg_rewrite'::regclass
        join pg_rewrite r on r.oid = d.objid
       where r.ev_class <> rc.attrelid
      union
      select r.ev_class, dependent.depth + 1
        from dependent
        join pg_depend d on d.refclassid = 'pg_class'::regclass and d.refobjid = dependent.oid
                        and d.classid = 'pg_rewrite'::regclass
        join pg_rewrite r on r.oid = d.objid
       where r.ev_class <> dependent.oid
    )
    select c.oid, n.nspname::text as schema_name, c.relname::text as view_name, c.relkind,
           pg_get_viewdef(c.oid) as definition, c.reloptions, pg_get_userbyid(c.relowner)::text as owner, c.relowner as owner_id,
           c.relacl, max(dependent.depth) as depth
      from dependent
      join pg_class c on c.oid = dependent.oid
      join pg_namespace n on n.oid = c.relnamespace
     group by c.oid, n.nspname, c.relname, c.relkind, c.reloptions, c.relowner, c.relacl;

  create temporary table romanian_triggers on commit drop as
    select distinct g.oid, g.tgname::text as trigger_name, c.relname::text as table_name,
           pg_get_triggerdef(g.oid) as definition
      from romanian_columns rc
      join pg_depend d on d.refclassid = 'pg_class'::regclass and d.refobjid = rc.attrelid
                      and d.refobjsubid = rc.attnum and d.classid = 'pg_trigger'::regclass
      join pg_trigger g on g.oid = d.objid
      join pg_class c on c.oid = g.tgrelid;

  for vw in select * from romanian_views order by depth desc loop
    execute format('drop %s %I.%I', case vw.relkind when 'm' then 'materialized view' else 'view' end,
                   vw.schema_name, vw.view_name);
  end loop;
  for trg in select * from romanian_triggers loop
    execute format('drop trigger %I on public.%I', trg.trigger_name, trg.table_name);
  end loop;

  if exists (select 1 from pg_event_trigger where evtname = 'same_school_checks_follow_tables' and evtenabled <> 'D') then
    alter event trigger same_school_checks_follow_tables disable;
    paused := true;
  end if;
  for tbl in select table_name from romanian_columns group by table_name order by table_name loop
    select string_agg(format('alter column %I type %s collate public.romanian', rc.column_name, rc.column_type),
                      ', ' order by rc.column_name)
      into clauses
      from romanian_columns rc where rc.table_name = tbl.table_name;
    execute format('alter table public.%I %s', tbl.table_name, clauses);
  end loop;

  if paused then
    alter event trigger same_school_checks_follow_tables enable;
  end if;

  for trg in select * from romanian_triggers loop
    execute trg.definition;
  end loop;
  for vw in select * from romanian_views order by depth loop
    execute format('create %s %I.%I%s as %s',
                   case vw.relkind when 'm' then 'materialized view' else 'view' end,
                   vw.schema_name, vw.view_name,
                   case when vw.reloptions is null then ''
                        else ' with (' || array_to_string(vw.reloptions, ', ') || ')' end,
                   rtrim(vw.definition, '; '));
    execute format('alter %s %I.%I owner to %I', case vw.relkind when 'm' then 'materialized view' else 'view' end,
                   vw.schema_name, vw.view_name, vw.owner);
    -- the rights it had, no more (default privileges may have given others at creation)
    for acl in select distinct case when a.grantee = 0 then 'public' else quote_ident(pg_get_userbyid(a.grantee)) end as grantee
               from pg_class c, aclexplode(c.relacl) a
              where c.oid = format('%I.%I', vw.schema_name, vw.view_name)::regclass
    loop
      execute format('revoke all on %I.%I from %s', vw.schema_name, vw.view_name, acl.grantee);
    end loop;
    for acl in select case when a.grantee = 0 then 'public' else quote_ident(pg_get_userbyid(a.grantee)) end as grantee,
                    a.privilege_type, a.is_grantable
               from aclexplode(coalesce(vw.relacl, acldefault('r', vw.owner_id))) a
    loop
      execute format('grant %s on %I.%I to %s%s', acl.privilege_type, vw.schema_name, vw.view_name, acl.grantee,
                     case when acl.is_grantable then ' with grant option' else '' end);
    end loop;
  end loop;
end
$migration$;
