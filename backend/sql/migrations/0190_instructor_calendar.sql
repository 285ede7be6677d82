-- The instructors' calendar: every lesson (and group theory session) carries the revision a
-- phone's calendar compares (calendar_sequence), raised by the database on each change of its
-- time, status or content, whichever path wrote it; and each instructor may have one private
-- address for a subscribed calendar, kept only as the SHA-256 of its token.

alter table public.lessons add column calendar_sequence integer not null default 0;
alter table public.lesson_sessions add column calendar_sequence integer not null default 0;

-- The value a writer sends is never taken: a new row starts at 0, a change that a calendar shows
-- raises it by one, any other write keeps it.
create or replace function private.raise_lesson_calendar_sequence() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    new.calendar_sequence := 0;
  elsif (new.starts_at, new.duration_hours, new.status, new.deleted_at, new.lesson_type, new.subject,
         new.teacher_id, new.vehicle_id, new.student_id, new.session_id, new.note)
        is distinct from
        (old.starts_at, old.duration_hours, old.status, old.deleted_at, old.lesson_type, old.subject,
         old.teacher_id, old.vehicle_id, old.student_id, old.session_id, old.note) then
    new.calendar_sequence := old.calendar_sequence + 1;
  else
    new.calendar_sequence := old.calendar_sequence;
  end if;
  return new;
end
$$;

create or replace function private.raise_lesson_session_calendar_sequence() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    new.calendar_sequence := 0;
  elsif (new.starts_at, new.duration_hours, new.status, new.deleted_at, new.subject, new.teacher_id,
         new.group_id, new.note)
        is distinct from
        (old.starts_at, old.duration_hours, old.status, old.deleted_at, old.subject, old.teacher_id,
         old.group_id, old.note) then
    new.calendar_sequence := old.calendar_sequence + 1;
  else
    new.calendar_sequence := old.calendar_sequence;
  end if;
  return new;
end
$$;

revoke all on function private.raise_lesson_calendar_sequence(), private.raise_lesson_session_calendar_sequence()
  from public, anon;
grant execute on function private.raise_lesson_calendar_sequence(), private.raise_lesson_session_calendar_sequence()
  to authenticated, service_role;

create trigger lessons_raise_calendar_sequence
  before insert or update on public.lessons
  for each row execute function private.raise_lesson_calendar_sequence();
create trigger lesson_sessions_raise_calendar_sequence
  before insert or update on public.lesson_sessions
  for each row execute function private.raise_lesson_session_calendar_sequence();

-- The calendar reads a teacher's lessons of every status, the cancelled and deleted ones too.
create index idx_lessons_teacher_calendar on public.lessons (teacher_id, starts_at) where session_id is null;
create index idx_lesson_sessions_teacher on public.lesson_sessions (teacher_id, starts_at);

-- A lesson read through the data interface may still be written back whole: the column is
-- accepted and the trigger above keeps it.
grant insert (calendar_sequence), update (calendar_sequence) on public.lessons to authenticated;

-- One subscribed calendar per instructor. Only the back end reads and writes this table (the
-- token is made there and shown once), so it lives outside the schema the data interface serves
-- and no role of the data interface reaches it.
create table private.instructor_calendar_feeds (
  instructor_id uuid primary key references public.instructors (id),
  school_id uuid not null references public.schools (id),
  token_sha256 text not null,
  created_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  constraint instructor_calendar_feeds_hash_form check (token_sha256 ~ '^[0-9a-f]{64}$')
);
create unique index idx_instructor_calendar_feeds_token on private.instructor_calendar_feeds (token_sha256);
revoke all on private.instructor_calendar_feeds from public, anon, authenticated, service_role;
