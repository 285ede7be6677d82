-- The three request roles of a hosted project and the privileges it grants by default.
-- Roles belong to the whole cluster: several databases of one cluster share them.
-- Role changes touch catalogues shared by every database of the cluster; when two databases
-- are migrated at the same moment one of them may be told "tuple concurrently updated", so each
-- step is retried for a while.
do $$
declare
  r text;
  attempt integer;
begin
  foreach r in array array['anon', 'authenticated', 'service_role'] loop
    for attempt in 1 .. 50 loop
      begin
        if not exists (select 1 from pg_roles where rolname = r) then
          execute format('create role %I nologin noinherit', r);
        end if;
        exit;
      exception when others then
        perform pg_sleep(0.02 * attempt);
      end;
    end loop;
    if not exists (select 1 from pg_roles where rolname = r) then
      raise exception 'could not create role %', r;
    end if;
  end loop;

  for attempt in 1 .. 50 loop
    begin
      if not (select rolbypassrls from pg_roles where rolname = 'service_role') then
        alter role service_role bypassrls;
      end if;
      exit;
    exception when others then
      perform pg_sleep(0.02 * attempt);
    end;
  end loop;

  -- The connecting role switches to these with SET LOCAL ROLE (a superuser needs no membership).
  foreach r in array array['anon', 'authenticated', 'service_role'] loop
    for attempt in 1 .. 50 loop
      begin
        if not pg_has_role(current_user, r, 'member') then
          execute format('grant %I to %I', r, current_user);
        end if;
        exit;
      exception when others then
        perform pg_sleep(0.02 * attempt);
      end;
    end loop;
  end loop;
end
$$;

grant usage on schema public to anon, authenticated, service_role;

-- As on a hosted project: new objects in public are granted to the request roles, and each
-- table's own grants and row-level security decide what is actually reachable.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
