-- Stops a fill unless the school it names (fill.school) exists and has no students yet.
-- Included by large-school.sql and schedule-school.sql, inside their transaction.
do $$
begin
  if not exists (select 1 from public.schools where id = current_setting('fill.school')::uuid) then
    raise exception 'school % does not exist', current_setting('fill.school');
  end if;
  if exists (select 1 from public.students where school_id = current_setting('fill.school')::uuid) then
    raise exception 'school % already has students; fill an empty school', current_setting('fill.school');
  end if;
end
$$;
