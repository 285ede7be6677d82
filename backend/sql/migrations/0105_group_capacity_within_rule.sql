-- Groups stored with a capacity above 100 (written before the rule of at most 100, when the
-- form's maximum was only a hint and auto_create_next_group took up to 1000) are brought to 100,
-- so that they can be completed, archived and edited again; the rule then holds for every row.
-- The enrolments in such a group stay where they are. The schools' default group capacity is
-- brought within the same bounds, since it is what automatic groups are created with.
update public.groups set max_capacity = 100 where max_capacity > 100;
alter table public.groups validate constraint groups_max_capacity_at_most_100;

update public.schools
   set settings = jsonb_set(settings, '{group_settings,max_students_per_group}', '100'::jsonb)
 where jsonb_typeof(settings -> 'group_settings' -> 'max_students_per_group') = 'number'
   and (settings -> 'group_settings' ->> 'max_students_per_group')::numeric > 100;

-- The next group of a series, as before; a capacity above 100 is refused with the group form's
-- own words, 0 or none means no limit.
create or replace function public.auto_create_next_group(p_series_id uuid, p_school_id uuid, p_max_capacity integer)
returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  s record;
  n integer;
  new_group uuid;
begin
  perform private.require_school_access(p_school_id);
  -- The series row lock makes concurrent calls take numbers one after the other.
  select sr.id, sr.end_date into s from public.series sr
   where sr.id = p_series_id and sr.school_id = p_school_id and sr.deleted_at is null
   for update;
  if not found then
    raise exception 'Seria nu a fost găsită.' using errcode = 'P0002';
  end if;
  if p_max_capacity < 0 then
    raise exception 'Capacitatea maximă trebuie să fie cel puțin 1' using errcode = '22023';
  end if;
  if p_max_capacity > 100 then
    raise exception 'Capacitatea maximă nu poate depăși 100' using errcode = '22023';
  end if;
  select coalesce(max(g.group_number), 0) + 1 into n from public.groups g where g.series_id = p_series_id;
  insert into public.groups (school_id, series_id, name, group_number, start_date, end_date, max_capacity, status)
  values (p_school_id, p_series_id, 'Grupa ' || n, n, private.today(), s.end_date,
          nullif(p_max_capacity, 0), 'active')
  returning id into new_group;
  return new_group;
end
$$;
