-- The lessons written before lessons had a time (no teacher, subject or enrolment; counted as
-- held) are given, at the upgrade, what the reports, the lessons tab and the notebook read:
-- * their teacher: the instructor whose user account the row names (where exactly one does);
-- * their enrolment: the student's one whose period (from its enrolment to its completion or
--   withdrawal) holds the lesson's day; where several do, the one of a category the lesson's
--   instructor teaches, if that leaves one. A row for which none or several remain is marked
--   awaiting_enrollment: the school assigns it (lessons?awaiting_enrollment=is.true lists
--   them), and until then it counts for no enrolment, no student's sums and no notebook.
-- Giving such a row its enrolment (the rules of an older row hold: the student's own) clears the
-- mark; nothing else writes it.

alter table public.lessons add column awaiting_enrollment boolean not null default false;
comment on column public.lessons.awaiting_enrollment is 'Așteaptă înscrierea';

-- The teacher from the instructor's account the row names.
update public.lessons l
   set teacher_id = i.id
  from public.instructors i
 where l.starts_at is null and l.teacher_id is null and l.instructor_id is not null
   and i.user_id = l.instructor_id and i.school_id = l.school_id
   and (select count(*) from public.instructors j where j.user_id = l.instructor_id and j.school_id = l.school_id) = 1;

-- The enrolment whose period holds the day, narrowed where needed by the instructor's categories.
with candidate as (
  select l.id as lesson_id, e.id as enrollment_id,
         count(*) over (partition by l.id) as held_by,
         count(*) filter (where l.lesson_type = 'practical' and upper(btrim(c.code)) = any (
                            select upper(btrim(x)) from unnest(i.categories) x))
           over (partition by l.id) as taught_by,
         l.lesson_type = 'practical' and upper(btrim(c.code)) = any (
           select upper(btrim(x)) from unnest(i.categories) x) as taught
    from public.lessons l
    join public.student_enrollments e
      on e.student_id = l.student_id and e.school_id = l.school_id and e.deleted_at is null
     and e.enrollment_date <= l.lesson_date
     and l.lesson_date <= coalesce(e.completion_date, e.withdrawn_on, 'infinity'::date)
    left join public.categories c on c.id = e.category_id
    left join public.instructors i on i.id = l.teacher_id
   where l.starts_at is null and l.enrollment_id is null and l.deleted_at is null
)
update public.lessons l
   set enrollment_id = c.enrollment_id
  from candidate c
 where c.lesson_id = l.id and (c.held_by = 1 or (c.taught_by = 1 and c.taught));

update public.lessons l
   set awaiting_enrollment = true
 where l.starts_at is null and l.enrollment_id is null and l.deleted_at is null;

-- The mark is the database's: a row read and written back whole keeps it, and it goes once the
-- row has its enrolment.
create or replace function private.keep_lesson_awaiting_enrollment() returns trigger
language plpgsql set search_path = ''
as $$
begin
  new.awaiting_enrollment := case when tg_op = 'INSERT' then false
                                  else old.awaiting_enrollment and new.enrollment_id is null end;
  return new;
end
$$;
revoke all on function private.keep_lesson_awaiting_enrollment() from public, anon;
grant execute on function private.keep_lesson_awaiting_enrollment() to authenticated, service_role;

create trigger lessons_awaiting_enrollment_kept
  before insert or update on public.lessons
  for each row execute function private.keep_lesson_awaiting_enrollment();

grant insert (awaiting_enrollment), update (awaiting_enrollment) on public.lessons to authenticated;

-- The sums per student leave out the rows awaiting their enrolment, still from the indexes alone.
create index idx_lessons_student_held_totals on public.lessons (student_id)
  include (school_id, lesson_type, duration_hours, km_start, km_end, awaiting_enrollment)
  where deleted_at is null and status = 'held';
drop index if exists public.idx_lessons_student_held_sums;
create index idx_lessons_school_held_totals on public.lessons (school_id)
  include (student_id, lesson_type, duration_hours, km_start, km_end, awaiting_enrollment)
  where deleted_at is null and status = 'held';
drop index if exists public.idx_lessons_school_held;

create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_id uuid default null)
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  return query
    select l.student_id,
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'theory'), 0),
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'practical'), 0),
           coalesce(sum(l.km_end - l.km_start) filter (where l.lesson_type = 'practical'), 0)::bigint
      from public.lessons l
     where l.school_id = p_school_id and l.deleted_at is null and l.status = 'held' and not l.awaiting_enrollment
       and (p_student_id is null or l.student_id = p_student_id)
     group by l.student_id;
end
$$;

create or replace function public.get_student_lesson_hours(p_school_id uuid, p_student_ids uuid[])
returns table (student_id uuid, theory_hours numeric, practical_hours numeric, practical_km bigint)
language plpgsql stable security definer set search_path = ''
as $$
begin
  perform private.require_school_access(p_school_id);
  -- The ids are joined, not searched one by one: a report names thousands of students.
  return query
    select l.student_id,
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'theory'), 0),
           coalesce(sum(l.duration_hours) filter (where l.lesson_type = 'practical'), 0),
           coalesce(sum(l.km_end - l.km_start) filter (where l.lesson_type = 'practical'), 0)::bigint
      from public.lessons l
     where l.school_id = p_school_id and l.deleted_at is null and l.status = 'held' and not l.awaiting_enrollment
       and l.student_id in (select distinct u.id from unnest(coalesce(p_student_ids, '{}'::uuid[])) u(id))
     group by l.student_id;
end
$$;
