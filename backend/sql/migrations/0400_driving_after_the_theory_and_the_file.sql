-- What comes before a student's driving:
-- * the theory hours that open it are those held before the driving lesson: a theory lesson that
--   ends by the lesson's start, or a row written before lessons had a time on the lesson's day or
--   before it (a driving lesson written for a day before the theory was held counted the theory
--   held after it);
-- * the enrolment whose theory and file are asked about is the one the lesson names, deleted or
--   not; a lesson that names none while the student has no enrolment in training has no file to
--   be complete (both passed with no rule asked).
-- And the theory limit's refusals named a group by "Grupa" and then its name, while the window
-- names its groups "Grupa 1", "Grupa 2"...: "Grupa Grupa 1 are deja 4 ore de teorie...". The group
-- is now named by its name without a leading "Grupa" ("Grupa 1 are deja...", "...ale grupei 1."); a
-- group named otherwise reads as before.
-- The function is otherwise the one of 0311.

create or replace function private.lesson_training_problems(
  p_school_id uuid, p_lesson_id uuid, p_student_id uuid, p_enrollment_id uuid, p_lesson_type text,
  p_starts_at timestamptz, p_duration_hours numeric, p_teacher_id uuid, p_vehicle_id uuid, p_session_id uuid)
returns table (field text, message text, code text, kind text)
language plpgsql volatile security definer set search_path = ''
as $$
declare
  day date := (p_starts_at at time zone 'Europe/Bucharest')::date;
  month_start date := date_trunc('month', (p_starts_at at time zone 'Europe/Bucharest'))::date;
  school_settings jsonb;
  most numeric;
  so_far numeric;
  enr record;
  who record;
  grp record;
  missing text;
begin
  if p_starts_at is null or not private.lesson_duration_valid(p_duration_hours) or p_student_id is null then
    return;
  end if;
  select s.settings into school_settings from public.schools s where s.id = p_school_id;

  if p_lesson_type = 'practical' then
    -- the student's day
    most := private.training_rule_number(school_settings, 'driving_hours_per_day', 2, 0.5, 24);
    select coalesce(sum(l.duration_hours), 0) into so_far
      from public.lessons l
     where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'practical'
       and l.deleted_at is null and l.status in ('planned', 'held') and l.lesson_date = day
       and l.id is distinct from p_lesson_id;
    if so_far + p_duration_hours > most then
      return query select 'starts_at',
        case when so_far = 0
          then format('O lecție de %s depășește maximum de %s de conducere pe zi ale cursantului.',
                      private.hours_text(p_duration_hours), private.hours_text(most))
          else format('Cursantul are deja %s de conducere în %s (maximum %s pe zi).',
                      private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
        end, 'P0001', 'limit';
    end if;

    -- the instructor's month
    if p_teacher_id is not null then
      select i.first_name, i.last_name, i.user_id into who
        from public.instructors i where i.id = p_teacher_id and i.school_id = p_school_id;
      if found then
        most := private.training_rule_number(school_settings, 'driving_hours_per_instructor_month', 210, 1, 744);
        select coalesce(sum(x.duration_hours), 0) into so_far from (
          select l.duration_hours from public.lessons l
           where l.teacher_id = p_teacher_id and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.starts_at >= (month_start::timestamp at time zone 'Europe/Bucharest') - interval '1 day'
             and l.starts_at < ((month_start + interval '1 month')::timestamp at time zone 'Europe/Bucharest') + interval '1 day'
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id
          union all
          select l.duration_hours from public.lessons l
           where l.starts_at is null and l.school_id = p_school_id
             and (l.teacher_id = p_teacher_id or (l.teacher_id is null and l.instructor_id = who.user_id))
             and l.lesson_type = 'practical'
             and l.deleted_at is null and l.status in ('planned', 'held')
             and l.lesson_date >= month_start and l.lesson_date < (month_start + interval '1 month')::date
             and l.id is distinct from p_lesson_id) x;
        if so_far + p_duration_hours > most then
          return query select 'teacher_id',
            format('Instructorul %s %s are deja %s de conducere în %s (maximum %s pe lună).',
                   who.last_name, who.first_name, private.hours_text(so_far), private.month_text(day),
                   replace(trim_scale(most)::text, '.', ',')), 'P0001', 'limit';
        end if;
      end if;
    end if;

    -- what comes before driving: the enrolment's theory hours and its file
    select e.id, c.code, c.theory_hours into enr
      from public.student_enrollments e left join public.categories c on c.id = e.category_id
     where e.school_id = p_school_id and e.student_id = p_student_id
       and (e.id = p_enrollment_id
            or (p_enrollment_id is null and e.deleted_at is null and coalesce(e.status, '') not in ('withdrawn', 'completed')))
     order by e.id = p_enrollment_id desc, e.enrollment_date desc, e.created_at desc
     limit 1;
    if found then
      if private.training_rule_on(school_settings, 'theory_before_driving') and coalesce(enr.theory_hours, 0) > 0 then
        select coalesce(sum(l.duration_hours), 0) into so_far
          from public.lessons l
         where l.student_id = p_student_id and l.school_id = p_school_id and l.lesson_type = 'theory'
           and l.deleted_at is null and l.status = 'held'
           and (l.enrollment_id = enr.id or l.enrollment_id is null)
           and case when l.starts_at is null then l.lesson_date <= day
                    else l.starts_at + l.duration_hours * interval '1 hour' <= p_starts_at end;
        if so_far < enr.theory_hours then
          return query select 'student_id',
            format('Cursantul are %s de teorie ținute din cele %s cerute pentru categoria %s; conducerea începe după ce le încheie.',
                   private.hours_text(so_far), enr.theory_hours, coalesce(nullif(btrim(enr.code), ''), '—')),
            'P0001', 'limit';
        end if;
      end if;
      if private.training_rule_on(school_settings, 'file_before_driving') then
        select p.message into missing from private.enrollment_file_problems(enr.id, day) p limit 1;
        if found then
          return query select 'student_id',
            format('Dosarul cursantului nu este complet la %s: %s%s', to_char(day, 'DD.MM.YYYY'),
                   lower(left(missing, 1)), substr(missing, 2)), 'P0001', 'limit';
        end if;
      end if;
    elsif p_enrollment_id is null and private.training_rule_on(school_settings, 'file_before_driving') then
      return query select 'student_id',
        format('Dosarul cursantului nu este complet la %s: lipsește înscrierea.', to_char(day, 'DD.MM.YYYY')), 'P0001', 'limit';
    end if;

  elsif p_lesson_type = 'theory' and p_session_id is not null then
    -- the group's day: each of its live sessions once
    select g.id, regexp_replace(g.name, '^\s*grupa\s+', '', 'i') as name into grp
      from public.lesson_sessions s join public.groups g on g.id = s.group_id
     where s.id = p_session_id and s.school_id = p_school_id;
    if found then
      most := private.training_rule_number(school_settings, 'theory_hours_per_group_day', 5, 0.5, 24);
      select coalesce(sum(s.duration_hours), 0) into so_far
        from public.lesson_sessions s
       where s.group_id = grp.id and s.lesson_date = day and s.id <> p_session_id
         and s.deleted_at is null and s.status in ('planned', 'held')
         and exists (select 1 from public.lessons l where l.session_id = s.id and l.deleted_at is null
                                                       and l.status in ('planned', 'held'));
      if so_far + p_duration_hours > most then
        return query select 'starts_at',
          case when so_far = 0
            then format('O lecție de %s depășește maximum de %s de teorie pe zi ale grupei %s.',
                        private.hours_text(p_duration_hours), private.hours_text(most), grp.name)
            else format('Grupa %s are deja %s de teorie în %s (maximum %s pe zi).',
                        grp.name, private.hours_text(so_far), to_char(day, 'DD.MM.YYYY'), replace(trim_scale(most)::text, '.', ','))
          end, 'P0001', 'limit';
      end if;
    end if;
  end if;
end
$$;
