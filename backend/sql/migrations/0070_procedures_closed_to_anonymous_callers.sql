-- Every function PostgreSQL creates can be run by PUBLIC until that right is taken back, and the
-- default privileges of 0003 cannot take it back for functions made later. Procedures added since
-- then (the series' student counts, the next invoice number, …) were callable with the public
-- client key alone. Signed-in callers and the service role keep their right; anonymous callers
-- keep only the sign-up procedure.
do $$
declare
  f record;
begin
  for f in
    select p.oid::regprocedure as sig
    from pg_proc p
    join pg_namespace n on n.oid = p.pronamespace
    where n.nspname in ('public', 'private')
      and p.prokind = 'f'
      and p.proname <> 'signup_school_and_admin'
      and has_function_privilege('anon', p.oid, 'EXECUTE')
  loop
    execute format('grant execute on function %s to authenticated, service_role', f.sig);
    execute format('revoke execute on function %s from public, anon', f.sig);
  end loop;
end
$$;
