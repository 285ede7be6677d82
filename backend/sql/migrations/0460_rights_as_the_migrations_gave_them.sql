-- The rights of the request roles (anon, authenticated, service_role) and of PUBLIC on the
-- program's schemas, as the migrations gave them, kept in the database itself; each start of the
-- back end puts them back before it migrates and keeps them anew after (cluster/migrate.cpp).
-- So a database restored by other hands than the program's (pg_restore into a database whose
-- default privileges grant every new table to the request roles, as 010_roles.sql makes them)
-- grants again exactly what the backed-up one granted, and no more.

create table tarvelin_meta.granted (
  kind text not null,       -- schema, relation, sequence, column, routine, default:<objtype>
  object text not null,     -- quoted as SQL writes it; for a default, the role it is of
  part text not null,       -- a column's name; a default's schema ('' for all schemas)
  grantee text not null,    -- a role's name, or PUBLIC
  privilege text not null,
  grantable boolean not null,
  primary key (kind, object, part, grantee, privilege, grantable)
);
revoke all on tarvelin_meta.granted from public;

create function tarvelin_meta.grants_now()
returns table (kind text, object text, part text, grantee text, privilege text, grantable boolean)
language sql stable
set search_path = pg_catalog
as $$
  with schemas as (
    select oid, nspname from pg_namespace where nspname in ('public', 'private', 'auth', 'storage', 'tarvelin_meta')
  ), roles as (
    select 0::oid as oid, 'PUBLIC'::text as name
    union all
    select oid, rolname::text from pg_roles where rolname in ('anon', 'authenticated', 'service_role')
  ), acl as (
    select 'schema' as kind, quote_ident(n.nspname) as object, '' as part, coalesce(n.nspacl, acldefault('n', n.nspowner)) as a
      from pg_namespace n join schemas s on s.oid = n.oid
    union all
    select case when c.relkind = 'S' then 'sequence' else 'relation' end, format('%I.%I', s.nspname, c.relname), '',
           coalesce(c.relacl, acldefault(case when c.relkind = 'S' then 's' else 'r' end::"char", c.relowner))
      from pg_class c join schemas s on s.oid = c.relnamespace
     where c.relkind in ('r', 'v', 'm', 'S', 'f', 'p')
    union all
    select 'column', format('%I.%I', s.nspname, c.relname), quote_ident(t.attname), t.attacl
      from pg_attribute t join pg_class c on c.oid = t.attrelid join schemas s on s.oid = c.relnamespace
     where t.attacl is not null and t.attnum > 0 and not t.attisdropped and c.relkind in ('r', 'v', 'm', 'f', 'p')
    union all
    select 'routine', format('%I.%I(%s)', s.nspname, p.proname, pg_get_function_identity_arguments(p.oid)), '',
           coalesce(p.proacl, acldefault('f', p.proowner))
      from pg_proc p join schemas s on s.oid = p.pronamespace
    union all
    select 'default:' || d.defaclobjtype::text, quote_ident(pg_get_userbyid(d.defaclrole)), coalesce(quote_ident(n.nspname), ''),
           d.defaclacl
      from pg_default_acl d left join pg_namespace n on n.oid = d.defaclnamespace
     where d.defaclnamespace = 0 or d.defaclnamespace in (select oid from schemas)
  )
  select distinct acl.kind, acl.object, acl.part, r.name, x.privilege_type, x.is_grantable
    from acl cross join lateral aclexplode(acl.a) x join roles r on r.oid = x.grantee
$$;
revoke all on function tarvelin_meta.grants_now() from public;

-- The statement that gives (or takes back) one right.
create function tarvelin_meta.grant_statement(kind text, object text, part text, grantee text, privilege text,
                                              grantable boolean, give boolean)
returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  who text := case when grantee = 'PUBLIC' then 'public' else quote_ident(grantee) end;
  what text;
begin
  if kind like 'default:%' then
    what := case substr(kind, 9) when 'r' then 'tables' when 'S' then 'sequences' when 'f' then 'functions'
                                 when 'T' then 'types' when 'n' then 'schemas' end;
    return format('alter default privileges for role %s%s %s %s on %s %s %s%s', object,
                  case when part = '' then '' else ' in schema ' || part end,
                  case when give then 'grant' else 'revoke' end, privilege, what,
                  case when give then 'to' else 'from' end, who,
                  case when give and grantable then ' with grant option' else '' end);
  end if;
  what := case kind when 'schema' then 'schema ' || object
                    when 'relation' then 'table ' || object
                    when 'sequence' then 'sequence ' || object
                    when 'routine' then 'routine ' || object
                    when 'column' then 'table ' || object end;
  if kind = 'column' then privilege := privilege || ' (' || part || ')'; end if;
  if give then
    return format('grant %s on %s to %s%s', privilege, what, who, case when grantable then ' with grant option' else '' end);
  end if;
  return format('revoke %s on %s from %s cascade', privilege, what, who);
end
$$;
revoke all on function tarvelin_meta.grant_statement(text, text, text, text, text, boolean, boolean) from public;

-- Puts the kept rights back: takes back what is more (first: a table's right taken back takes
-- its columns' with it), then gives what is missing. A right on an object that is no more is
-- none to give. Answers how many rights changed.
create function tarvelin_meta.put_grants_back()
returns integer
language plpgsql
set search_path = pg_catalog
as $$
declare
  r record;
  n integer := 0;
begin
  if not exists (select 1 from tarvelin_meta.granted) then
    return 0;
  end if;
  for r in select * from tarvelin_meta.grants_now() except select * from tarvelin_meta.granted loop
    execute tarvelin_meta.grant_statement(r.kind, r.object, r.part, r.grantee, r.privilege, r.grantable, false);
    n := n + 1;
  end loop;
  for r in select * from tarvelin_meta.granted except select * from tarvelin_meta.grants_now() loop
    begin
      execute tarvelin_meta.grant_statement(r.kind, r.object, r.part, r.grantee, r.privilege, r.grantable, true);
      n := n + 1;
    exception when undefined_table or undefined_function or undefined_column or undefined_object
                   or invalid_schema_name then
      null;
    end;
  end loop;
  return n;
end
$$;
revoke all on function tarvelin_meta.put_grants_back() from public;

-- Keeps the rights as they stand (after the migrations) as the ones to put back.
create function tarvelin_meta.keep_grants()
returns void
language plpgsql
set search_path = pg_catalog
as $$
begin
  if exists (select * from tarvelin_meta.grants_now() except select * from tarvelin_meta.granted)
     or exists (select * from tarvelin_meta.granted except select * from tarvelin_meta.grants_now()) then
    delete from tarvelin_meta.granted;
    insert into tarvelin_meta.granted select * from tarvelin_meta.grants_now();
  end if;
end
$$;
revoke all on function tarvelin_meta.keep_grants() from public;
