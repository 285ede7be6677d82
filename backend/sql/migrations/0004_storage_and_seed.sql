-- The bucket of the schools' document images and the document kinds with their global templates.

-- Public PNG images of at most 2 MiB, one folder per school ("<school id>/logo.png", ...).
insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
values ('school-assets', 'school-assets', true, 2097152, array['image/png'])
on conflict (id) do update
  set public = excluded.public,
      file_size_limit = excluded.file_size_limit,
      allowed_mime_types = excluded.allowed_mime_types;

-- A school's users write only under their school's folder; anyone may read (public bucket).
create policy school_assets_read on storage.objects for select to anon, authenticated
  using (bucket_id = 'school-assets');
create policy school_assets_insert on storage.objects for insert to authenticated
  with check (bucket_id = 'school-assets'
              and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
                   or (select private.caller_is_super_admin())));
create policy school_assets_update on storage.objects for update to authenticated
  using (bucket_id = 'school-assets'
         and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
              or (select private.caller_is_super_admin())))
  with check (bucket_id = 'school-assets'
              and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
                   or (select private.caller_is_super_admin())));
create policy school_assets_delete on storage.objects for delete to authenticated
  using (bucket_id = 'school-assets'
         and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
              or (select private.caller_is_super_admin())));

-- The ten document kinds the interface knows, in its order.
insert into public.document_template_types (name, description, display_context, display_order) values
  ('data_processing_agreement', 'Acord privind prelucrarea datelor cu caracter personal', 'student', 1),
  ('enrollment_application', 'Cerere de înscriere la cursurile școlii', 'enrollment', 2),
  ('training_contract', 'Contract de școlarizare pentru categoria aleasă', 'enrollment', 3),
  ('supplementary_hours_contract', 'Contract pentru ore suplimentare de conducere', 'enrollment', 4),
  ('chief_service_request', 'Cerere către șeful serviciului pentru examinare', 'enrollment', 5),
  ('training_records', 'Fișe de școlarizare teoretică și practică', 'enrollment', 6),
  ('student_logbook', 'Caietul cursantului cu orele efectuate', 'enrollment', 7),
  ('criminal_record_consent', 'Formular de consimțământ pentru verificarea cazierului judiciar', 'student', 8),
  ('exam_penalty_sheet', 'Fișa de penalizări la examenul practic', 'enrollment', 9),
  ('payment_receipt', 'Chitanță pentru o plată încasată', 'student', 10)
on conflict (name) do nothing;

-- One active global template per kind (the receipt's included).
insert into public.document_templates (school_id, template_type_id, name, description, is_active, display_order)
select null, t.id, v.title, null, true, t.display_order
  from (values
    ('data_processing_agreement', 'Acord Prelucrare Date Personale'),
    ('enrollment_application', 'Cerere de Înscriere'),
    ('training_contract', 'Contract de Școlarizare'),
    ('supplementary_hours_contract', 'Contract Ore Suplimentare'),
    ('chief_service_request', 'Cerere Șef Serviciu'),
    ('training_records', 'Fișă de Școlarizare'),
    ('student_logbook', 'Caiet Cursant'),
    ('criminal_record_consent', 'Formular Consimțământ Cazier Judiciar'),
    ('exam_penalty_sheet', 'Fișă Penalizare Examen'),
    ('payment_receipt', 'Chitanță')
  ) as v (type_name, title)
  join public.document_template_types t on t.name = v.type_name
 where not exists (select 1 from public.document_templates d
                   where d.template_type_id = t.id and d.school_id is null and d.is_active and d.deleted_at is null);
