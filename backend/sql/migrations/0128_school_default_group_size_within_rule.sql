-- The school's default group capacity (settings.group_settings.max_students_per_group), which
-- automatic groups are created with, keeps the group form's rule when it is written: a whole
-- number from 1 to 100, or none. A value stored before the rule stays until it is changed, so the
-- school's other settings can still be saved.
create or replace function private.check_school_group_settings() returns trigger
language plpgsql set search_path = ''
as $$
declare
  v jsonb := new.settings -> 'group_settings' -> 'max_students_per_group';
  n numeric;
begin
  if v is null or jsonb_typeof(v) = 'null'
     or (tg_op = 'UPDATE' and v is not distinct from old.settings -> 'group_settings' -> 'max_students_per_group') then
    return new;
  end if;
  if jsonb_typeof(v) <> 'number' then
    raise exception 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100' using errcode = '22023';
  end if;
  n := (v #>> '{}')::numeric;
  if n <> trunc(n) then
    raise exception 'Capacitatea maximă trebuie să fie un număr întreg între 1 și 100' using errcode = '22023';
  end if;
  if n < 1 then
    raise exception 'Capacitatea maximă trebuie să fie cel puțin 1' using errcode = '22023';
  end if;
  if n > 100 then
    raise exception 'Capacitatea maximă nu poate depăși 100' using errcode = '22023';
  end if;
  return new;
end
$$;

revoke all on function private.check_school_group_settings() from public, anon;
grant execute on function private.check_school_group_settings() to authenticated, service_role;

create trigger schools_group_settings_within_rule
  before insert or update of settings on public.schools
  for each row execute function private.check_school_group_settings();
