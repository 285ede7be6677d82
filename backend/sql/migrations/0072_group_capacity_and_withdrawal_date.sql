-- Rules the forms check that hold in the database too, whoever writes the row.

-- A group holds at most 100 students. Rows written before the rule are left as they are
-- until they are next changed.
alter table public.groups
  add constraint groups_max_capacity_at_most_100 check (max_capacity is null or max_capacity <= 100) not valid;

-- A withdrawal cannot be dated after today (the schools' day). Checked when the date is set or
-- changed, so an old withdrawal stays readable and editable in its other columns.
create or replace function private.check_withdrawal_date() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.withdrawn_on is not null
     and (tg_op = 'INSERT' or new.withdrawn_on is distinct from old.withdrawn_on)
     and new.withdrawn_on > private.today() then
    raise exception 'Data retragerii nu poate fi în viitor.' using errcode = '22023';
  end if;
  return new;
end
$$;

revoke execute on function private.check_withdrawal_date() from public, anon;
grant execute on function private.check_withdrawal_date() to authenticated, service_role;

create trigger student_enrollments_withdrawal_date_not_future
  before insert or update of withdrawn_on on public.student_enrollments
  for each row execute function private.check_withdrawal_date();
