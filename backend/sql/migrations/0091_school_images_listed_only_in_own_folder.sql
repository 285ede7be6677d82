-- The school images are read by their exact public address (the documents need that, and the
-- public download does not go through these policies). Reading the object records, which is what
-- a listing of the bucket does, was open to anyone holding the public client key: the root
-- named every school's id and each folder its signatures and stamp. The records are now read only
-- by a signed-in member of the folder's school (from their live users row, never from user
-- metadata) or by the super administrator, who works on every school; anonymous callers read none.
drop policy if exists school_assets_read on storage.objects;
create policy school_assets_read on storage.objects for select to authenticated
  using (bucket_id = 'school-assets'
         and ((storage.foldername(name))[1] = (select private.caller_school_id())::text
              or (select private.caller_is_super_admin())));
