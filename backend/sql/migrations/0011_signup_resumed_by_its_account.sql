-- A sign-up whose school step failed is finished later by its own account: signed in as that
-- account, the caller may create the school at any time. A caller who is not that account signed
-- in still reaches only an account made in the last 30 minutes, so nobody can claim an older
-- account that has no school yet.
create or replace function public.signup_school_and_admin(
  school_name text,
  school_cui text,
  school_reg_com text,
  school_address text,
  school_city text,
  school_county text,
  school_phone text,
  school_email text,
  admin_auth_id uuid,
  admin_email text,
  admin_first_name text,
  admin_last_name text,
  admin_phone text
) returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  account record;
  caller uuid := auth.uid();
  new_school uuid;
  admin_role uuid;
begin
  if admin_auth_id is null then
    raise exception 'Contul administratorului lipsește.' using errcode = '22023';
  end if;
  -- A signed-in caller may only sign up themselves.
  if caller is not null and caller <> admin_auth_id then
    raise exception 'Contul administratorului nu corespunde utilizatorului conectat.' using errcode = '42501';
  end if;
  if coalesce(btrim(school_name), '') = '' then
    raise exception 'Numele școlii este obligatoriu.' using errcode = '22023';
  end if;
  if coalesce(btrim(admin_first_name), '') = '' or coalesce(btrim(admin_last_name), '') = '' then
    raise exception 'Numele administratorului este obligatoriu.' using errcode = '22023';
  end if;

  -- The auth user must exist, be new, carry the same e-mail and have no school yet. The row
  -- lock makes two calls for one account wait for each other: one school per sign-up.
  select u.id, u.email, u.created_at into account
    from auth.users u where u.id = admin_auth_id for update;
  if not found then
    raise exception 'Contul administratorului nu există.' using errcode = 'P0002';
  end if;
  -- Signed in as the account itself, the caller proves they made it: no age limit then.
  if caller is distinct from admin_auth_id and account.created_at < now() - interval '30 minutes' then
    raise exception 'Contul administratorului nu mai poate fi folosit pentru înscrierea unei școli.'
      using errcode = '55000';
  end if;
  if lower(coalesce(account.email, '')) <> lower(btrim(coalesce(admin_email, ''))) then
    raise exception 'Adresa de e-mail nu corespunde contului creat.' using errcode = '22023';
  end if;
  if exists (select 1 from public.users u where u.auth_id = admin_auth_id) then
    raise exception 'Acest cont aparține deja unei școli.' using errcode = '55000';
  end if;

  insert into public.schools (name, cui, reg_com, address, city, county, phone, email)
  values (btrim(school_name), nullif(upper(btrim(school_cui)), ''), nullif(btrim(school_reg_com), ''),
          school_address, school_city, school_county, school_phone, school_email)
  returning id into new_school;

  insert into public.roles (school_id, name) values (new_school, 'Admin') returning id into admin_role;
  insert into public.roles (school_id, name) values (new_school, 'Secretary'), (new_school, 'Instructor');

  insert into public.users (auth_id, school_id, email, first_name, last_name, phone, role_id)
  values (admin_auth_id, new_school, btrim(admin_email), btrim(admin_first_name), btrim(admin_last_name),
          nullif(btrim(admin_phone), ''), admin_role);

  return jsonb_build_object('success', true, 'school_id', new_school);
end
$$;
