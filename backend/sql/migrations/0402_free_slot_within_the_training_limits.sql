-- The next free slot the lesson form proposes kept only to the clash rules: it proposed a slot on
-- a day the student's driving already filled, or in a month the instructor's driving hours
-- already filled, and the save was then refused by the training limits. A day without room for
-- the lesson under either limit is now passed over. The function is otherwise the one of 0351.

-- The first start, from p_from on (the next half hour after it), within the school's opening hours
-- (the settings' business_hours, as the window completes them), at which a lesson of the given
-- length clashes with none of the student's, the teacher's and the vehicle's and keeps the
-- student's day and the instructor's month within the training limits; looked for over p_days
-- days. {"date": "2026-03-02", "time": "09:30"}, or null when there is none. A teacher or a
-- vehicle of another school is not asked about.
create or replace function public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid,
                                                        p_vehicle_id uuid, p_duration_hours numeric,
                                                        p_business_hours jsonb, p_from timestamptz default now(),
                                                        p_days integer default 28) returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
declare
  step constant integer := 30;
  here timestamp := coalesce(p_from, now()) at time zone 'Europe/Bucharest';
  day date := here::date;
  length integer := (p_duration_hours * 60)::integer;
  student uuid;
  teacher uuid;
  vehicle uuid;
  hours jsonb;
  open_at integer;
  close_at integer;
  m integer;
  starts timestamptz;
begin
  perform private.require_school_access(p_school_id);
  if not coalesce(private.lesson_duration_valid(p_duration_hours), false) or jsonb_typeof(p_business_hours) <> 'object' then
    return null;
  end if;
  select s.id into student from public.students s where s.id = p_student_id and s.school_id = p_school_id;
  select i.id into teacher from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id;
  select v.id into vehicle from public.vehicles v where v.id = p_vehicle_id and v.school_id = p_school_id;
  for i in 0 .. least(coalesce(p_days, 28), 366) - 1 loop
    hours := p_business_hours -> (private.lesson_rules() -> 'days' -> (extract(isodow from day)::int - 1) ->> 'key');
    -- a day is closed as the window reads it: closed set to anything but false, 0, "" or null
    if jsonb_typeof(hours) = 'object'
       and coalesce(hours -> 'closed', 'false') in ('false'::jsonb, '0'::jsonb, '""'::jsonb, 'null'::jsonb) then
      open_at := private.clock_minutes(hours ->> 'open');
      close_at := private.clock_minutes(hours ->> 'close');
      if open_at is not null and close_at is not null and close_at > open_at then
        m := open_at;
        if i = 0 then
          m := greatest(m, ceil((extract(hour from here)::int * 60 + extract(minute from here)::int + 1) / step::numeric)::int * step);
        end if;
        -- a day on which the student's driving or the instructor's month has no room for the lesson
        -- is passed over (the limits count the day and the month, not the hour)
        if exists (select 1 from private.lesson_training_problems(p_school_id, null, student, null, 'practical',
                                                                   (day + make_interval(mins => m)) at time zone 'Europe/Bucharest',
                                                                   p_duration_hours, teacher, vehicle, null) p
                    where p.kind = 'limit' and p.field in ('starts_at', 'teacher_id')) then
          m := close_at;
        end if;
        while m + length <= close_at loop
          starts := (day + make_interval(mins => m)) at time zone 'Europe/Bucharest';
          if not exists (select 1 from private.lesson_clash('student', student, starts, p_duration_hours, null, null))
             and not exists (select 1 from private.lesson_clash('teacher', teacher, starts, p_duration_hours, null, null))
             and not exists (select 1 from private.lesson_clash('vehicle', vehicle, starts, p_duration_hours, null, null)) then
            return jsonb_build_object('date', to_char(day, 'YYYY-MM-DD'), 'time', to_char(make_time(m / 60, m % 60, 0), 'HH24:MI'));
          end if;
          m := m + step;
        end loop;
      end if;
    end if;
    day := day + 1;
  end loop;
  return null;
end
$$;

revoke all on function public.next_free_lesson_slot(uuid, uuid, uuid, uuid, numeric, jsonb, timestamptz, integer) from public, anon;
grant execute on function public.next_free_lesson_slot(uuid, uuid, uuid, uuid, numeric, jsonb, timestamptz, integer)
  to authenticated, service_role;
