-- The lessons written by one statement are checked together, once the statement has written
-- them all: their teachers, vehicles, students and the groups of their theory lessons are locked
-- first, all at once and in one order (of the locks' keys) for every writer, then every rule that
-- depends on other rows runs for each of them. Locked row by row, two statements writing
-- [X, Y] and [Y, X] each held one and waited for the other. The rules that need only the row
-- itself stay with the row (keep_lesson_rules).

create or replace function private.lesson_training_problems(
  p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text,
  p_starts_at timestamptz, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid)
returns table (field text, message text, code text, kind text)
language plpgsql volatile security definer set search_path = ''
as $$
begin
  return;
end
$$;

-- The keys of the advisory locks of a lesson's parties. The group is the one of the lesson's
-- group session, or, for a theory lesson of its own, the one of its enrolment.
create or replace function private.lesson_party_keys(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid,
                                                     p_group_id uuid)
returns bigint[]
language sql immutable set search_path = ''
as $$
  select array_remove(array[
    case when p_teacher_id is not null then hashtextextended('lessons.teacher:' || p_teacher_id::text, 0) end,
    case when p_vehicle_id is not null then hashtextextended('lessons.vehicle:' || p_vehicle_id::text, 0) end,
    case when p_student_id is not null then hashtextextended('lessons.student:' || p_student_id::text, 0) end,
    case when p_group_id is not null then hashtextextended('lessons.group:' || p_group_id::text, 0) end], null)
$$;

-- Locks the keys for the rest of the transaction, each once, smallest first: every writer takes
-- what it needs in the same order, so none holds one while waiting for another's.
create or replace function private.lock_lesson_keys(p_keys bigint[])
returns void
language plpgsql set search_path = ''
as $$
declare
  k bigint;
begin
  for k in select distinct u.k from unnest(p_keys) u(k) where u.k is not null order by u.k loop
    perform pg_advisory_xact_lock(k);
  end loop;
end
$$;

create or replace function private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid)
returns void
language sql set search_path = ''
as $$
  select private.lock_lesson_keys(private.lesson_party_keys(p_teacher_id, p_vehicle_id, p_student_id, null))
$$;

create or replace function private.lesson_problems(
  p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text,
  p_starts_at timestamptz, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid)
returns table (field text, message text, code text, kind text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  ends_at timestamptz := p_starts_at + coalesce(p_duration_hours, 0) * interval '1 hour';
  timed boolean := p_starts_at is not null and private.lesson_duration_valid(p_duration_hours);
  practical boolean := p_lesson_type = 'practical';
  student_ok boolean := false;
  category_code text;
  enr record;
  tch record;
  veh record;
  other record;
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
    return query select 'duration_hours', 'Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră.', '22023', 'rule';
  end if;

  -- the teacher
  if p_teacher_id is null then
    return query select 'teacher_id',
      case when practical then 'Alegeți instructorul lecției.' else 'Alegeți profesorul lecției.' end, 'P0001', 'rule';
  else
    select i.id, i.school_id, i.first_name, i.last_name, i.license_expiry_date into tch
      from public.instructors i where i.id = p_teacher_id;
    if not found or tch.school_id is distinct from p_school_id then
      return query select 'teacher_id', 'Instructorul nu aparține acestei școli.', '42501', 'reference';
    else
      if practical and day is not null and tch.license_expiry_date < day then
        return query select 'teacher_id',
          format('Permisul instructorului %s %s a expirat la %s.', tch.last_name, tch.first_name,
                 to_char(tch.license_expiry_date, 'DD.MM.YYYY')), 'P0001', 'document';
      end if;
      if timed then
        select l.starts_at, l.duration_hours, l.session_id, s.last_name, s.first_name, g.name as group_name into other
          from public.lessons l
          join public.students s on s.id = l.student_id
          left join public.lesson_sessions ls on ls.id = l.session_id
          left join public.groups g on g.id = ls.group_id
         where l.teacher_id = p_teacher_id
           and l.deleted_at is null and l.status in ('planned', 'held')
           and l.starts_at < ends_at and l.starts_at > p_starts_at - interval '4 hours'
           and l.starts_at + l.duration_hours * interval '1 hour' > p_starts_at
           and l.id is distinct from p_lesson_id
           and (p_session_id is null or l.session_id is distinct from p_session_id)
         order by l.starts_at, l.id
         limit 1;
        if found then
          return query select 'teacher_id',
            format('Instructorul are deja o lecție în acest interval (%s, %s).',
                   private.lesson_interval_text(other.starts_at, other.duration_hours),
                   case when other.session_id is not null and other.group_name is not null then other.group_name
                        else other.last_name || ' ' || other.first_name end), 'P0001', 'clash';
        end if;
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
        select l.starts_at, l.duration_hours, s.last_name, s.first_name into other
          from public.lessons l join public.students s on s.id = l.student_id
         where l.vehicle_id = p_vehicle_id
           and l.deleted_at is null and l.status in ('planned', 'held')
           and l.starts_at < ends_at and l.starts_at > p_starts_at - interval '4 hours'
           and l.starts_at + l.duration_hours * interval '1 hour' > p_starts_at
           and l.id is distinct from p_lesson_id
         order by l.starts_at, l.id
         limit 1;
        if found then
          return query select 'vehicle_id',
            format('Autovehiculul are deja o lecție în acest interval (%s, %s).',
                   private.lesson_interval_text(other.starts_at, other.duration_hours),
                   other.last_name || ' ' || other.first_name), 'P0001', 'clash';
        end if;
      end if;
    end if;
  end if;

  -- the student's other lessons
  if student_ok and timed then
    select l.starts_at, l.duration_hours, i.last_name, i.first_name into other
      from public.lessons l left join public.instructors i on i.id = l.teacher_id
     where l.student_id = p_student_id
       and l.deleted_at is null and l.status in ('planned', 'held')
       and l.starts_at < ends_at and l.starts_at > p_starts_at - interval '4 hours'
       and l.starts_at + l.duration_hours * interval '1 hour' > p_starts_at
       and l.id is distinct from p_lesson_id
     order by l.starts_at, l.id
     limit 1;
    if found then
      return query select 'student_id',
        format('Cursantul are deja o lecție în acest interval (%s, %s).',
               private.lesson_interval_text(other.starts_at, other.duration_hours),
               coalesce(other.last_name || ' ' || other.first_name, '—')), 'P0001', 'clash';
    end if;
  end if;

  -- What the training order allows.
  return query select t.field, t.message, t.code, t.kind
    from private.lesson_training_problems(p_school_id, p_lesson_id, p_student_id, p_enrollment_id, p_lesson_type,
                                          p_starts_at, p_duration_hours, p_teacher_id, p_vehicle_id, p_session_id) t;
end
$$;


create or replace function private.keep_lesson_rules() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  requested boolean := auth.role() is not null;
  actor uuid := private.caller_user_id();
  ses record;
begin
  -- Another school's rows are refused before anything about them is said.
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;

  -- A lesson keeps its id: the checks after the statement pair each row with what it was by it.
  if tg_op = 'UPDATE' and new.id is distinct from old.id then
    raise exception 'O lecție își păstrează identificatorul.' using errcode = 'P0001', column = 'id';
  end if;

  -- Stamps: the acting user's users row. A row of another school given for them (or for the
  -- teacher's account, which follows the teacher) is refused as the same-school checks do.
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'instructor_id', new.instructor_id,
                                           case when tg_op = 'UPDATE' then old.instructor_id end);
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'lessons', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    if actor is not null then
      new.created_by := actor;
      new.updated_by := actor;
    end if;
  else
    new.created_at := old.created_at;
    new.created_by := old.created_by;
    new.updated_at := now();
    if actor is not null then
      new.updated_by := actor;
    end if;
  end if;

  -- A row of the catalogue's columns only, written by the server itself, is taken as it is; one
  -- written before these rules keeps its columns when it is archived, marked or annotated.
  if new.starts_at is null and ((tg_op = 'INSERT' and not requested) or (tg_op = 'UPDATE' and old.starts_at is null)) then
    if new.status is null or new.status not in ('planned', 'held', 'missed', 'cancelled') then
      raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
    end if;
    if new.note is not null and char_length(new.note) > 500 then
      raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
    end if;
    return new;
  end if;

  -- What a lesson cannot be stored without is said before the table refuses it.
  if new.student_id is null then
    raise exception 'Alegeți cursantul lecției.' using errcode = 'P0001', column = 'student_id';
  end if;
  if new.starts_at is null then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = 'P0001', column = 'starts_at';
  end if;
  if (tg_op = 'INSERT' or new.duration_hours is distinct from old.duration_hours)
     and not private.lesson_duration_valid(new.duration_hours) then
    raise exception 'Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră.'
      using errcode = '22023', column = 'duration_hours';
  end if;

  if tg_op = 'UPDATE' and new.school_id is distinct from old.school_id then
    raise exception 'O lecție nu se mută la altă școală.' using errcode = 'P0001';
  end if;
  -- What the lesson names belongs to its school, whoever writes it (the service role too).
  perform private.refuse_other_school_row(new.school_id, 'student_id', 'students', 'Cursantul', new.student_id,
                                          case when tg_op = 'UPDATE' then old.student_id end);
  perform private.refuse_other_school_row(new.school_id, 'enrollment_id', 'student_enrollments', 'Înscrierea',
                                          new.enrollment_id, case when tg_op = 'UPDATE' then old.enrollment_id end);
  perform private.refuse_other_school_row(new.school_id, 'teacher_id', 'instructors', 'Instructorul', new.teacher_id,
                                          case when tg_op = 'UPDATE' then old.teacher_id end);
  perform private.refuse_other_school_row(new.school_id, 'vehicle_id', 'vehicles', 'Autovehiculul', new.vehicle_id,
                                          case when tg_op = 'UPDATE' then old.vehicle_id end);
  perform private.refuse_other_school_row(new.school_id, 'session_id', 'lesson_sessions', 'Lecția de teorie a grupei',
                                          new.session_id, case when tg_op = 'UPDATE' then old.session_id end);
  if new.lesson_type is null or new.lesson_type not in ('theory', 'practical') then
    raise exception 'Tipul lecției trebuie să fie teorie sau practică.' using errcode = '22023', column = 'lesson_type';
  end if;
  if new.status is null or new.status not in ('planned', 'held', 'missed', 'cancelled') then
    raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
  end if;
  if new.note is not null and char_length(new.note) > 500 then
    raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;
  if new.lesson_type = 'theory' then
    if new.subject is null then
      raise exception 'Alegeți materia lecției de teorie.' using errcode = 'P0001', column = 'subject';
    elsif not private.lesson_subject_known(new.subject) then
      raise exception 'Materia lecției nu este cunoscută.' using errcode = '22023', column = 'subject';
    end if;
    if new.km_start is not null or new.km_end is not null then
      raise exception 'O lecție de teorie nu are kilometri.' using errcode = 'P0001', column = 'km_start';
    end if;
  else
    if new.subject is not null then
      raise exception 'O lecție practică nu are materie de teorie.' using errcode = 'P0001', column = 'subject';
    end if;
    if new.km_start < 0 or new.km_end < 0 then
      raise exception 'Kilometrii trebuie să fie numere întregi pozitive.' using errcode = '22023', column = 'km_start';
    end if;
    if new.km_end < new.km_start then
      raise exception 'Kilometrii de la sfârșit nu pot fi mai puțini decât cei de la început.'
        using errcode = '22023', column = 'km_end';
    end if;
  end if;

  -- A group session's lesson keeps the session's teacher, subject and time.
  if new.session_id is not null then
    select s.school_id, s.teacher_id, s.subject, s.starts_at, s.duration_hours into ses
      from public.lesson_sessions s where s.id = new.session_id;
    if ses.school_id is distinct from new.school_id then
      raise exception 'Lecția de teorie a grupei nu aparține acestei școli.'
        using errcode = '42501', constraint = 'lessons_session_id_fkey', table = 'lessons', column = 'session_id';
    end if;
    if new.lesson_type <> 'theory' or new.teacher_id is distinct from ses.teacher_id
       or new.subject is distinct from ses.subject or new.starts_at is distinct from ses.starts_at
       or new.duration_hours is distinct from ses.duration_hours then
      raise exception 'Lecția unui cursant dintr-o lecție de teorie a grupei are profesorul, materia și ora grupei.'
        using errcode = 'P0001', column = 'session_id';
    end if;
  end if;

  -- The day and the teacher's account follow the start and the teacher.
  if new.starts_at is not null then
    new.lesson_date := (new.starts_at at time zone 'Europe/Bucharest')::date;
  end if;
  if tg_op = 'INSERT' or new.teacher_id is distinct from old.teacher_id or new.instructor_id is distinct from old.instructor_id then
    if new.teacher_id is not null then
      new.instructor_id := (select i.user_id from public.instructors i where i.id = new.teacher_id);
    end if;
  end if;

  -- The checks that depend on other rows run once the statement has written all of its rows
  -- (check_written_lessons).
  return new;
end
$$;

-- Whether a lesson written needs the rules that depend on other rows (p_old null for a new
-- row). A row of the catalogue's columns only, written by the server itself, and a row written
-- before lessons had a time that still has none, are taken as they are. Marking a lesson missed
-- or cancelled, writing its kilometres or its note, or deleting it, is never refused by them.
create or replace function private.lesson_write_needs_checks(p_new public.lessons, p_old public.lessons)
returns boolean
language sql stable set search_path = ''
as $$
  select case
    when p_old.id is null then p_new.starts_at is not null or auth.role() is not null
    when p_new.starts_at is null and p_old.starts_at is null then false
    else p_new.deleted_at is null and p_new.status in ('planned', 'held')
         and (p_old.deleted_at is not null or p_old.status not in ('planned', 'held')
              or (p_new.student_id, p_new.enrollment_id, p_new.lesson_type, p_new.starts_at, p_new.duration_hours,
                  p_new.teacher_id, p_new.vehicle_id)
                 is distinct from
                 (p_old.student_id, p_old.enrollment_id, p_old.lesson_type, p_old.starts_at, p_old.duration_hours,
                  p_old.teacher_id, p_old.vehicle_id))
  end
$$;

-- The group whose theory a lesson takes part in: its session's, else its enrolment's.
create or replace function private.lesson_group_id(p_lesson public.lessons)
returns uuid
language sql stable security definer set search_path = ''
as $$
  select case when p_lesson.session_id is not null
              then (select s.group_id from public.lesson_sessions s where s.id = p_lesson.session_id)
              when p_lesson.lesson_type = 'theory' and p_lesson.enrollment_id is not null
              then (select e.group_id from public.student_enrollments e where e.id = p_lesson.enrollment_id)
         end
$$;

-- The rules that depend on other rows, for the lessons a statement wrote (in the statement's
-- order): the parties of the live ones locked first, then the first problem of the first lesson
-- that has one refused. A lesson that is not live takes part in no clash and needs no valid
-- documents; what it names must still be right.
create or replace function private.check_written_lessons(p_lessons public.lessons[])
returns void
language plpgsql volatile security definer set search_path = ''
as $$
declare
  l public.lessons;
  is_live boolean;
  problem record;
begin
  perform private.lock_lesson_keys(array(
    select k from unnest(p_lessons) w,
           unnest(private.lesson_party_keys(w.teacher_id, case when w.lesson_type = 'practical' then w.vehicle_id end,
                                            w.student_id, private.lesson_group_id(w))) k
     where w.deleted_at is null and w.status in ('planned', 'held')));
  foreach l in array p_lessons loop
    is_live := l.deleted_at is null and l.status in ('planned', 'held');
    select p.field, p.message, p.code into problem
      from private.lesson_problems(l.school_id, l.id, l.student_id, l.enrollment_id, l.lesson_type,
                                   l.starts_at, l.duration_hours, l.teacher_id, l.vehicle_id, l.session_id)
           with ordinality p (field, message, code, kind, n)
     where is_live or p.kind in ('reference', 'rule')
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

create or replace function private.check_inserted_lessons() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.check_written_lessons(array(
    select w::public.lessons from written w where private.lesson_write_needs_checks(w::public.lessons, null)));
  return null;
end
$$;

create or replace function private.check_updated_lessons() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.check_written_lessons(array(
    select w::public.lessons from written w join previous b on b.id = w.id
     where private.lesson_write_needs_checks(w::public.lessons, b::public.lessons)));
  return null;
end
$$;

create trigger lessons_checked_when_inserted
  after insert on public.lessons referencing new table as written
  for each statement execute function private.check_inserted_lessons();
create trigger lessons_checked_when_updated
  after update on public.lessons referencing old table as previous new table as written
  for each statement execute function private.check_updated_lessons();

revoke all on function private.lesson_training_problems(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid, uuid),
  private.lesson_party_keys(uuid, uuid, uuid, uuid), private.lock_lesson_keys(bigint[]),
  private.lesson_write_needs_checks(public.lessons, public.lessons), private.lesson_group_id(public.lessons),
  private.check_written_lessons(public.lessons[]), private.check_inserted_lessons(), private.check_updated_lessons()
  from public, anon;
grant execute on function private.lesson_training_problems(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid, uuid),
  private.lesson_party_keys(uuid, uuid, uuid, uuid), private.lock_lesson_keys(bigint[]),
  private.lesson_write_needs_checks(public.lessons, public.lessons), private.lesson_group_id(public.lessons),
  private.check_written_lessons(public.lessons[]), private.check_inserted_lessons(), private.check_updated_lessons()
  to authenticated, service_role;
