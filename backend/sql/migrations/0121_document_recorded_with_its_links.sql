-- A document and its links to enrolments are written together or not at all: a link that cannot
-- be stored (a refused right, an enrolment of another school, a lost connection) must not leave
-- behind a document row that no section lists and nobody can delete, one more on every retry.
-- Runs with the caller's rights, so the same row-level rules and column rights apply as to the
-- two inserts it replaces.
create or replace function public.record_document_with_links(p_document jsonb, p_enrollment_ids jsonb)
returns jsonb
language plpgsql volatile security invoker set search_path = ''
as $$
declare
  doc public.student_documents;
begin
  if p_document is null or jsonb_typeof(p_document) <> 'object' then
    raise exception 'Datele documentului lipsesc.' using errcode = '22023';
  end if;
  if p_enrollment_ids is not null and jsonb_typeof(p_enrollment_ids) <> 'array' then
    raise exception 'Înscrierile documentului trebuie să fie o listă.' using errcode = '22023';
  end if;

  insert into public.student_documents (school_id, student_id, template_id, document_type_id, document_name,
                                        file_path, generated_at, generated_by, metadata, is_student_level)
  values ((p_document->>'school_id')::uuid,
          (p_document->>'student_id')::uuid,
          nullif(p_document->>'template_id', '')::uuid,
          nullif(p_document->>'document_type_id', '')::uuid,
          p_document->>'document_name',
          p_document->>'file_path',
          coalesce(nullif(p_document->>'generated_at', '')::timestamptz, now()),
          nullif(p_document->>'generated_by', '')::uuid,
          p_document->'metadata',
          coalesce((p_document->>'is_student_level')::boolean, false))
  returning * into doc;

  insert into public.document_enrollments (school_id, document_id, enrollment_id)
  select doc.school_id, doc.id, (e.value #>> '{}')::uuid
    from jsonb_array_elements(coalesce(p_enrollment_ids, '[]'::jsonb)) e;

  return to_jsonb(doc);
end
$$;

revoke execute on function public.record_document_with_links(jsonb, jsonb) from public, anon;
grant execute on function public.record_document_with_links(jsonb, jsonb) to authenticated, service_role;
