-- A lesson read through the data interface may be written back whole (but its id): a form that
-- sends the row it read is not refused for a column it did not change. The columns the database
-- keeps itself stay as it keeps them (the school, the creation stamps, the day, the teacher's
-- account; the time of the change). A lesson's session may be sent with the lesson; the lesson
-- rules keep a session's lesson to the session's teacher, subject and time, and here a lesson
-- joins a session only for a student enrolled in the session's group.
grant insert (session_id) on public.lessons to authenticated;
grant update (school_id, session_id, created_by, created_at, updated_at) on public.lessons to authenticated;

create or replace function private.keep_session_lesson_in_group() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.session_id is null or (tg_op = 'UPDATE' and new.session_id is not distinct from old.session_id
                                and new.student_id is not distinct from old.student_id) then
    return new;
  end if;
  if not exists (select 1 from public.lesson_sessions s
                   join public.student_enrollments e on e.group_id = s.group_id and e.deleted_at is null
                  where s.id = new.session_id and e.student_id = new.student_id) then
    raise exception 'Cursantul nu este înscris în grupa acestei lecții de teorie.' using errcode = 'P0001', column = 'session_id';
  end if;
  return new;
end
$$;

revoke all on function private.keep_session_lesson_in_group() from public, anon;
grant execute on function private.keep_session_lesson_in_group() to authenticated, service_role;

create trigger lessons_session_of_their_group
  before insert or update of session_id, student_id on public.lessons
  for each row execute function private.keep_session_lesson_in_group();
