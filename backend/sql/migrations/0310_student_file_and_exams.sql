-- The student's file ("Dosar") and the exams ("Examene"), per enrolment.
--
-- enrollment_files: one row per enrolment with the dates of the papers the school keeps for it:
-- the enrolment application, the copy of the identity document, the psychological evaluation
-- "apt" (date, valid until), the criminal-record certificate or the sworn statement (date, valid
-- until), the copy of the earlier licence where the category needs one, and the day the schooling
-- sheet was issued. The medical certificate stays on the student's record (its date and validity
-- are already kept there). A validity left empty is the paper's date plus its usual term (one
-- year for the psychological evaluation, six months for the criminal record).
-- A file is complete on a day when each required item is there and still valid that day
-- (valid until that day included): private.enrollment_file_problems lists what is missing.
--
-- enrollment_exams: the events of an enrolment's exam: the file handed to the police service
-- ('file_submitted', a date), the theory test and each practical test ('theory', 'practical':
-- date, result 'admis' / 'respins' / 'absent', or none yet for an exam to come; the examiner's
-- name for a practical test; a note). Where an event is written the database holds:
-- * the schooling sheet is valid one year from its issue: no attempt on or after that day;
-- * an attempt at least 15 days after the previous failed ('respins') attempt of the same test;
-- * after a failed practical test, at least 6 further driving hours held (after the failed day,
--   up to the new attempt's day) before the next practical attempt;
-- * no attempt at a test already passed before;
-- * "Admis" at the practical test completes the enrolment (status 'completed', its date).
-- Writers of one enrolment's events are held apart by a transaction-level lock on the enrolment.
-- Both tables are the school's own rows, read and written as the lessons are.

create table public.enrollment_files (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  enrollment_id uuid not null constraint enrollment_files_enrollment_id_fkey references public.student_enrollments (id),
  student_id uuid not null constraint enrollment_files_student_id_fkey references public.students (id),
  application_date date,
  id_copy_date date,
  psychological_date date,
  psychological_valid_until date,
  criminal_record_kind text,
  criminal_record_date date,
  criminal_record_valid_until date,
  licence_copy_date date,
  schooling_sheet_date date,
  created_by uuid references public.users (id),
  updated_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint enrollment_files_one_per_enrollment unique (enrollment_id),
  constraint enrollment_files_criminal_record_kind_known
    check (criminal_record_kind is null or criminal_record_kind in ('certificate', 'statement'))
);
create index idx_enrollment_files_school on public.enrollment_files (school_id);
create index idx_enrollment_files_student on public.enrollment_files (student_id);

create table public.enrollment_exams (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  enrollment_id uuid not null constraint enrollment_exams_enrollment_id_fkey references public.student_enrollments (id),
  student_id uuid not null constraint enrollment_exams_student_id_fkey references public.students (id),
  kind text not null,
  exam_date date not null,
  result text,
  examiner_name text,
  note text,
  created_by uuid references public.users (id),
  updated_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint enrollment_exams_kind_known check (kind in ('file_submitted', 'theory', 'practical')),
  constraint enrollment_exams_result_known check (result is null or result in ('admis', 'respins', 'absent')),
  constraint enrollment_exams_note_length check (note is null or char_length(note) <= 500),
  constraint enrollment_exams_examiner_length check (examiner_name is null or char_length(examiner_name) <= 100)
);
create index idx_enrollment_exams_enrollment on public.enrollment_exams (enrollment_id, kind, exam_date)
  where deleted_at is null;
create index idx_enrollment_exams_school on public.enrollment_exams (school_id, kind, exam_date)
  where deleted_at is null;

-- -------------------------------------------------------------------------------------------
-- The file.

-- Categories whose licence needs an earlier one (BE after B, C after B, CE after C, D after B, ...).
create or replace function private.category_needs_earlier_licence(p_code text) returns boolean
language sql immutable set search_path = ''
as $$
  select coalesce(upper(btrim(p_code)) in ('BE', 'C1', 'C1E', 'C', 'CE', 'D1', 'D1E', 'D', 'DE', 'TB', 'TV'), false)
$$;

-- What keeps an enrolment's file from being complete on p_day (today when null), in the order the
-- file lists its items: (item, message). Nothing when it is complete. An enrolment without a file
-- row lacks every item of its own.
create or replace function private.enrollment_file_problems(p_enrollment_id uuid, p_day date)
returns table (item text, message text)
language plpgsql stable security definer set search_path = ''
as $$
declare
  day date := coalesce(p_day, private.today());
  enr record;
  f public.enrollment_files;
  until date;
begin
  select e.id, e.student_id, c.code, s.medical_certificate_date, s.medical_certificate_valid_until into enr
    from public.student_enrollments e
    join public.students s on s.id = e.student_id
    left join public.categories c on c.id = e.category_id
   where e.id = p_enrollment_id;
  if not found then
    return;
  end if;
  select * into f from public.enrollment_files x where x.enrollment_id = p_enrollment_id;

  if f.application_date is null then
    return query select 'application', 'Lipsește cererea de înscriere.';
  end if;
  if f.id_copy_date is null then
    return query select 'id_copy', 'Lipsește copia actului de identitate.';
  end if;

  until := coalesce(enr.medical_certificate_valid_until, (enr.medical_certificate_date + interval '1 year')::date);
  if until is null then
    return query select 'medical', 'Lipsește certificatul medical „apt”.';
  elsif until < day then
    return query select 'medical', format('Certificatul medical a expirat la %s.', to_char(until, 'DD.MM.YYYY'));
  end if;

  until := coalesce(f.psychological_valid_until, (f.psychological_date + interval '1 year')::date);
  if until is null then
    return query select 'psychological', 'Lipsește avizul psihologic „apt”.';
  elsif until < day then
    return query select 'psychological', format('Avizul psihologic a expirat la %s.', to_char(until, 'DD.MM.YYYY'));
  end if;

  until := coalesce(f.criminal_record_valid_until, (f.criminal_record_date + interval '6 months')::date);
  if until is null then
    return query select 'criminal_record', 'Lipsește certificatul de cazier judiciar sau declarația pe propria răspundere.';
  elsif until < day then
    return query select 'criminal_record',
      format('%s a expirat la %s.',
             case when f.criminal_record_kind = 'statement' then 'Declarația pe propria răspundere'
                  else 'Certificatul de cazier judiciar' end,
             to_char(until, 'DD.MM.YYYY'));
  end if;

  if private.category_needs_earlier_licence(enr.code) and f.licence_copy_date is null then
    return query select 'licence_copy',
      format('Lipsește copia permisului de conducere (categoria %s cere un permis anterior).', upper(btrim(enr.code)));
  end if;
end
$$;

-- The file's row: the school and the student follow the enrolment; the validities left empty
-- follow their dates; the stamps are the acting user's.
create or replace function private.keep_enrollment_file_rules() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  actor uuid := private.caller_user_id();
  enr record;
begin
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;
  if tg_op = 'UPDATE' and new.enrollment_id is distinct from old.enrollment_id then
    raise exception 'Dosarul rămâne al înscrierii sale.' using errcode = 'P0001', column = 'enrollment_id';
  end if;
  select e.school_id, e.student_id into enr from public.student_enrollments e where e.id = new.enrollment_id;
  if not found or enr.school_id is distinct from new.school_id then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501',
      constraint = 'enrollment_files_enrollment_id_fkey', table = 'enrollment_files', column = 'enrollment_id';
  end if;
  new.student_id := enr.student_id;
  if new.criminal_record_date is null then
    new.criminal_record_kind := null;
  elsif new.criminal_record_kind is null then
    new.criminal_record_kind := 'certificate';
  end if;
  if new.psychological_date is not null and new.psychological_valid_until is null then
    new.psychological_valid_until := (new.psychological_date + interval '1 year')::date;
  end if;
  if new.criminal_record_date is not null and new.criminal_record_valid_until is null then
    new.criminal_record_valid_until := (new.criminal_record_date + interval '6 months')::date;
  end if;
  if new.psychological_valid_until < new.psychological_date then
    raise exception 'Valabilitatea avizului psihologic nu poate fi înaintea datei lui.'
      using errcode = '22023', column = 'psychological_valid_until';
  end if;
  if new.criminal_record_valid_until < new.criminal_record_date then
    raise exception 'Valabilitatea cazierului nu poate fi înaintea datei lui.'
      using errcode = '22023', column = 'criminal_record_valid_until';
  end if;
  perform private.refuse_other_school_user(new.school_id, 'enrollment_files', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'enrollment_files', 'updated_by', new.updated_by,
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

create trigger enrollment_files_keep_their_rules
  before insert or update on public.enrollment_files
  for each row execute function private.keep_enrollment_file_rules();

-- -------------------------------------------------------------------------------------------
-- The exams.

create or replace function private.exam_kind_text(p_kind text) returns text
language sql immutable set search_path = ''
as $$
  select case p_kind when 'theory' then 'proba teoretică' when 'practical' then 'proba practică'
                     else 'depunerea dosarului' end
$$;

-- "1 oră", "1,5 ore", "6 ore", "20 de ore": a count of hours as a sentence says it.
create or replace function private.hours_text(p_hours numeric) returns text
language sql immutable set search_path = ''
as $$
  select replace(trim_scale(p_hours)::text, '.', ',')
         || case when p_hours = 1 then ' oră'
                 when p_hours = trunc(p_hours) and p_hours <> 0
                      and (p_hours::bigint % 100 = 0 or p_hours::bigint % 100 >= 20)
                   then ' de ore'
                 else ' ore' end
$$;

-- Every reason an exam event could not be written as given: (field, message). Nothing when it
-- could. p_exam_id is the event itself (never compared with itself). A failed attempt is also
-- held to the attempt after it, so that writing the two in either order keeps the same rules.
create or replace function private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date,
                                                 p_result text)
returns table (field text, message text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  sheet date;
  prior record;
  later record;
  held numeric;
begin
  if p_kind not in ('theory', 'practical') or p_exam_date is null then
    return;
  end if;

  select f.schooling_sheet_date into sheet from public.enrollment_files f where f.enrollment_id = p_enrollment_id;
  if sheet is not null and p_exam_date >= (sheet + interval '1 year')::date then
    return query select 'exam_date',
      format('Fișa de școlarizare, eliberată la %s, a expirat la %s: cursantul trebuie să refacă pregătirea înainte de o nouă încercare.',
             to_char(sheet, 'DD.MM.YYYY'), to_char((sheet + interval '1 year')::date, 'DD.MM.YYYY'));
    return;
  end if;

  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'admis'
     and x.exam_date < p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date limit 1;
  if found then
    return query select 'exam_date',
      format('Cursantul a promovat deja %s la %s.', private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'));
    return;
  end if;

  -- the next attempt after a failed one
  if p_result = 'respins' then
    select x.exam_date into later from public.enrollment_exams x
     where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null
       and x.exam_date >= p_exam_date and x.id is distinct from p_exam_id
     order by x.exam_date limit 1;
    if found and (later.exam_date < p_exam_date + 15
                  or (p_kind = 'practical'
                      and private.driving_hours_held_between(p_enrollment_id, p_exam_date + 1, later.exam_date) < 6)) then
      return query select 'result',
        format('Încercarea următoare, din %s, nu ar mai respecta timpul de așteptare după o probă respinsă; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'));
      return;
    end if;
  end if;

  -- the latest failed attempt on or before this one
  select x.exam_date into prior from public.enrollment_exams x
   where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null and x.result = 'respins'
     and x.exam_date <= p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date desc limit 1;
  if not found then
    return;
  end if;
  if p_exam_date < prior.exam_date + 15 then
    return query select 'exam_date',
      format('După %s respinsă din %s, o nouă încercare se poate face după cel puțin 15 zile, de la %s.',
             private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'),
             to_char(prior.exam_date + 15, 'DD.MM.YYYY'));
  end if;
  if p_kind = 'practical' then
    held := private.driving_hours_held_between(p_enrollment_id, prior.exam_date + 1, p_exam_date);
    if held < 6 then
      return query select 'exam_date',
        format('După proba practică respinsă din %s cursantul are %s de conducere ținute până la %s; o nouă încercare cere cel puțin 6 ore.',
               to_char(prior.exam_date, 'DD.MM.YYYY'), private.hours_text(held), to_char(p_exam_date, 'DD.MM.YYYY'));
    end if;
  end if;
end
$$;

-- The driving hours an enrolment's student held from p_from to p_to (days included): the held,
-- live practical lessons of the enrolment and those written without one.
create or replace function private.driving_hours_held_between(p_enrollment_id uuid, p_from date, p_to date)
returns numeric
language sql stable security definer set search_path = ''
as $$
  select coalesce(sum(l.duration_hours), 0)
    from public.student_enrollments e
    join public.lessons l on l.student_id = e.student_id
   where e.id = p_enrollment_id
     and (l.enrollment_id = e.id or l.enrollment_id is null)
     and l.deleted_at is null and l.status = 'held' and l.lesson_type = 'practical'
     and l.lesson_date between p_from and p_to
$$;

create or replace function private.keep_exam_rules() returns trigger
language plpgsql volatile security definer set search_path = ''
as $$
declare
  actor uuid := private.caller_user_id();
  enr record;
  problem record;
begin
  if coalesce(auth.role(), '') in ('anon', 'authenticated') then
    if not private.can_access_school(new.school_id)
       or (tg_op = 'UPDATE' and not private.can_access_school(old.school_id)) then
      raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
    end if;
  end if;
  if tg_op = 'UPDATE' and (new.enrollment_id is distinct from old.enrollment_id or new.school_id is distinct from old.school_id) then
    raise exception 'Un examen rămâne al înscrierii sale.' using errcode = 'P0001', column = 'enrollment_id';
  end if;
  select e.school_id, e.student_id into enr from public.student_enrollments e where e.id = new.enrollment_id;
  if not found or enr.school_id is distinct from new.school_id then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501',
      constraint = 'enrollment_exams_enrollment_id_fkey', table = 'enrollment_exams', column = 'enrollment_id';
  end if;
  new.student_id := enr.student_id;

  if new.kind is null or new.kind not in ('file_submitted', 'theory', 'practical') then
    raise exception 'Alegeți tipul evenimentului.' using errcode = '22023', column = 'kind';
  end if;
  if new.exam_date is null then
    raise exception 'Alegeți data.' using errcode = 'P0001', column = 'exam_date';
  end if;
  if new.result is not null and new.result not in ('admis', 'respins', 'absent') then
    raise exception 'Rezultatul trebuie să fie Admis, Respins sau Absent.' using errcode = '22023', column = 'result';
  end if;
  if new.kind = 'file_submitted' and new.result is not null then
    raise exception 'Depunerea dosarului nu are rezultat.' using errcode = 'P0001', column = 'result';
  end if;
  new.examiner_name := nullif(btrim(new.examiner_name), '');
  new.note := nullif(btrim(new.note), '');
  if new.kind <> 'practical' and new.examiner_name is not null then
    raise exception 'Examinatorul se trece doar la proba practică.' using errcode = 'P0001', column = 'examiner_name';
  end if;
  if char_length(new.examiner_name) > 100 then
    raise exception 'Numele examinatorului poate avea cel mult 100 de caractere.' using errcode = '22023', column = 'examiner_name';
  end if;
  if char_length(new.note) > 500 then
    raise exception 'Nota poate avea cel mult 500 de caractere.' using errcode = '22023', column = 'note';
  end if;

  -- The waiting times, the further hours and the sheet's year, when the attempt is live and what
  -- they depend on changes; deleting an event, or writing its note, is never refused by them.
  if new.deleted_at is null
     and (tg_op = 'INSERT' or old.deleted_at is not null or new.kind is distinct from old.kind
          or new.exam_date is distinct from old.exam_date or new.result is distinct from old.result) then
    perform pg_advisory_xact_lock(hashtextextended('exams.enrollment:' || new.enrollment_id::text, 0));
    select p.field, p.message into problem
      from private.exam_problems(new.enrollment_id, new.id, new.kind, new.exam_date, new.result) p limit 1;
    if found then
      raise exception using message = problem.message, errcode = 'P0001', column = problem.field;
    end if;
  end if;

  perform private.refuse_other_school_user(new.school_id, 'enrollment_exams', 'created_by', new.created_by,
                                           case when tg_op = 'UPDATE' then old.created_by end);
  perform private.refuse_other_school_user(new.school_id, 'enrollment_exams', 'updated_by', new.updated_by,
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

create trigger enrollment_exams_keep_their_rules
  before insert or update on public.enrollment_exams
  for each row execute function private.keep_exam_rules();

-- "Admis" at the practical test completes the enrolment on the exam's day (a withdrawn enrolment
-- stays withdrawn).
create or replace function private.complete_enrollment_on_passed_exam() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.deleted_at is null and new.kind = 'practical' and new.result = 'admis' then
    update public.student_enrollments e
       set status = 'completed', completion_date = new.exam_date
     where e.id = new.enrollment_id and coalesce(e.status, '') not in ('withdrawn', 'completed');
  end if;
  return null;
end
$$;

create trigger enrollment_exams_complete_enrollment
  after insert or update on public.enrollment_exams
  for each row execute function private.complete_enrollment_on_passed_exam();

-- The audit trail of both, as the lessons': 'delete' when an event is archived, 'update' for any
-- other change, 'create' for a new row; written on every request's change.
create or replace function private.audit_file_and_exam_change() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if auth.role() is null then
    return null;
  end if;
  insert into public.audit_logs (school_id, user_id, table_name, record_id, action, old_values, new_values)
  values (new.school_id, private.caller_user_id(), tg_table_name, new.id,
          case when tg_op = 'INSERT' then 'create'
               when to_jsonb(new) ->> 'deleted_at' is not null and to_jsonb(old) ->> 'deleted_at' is null then 'delete'
               else 'update' end,
          case when tg_op = 'UPDATE' then to_jsonb(old) end, to_jsonb(new));
  return null;
end
$$;

create trigger enrollment_files_audited
  after insert or update on public.enrollment_files
  for each row execute function private.audit_file_and_exam_change();
create trigger enrollment_exams_audited
  after insert or update on public.enrollment_exams
  for each row execute function private.audit_file_and_exam_change();

-- -------------------------------------------------------------------------------------------
-- Procedures.

-- What keeps an enrolment's file from being complete on a day (today when null):
-- [{item, message}], [] when it is complete. Any of the caller's school's staff may ask.
create or replace function public.check_enrollment_file(p_school_id uuid, p_enrollment_id uuid, p_day date default null)
returns jsonb
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.student_enrollments e where e.id = p_enrollment_id and e.school_id = p_school_id) then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501';
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('item', p.item, 'message', p.message) order by p.n)
                     from private.enrollment_file_problems(p_enrollment_id, p_day) with ordinality p (item, message, n)),
                  '[]'::jsonb);
end
$$;

-- The rules an exam event's write would check, without writing: [{field, message}], [] when it
-- could be saved (the form shows them at their fields). p_exam_id: the event itself, when edited.
create or replace function public.check_exam(p_school_id uuid, p_exam_id uuid, p_enrollment_id uuid, p_kind text,
                                             p_exam_date date, p_result text)
returns jsonb
language plpgsql volatile security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  if not exists (select 1 from public.student_enrollments e where e.id = p_enrollment_id and e.school_id = p_school_id) then
    raise exception 'Înscrierea nu aparține acestei școli.' using errcode = '42501';
  end if;
  return coalesce((select jsonb_agg(jsonb_build_object('field', p.field, 'message', p.message))
                     from private.exam_problems(p_enrollment_id, p_exam_id, p_kind, p_exam_date, p_result) p),
                  '[]'::jsonb);
end
$$;

-- -------------------------------------------------------------------------------------------
-- Rights: the school's staff read and write their school's files and exam events (deleting an
-- event = setting deleted_at); the service role writes both.

grant select, insert, update on public.enrollment_files, public.enrollment_exams to service_role;
grant select on public.enrollment_files, public.enrollment_exams to authenticated;
grant insert (school_id, enrollment_id, student_id, application_date, id_copy_date, psychological_date,
              psychological_valid_until, criminal_record_kind, criminal_record_date, criminal_record_valid_until,
              licence_copy_date, schooling_sheet_date, created_by, updated_by)
  on public.enrollment_files to authenticated;
grant update (student_id, application_date, id_copy_date, psychological_date, psychological_valid_until,
              criminal_record_kind, criminal_record_date, criminal_record_valid_until, licence_copy_date,
              schooling_sheet_date, updated_by)
  on public.enrollment_files to authenticated;
grant insert (school_id, enrollment_id, student_id, kind, exam_date, result, examiner_name, note, created_by, updated_by)
  on public.enrollment_exams to authenticated;
grant update (student_id, kind, exam_date, result, examiner_name, note, updated_by, deleted_at)
  on public.enrollment_exams to authenticated;

alter table public.enrollment_files enable row level security;
alter table public.enrollment_exams enable row level security;
do $$
declare
  t text;
  member text := '(school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()))';
begin
  foreach t in array array['enrollment_files', 'enrollment_exams'] loop
    execute format('create policy %I on public.%I for select to authenticated using %s', t || '_select', t, member);
    execute format('create policy %I on public.%I for insert to authenticated with check %s', t || '_insert', t, member);
    execute format('create policy %I on public.%I for update to authenticated using %s with check %s',
                   t || '_update', t, member, member);
  end loop;
end
$$;

revoke all on function private.category_needs_earlier_licence(text), private.enrollment_file_problems(uuid, date),
  private.keep_enrollment_file_rules(), private.exam_kind_text(text), private.hours_text(numeric),
  private.exam_problems(uuid, uuid, text, date, text), private.driving_hours_held_between(uuid, date, date),
  private.keep_exam_rules(), private.complete_enrollment_on_passed_exam(), private.audit_file_and_exam_change()
  from public, anon;
grant execute on function private.category_needs_earlier_licence(text), private.enrollment_file_problems(uuid, date),
  private.keep_enrollment_file_rules(), private.exam_kind_text(text), private.hours_text(numeric),
  private.exam_problems(uuid, uuid, text, date, text), private.driving_hours_held_between(uuid, date, date),
  private.keep_exam_rules(), private.complete_enrollment_on_passed_exam(), private.audit_file_and_exam_change()
  to authenticated, service_role;
revoke execute on function public.check_enrollment_file(uuid, uuid, date),
  public.check_exam(uuid, uuid, uuid, text, date, text) from public, anon;
grant execute on function public.check_enrollment_file(uuid, uuid, date),
  public.check_exam(uuid, uuid, uuid, text, date, text) to authenticated, service_role;

select private.install_same_school_checks();
