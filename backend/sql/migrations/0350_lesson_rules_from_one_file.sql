-- The rules about lessons that the window and the back end share come from one file,
-- config/lesson-rules.json: the theory subjects, the statuses, the lengths a lesson may have and
-- the short day names of the messages about a lesson's time. The back end hands that file to
-- private.put_lesson_rules() every time it starts; the small functions below, and the tables'
-- checks of the subject and the status, are made from it. Until it does, they hold the values
-- below, which are the file's as this migration was written.

-- The rules as this database holds them (the file's members without its note).
create or replace function private.lesson_rules() returns jsonb
language sql immutable parallel safe set search_path = ''
as $$
  select '{"subjects": [{"key": "road_law", "label": "Legislație rutieră"}, {"key": "specific_law", "label": "Legislație specifică"}, {"key": "defensive_driving", "label": "Conducere defensivă"}, {"key": "first_aid", "label": "Prim ajutor"}, {"key": "vehicle_knowledge", "label": "Cunoașterea autovehiculului"}], "statuses": [{"key": "planned", "label": "Programată", "busy": true}, {"key": "held", "label": "Efectuată", "busy": true}, {"key": "missed", "label": "Absent", "busy": false}, {"key": "cancelled", "label": "Anulată", "busy": false}], "session_statuses": ["planned", "held", "cancelled"], "lengths": {"shortest_hours": 0.5, "longest_hours": 4, "step_hours": 0.5, "step_words": "în jumătăți de oră"}, "days": [{"key": "monday", "short": "lun", "name": "Luni"}, {"key": "tuesday", "short": "mar", "name": "Marți"}, {"key": "wednesday", "short": "mie", "name": "Miercuri"}, {"key": "thursday", "short": "joi", "name": "Joi"}, {"key": "friday", "short": "vin", "name": "Vineri"}, {"key": "saturday", "short": "sâm", "name": "Sâmbătă"}, {"key": "sunday", "short": "dum", "name": "Duminică"}]}'::jsonb
$$;

-- The keys of one of the rules' lists, in the file's order; the lists of objects give their "key".
create or replace function private.lesson_rule_keys(p_list jsonb) returns text[]
language sql immutable parallel safe set search_path = ''
as $$
  select coalesce(array_agg(coalesce(e ->> 'key', e #>> '{}') order by n), array[]::text[])
    from jsonb_array_elements(case when jsonb_typeof(p_list) = 'array' then p_list else '[]'::jsonb end)
         with ordinality x (e, n)
$$;

-- "in ('a', 'b')" of a list of keys.
create or replace function private.sql_in_list(p_keys text[]) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select 'in (' || string_agg(quote_literal(k), ', ' order by n) || ')' from unnest(p_keys) with ordinality u (k, n)
$$;

-- Hours as the messages write them: 0,5 and 4; with their word, "0,5 ore", "1 oră", "20 de ore".
create or replace function private.hours_number_text(p_hours numeric) returns text
language sql immutable parallel safe set search_path = ''
as $$
  select replace(trim_scale(p_hours)::text, '.', ',')
$$;

create or replace function private.hours_text(p_hours numeric) returns text
language sql immutable set search_path = ''
as $$
  select private.hours_number_text(p_hours)
         || case when p_hours = 1 then ' oră'
                 when p_hours = trunc(p_hours) and p_hours <> 0
                      and (p_hours::bigint % 100 = 0 or p_hours::bigint % 100 >= 20)
                   then ' de ore'
                 else ' ore' end
$$;

-- Makes the rules from the file; true when any of them changed. With p_write_all the functions are
-- written even when the rules are those the database holds. A table's check is made again (and so
-- its rows checked again) only when its list changed.
create or replace function private.put_lesson_rules(p_rules jsonb, p_write_all boolean default false) returns boolean
language plpgsql security definer set search_path = ''
as $$
declare
  rules jsonb;
  held jsonb := private.lesson_rules();
  subjects text[];
  statuses text[];
  busy text[];
  session_statuses text[];
  shortest numeric;
  longest numeric;
  step numeric;
  step_words text;
  days text[];
  body constant text := 'create or replace function private.%s returns %s language sql immutable parallel safe '
                        'set search_path = '''' as %L';
begin
  if jsonb_typeof(p_rules) is distinct from 'object' then
    raise exception 'the lesson rules are not an object';
  end if;
  rules := jsonb_build_object('subjects', p_rules -> 'subjects', 'statuses', p_rules -> 'statuses',
                              'session_statuses', p_rules -> 'session_statuses', 'lengths', p_rules -> 'lengths',
                              'days', p_rules -> 'days');
  if jsonb_typeof(rules -> 'subjects') is distinct from 'array' or jsonb_typeof(rules -> 'statuses') is distinct from 'array'
     or jsonb_typeof(rules -> 'days') is distinct from 'array' then
    raise exception 'the lesson rules'' subjects, statuses and days are not lists';
  end if;
  subjects := private.lesson_rule_keys(rules -> 'subjects');
  statuses := private.lesson_rule_keys(rules -> 'statuses');
  busy := array(select s ->> 'key' from jsonb_array_elements(rules -> 'statuses') with ordinality x (s, n)
                 where s -> 'busy' = 'true'::jsonb order by n);
  session_statuses := private.lesson_rule_keys(rules -> 'session_statuses');
  days := array(select d ->> 'short' from jsonb_array_elements(rules -> 'days') with ordinality x (d, n) order by n);
  if cardinality(subjects) = 0 or cardinality(statuses) = 0 or cardinality(session_statuses) = 0
     or array_position(subjects, null) is not null or array_position(statuses, null) is not null
     or not (session_statuses <@ statuses) then
    raise exception 'the lesson rules lack a subject or a status, or name a session status that is no status';
  end if;
  if exists (select 1 from (select jsonb_array_elements(rules -> 'subjects') union all
                            select jsonb_array_elements(rules -> 'statuses')) x (e)
              where nullif(btrim(e ->> 'label'), '') is null) then
    raise exception 'the lesson rules have a subject or a status without a label';
  end if;
  if exists (select 1 from jsonb_array_elements(rules -> 'statuses') s where jsonb_typeof(s -> 'busy') is distinct from 'boolean')
     or exists (select 1 from jsonb_array_elements(rules -> 'days') d
                 where nullif(btrim(d ->> 'key'), '') is null or nullif(btrim(d ->> 'name'), '') is null
                    or nullif(btrim(d ->> 'short'), '') is null) then
    raise exception 'the lesson rules have a status that does not say busy, or a day without its names';
  end if;
  if jsonb_typeof(rules #> '{lengths,shortest_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,longest_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,step_hours}') is distinct from 'number'
     or jsonb_typeof(rules #> '{lengths,step_words}') is distinct from 'string' then
    raise exception 'the lesson rules'' lengths are not shortest_hours, longest_hours, step_hours and step_words';
  end if;
  shortest := (rules #>> '{lengths,shortest_hours}')::numeric;
  longest := (rules #>> '{lengths,longest_hours}')::numeric;
  step := (rules #>> '{lengths,step_hours}')::numeric;
  step_words := rules #>> '{lengths,step_words}';
  if not (step > 0 and shortest > 0 and shortest <= longest and mod(shortest, step) = 0 and mod(longest, step) = 0) then
    raise exception 'the lesson rules'' lengths do not run from the shortest to the longest in steps';
  end if;
  if cardinality(days) <> 7 or array_position(days, null) is not null then
    raise exception 'the lesson rules do not name the seven days';
  end if;

  -- one back end at a time, and the comparison with what the last one left
  perform pg_advisory_xact_lock(hashtextextended('lesson_rules', 0));
  held := private.lesson_rules();
  if held = rules and not p_write_all then
    return false;
  end if;
  execute format(body, 'lesson_rules()', 'jsonb', 'select ' || quote_literal(rules::text) || '::jsonb');
  execute format(body, 'lesson_subject_known(p_subject text)', 'boolean', 'select p_subject ' || private.sql_in_list(subjects));
  execute format(body, 'lesson_status_known(p_status text)', 'boolean', 'select p_status ' || private.sql_in_list(statuses));
  execute format(body, 'lesson_session_status_known(p_status text)', 'boolean',
                 'select p_status ' || private.sql_in_list(session_statuses));
  -- without a search path (it names nothing), so that the planner inlines it into the clash test
  execute format('create or replace function private.lesson_status_busy(p_status text) returns boolean '
                 'language sql immutable parallel safe as %L',
                 case when cardinality(busy) = 0 then 'select p_status is not null and false'
                      else 'select p_status ' || private.sql_in_list(busy) end);
  execute format(body, 'lesson_duration_valid(p_hours numeric)', 'boolean',
                 format('select coalesce(p_hours between %s and %s and mod(p_hours, %s) = 0, false)', shortest, longest, step));
  execute format(body, 'lesson_duration_message()', 'text',
                 'select ' || quote_literal(format('Durata lecției trebuie să fie între %s și %s ore, %s.',
                                                   private.hours_number_text(shortest), private.hours_number_text(longest),
                                                   step_words)));
  -- from Sunday, as extract(dow …) counts
  execute format(body, 'lesson_day_short(p_dow integer)', 'text',
                 format('select (%L::text[])[p_dow + 1]', array[days[7]] || days[1:6]));

  if private.lesson_rule_keys(held -> 'subjects') is distinct from subjects then
    execute format('alter table public.lessons drop constraint if exists lessons_subject_known, '
                   'add constraint lessons_subject_known check (subject is null or subject %s)', private.sql_in_list(subjects));
    execute format('alter table public.lesson_sessions drop constraint if exists lesson_sessions_subject_known, '
                   'add constraint lesson_sessions_subject_known check (subject %s)', private.sql_in_list(subjects));
  end if;
  if private.lesson_rule_keys(held -> 'statuses') is distinct from statuses then
    execute format('alter table public.lessons drop constraint if exists lessons_status_known, '
                   'add constraint lessons_status_known check (status %s)', private.sql_in_list(statuses));
  end if;
  if private.lesson_rule_keys(held -> 'session_statuses') is distinct from session_statuses then
    execute format('alter table public.lesson_sessions drop constraint if exists lesson_sessions_status_known, '
                   'add constraint lesson_sessions_status_known check (status %s)', private.sql_in_list(session_statuses));
  end if;
  return true;
end
$$;

-- The functions the rules make, first from the values above (the tables' checks hold them already).
create or replace function private.lesson_status_known(p_status text) returns boolean
language sql immutable parallel safe set search_path = '' as $$ select null::boolean $$;
create or replace function private.lesson_session_status_known(p_status text) returns boolean
language sql immutable parallel safe set search_path = '' as $$ select null::boolean $$;
create or replace function private.lesson_status_busy(p_status text) returns boolean
language sql immutable parallel safe as $$ select null::boolean $$;
create or replace function private.lesson_duration_message() returns text
language sql immutable parallel safe set search_path = '' as $$ select null::text $$;
create or replace function private.lesson_day_short(p_dow integer) returns text
language sql immutable parallel safe set search_path = '' as $$ select null::text $$;
select private.put_lesson_rules(private.lesson_rules(), true);

revoke all on function private.put_lesson_rules(jsonb, boolean), private.lesson_rule_keys(jsonb),
  private.sql_in_list(text[]) from public, anon, authenticated, service_role;
revoke all on function private.lesson_rules(), private.lesson_status_known(text), private.lesson_session_status_known(text),
  private.lesson_status_busy(text), private.lesson_duration_message(), private.lesson_day_short(integer),
  private.hours_number_text(numeric) from public, anon;
grant execute on function private.lesson_rules(), private.lesson_status_known(text), private.lesson_session_status_known(text),
  private.lesson_status_busy(text), private.lesson_duration_message(), private.lesson_day_short(integer),
  private.hours_number_text(numeric) to authenticated, service_role;

create or replace function private.lesson_interval_text(p_starts_at timestamptz, p_duration_hours numeric) returns text
language sql stable set search_path = ''
as $$
  select private.lesson_day_short(extract(dow from b)::int)
         || ' ' || to_char(b, 'DD.MM') || ', ' || to_char(b, 'HH24:MI') || '–'
         || to_char(e, 'HH24:MI')
    from (select p_starts_at at time zone 'Europe/Bucharest' as b,
                 (p_starts_at + p_duration_hours * interval '1 hour') at time zone 'Europe/Bucharest' as e) t
$$;

create or replace function private.keep_lesson_rules() returns trigger
language plpgsql security definer set search_path = ''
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
    if not coalesce(private.lesson_status_known(new.status), false) then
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
    raise exception using message = private.lesson_duration_message(), errcode = '22023', column = 'duration_hours';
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
  if not coalesce(private.lesson_status_known(new.status), false) then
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
    raise exception using message = private.lesson_duration_message(), errcode = '22023', column = 'duration_hours';
  end if;
  if new.note is not null and char_length(new.note) > 500 then
    raise exception 'Nota lecției poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;
  if not coalesce(private.lesson_session_status_known(new.status), false) then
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
