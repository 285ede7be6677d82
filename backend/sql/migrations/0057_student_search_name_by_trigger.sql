-- students.search_name as a plain column kept by a trigger instead of a generated one: a client
-- that writes a whole row back (or copies one) sends the column too, which a generated column
-- refuses ("cannot insert a non-DEFAULT value"); the trigger sets it from the names whatever
-- the writer sent.
alter table public.students alter column search_name drop expression;

create or replace function private.students_search_name() returns trigger
language plpgsql set search_path = pg_catalog, public as $$
begin
  new.search_name := lower(translate(
    btrim(new.first_name) || ' ' || btrim(new.last_name) || '|' || btrim(new.last_name) || ' ' || btrim(new.first_name),
    'ăâîșşțţĂÂÎȘŞȚŢ', 'aaissttAAISSTT'));
  return new;
end
$$;
revoke execute on function private.students_search_name() from public, anon;

create trigger students_search_name before insert or update on public.students
  for each row execute function private.students_search_name();
