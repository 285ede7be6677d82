-- The three request roles of a hosted project and the privileges it grants by default.
-- Roles belong to the whole cluster: several databases of one cluster share them, so creating
-- them tolerates another database (or a parallel run) having done it first.
do $$
declare
  r text;
begin
  foreach r in array array['anon', 'authenticated', 'service_role'] loop
    if not exists (select 1 from pg_roles where rolname = r) then
      begin
        execute format('create role %I nologin noinherit', r);
      exception when duplicate_object or unique_violation then
        null;
      end;
    end if;
  end loop;
end
$$;

alter role service_role bypassrls;

-- The connecting role switches to these with SET LOCAL ROLE.
do $$
begin
  execute format('grant anon, authenticated, service_role to %I', current_user);
exception when others then
  null;  -- a superuser needs no membership
end
$$;

grant usage on schema public to anon, authenticated, service_role;

-- As on a hosted project: new objects in public are granted to the request roles, and each
-- table's own grants and row-level security decide what is actually reachable.
alter default privileges in schema public grant all on tables to anon, authenticated, service_role;
alter default privileges in schema public grant all on sequences to anon, authenticated, service_role;
alter default privileges in schema public grant all on functions to anon, authenticated, service_role;
