-- The edges of a lesson's time.
--
-- A driving lesson ends on the day it starts. Its hours count against the student's day and the
-- instructor's month by the lesson's date, and the student's notebook gives each lesson one date
-- with its hours from and to; a lesson of 23:00–01:00 would put two hours on a day that holds one
-- of them and none on the next. So it is refused at its time, in the words of the other limits of
-- the day; one that ends at midnight exactly is the day's. (The opening hours end at 24:00 at the
-- latest, so the free slot the form proposes never crosses it.)
--
-- A lesson's day lies within the years the window's date field offers (1900 to 2200). PostgreSQL
-- holds dates far beyond what a moment can be (294277-01-01, 4714-11-24 BC), and the rules read
-- the day as a moment: the range is asked first, by comparisons alone, before any rule turns one
-- into the other, and answered in Romanian at the field written.
--
-- The free slot the form proposes is refused by none of the save's rules: a day on which the
-- student may not drive (the theory not yet held, the file incomplete that day, the medical
-- certificate run out among it) is passed over, and when no day is left the answer is "none" with
-- the reason the save would give ({"field": "student_id", "reason": ...}); a full calendar is
-- still null.

create or replace function private.lesson_day_range_message() returns text
language sql immutable parallel safe set search_path = ''
as $$select 'Data lecției trebuie să fie între 01.01.1900 și 31.12.2200.'$$;
revoke all on function private.lesson_day_range_message() from public;
grant execute on function private.lesson_day_range_message() to authenticated, service_role;

create or replace function private.lesson_day_in_range(p_day date) returns boolean
language sql immutable parallel safe set search_path = ''
as $$select p_day is null or not isfinite(p_day) or p_day between date '1900-01-01' and date '2200-12-31'$$;
revoke all on function private.lesson_day_in_range(date) from public;
grant execute on function private.lesson_day_in_range(date) to authenticated, service_role;

-- A start whose day in Bucharest lies in that range (an infinite one is refused by its own rule).
create or replace function private.lesson_moment_in_range(p_starts_at timestamptz) returns boolean
language sql stable parallel safe set search_path = ''
as $$
  select p_starts_at is null or not isfinite(p_starts_at)
      or (p_starts_at >= timestamptz '1900-01-01 00:00:00 Europe/Bucharest'
          and p_starts_at < timestamptz '2201-01-01 00:00:00 Europe/Bucharest')
$$;
revoke all on function private.lesson_moment_in_range(timestamptz) from public;
grant execute on function private.lesson_moment_in_range(timestamptz) to authenticated, service_role;

-- The first rule a lesson or a session row meets (the triggers run in the order of their names).
create or replace function private.keep_lesson_day_in_range() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if (tg_op = 'INSERT' or new.starts_at is distinct from old.starts_at) and not private.lesson_moment_in_range(new.starts_at) then
    raise exception using message = private.lesson_day_range_message(), errcode = '22008', column = 'starts_at';
  end if;
  if new.starts_at is null and (tg_op = 'INSERT' or new.lesson_date is distinct from old.lesson_date)
     and not private.lesson_day_in_range(new.lesson_date) then
    raise exception using message = private.lesson_day_range_message(), errcode = '22008', column = 'lesson_date';
  end if;
  return new;
end
$$;
revoke all on function private.keep_lesson_day_in_range() from public;
grant execute on function private.keep_lesson_day_in_range() to authenticated, service_role;

create trigger lessons_are_dated_within_range
  before insert or update on public.lessons
  for each row execute function private.keep_lesson_day_in_range();
create trigger lesson_sessions_are_dated_within_range
  before insert or update on public.lesson_sessions
  for each row execute function private.keep_lesson_day_in_range();

create or replace function public.check_lesson(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid) RETURNS jsonb
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  own_session uuid;
begin
  perform private.require_school_access(p_school_id);
  if p_lesson_type is null or p_lesson_type not in ('theory', 'practical') then
    return jsonb_build_array(jsonb_build_object('field', 'lesson_type',
                                                'message', 'Tipul lecției trebuie să fie teorie sau practică.'));
  end if;
  if not private.lesson_start_valid(p_starts_at) then
    return jsonb_build_array(jsonb_build_object('field', 'starts_at',
                                                'message', 'Ziua și ora lecției nu sunt o dată din calendar.'));
  end if;
  if not private.lesson_moment_in_range(p_starts_at) then
    return jsonb_build_array(jsonb_build_object('field', 'starts_at', 'message', private.lesson_day_range_message()));
  end if;
  if p_lesson_id is not null then
    select l.session_id into own_session from public.lessons l where l.id = p_lesson_id and l.school_id = p_school_id;
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('field', p.field, 'message', p.message) order by p.n)
                     from private.lesson_problems(p_school_id, p_lesson_id, p_student_id, p_enrollment_id, p_lesson_type,
                                                  p_starts_at, p_duration_hours, p_teacher_id, p_vehicle_id, own_session)
                          with ordinality p (field, message, code, kind, n)),
                  '[]'::jsonb);
end
$$;

create or replace function private.lesson_training_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text, p_starts_at timestamp with time zone, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid) RETURNS TABLE(field text, message text, code text, kind text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  month_start date := date_trunc('month', (p_starts_at at time zone 'Europe/Bucharest'))::date;
  school_settings jsonb;
  most numeric;
  so_far numeric;
  enr record;
  who record;
  grp record;
  missing text;
begin
  if p_starts_at is null or not private.lesson_duration_valid(p_duration_hours) or p_student_id is null then
    return;
  end if;
  select s.settings into school_settings from public.schools s where s.id = p_school_id;

  if p_lesson_type = 'practical' then
    -- a driving lesson ends on the day it starts: its hours are the day's, and its date is the
    -- one the student's notebook and the instructor's month name
    if ((p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest') > (day + 1)::timestamp then
      return query select 'starts_at',
        format('O lecție de conducere se încheie în ziua în care începe: cea de la %s, de %s, s-ar încheia a doua zi, la %s.',
               to_char(p_starts_at at time zone 'Europe/Bucharest', 'HH24:MI'), private.hours_text(p_duration_hours),
               to_char((p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest', 'HH24:MI')),
        'P0001', 'limit';
    end if;

    -- the student's day
    most := private.training_rule_number(school_settings, 'driving_hours_per_day', 2, 0.5, 24);
    select coalesce(sum(l.duration_hours), 0) into so_far
      from public.lessons l
     where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'practical'
       and l.deleted_at is null and l.status in ('planned', 'held') and l.lesson_date = day
       and l.id is distinct from p_lesson_id;
    if so_far + p_duration_hours > most then
      return query select 'starts_at',
        case when so_far = 0
          then format('O lecție de %s depășește maximum de %s de conducere pe zi ale cursantului.',
                      private.hours_text(p_duration_hours), private.hours_text(most))
          else format('Cursantul are deja %s de conducere în %s (maximum %s pe zi).',
                      private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
        end, 'P0001', 'limit';
    end if;

    -- the instructor's month
    if p_teacher_id is not null then
      select i.first_name, i.last_name, i.user_id into who
        from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id;
      if found then
        most := private.training_rule_number(school_settings, 'driving_hours_per_instructor_month', 210, 1, 744);
        select coalesce(sum(x.duration_hours), 0) into so_far from (
          select l.duration_hours from public.lessons l
           where l.teacher_id = p_teacher_id and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.starts_at >= (month_start::timestamp at time zone 'Europe/Bucharest') - interval '1 day'
             and l.starts_at < ((month_start + interval '1 month')::timestamp at time zone 'Europe/Bucharest') + interval '1 day'
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id
          union all
          select l.duration_hours from public.lessons l
           where l.starts_at is null and l.school_id = p_school_id
             and (l.teacher_id = p_teacher_id or (l.teacher_id is null and l.instructor_id = who.user_id))
             and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id) x;
        if so_far + p_duration_hours > most then
          return query select 'teacher_id',
            format('Instructorul %s %s are deja %s de conducere în %s (maximum %s pe lună).',
                   who.last_name, who.first_name, private.hours_text(so_far), private.month_text(day),
                   replace(trim_scale(most)::text, '.', ',')), 'P0001', 'limit';
        end if;
      end if;
    end if;

    -- what comes before driving: the enrolment's theory hours and its file
    select e.id, c.code, c.theory_hours into enr
      from public.student_enrollments e left join public.categories c on c.id = e.category_id
     where e.school_id = p_school_id and e.student_id = p_student_id
       and (e.id = p_enrollment_id
            or (p_enrollment_id is null and e.deleted_at is null and coalesce(e.status, '') not in ('withdrawn', 'completed')))
     order by e.id = p_enrollment_id desc, e.enrollment_date desc, e.created_at desc
     limit 1;
    if found then
      if private.training_rule_on(school_settings, 'theory_before_driving') and coalesce(enr.theory_hours, 0) > 0 then
        select coalesce(sum(l.duration_hours), 0) into so_far
          from public.lessons l
         where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'theory'
           and l.deleted_at is null and l.status = 'held'
           and (l.enrollment_id = enr.id or l.enrollment_id is null)
           and case when l.starts_at is null then l.lesson_date <= day
                    else l.starts_at + l.duration_hours * interval '1 hour' <= p_starts_at end;
        if so_far < enr.theory_hours then
          return query select 'student_id',
            format('Cursantul are %s de teorie ținute din cele %s cerute pentru categoria %s; conducerea începe după ce le încheie.',
                   private.hours_text(so_far), enr.theory_hours, coalesce(nullif(btrim(enr.code), ''), '—')),
            'P0001', 'limit';
        end if;
      end if;
      if private.training_rule_on(school_settings, 'file_before_driving') then
        select p.message into missing from private.enrollment_file_problems(enr.id, day) p limit 1;
        if found then
          return query select 'student_id',
            format('Dosarul cursantului nu este complet la %s: %s%s', to_char(day, 'DD.MM.YYYY'),
                   lower(left(missing, 1)), substr(missing, 2)), 'P0001', 'limit';
        end if;
      end if;
    elsif p_enrollment_id is null and private.training_rule_on(school_settings, 'file_before_driving') then
      return query select 'student_id',
        format('Dosarul cursantului nu este complet la %s: lipsește înscrierea.', to_char(day, 'DD.MM.YYYY')), 'P0001', 'limit';
    end if;

  elsif p_lesson_type = 'theory' and p_session_id is not null then
    -- the group's day: each of its live sessions once
    select g.id, regexp_replace(g.name, '^\s*grupa\s+', '', 'i') as name into grp
      from public.lesson_sessions s join public.groups g on g.id = s.group_id
     where s.id = p_session_id and s.school_id = p_school_id;
    if found then
      most := private.training_rule_number(school_settings, 'theory_hours_per_group_day', 5, 0.5, 24);
      select coalesce(sum(s.duration_hours), 0) into so_far
        from public.lesson_sessions s
       where s.group_id = grp.id and s.lesson_date = day and s.id <> p_session_id
         and s.deleted_at is null and s.status in ('planned', 'held')
         and exists (select 1 from public.lessons l where l.session_id = s.id and l.deleted_at is null
                                                       and l.status in ('planned', 'held'));
      if so_far + p_duration_hours > most then
        return query select 'starts_at',
          case when so_far = 0
            then format('O lecție de %s depășește maximum de %s de teorie pe zi ale grupei %s.',
                        private.hours_text(p_duration_hours), private.hours_text(most), grp.name)
            else format('Grupa %s are deja %s de teorie în %s (maximum %s pe zi).',
                        grp.name, private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
          end, 'P0001', 'limit';
      end if;
    end if;
  end if;
end
$$;

create or replace function public.next_free_lesson_slot(p_school_id uuid, p_student_id uuid, p_teacher_id uuid, p_vehicle_id uuid, p_duration_hours numeric, p_business_hours jsonb, p_from timestamp with time zone DEFAULT now(), p_days integer DEFAULT 28) RETURNS jsonb
    LANGUAGE plpgsql STABLE SECURITY DEFINER
    SET search_path TO ''
    AS $$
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
  reason text;
  problem text;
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
            -- what comes before driving (the theory held, the file complete that day, the medical
            -- certificate among it), as the save asks it: a day that refuses it is passed over
            select p.message into problem
              from private.lesson_training_problems(p_school_id, null, student, null, 'practical', starts,
                                                     p_duration_hours, teacher, vehicle, null) p
             where p.kind = 'limit' and p.field = 'student_id'
             limit 1;
            if not found then
              return jsonb_build_object('date', to_char(day, 'YYYY-MM-DD'), 'time', to_char(make_time(m / 60, m % 60, 0), 'HH24:MI'));
            end if;
            reason := coalesce(reason, problem);
            exit;
          end if;
          m := m + step;
        end loop;
      end if;
    end if;
    day := day + 1;
  end loop;
  -- none: with the reason the save would give, when it is that and not a full calendar
  if reason is not null then
    return jsonb_build_object('field', 'student_id', 'reason', reason);
  end if;
  return null;
end
$$;
