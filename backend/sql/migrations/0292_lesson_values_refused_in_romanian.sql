-- Every value a client can send to the lessons, the group sessions and their procedures is
-- refused, when it cannot be taken, with a Romanian sentence naming the field:
-- * a value the database cannot read as its column's type (text for kilometres, 12.5 or
--   3,000,000,000 for a whole number, "mâine" for a start) is named by the data interface, with
--   the column's label below;
-- * what a row cannot be stored without (its id, its school, its day, the group and the teacher
--   of a session) and a start that is no moment of a calendar (infinity) are said here, before
--   the table's own refusal;
-- * a user named as the teacher's account or in the stamps that does not exist is refused as one
--   of another school is;
-- * a number of rows asked of a list is never negative (require_row_limit, for the procedures
--   that answer a list's first rows).

comment on column public.lessons.id is 'Identificatorul lecției';
comment on column public.lessons.school_id is 'Școala';
comment on column public.lessons.student_id is 'Cursantul';
comment on column public.lessons.enrollment_id is 'Înscrierea';
comment on column public.lessons.instructor_id is 'Contul instructorului';
comment on column public.lessons.lesson_date is 'Ziua lecției';
comment on column public.lessons.duration_hours is 'Durata lecției';
comment on column public.lessons.lesson_type is 'Tipul lecției';
comment on column public.lessons.starts_at is 'Ziua și ora lecției';
comment on column public.lessons.teacher_id is 'Instructorul';
comment on column public.lessons.vehicle_id is 'Autovehiculul';
comment on column public.lessons.km_start is 'Kilometrii la început';
comment on column public.lessons.km_end is 'Kilometrii la sfârșit';
comment on column public.lessons.subject is 'Materia';
comment on column public.lessons.status is 'Starea lecției';
comment on column public.lessons.note is 'Nota lecției';
comment on column public.lessons.session_id is 'Lecția de teorie a grupei';
comment on column public.lessons.created_by is 'Creată de';
comment on column public.lessons.updated_by is 'Modificată de';
comment on column public.lessons.created_at is 'Creată la';
comment on column public.lessons.updated_at is 'Modificată la';
comment on column public.lessons.deleted_at is 'Ștearsă la';
comment on column public.lessons.calendar_sequence is 'Versiunea din calendar';

comment on column public.lesson_sessions.id is 'Identificatorul lecției de teorie a grupei';
comment on column public.lesson_sessions.school_id is 'Școala';
comment on column public.lesson_sessions.group_id is 'Grupa';
comment on column public.lesson_sessions.teacher_id is 'Profesorul';
comment on column public.lesson_sessions.subject is 'Materia';
comment on column public.lesson_sessions.starts_at is 'Ziua și ora lecției';
comment on column public.lesson_sessions.lesson_date is 'Ziua lecției';
comment on column public.lesson_sessions.duration_hours is 'Durata lecției';
comment on column public.lesson_sessions.status is 'Starea lecției';
comment on column public.lesson_sessions.note is 'Nota lecției';
comment on column public.lesson_sessions.created_by is 'Creată de';
comment on column public.lesson_sessions.updated_by is 'Modificată de';
comment on column public.lesson_sessions.created_at is 'Creată la';
comment on column public.lesson_sessions.updated_at is 'Modificată la';
comment on column public.lesson_sessions.deleted_at is 'Ștearsă la';
comment on column public.lesson_sessions.calendar_sequence is 'Versiunea din calendar';

-- A start that is a moment of the calendar (not infinity); null is said by the rules that need one.
create or replace function private.lesson_start_valid(p_starts_at timestamptz) returns boolean
language sql immutable set search_path = ''
as $$
  select p_starts_at is null or isfinite(p_starts_at)
$$;

-- A users row named in a column the database checks against the school (the teacher's account,
-- the stamps) that does not exist: refused as one of another school is.
create or replace function private.refuse_unknown_user(p_table text, p_column text, p_user_id uuid, p_old_user_id uuid)
returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if p_user_id is not null and p_user_id is distinct from p_old_user_id
     and not exists (select 1 from public.users u where u.id = p_user_id) then
    raise exception using message = 'Utilizatorul nu aparține acestei școli.', errcode = '42501',
      constraint = p_table || '_' || p_column || '_fkey', table = p_table, column = p_column;
  end if;
end
$$;

-- After the rules of the row (the triggers run in their names' order), what it cannot be stored
-- without.
create or replace function private.keep_lesson_whole() returns trigger
language plpgsql stable security definer set search_path = ''
as $$
begin
  if new.id is null then
    raise exception 'Identificatorul lecției lipsește.' using errcode = '23502', column = 'id';
  end if;
  if new.school_id is null then
    raise exception 'Alegeți școala lecției.' using errcode = '23502', column = 'school_id';
  end if;
  if not private.lesson_start_valid(new.starts_at) then
    raise exception 'Ziua și ora lecției nu sunt o dată din calendar.' using errcode = '22008', column = 'starts_at';
  end if;
  if new.lesson_date is null or not isfinite(new.lesson_date) then
    raise exception 'Alegeți ziua lecției.' using errcode = '23502', column = 'lesson_date';
  end if;
  perform private.refuse_unknown_user('lessons', 'instructor_id', new.instructor_id,
                                      case when tg_op = 'UPDATE' then old.instructor_id end);
  perform private.refuse_unknown_user('lessons', 'created_by', new.created_by,
                                      case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_unknown_user('lessons', 'updated_by', new.updated_by,
                                      case when tg_op = 'UPDATE' then old.updated_by end);
  return new;
end
$$;

create or replace function private.keep_lesson_session_whole() returns trigger
language plpgsql stable security definer set search_path = ''
as $$
begin
  if new.id is null then
    raise exception 'Identificatorul lecției lipsește.' using errcode = '23502', column = 'id';
  end if;
  if new.school_id is null then
    raise exception 'Alegeți școala lecției.' using errcode = '23502', column = 'school_id';
  end if;
  if new.group_id is null then
    raise exception 'Alegeți grupa lecției de teorie.' using errcode = '23502', column = 'group_id';
  end if;
  if new.teacher_id is null then
    raise exception 'Alegeți profesorul lecției.' using errcode = '23502', column = 'teacher_id';
  end if;
  if new.starts_at is null then
    raise exception 'Alegeți ziua și ora lecției.' using errcode = '23502', column = 'starts_at';
  end if;
  if not private.lesson_start_valid(new.starts_at) then
    raise exception 'Ziua și ora lecției nu sunt o dată din calendar.' using errcode = '22008', column = 'starts_at';
  end if;
  perform private.refuse_unknown_user('lesson_sessions', 'created_by', new.created_by,
                                      case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_unknown_user('lesson_sessions', 'updated_by', new.updated_by,
                                      case when tg_op = 'UPDATE' then old.updated_by end);
  return new;
end
$$;

create trigger lessons_written_whole
  before insert or update on public.lessons
  for each row execute function private.keep_lesson_whole();
-- (named to run before the session's own rules, which read its start)
create trigger lesson_sessions_are_whole
  before insert or update on public.lesson_sessions
  for each row execute function private.keep_lesson_session_whole();

-- The number of rows a procedure is asked for at most: null is all of them, 0 none; a negative
-- one is refused (p_field names the argument).
create or replace function private.require_row_limit(p_limit bigint, p_field text default 'p_limit') returns void
language plpgsql immutable set search_path = ''
as $$
begin
  if p_limit < 0 then
    raise exception 'Numărul de rânduri cerute nu poate fi negativ.' using errcode = '22023', column = p_field;
  end if;
end
$$;

-- check_lesson answers a type or a start it cannot judge at the field, as a write refuses them.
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
  if p_lesson_type is null or p_lesson_type not in ('theory', 'practical') then
    return jsonb_build_array(jsonb_build_object('field', 'lesson_type',
                                                'message', 'Tipul lecției trebuie să fie teorie sau practică.'));
  end if;
  if not private.lesson_start_valid(p_starts_at) then
    return jsonb_build_array(jsonb_build_object('field', 'starts_at',
                                                'message', 'Ziua și ora lecției nu sunt o dată din calendar.'));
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

revoke all on function private.lesson_start_valid(timestamptz), private.refuse_unknown_user(text, text, uuid, uuid),
  private.keep_lesson_whole(), private.keep_lesson_session_whole(), private.require_row_limit(bigint, text)
  from public, anon;
grant execute on function private.lesson_start_valid(timestamptz), private.refuse_unknown_user(text, text, uuid, uuid),
  private.keep_lesson_whole(), private.keep_lesson_session_whole(), private.require_row_limit(bigint, text)
  to authenticated, service_role;
