-- The student's file and exam events: staff hold exactly the rights granted for them (no delete:
-- an event is deleted by setting deleted_at), and a student or an enrolment of another school
-- named in them is refused as every same-school check refuses it, before the row's own rules.

revoke all on public.enrollment_files, public.enrollment_exams from anon, authenticated;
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

create or replace function private.refuse_file_or_exam_of_other_school() returns trigger
language plpgsql stable security definer set search_path = ''
as $$
begin
  if not private.same_school_checks_apply() then
    return new;
  end if;
  if new.student_id is not null and (tg_op = 'INSERT' or new.student_id is distinct from old.student_id)
     and not exists (select 1 from public.students s where s.id = new.student_id and s.school_id = new.school_id) then
    raise exception using message = 'Cursantul nu aparține acestei școli.', errcode = '42501',
      constraint = tg_table_name || '_student_id_fkey', table = tg_table_name, column = 'student_id';
  end if;
  if new.enrollment_id is not null and (tg_op = 'INSERT' or new.enrollment_id is distinct from old.enrollment_id)
     and not exists (select 1 from public.student_enrollments e
                      where e.id = new.enrollment_id and e.school_id = new.school_id) then
    raise exception using message = 'Înscrierea nu aparține acestei școli.', errcode = '42501',
      constraint = tg_table_name || '_enrollment_id_fkey', table = tg_table_name, column = 'enrollment_id';
  end if;
  return new;
end
$$;
revoke all on function private.refuse_file_or_exam_of_other_school() from public;

-- Named to run before the tables' other row triggers (they run in the order of their names).
create trigger enrollment_files_a_kept_to_their_school
  before insert or update on public.enrollment_files
  for each row execute function private.refuse_file_or_exam_of_other_school();
create trigger enrollment_exams_a_kept_to_their_school
  before insert or update on public.enrollment_exams
  for each row execute function private.refuse_file_or_exam_of_other_school();
