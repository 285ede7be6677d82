-- Exams at their last edges, as the window keeps them.
--
-- A test passed has no attempt after it, nor another on its day: a second attempt on the day of a
-- pass, whether it is written as passed too or without a result yet, is refused as one after the
-- pass is ("Cursantul a promovat deja ..."), and a pass written on the day of another attempt is
-- refused as one before it.
--
-- A pass at the practical test that goes away takes the enrolment's completion with it, however it
-- goes: changed, soft-deleted, or deleted outright (by the service role or the server's
-- maintenance), as long as the completion is the pass's (its day) and no other pass is left.

create or replace function private.exam_problems(p_enrollment_id uuid, p_exam_id uuid, p_kind text, p_exam_date date, p_result text) RETURNS TABLE(field text, message text)
    LANGUAGE plpgsql SECURITY DEFINER
    SET search_path TO ''
    AS $$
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
     and x.exam_date <= p_exam_date and x.id is distinct from p_exam_id
   order by x.exam_date limit 1;
  if found then
    return query select 'exam_date',
      format('Cursantul a promovat deja %s la %s.', private.exam_kind_text(p_kind), to_char(prior.exam_date, 'DD.MM.YYYY'));
    return;
  end if;

  -- the next attempt, to which a failed attempt is held (its waiting time) and a passed one too
  -- (no attempt after a pass)
  if p_result in ('admis', 'respins') then
    select x.exam_date into later from public.enrollment_exams x
     where x.enrollment_id = p_enrollment_id and x.kind = p_kind and x.deleted_at is null
       and x.exam_date >= p_exam_date
       and x.id is distinct from p_exam_id
     order by x.exam_date limit 1;
    if found and p_result = 'admis' then
      return query select 'result',
        format('Încercarea următoare, din %s, ar veni după %s promovată; modificați-o întâi pe aceea.',
               to_char(later.exam_date, 'DD.MM.YYYY'), private.exam_kind_text(p_kind));
      return;
    end if;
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

-- One rule for the enrolment a pass completes, after whatever write: the pass that goes away
-- (changed, soft-deleted, deleted) reopens the enrolment it completed, or leaves it to the earliest
-- pass that remains; a pass written completes it.
create or replace function private.complete_enrollment_on_passed_exam() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  passed date;
begin
  if tg_op in ('UPDATE', 'DELETE') and old.deleted_at is null and old.kind = 'practical' and old.result = 'admis'
     and (tg_op = 'DELETE' or new.deleted_at is not null or new.kind <> 'practical' or new.result is distinct from 'admis'
          or new.exam_date <> old.exam_date) then
    select min(x.exam_date) into passed from public.enrollment_exams x
     where x.enrollment_id = old.enrollment_id and x.kind = 'practical' and x.result = 'admis' and x.deleted_at is null;
    update public.student_enrollments e
       set status = case when passed is null then 'active' else 'completed' end, completion_date = passed
     where e.id = old.enrollment_id and e.status = 'completed' and e.completion_date = old.exam_date;
  end if;
  if tg_op <> 'DELETE' and new.deleted_at is null and new.kind = 'practical' and new.result = 'admis' then
    update public.student_enrollments e
       set status = 'completed', completion_date = new.exam_date
     where e.id = new.enrollment_id and coalesce(e.status, '') not in ('withdrawn', 'completed');
  end if;
  return null;
end
$$;

create trigger enrollment_exams_reopen_enrollment
  after delete on public.enrollment_exams
  for each row execute function private.complete_enrollment_on_passed_exam();
