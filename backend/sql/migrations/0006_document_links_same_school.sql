-- A document and its enrolment links name rows of their own school only. Row rights check the
-- new row's school_id, not the rows it points at, so without this guard another school could
-- insert a link to this school's document and enrolment (and so block the school's own link of
-- the same pair through document_enrollments_once).

create or replace function private.guard_document_references() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if tg_table_name = 'student_documents' then
    if not exists (select 1 from public.students s where s.id = new.student_id and s.school_id = new.school_id) then
      raise exception 'Cursantul nu aparține acestei școli.' using errcode = '42501';
    end if;
  elsif tg_table_name = 'document_enrollments' then
    if not exists (select 1 from public.student_documents d where d.id = new.document_id and d.school_id = new.school_id)
       or not exists (select 1 from public.student_enrollments e
                      where e.id = new.enrollment_id and e.school_id = new.school_id) then
      raise exception 'Documentul sau înscrierea nu aparțin acestei școli.' using errcode = '42501';
    end if;
  end if;
  return new;
end
$$;

revoke all on function private.guard_document_references() from public;
grant execute on function private.guard_document_references() to authenticated, service_role;

create trigger student_documents_same_school
  before insert or update of school_id, student_id on public.student_documents
  for each row execute function private.guard_document_references();

create trigger document_enrollments_same_school
  before insert or update of school_id, document_id, enrollment_id on public.document_enrollments
  for each row execute function private.guard_document_references();
