-- Lessons are written by the school's staff: one student's theory or practical lesson, with its
-- start, its length, who teaches it (a row of instructors: the instructor of a practical lesson,
-- the legislation teacher of a theory lesson), the vehicle and kilometres of a practical lesson,
-- the subject of a theory lesson, its status and a note. A group's theory session is written once
-- (lesson_sessions) and yields one lesson per student present.
--
-- The rows written before by other means keep every column; their new columns stay empty and
-- their status is 'held', so they still count. They carry no time, so they take part in no clash.
--
-- The rules are held by the database on every path (REST, the procedures, the service role):
-- * the caller's school first, so that no refusal tells one school about another's timetable;
-- * the rows a lesson names belong to its school, and the enrolment to its student;
-- * lesson_date is the Bucharest day of starts_at; instructor_id is the teacher's user account;
-- * no live planned or held lesson overlaps another of the same teacher, vehicle or student (the
--   lessons of one group session count once for their teacher). Two writers at once are held
--   apart by transaction-level advisory locks on teacher, vehicle and student, always taken in
--   that order; the check runs after them, and since these functions are volatile each of their
--   queries sees what a writer we waited for has committed;
-- * a practical lesson needs a vehicle whose ITP, RCA and rovinietă are valid on the lesson's
--   day, an instructor whose licence is valid on it, and a vehicle of the enrolment's category;
-- * the acting user's stamps and an audit entry for every change made through a request.
-- check_lesson answers the same checks without writing, so the form can show them at the field.
-- The server's own connections without a request (maintenance, fixtures of older data) may still
-- write a lesson with only the catalogue's columns; any row with a start is held to every rule.

-- The refusals name a session's rows like the others.
create or replace function private.school_row_noun(p_table text) returns text
language sql immutable set search_path = ''
as $$
  select case p_table
    when 'students' then 'Cursantul'
    when 'student_enrollments' then 'Înscrierea'
    when 'categories' then 'Categoria'
    when 'series' then 'Seria'
    when 'groups' then 'Grupa'
    when 'student_group_history' then 'Istoricul grupei'
    when 'instructors' then 'Instructorul'
    when 'vehicles' then 'Vehiculul'
    when 'payment_presets' then 'Structura de plată'
    when 'student_invoices' then 'Factura'
    when 'payment_schedule' then 'Rata'
    when 'payments' then 'Plata'
    when 'payment_allocations' then 'Repartizarea plății'
    when 'student_documents' then 'Documentul'
    when 'document_templates' then 'Șablonul de document'
    when 'lessons' then 'Lecția'
    when 'lesson_sessions' then 'Lecția de teorie a grupei'
    when 'users' then 'Utilizatorul'
    when 'roles' then 'Rolul'
    else 'Înregistrarea din ' || p_table
  end
$$;

create table public.lesson_sessions (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  group_id uuid not null constraint lesson_sessions_group_id_fkey references public.groups (id),
  teacher_id uuid not null constraint lesson_sessions_teacher_id_fkey references public.instructors (id),
  subject text not null,
  starts_at timestamptz not null,
  lesson_date date not null,
  duration_hours numeric(5, 2) not null,
  status text not null default 'held',
  note text,
  created_by uuid references public.users (id),
  updated_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint lesson_sessions_subject_known check (subject in ('road_law', 'specific_law', 'defensive_driving',
                                                              'first_aid', 'vehicle_knowledge')),
  constraint lesson_sessions_status_known check (status in ('planned', 'held', 'cancelled')),
  constraint lesson_sessions_note_length check (note is null or char_length(note) <= 500)
);
create index idx_lesson_sessions_group on public.lesson_sessions (group_id, starts_at desc);
create index idx_lesson_sessions_school on public.lesson_sessions (school_id, lesson_date);

alter table public.lessons
  add column enrollment_id uuid constraint lessons_enrollment_id_fkey references public.student_enrollments (id),
  add column starts_at timestamptz,
  add column teacher_id uuid constraint lessons_teacher_id_fkey references public.instructors (id),
  add column vehicle_id uuid constraint lessons_vehicle_id_fkey references public.vehicles (id),
  add column km_start integer,
  add column km_end integer,
  add column subject text,
  add column status text not null default 'held',
  add column note text,
  add column session_id uuid constraint lessons_session_id_fkey references public.lesson_sessions (id),
  add column created_by uuid references public.users (id),
  add column updated_by uuid references public.users (id),
  add column updated_at timestamptz,
  add constraint lessons_status_known check (status in ('planned', 'held', 'missed', 'cancelled')),
  add constraint lessons_subject_known check (subject is null or subject in ('road_law', 'specific_law',
                                              'defensive_driving', 'first_aid', 'vehicle_knowledge')),
  add constraint lessons_km_ordered check (km_start is null or km_end is null or km_end >= km_start),
  add constraint lessons_km_not_negative check (coalesce(km_start, 0) >= 0 and coalesce(km_end, 0) >= 0),
  add constraint lessons_note_length check (note is null or char_length(note) <= 500);

-- A student's lessons newest first (the student file, the student's clashes, the reports' sums
-- per student); a teacher's and a vehicle's lessons that can clash, by start; a session's lessons.
create index idx_lessons_student on public.lessons (student_id, starts_at desc) where deleted_at is null;
create index idx_lessons_teacher_time on public.lessons (teacher_id, starts_at)
  where deleted_at is null and status in ('planned', 'held');
create index idx_lessons_vehicle_time on public.lessons (vehicle_id, starts_at)
  where deleted_at is null and status in ('planned', 'held');
create index idx_lessons_session on public.lessons (session_id) where session_id is not null;
create index idx_lessons_enrollment on public.lessons (enrollment_id) where enrollment_id is not null;

-- -------------------------------------------------------------------------------------------
-- Texts of the refusals.

-- "joi 12.03, 10:00–11:30": the day, the date and the hours of a lesson, in Bucharest.
create or replace function private.lesson_interval_text(p_starts_at timestamptz, p_duration_hours numeric)
returns text
language sql stable set search_path = ''
as $$
  select (array['dum', 'lun', 'mar', 'mie', 'joi', 'vin', 'sâm'])[extract(dow from b)::int + 1]
         || ' ' || to_char(b, 'DD.MM') || ', ' || to_char(b, 'HH24:MI') || '–'
         || to_char(e, 'HH24:MI')
    from (select p_starts_at at time zone 'Europe/Bucharest' as b,
                 (p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest' as e) t
$$;

create or replace function private.lesson_subject_known(p_subject text) returns boolean
language sql immutable set search_path = ''
as $$
  select p_subject in ('road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge')
$$;

-- A lesson's length: half an hour to four hours, in halves of an hour.
create or replace function private.lesson_duration_valid(p_hours numeric) returns boolean
language sql immutable set search_path = ''
as $$
  select coalesce(p_hours between 0.5 and 4 and p_hours * 2 = trunc(p_hours * 2), false)
$$;

-- Teacher, vehicle and student of a lesson being written, locked for the rest of the transaction
-- in this order, so that two writers naming the same one wait for each other and never deadlock.
create or replace function private.lock_lesson_parties(p_teacher_id uuid, p_vehicle_id uuid, p_student_id uuid)
returns void
language plpgsql set search_path = ''
as $$
begin
  if p_teacher_id is not null then
    perform pg_advisory_xact_lock(hashtextextended('lessons.teacher:' || p_teacher_id::text, 0));
  end if;
  if p_vehicle_id is not null then
    perform pg_advisory_xact_lock(hashtextextended('lessons.vehicle:' || p_vehicle_id::text, 0));
  end if;
  if p_student_id is not null then
    perform pg_advisory_xact_lock(hashtextextended('lessons.student:' || p_student_id::text, 0));
  end if;
end
$$;

-- Every reason a lesson could not be written as given, in the order the form shows them:
-- (field, message, SQLSTATE, kind: 'reference' for a row of another school, 'rule', 'document' or
-- 'clash'). Nothing when it could. p_lesson_id is the lesson itself (never a
-- clash with itself), p_session_id its group session (whose lessons count once for the teacher).
-- Volatile on purpose: called after the locks, each query sees the rows committed meanwhile.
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
end
$$;

-- -------------------------------------------------------------------------------------------
-- The rules of a written lesson.

-- A lesson's reference to a row that is not of its school (or to no row): refused as the
-- same-school checks of the other tables refuse it. An unchanged value passes.
create or replace function private.refuse_other_school_row(p_school_id uuid, p_column text, p_table text, p_noun text,
                                                           p_id uuid, p_old_id uuid)
returns void
language plpgsql stable security definer set search_path = ''
as $$
declare
  owner uuid;
begin
  if p_id is null or p_id is not distinct from p_old_id then
    return;
  end if;
  execute format('select school_id from public.%I where id = $1', p_table) into owner using p_id;
  if owner is distinct from p_school_id then
    raise exception using message = p_noun || ' nu aparține acestei școli.', errcode = '42501',
      constraint = 'lessons_' || p_column || '_fkey', table = 'lessons', column = p_column;
  end if;
end
$$;

-- A users row of another school named in a column the database fills itself (the stamps, the
-- teacher's account): refused as the same-school checks refuse it, before the value is replaced.
-- Unchanged values, a super administrator's row and the server's own connections pass.
create or replace function private.refuse_other_school_user(p_school_id uuid, p_table text, p_column text,
                                                            p_user_id uuid, p_old_user_id uuid)
returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if p_user_id is null or p_user_id is not distinct from p_old_user_id or not private.same_school_checks_apply() then
    return;
  end if;
  if exists (select 1 from public.users u where u.id = p_user_id and u.school_id is distinct from p_school_id
                                          and not u.is_super_admin) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501',
      constraint = p_table || '_' || p_column || '_fkey', table = p_table, column = p_column;
  end if;
end
$$;

create or replace function private.keep_lesson_rules() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  requested boolean := auth.role() is not null;
  actor uuid := private.caller_user_id();
  ses record;
  problem record;
  was_live boolean;
  is_live boolean;
begin
  -- Another school's rows are refused before anything about them is said.
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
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

  -- The checks that depend on other rows, when the lesson becomes live, planned or held, or when
  -- what it names or its time changes. Marking a lesson missed or cancelled, writing its
  -- kilometres or its note, or deleting it, is never refused by them.
  is_live := new.deleted_at is null and new.status in ('planned', 'held');
  was_live := tg_op = 'UPDATE' and old.deleted_at is null and old.status in ('planned', 'held');
  if tg_op = 'UPDATE' and new.duration_hours is distinct from old.duration_hours
     and not private.lesson_duration_valid(new.duration_hours) then
    raise exception 'Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră.'
      using errcode = '22023', column = 'duration_hours';
  end if;
  if tg_op = 'INSERT'
     or (is_live and (not was_live
                      or new.student_id is distinct from old.student_id
                      or new.enrollment_id is distinct from old.enrollment_id
                      or new.lesson_type is distinct from old.lesson_type
                      or new.starts_at is distinct from old.starts_at
                      or new.duration_hours is distinct from old.duration_hours
                      or new.teacher_id is distinct from old.teacher_id
                      or new.vehicle_id is distinct from old.vehicle_id)) then
    if is_live then
      perform private.lock_lesson_parties(new.teacher_id,
                                          case when new.lesson_type = 'practical' then new.vehicle_id end,
                                          new.student_id);
    end if;
    -- A lesson that is not live takes part in no clash and needs no valid documents; what it
    -- names must still be right.
    select p.field, p.message, p.code into problem
      from private.lesson_problems(new.school_id, new.id, new.student_id, new.enrollment_id, new.lesson_type,
                                   new.starts_at, new.duration_hours, new.teacher_id, new.vehicle_id, new.session_id)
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
  end if;
  return new;
end
$$;

create trigger lessons_keep_their_rules
  before insert or update on public.lessons
  for each row execute function private.keep_lesson_rules();

-- A group session's own row: the day of its start, its length, its subject, the stamps.
create or replace function private.keep_lesson_session_rules() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  actor uuid := private.caller_user_id();
begin
  if not private.lesson_subject_known(new.subject) then
    raise exception 'Materia lecției nu este cunoscută.' using errcode = '22023', column = 'subject';
  end if;
  if (tg_op = 'INSERT' or new.duration_hours is distinct from old.duration_hours)
     and not private.lesson_duration_valid(new.duration_hours) then
    raise exception 'Durata lecției trebuie să fie între 0,5 și 4 ore, în jumătăți de oră.'
      using errcode = '22023', column = 'duration_hours';
  end if;
  if new.note is not null and char_length(new.note) > 500 then
    raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;
  if new.status is null or new.status not in ('planned', 'held', 'cancelled') then
    raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
  end if;
  new.lesson_date := (new.starts_at at time zone 'Europe/Bucharest')::date;
  perform private.refuse_other_school_user(new.school_id, 'lesson_sessions', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'lesson_sessions', 'updated_by', new.updated_by,
                                           case when tg_op = 'UPDATE' then old.updated_by end);
  if tg_op = 'INSERT' then
    new.created_at := now();
    new.updated_at := now();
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
  return new;
end
$$;

create trigger lesson_sessions_keep_their_rules
  before insert or update on public.lesson_sessions
  for each row execute function private.keep_lesson_session_rules();

-- The audit trail of lessons and sessions, written by the database on every request's change
-- (the REST writes, the procedures, the service role) in the name of the acting user: 'delete'
-- when a row is archived, 'update' for any other change, 'create' for a new row.
create or replace function private.audit_lesson_change() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.role() is null then
    return null;
  end if;
  insert into public.audit_logs (school_id, user_id, table_name, record_id, action, old_values, new_values)
  values (new.school_id, private.caller_user_id(), tg_table_name, new.id,
          case when tg_op = 'INSERT' then 'create'
               when new.deleted_at is not null and old.deleted_at is null then 'delete'
               else 'update' end,
          case when tg_op = 'UPDATE' then to_jsonb(old) end, to_jsonb(new));
  return null;
end
$$;

create trigger lessons_audited
  after insert or update on public.lessons
  for each row execute function private.audit_lesson_change();
create trigger lesson_sessions_audited
  after insert or update on public.lesson_sessions
  for each row execute function private.audit_lesson_change();

-- -------------------------------------------------------------------------------------------
-- Procedures.

-- The checks a lesson's write would make, without writing: [{field, message}], [] when it could be
-- saved. Any of the caller's school's staff may ask.
create or replace function public.check_lesson(
  p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text,
  p_starts_at timestamptz, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid)
returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
declare
  own_session uuid;
begin
  perform private.require_school_access(p_school_id);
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

-- A group's theory session: the session's row and one held lesson for each student present, each
-- counted for that student's enrolment in the group. Answers the session's id.
create or replace function public.create_group_theory_session(
  p_school_id uuid, p_group_id uuid, p_teacher_id uuid, p_subject text, p_starts_at timestamptz,
  p_duration_hours numeric, p_present_student_ids uuid[], p_note text)
returns uuid
language plpgsql volatile security definer set search_path = ''
as $$
declare
  session_id uuid;
  present uuid[];
  missing int;
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.groups g where g.id = p_group_id and g.school_id = p_school_id and g.deleted_at is null) then
    raise exception 'Grupa nu aparține acestei școli.' using errcode = 'P0001';
  end if;
  if p_teacher_id is null then
    raise exception 'Alegeți profesorul lecției.' using errcode = 'P0001';
  end if;
  if not exists (select 1 from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id) then
    raise exception 'Instructorul nu aparține acestei școli.' using errcode = 'P0001';
  end if;
  if p_subject is null then
    raise exception 'Alegeți materia lecției de teorie.' using errcode = 'P0001';
  end if;
  if p_starts_at is null then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = 'P0001';
  end if;
  select array_agg(distinct x order by x) into present from unnest(p_present_student_ids) x where x is not null;
  if present is null then
    raise exception 'Bifați cel puțin un cursant prezent.' using errcode = 'P0001';
  end if;
  select count(*) into missing from unnest(present) x
   where not exists (select 1 from public.student_enrollments e
                      where e.student_id = x and e.group_id = p_group_id and e.school_id = p_school_id
                        and e.deleted_at is null and e.status is distinct from 'withdrawn');
  if missing > 0 then
    raise exception 'Un cursant bifat nu mai este înscris în această grupă. Reîncărcați lista grupei.' using errcode = 'P0001';
  end if;

  insert into public.lesson_sessions (school_id, group_id, teacher_id, subject, starts_at, lesson_date, duration_hours,
                                      status, note)
  values (p_school_id, p_group_id, p_teacher_id, p_subject, p_starts_at,
          (p_starts_at at time zone 'Europe/Bucharest')::date, p_duration_hours, 'held', nullif(btrim(p_note), ''))
  returning id into session_id;

  -- In the students' order, so that the locks are taken in one order by every writer.
  insert into public.lessons (school_id, student_id, enrollment_id, lesson_type, starts_at, lesson_date, duration_hours,
                              teacher_id, subject, status, session_id)
  select p_school_id, x,
         (select e.id from public.student_enrollments e
           where e.student_id = x and e.group_id = p_group_id and e.school_id = p_school_id
             and e.deleted_at is null and e.status is distinct from 'withdrawn'
           order by e.enrollment_date desc, e.created_at desc limit 1),
         'theory', p_starts_at, (p_starts_at at time zone 'Europe/Bucharest')::date, p_duration_hours,
         p_teacher_id, p_subject, 'held', session_id
    from unnest(present) with ordinality u(x, n)
   order by n;
  return session_id;
end
$$;

-- -------------------------------------------------------------------------------------------
-- Rights. Staff read and write their school's lessons (deleting one = setting deleted_at); a
-- lesson joins a group session only through the procedure. Sessions are read through REST and
-- written by the procedure; the service role writes both.

revoke all on public.lesson_sessions from anon, authenticated;
grant select, insert, update on public.lesson_sessions to service_role;
grant select, insert, update on public.lessons to service_role;
grant select on public.lesson_sessions to authenticated;
grant insert (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
              starts_at, teacher_id, vehicle_id, km_start, km_end, subject, status, note, created_by, updated_by)
  on public.lessons to authenticated;
grant update (student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type, starts_at,
              teacher_id, vehicle_id, km_start, km_end, subject, status, note, updated_by, deleted_at)
  on public.lessons to authenticated;

alter table public.lesson_sessions enable row level security;
create policy lesson_sessions_select on public.lesson_sessions for select to authenticated
  using (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));
create policy lessons_insert on public.lessons for insert to authenticated
  with check (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));
create policy lessons_update on public.lessons for update to authenticated
  using (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()))
  with check (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));

revoke all on function private.refuse_other_school_user(uuid, text, text, uuid, uuid),
  private.refuse_other_school_row(uuid, text, text, text, uuid, uuid),
  private.lesson_interval_text(timestamptz, numeric), private.lesson_subject_known(text),
  private.lesson_duration_valid(numeric), private.lock_lesson_parties(uuid, uuid, uuid),
  private.lesson_problems(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid, uuid),
  private.keep_lesson_rules(), private.keep_lesson_session_rules(), private.audit_lesson_change()
  from public, anon;
grant execute on function private.refuse_other_school_user(uuid, text, text, uuid, uuid),
  private.refuse_other_school_row(uuid, text, text, text, uuid, uuid),
  private.lesson_interval_text(timestamptz, numeric), private.lesson_subject_known(text),
  private.lesson_duration_valid(numeric), private.lock_lesson_parties(uuid, uuid, uuid),
  private.lesson_problems(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid, uuid),
  private.keep_lesson_rules(), private.keep_lesson_session_rules(), private.audit_lesson_change()
  to authenticated, service_role;
revoke execute on function public.check_lesson(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid),
  public.create_group_theory_session(uuid, uuid, uuid, text, timestamptz, numeric, uuid[], text) from public, anon;
grant execute on function public.check_lesson(uuid, uuid, uuid, uuid, text, timestamptz, numeric, uuid, uuid),
  public.create_group_theory_session(uuid, uuid, uuid, text, timestamptz, numeric, uuid[], text)
  to authenticated, service_role;

-- The new references are held to the school like the others (the event trigger does this where
-- the migrations run as a superuser; done here as well for a server where they do not).
select private.install_same_school_checks();
