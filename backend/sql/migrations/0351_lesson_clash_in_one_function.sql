-- Two lessons clash when one of the teacher's, the vehicle's or the student's live lessons (or a
-- group session of the teacher's) overlaps the other: one function says it, with its message, for
-- every check that asks (the lesson form's check, the checks after each written statement, the
-- group sessions' lessons) and for the next free slot the lesson form proposes, which the database
-- now finds.

-- A lesson of the given start and length overlaps [p_from, p_to). Written for the planner to
-- inline into a query, where the start's bounds use the start's indexes: a lesson never lasts
-- longer than the rules' longest.
create or replace function private.lesson_overlaps(p_starts_at timestamptz, p_duration_hours numeric,
                                                   p_from timestamptz, p_to timestamptz) returns boolean
language sql stable parallel safe
as $$
  select p_starts_at < p_to
     and p_starts_at > p_from - (private.lesson_rules() #>> '{lengths,longest_hours}')::numeric * interval '1 hour'
     and p_starts_at + p_duration_hours * interval '1 hour' > p_from
$$;

-- The first of the party's lessons the lesson of this start and length would overlap, as the
-- field and the message of the refusal; nothing when there is none. p_party is 'teacher' (with
-- the group sessions the teacher holds; the lessons of p_session_id are the lesson's own),
-- 'vehicle' or 'student'; p_lesson_id is the lesson itself when it is being changed.
create or replace function private.lesson_clash(p_party text, p_party_id uuid, p_starts_at timestamptz,
                                                p_duration_hours numeric, p_lesson_id uuid, p_session_id uuid)
  returns table (field text, message text)
language plpgsql stable set search_path = ''
as $$
declare
  ends_at timestamptz := p_starts_at + p_duration_hours * interval '1 hour';
  other record;
begin
  if p_party_id is null or p_starts_at is null or p_duration_hours is null then
    return;
  end if;
  if p_party = 'teacher' then
    select c.starts_at, c.duration_hours, c.who into other
      from (select l.starts_at, l.duration_hours, l.id,
                   coalesce(g.name, s.last_name || ' ' || s.first_name) as who
              from public.lessons l
              join public.students s on s.id = l.student_id
              left join public.lesson_sessions ls on ls.id = l.session_id
              left join public.groups g on g.id = ls.group_id
             where l.teacher_id = p_party_id
               and l.deleted_at is null and private.lesson_status_busy(l.status)
               and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
               and l.id is distinct from p_lesson_id
               and (p_session_id is null or l.session_id is distinct from p_session_id)
            union all
            select ls.starts_at, ls.duration_hours, ls.id, g.name
              from public.lesson_sessions ls
              join public.groups g on g.id = ls.group_id
             where ls.teacher_id = p_party_id
               and ls.deleted_at is null and private.lesson_status_busy(ls.status)
               and private.lesson_overlaps(ls.starts_at, ls.duration_hours, p_starts_at, ends_at)
               and ls.id is distinct from p_session_id) c
     order by c.starts_at, c.id
     limit 1;
    if found then
      return query select 'teacher_id',
        format('Instructorul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  elsif p_party = 'vehicle' then
    select l.starts_at, l.duration_hours, s.last_name || ' ' || s.first_name as who into other
      from public.lessons l join public.students s on s.id = l.student_id
     where l.vehicle_id = p_party_id
       and l.deleted_at is null and private.lesson_status_busy(l.status)
       and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
       and l.id is distinct from p_lesson_id
     order by l.starts_at, l.id
     limit 1;
    if found then
      return query select 'vehicle_id',
        format('Autovehiculul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  elsif p_party = 'student' then
    select l.starts_at, l.duration_hours, coalesce(i.last_name || ' ' || i.first_name, '—') as who into other
      from public.lessons l left join public.instructors i on i.id = l.teacher_id
     where l.student_id = p_party_id
       and l.deleted_at is null and private.lesson_status_busy(l.status)
       and private.lesson_overlaps(l.starts_at, l.duration_hours, p_starts_at, ends_at)
       and l.id is distinct from p_lesson_id
     order by l.starts_at, l.id
     limit 1;
    if found then
      return query select 'student_id',
        format('Cursantul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours), other.who);
    end if;
  else
    raise exception 'a lesson clashes for a teacher, a vehicle or a student, not for %', p_party;
  end if;
end
$$;

-- A clock time "HH:MM" as minutes of the day; null for anything else.
create or replace function private.clock_minutes(p_text text) returns integer
language sql immutable parallel safe set search_path = ''
as $$
  select case when m is null then null
              when m[1]::int > 24 or m[2]::int > 59 or (m[1]::int = 24 and m[2]::int > 0) then null
              else m[1]::int * 60 + m[2]::int end
    from (select regexp_match(coalesce(p_text, ''), '^(\d{1,2}):(\d{2})$') as m) x
$$;

create or replace function private.lesson_problems(p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid,
                                                   p_lesson_type text, p_starts_at timestamptz, p_duration_hours numeric,
                                                   p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid)
  returns table (field text, message text, code text, kind text)
language plpgsql security definer set search_path = ''
as $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  timed boolean := p_starts_at is not null and private.lesson_duration_valid(p_duration_hours);
  practical boolean := p_lesson_type = 'practical';
  student_ok boolean := false;
  category_code text;
  enr record;
  tch record;
  veh record;
begin
  -- the student
  student_ok := exists (select 1 from public.students s where s.id = p_student_id and s.school_id = p_school_id);
  if p_student_id is null then
    return query select 'student_id', 'Alegeți cursantul lecției.', 'P0001', 'rule';
  elsif not student_ok then
    return query select 'student_id', 'Cursantul nu aparține acestei școli.', '42501', 'reference';
  end if;

  -- the enrolment it counts for
  if p_enrollment_id is not null then
    select e.id, e.school_id, e.student_id, c.code into enr
      from public.student_enrollments e left join public.categories c on c.id = e.category_id
     where e.id = p_enrollment_id;
    if not found or enr.school_id is distinct from p_school_id then
      return query select 'enrollment_id', 'Înscrierea nu aparține acestei școli.', '42501', 'reference';
    elsif enr.student_id is distinct from p_student_id then
      return query select 'enrollment_id', 'Înscrierea aleasă este a altui cursant.', 'P0001', 'rule';
    else
      category_code := nullif(btrim(enr.code), '');
    end if;
  end if;

  -- the time
  if p_starts_at is null then
    return query select 'starts_at', 'Alegeți ziua și ora lecției.', 'P0001', 'rule';
  end if;
  if not private.lesson_duration_valid(p_duration_hours) then
    return query select 'duration_hours', private.lesson_duration_message(), '22023', 'rule';
  end if;

  -- the teacher
  if p_teacher_id is null then
    return query select 'teacher_id',
      case when practical then 'Alegeți instructorul lecției.' else 'Alegeți profesorul lecției.' end, 'P0001', 'rule';
  else
    select i.id, i.school_id, i.first_name, i.last_name, i.license_expiry_date, i.is_instructor, i.is_professor into tch
      from public.instructors i where i.id = p_teacher_id;
    if not found or tch.school_id is distinct from p_school_id then
      return query select 'teacher_id', 'Instructorul nu aparține acestei școli.', '42501', 'reference';
    else
      if practical and not tch.is_instructor then
        return query select 'teacher_id',
          format('%s %s nu este instructor auto; lecția practică se face cu un instructor.', tch.last_name, tch.first_name),
          'P0001', 'document';
      elsif p_lesson_type = 'theory' and not tch.is_professor then
        return query select 'teacher_id',
          format('%s %s nu este profesor de legislație; lecția de teorie se face cu un profesor.', tch.last_name, tch.first_name),
          'P0001', 'document';
      end if;
      if practical and day is not null and tch.license_expiry_date < day then
        return query select 'teacher_id',
          format('Permisul instructorului %s %s a expirat la %s.', tch.last_name, tch.first_name,
                 to_char(tch.license_expiry_date, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if timed then
        -- The teacher's other lessons, and the group sessions held or planned: a session whose
        -- students were all marked absent still takes its teacher's hour.
        return query select c.field, c.message, 'P0001', 'clash'
          from private.lesson_clash('teacher', p_teacher_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
      end if;
    end if;
  end if;

  -- the vehicle
  if not practical then
    if p_vehicle_id is not null then
      return query select 'vehicle_id', 'O lecție de teorie nu se face cu un autovehicul.', 'P0001', 'rule';
    end if;
  elsif p_vehicle_id is null then
    return query select 'vehicle_id', 'Alegeți autovehiculul lecției.', 'P0001', 'rule';
  else
    select v.id, v.school_id, v.registration_number, v.category, v.itp_expiry, v.insurance_expiry,
           v.vignette_expiry into veh
      from public.vehicles v where v.id = p_vehicle_id;
    if not found or veh.school_id is distinct from p_school_id then
      return query select 'vehicle_id', 'Autovehiculul nu aparține acestei școli.', '42501', 'reference';
    else
      if day is not null and veh.itp_expiry < day then
        return query select 'vehicle_id', format('ITP-ul autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.itp_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if day is not null and veh.insurance_expiry < day then
        return query select 'vehicle_id', format('Asigurarea RCA a autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.insurance_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if day is not null and veh.vignette_expiry < day then
        return query select 'vehicle_id', format('Rovinieta autovehiculului %s a expirat la %s.',
          veh.registration_number, to_char(veh.vignette_expiry, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if nullif(btrim(veh.category), '') is not null and category_code is not null
         and upper(btrim(veh.category)) <> upper(category_code) then
        return query select 'vehicle_id', format('Autovehiculul %s este de categoria %s, iar înscrierea este pentru categoria %s.',
          veh.registration_number, btrim(veh.category), category_code), 'P0001', 'document';
      end if;
      if timed then
        return query select c.field, c.message, 'P0001', 'clash'
          from private.lesson_clash('vehicle', p_vehicle_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
      end if;
    end if;
  end if;

  -- the student's other lessons
  if student_ok and timed then
    return query select c.field, c.message, 'P0001', 'clash'
      from private.lesson_clash('student', p_student_id, p_starts_at, p_duration_hours, p_lesson_id, p_session_id) c;
  end if;

  -- What the training order allows.
  return query select t.field, t.message, t.code, t.kind
    from private.lesson_training_problems(p_school_id, p_lesson_id, p_student_id, p_enrollment_id, p_lesson_type,
                                          p_starts_at, p_duration_hours, p_teacher_id, p_vehicle_id, p_session_id) t;
end
$$;

-- The checks after each written statement lock and check the lessons that take their people's time.
create or replace function private.check_written_lessons(p_new public.lessons[], p_old public.lessons[]) returns void
language plpgsql security definer set search_path = ''
as $$
declare
  requested boolean := auth.role() is not null;
  l public.lessons;
  o public.lessons;
  older_row boolean;
  is_live boolean;
  documents boolean;
  changed text[];
  problem record;
begin
  perform private.lock_lesson_keys(array(
    select k from unnest(p_new) w,
           unnest(private.lesson_party_keys(w.teacher_id, case when w.lesson_type = 'practical' then w.vehicle_id end,
                                            w.student_id, private.lesson_group_id(w))) k
     where w.deleted_at is null and private.lesson_status_busy(w.status)));
  for i in 1 .. coalesce(array_length(p_new, 1), 0) loop
    l := p_new[i];
    o := p_old[i];
    -- a row without a time written by the server itself is taken as it is
    continue when l.starts_at is null and not requested and (o.id is null or o.starts_at is null);
    older_row := o.id is not null and o.starts_at is null and l.starts_at is null;
    is_live := l.deleted_at is null and private.lesson_status_busy(l.status);
    documents := o.id is null or o.deleted_at is not null or not private.lesson_status_busy(o.status)
                 or (l.student_id, l.enrollment_id, l.lesson_type, l.starts_at, l.duration_hours, l.teacher_id, l.vehicle_id)
                    is distinct from
                    (o.student_id, o.enrollment_id, o.lesson_type, o.starts_at, o.duration_hours, o.teacher_id, o.vehicle_id);
    -- what an older row was given: the fields whose rules it is held to
    changed := array_remove(array[
      case when l.student_id is distinct from o.student_id then 'student_id' end,
      case when l.enrollment_id is distinct from o.enrollment_id then 'enrollment_id' end,
      case when l.duration_hours is distinct from o.duration_hours then 'duration_hours' end,
      case when l.teacher_id is distinct from o.teacher_id or l.lesson_type is distinct from o.lesson_type then 'teacher_id' end,
      case when l.vehicle_id is distinct from o.vehicle_id or l.lesson_type is distinct from o.lesson_type then 'vehicle_id' end],
      null);
    select p.field, p.message, p.code into problem
      from private.lesson_problems(l.school_id, l.id, l.student_id, l.enrollment_id, l.lesson_type,
                                   l.starts_at, l.duration_hours, l.teacher_id, l.vehicle_id, l.session_id)
           with ordinality p (field, message, code, kind, n)
     where case when older_row then p.field = any(changed) and p.kind <> 'clash'
                when not is_live then p.kind in ('reference', 'rule')
                else p.kind not in ('document', 'limit') or documents end
     order by p.n
     limit 1;
    if found and problem.code = '42501' then
      -- as the same-school checks of the other tables say it
      raise exception using message = problem.message, errcode = problem.code, table = 'lessons', column = problem.field,
        constraint = 'lessons_' || problem.field || '_fkey';
    elsif found then
      raise exception using message = problem.message, errcode = problem.code, column = problem.field;
    end if;
  end loop;
end
$$;

-- The first start, from p_from on (the next half hour after it), within the school's opening hours
-- (the settings' business_hours, as the window completes them), at which a lesson of the given
-- length clashes with none of the student's, the teacher's and the vehicle's; looked for over
-- p_days days. {"date": "2026-03-02", "time": "09:30"}, or null when there is none. A teacher or a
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

revoke all on function private.lesson_overlaps(timestamptz, numeric, timestamptz, timestamptz),
  private.lesson_clash(text, uuid, timestamptz, numeric, uuid, uuid), private.clock_minutes(text) from public, anon;
grant execute on function private.lesson_overlaps(timestamptz, numeric, timestamptz, timestamptz),
  private.lesson_clash(text, uuid, timestamptz, numeric, uuid, uuid), private.clock_minutes(text) to authenticated, service_role;
revoke all on function public.next_free_lesson_slot(uuid, uuid, uuid, uuid, numeric, jsonb, timestamptz, integer) from public, anon;
grant execute on function public.next_free_lesson_slot(uuid, uuid, uuid, uuid, numeric, jsonb, timestamptz, integer)
  to authenticated, service_role;
