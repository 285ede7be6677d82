-- Every rule of a lesson holds on every write of every column, whichever door the write comes
-- through:
-- * a lesson that is live after the write (planned or held, not deleted) is checked again for
--   clashes and for its own rules, whatever column changed (a lesson taken out of its group
--   session with session_id null clashes with the session it left);
-- * what the teacher and the vehicle may do on the lesson's day (valid documents, an instructor
--   for a practical lesson, a legislation teacher for a theory lesson) is checked when the
--   lesson becomes live or what it names, its type or its time change: a lesson already written
--   stays markable after a document runs out; the training order's limits ('limit') are held
--   the same way: a lesson already written stays markable on a day that is over its limit;
-- * a group session held or planned takes its teacher's hour even when every student of it was
--   marked absent;
-- * a row written before lessons had a time keeps what it lacks when the school writes it, and
--   is held to the rules for whatever it is given (a length of half an hour to four hours, a
--   teacher who may teach it, an enrolment of its student);
-- * only a student enrolled in the group, and not withdrawn, joins a group session's lesson.

-- Every reason a lesson could not be written as given, in the order the form shows them:
-- (field, message, SQLSTATE, kind: 'reference' for a row of another school, 'rule', 'document'
-- for what the teacher or the vehicle may do on the lesson's day, or 'clash'). Nothing when it
-- could. p_lesson_id is the lesson itself (never a clash with itself), p_session_id its group
-- session (whose lessons count once for the teacher). Volatile on purpose: called after the
-- locks, each query sees the rows committed meanwhile.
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
        select c.starts_at, c.duration_hours, c.who into other
          from (select l.starts_at, l.duration_hours, l.id,
                       coalesce(g.name, s.last_name || ' ' || s.first_name) as who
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
                union all
                select ls.starts_at, ls.duration_hours, ls.id, g.name
                  from public.lesson_sessions ls
                  join public.groups g on g.id = ls.group_id
                 where ls.teacher_id = p_teacher_id
                   and ls.deleted_at is null and ls.status in ('planned', 'held')
                   and ls.starts_at < ends_at and ls.starts_at > p_starts_at - interval '4 hours'
                   and ls.starts_at + ls.duration_hours * interval '1 hour' > p_starts_at
                   and ls.id is distinct from p_session_id) c
         order by c.starts_at, c.id
         limit 1;
        if found then
          return query select 'teacher_id',
            format('Instructorul are deja o lecție în acest interval (%s, %s).',
                   private.lesson_interval_text(other.starts_at, other.duration_hours), other.who), 'P0001', 'clash';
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
  older_row boolean;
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

  -- A row of the catalogue's columns only, written by the server itself (maintenance, the
  -- upgrade of older rows), is taken as it is.
  if new.starts_at is null and not requested and (tg_op = 'INSERT' or old.starts_at is null) then
    if new.status is null or new.status not in ('planned', 'held', 'missed', 'cancelled') then
      raise exception 'Starea lecției nu este cunoscută.' using errcode = '22023', column = 'status';
    end if;
    if new.note is not null and char_length(new.note) > 500 then
      raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
    end if;
    return new;
  end if;

  -- A row written before lessons had a time keeps what it lacks (its time, the subject of its
  -- theory) when the school annotates, marks, assigns or archives it; whatever it is given is
  -- held to the rules.
  older_row := tg_op = 'UPDATE' and old.starts_at is null and new.starts_at is null;

  -- What a lesson cannot be stored without is said before the table refuses it.
  if new.student_id is null then
    raise exception 'Alegeți cursantul lecției.' using errcode = 'P0001', column = 'student_id';
  end if;
  if new.starts_at is null and not older_row then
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
    if new.subject is null and not (older_row and old.subject is null) then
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


drop function if exists private.check_written_lessons(public.lessons[]);
drop function if exists private.lesson_write_needs_checks(public.lessons, public.lessons);

-- The rules that depend on other rows, for the lessons a statement wrote: p_new[i] as written,
-- p_old[i] as it was before (null for a new row). The parties of the live ones are locked
-- first, then the first problem of the first lesson that has one is refused.
create or replace function private.check_written_lessons(p_new public.lessons[], p_old public.lessons[])
returns void
language plpgsql volatile security definer set search_path = ''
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
     where w.deleted_at is null and w.status in ('planned', 'held')));
  for i in 1 .. coalesce(array_length(p_new, 1), 0) loop
    l := p_new[i];
    o := p_old[i];
    -- a row without a time written by the server itself is taken as it is
    continue when l.starts_at is null and not requested and (o.id is null or o.starts_at is null);
    older_row := o.id is not null and o.starts_at is null and l.starts_at is null;
    is_live := l.deleted_at is null and l.status in ('planned', 'held');
    documents := o.id is null or o.deleted_at is not null or o.status not in ('planned', 'held')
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

create or replace function private.check_inserted_lessons() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.check_written_lessons(array(select w::public.lessons from written w), null);
  return null;
end
$$;

create or replace function private.check_updated_lessons() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  new_rows public.lessons[];
  old_rows public.lessons[];
begin
  select array_agg(w::public.lessons order by w.id), array_agg(b::public.lessons order by w.id) into new_rows, old_rows
    from written w join previous b on b.id = w.id;
  perform private.check_written_lessons(new_rows, old_rows);
  return null;
end
$$;

-- A lesson joins a group session only for a student enrolled in the session's group and not
-- withdrawn from it, as the procedure writes them.
create or replace function private.keep_session_lesson_in_group() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.session_id is null or (tg_op = 'UPDATE' and new.session_id is not distinct from old.session_id
                                and new.student_id is not distinct from old.student_id) then
    return new;
  end if;
  -- A session of another school is refused by the same-school rule, which says so; this check
  -- never speaks of another school's groups.
  if not exists (select 1 from public.lesson_sessions s
                  where s.id = new.session_id and s.school_id = new.school_id) then
    return new;
  end if;
  if not exists (select 1 from public.lesson_sessions s
                   join public.student_enrollments e on e.group_id = s.group_id and e.deleted_at is null
                                                    and e.status is distinct from 'withdrawn'
                  where s.id = new.session_id and e.student_id = new.student_id) then
    raise exception 'Cursantul nu este înscris în grupa acestei lecții de teorie.' using errcode = 'P0001', column = 'session_id';
  end if;
  return new;
end
$$;

revoke all on function private.check_written_lessons(public.lessons[], public.lessons[]) from public, anon;
grant execute on function private.check_written_lessons(public.lessons[], public.lessons[]) to authenticated, service_role;
