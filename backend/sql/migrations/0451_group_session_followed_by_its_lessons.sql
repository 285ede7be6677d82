-- A group's theory session and its students' lessons say one thing: a write of the session (its
-- time, length, teacher, subject, status, deletion), whoever makes it (the service role too),
-- carries its lessons along in the same statement. The lessons are then held to the rules as any
-- written lesson is (check_written_lessons): a session brought back from cancelled, lengthened or
-- moved onto a day the group has already filled is refused past the group's daily theory limit,
-- and the session's own row is refused with it.
--
-- A lesson follows its session's status as the window marks it: a cancelled session cancels the
-- lessons still planned or held; a session brought back brings back its cancelled lessons with the
-- session's status; from planned to held (or back) the lessons of the old status take the new one,
-- and a student marked absent stays absent. A deleted session deletes its live lessons; restored,
-- it restores the lessons deleted with it.
create or replace function private.carry_session_to_its_lessons() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if (new.starts_at, new.duration_hours, new.teacher_id, new.subject, new.status, new.deleted_at)
     is not distinct from (old.starts_at, old.duration_hours, old.teacher_id, old.subject, old.status, old.deleted_at) then
    return null;
  end if;
  update public.lessons l
     set starts_at = new.starts_at,
         duration_hours = new.duration_hours,
         teacher_id = new.teacher_id,
         subject = new.subject,
         status = case
           when new.status is not distinct from old.status then l.status
           when new.status = 'cancelled' and l.status in ('planned', 'held') then 'cancelled'
           when old.status = 'cancelled' and l.status = 'cancelled' then new.status
           when old.status <> 'cancelled' and new.status <> 'cancelled' and l.status = old.status then new.status
           else l.status end,
         deleted_at = case
           when new.deleted_at is not null and old.deleted_at is null and l.deleted_at is null then new.deleted_at
           when new.deleted_at is null and old.deleted_at is not null and l.deleted_at = old.deleted_at then null
           else l.deleted_at end
   where l.session_id = new.id;
  return null;
end
$$;
revoke all on function private.carry_session_to_its_lessons() from public;

-- After the row: the lessons are held to the session as it now stands.
create trigger lesson_sessions_carried_to_their_lessons
  after update on public.lesson_sessions
  for each row execute function private.carry_session_to_its_lessons();
