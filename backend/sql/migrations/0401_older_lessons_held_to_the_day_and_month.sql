-- A row written before lessons had a time is held to the student's day and the instructor's
-- month when a write gives it more of them: its hours were never counted against the limits, so
-- a school could lengthen one, bring a cancelled one back, or give it to a student whose day or
-- an instructor whose month was full.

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
  more_in_day boolean;
  more_in_month boolean;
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
    -- An older row has no start for the limits to be counted from: a row that takes more of its
    -- student's day or of its instructor's month (brought back, lengthened, given to another
    -- student or instructor, made a driving lesson) is counted from its day.
    if not found and older_row and is_live and l.lesson_type = 'practical' then
      more_in_day := o.deleted_at is not null or not private.lesson_status_busy(o.status)
                     or o.lesson_type is distinct from l.lesson_type or o.lesson_date is distinct from l.lesson_date
                     or o.duration_hours < l.duration_hours or o.student_id is distinct from l.student_id;
      more_in_month := o.deleted_at is not null or not private.lesson_status_busy(o.status)
                       or o.lesson_type is distinct from l.lesson_type
                       or date_trunc('month', o.lesson_date) is distinct from date_trunc('month', l.lesson_date)
                       or o.duration_hours < l.duration_hours or o.teacher_id is distinct from l.teacher_id;
      select p.field, p.message, p.code into problem
        from private.lesson_training_problems(l.school_id, l.id, l.student_id, l.enrollment_id, l.lesson_type,
                                              l.lesson_date::timestamp at time zone 'Europe/Bucharest', l.duration_hours,
                                              l.teacher_id, l.vehicle_id, l.session_id) p
       where (p.field = 'starts_at' and more_in_day) or (p.field = 'teacher_id' and more_in_month)
       limit 1;
    end if;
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
