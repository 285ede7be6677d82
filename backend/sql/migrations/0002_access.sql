-- Who may reach which rows. A caller's school is that of their live users row, looked up from
-- auth.uid() (never from user metadata, which clients can write); a super administrator reaches
-- every school; a deactivated user (deleted_at set) reaches nothing.

create schema if not exists private;
revoke all on schema private from public;
grant usage on schema private to authenticated, service_role;

create or replace function private.caller_user_id() returns uuid
language sql stable security definer set search_path = ''
as $$
  select u.id from public.users u where u.auth_id = auth.uid() and u.deleted_at is null
$$;

create or replace function private.caller_school_id() returns uuid
language sql stable security definer set search_path = ''
as $$
  select u.school_id from public.users u where u.auth_id = auth.uid() and u.deleted_at is null
$$;

create or replace function private.caller_is_super_admin() returns boolean
language sql stable security definer set search_path = ''
as $$
  select coalesce((select u.is_super_admin from public.users u
                   where u.auth_id = auth.uid() and u.deleted_at is null), false)
$$;

-- True when the caller may act on the given school.
create or replace function private.can_access_school(p_school_id uuid) returns boolean
language sql stable security definer set search_path = ''
as $$
  select p_school_id is not null and exists (
    select 1 from public.users u
    where u.auth_id = auth.uid() and u.deleted_at is null
      and (u.is_super_admin or u.school_id = p_school_id))
$$;

-- Today's date where the schools are.
create or replace function private.today() returns date
language sql stable set search_path = ''
as $$
  select (now() at time zone 'Europe/Bucharest')::date
$$;

-- Procedures start with this: refuses a caller who may not act on the school.
create or replace function private.require_school_access(p_school_id uuid) returns void
language plpgsql stable security definer set search_path = ''
as $$
begin
  if coalesce(auth.role(), '') = 'service_role' or current_user = 'service_role' then
    return;
  end if;
  if not private.can_access_school(p_school_id) then
    raise exception 'Nu aveți acces la această școală.' using errcode = '42501';
  end if;
end
$$;

revoke all on all functions in schema private from public;
grant execute on all functions in schema private to authenticated, service_role;

-- -------------------------------------------------------------------------------------------
-- Grants. A hosted project grants every table in public to the request roles by default;
-- start from nothing and grant what the application uses.
revoke all on all tables in schema public from anon, authenticated;
grant all on all tables in schema public to service_role;

grant select on public.schools to authenticated;
grant update (name, cui, reg_com, address, phone, email, authorization_number, director_name,
              manager_name, secretary_name, logo_url, director_signature_url, manager_signature_url,
              secretary_signature_url, school_stamp_url, settings, last_update_check,
              current_app_version)
  on public.schools to authenticated;

-- is_super_admin, school_id and auth_id are not the caller's to change.
grant select on public.users to authenticated;
grant update (first_name, last_name, email, phone, role_id, deleted_at) on public.users to authenticated;

grant select on public.roles to authenticated;

grant select, insert, update on public.categories, public.instructors, public.vehicles,
  public.payment_presets, public.students, public.series, public.groups to authenticated;

-- The withdrawal columns change only through withdraw_enrollment / undo_enrollment_withdrawal.
grant select on public.student_enrollments to authenticated;
grant insert (school_id, student_id, category_id, enrollment_date, enrollment_number, arr_registry,
              completion_date, status, instructor_id, professor_id, vehicle_id, trailer_id, group_id,
              notes, created_by, updated_by)
  on public.student_enrollments to authenticated;
grant update (student_id, category_id, enrollment_date, enrollment_number, arr_registry,
              completion_date, status, instructor_id, professor_id, vehicle_id, trailer_id, group_id,
              notes, updated_by, deleted_at)
  on public.student_enrollments to authenticated;

grant select on public.student_group_history, public.lessons to authenticated;

grant select, insert on public.student_invoices to authenticated;
-- Instalments are inserted with nothing paid; afterwards only procedures change them.
grant select on public.payment_schedule to authenticated;
grant insert (school_id, student_invoice_id, installment_number, amount, due_date, paid_amount,
              paid_date, status)
  on public.payment_schedule to authenticated;
-- Payments are written only by record_payment and void_payment.
grant select on public.payments, public.payment_allocations to authenticated;

grant select on public.document_template_types, public.document_templates,
  public.template_category_restrictions to authenticated;
grant select, insert on public.student_documents to authenticated;
grant update (metadata) on public.student_documents to authenticated;
grant select, insert, delete on public.document_enrollments to authenticated;
grant select, insert on public.audit_logs to authenticated;
grant select on public.school_analytics_consent to authenticated;

-- -------------------------------------------------------------------------------------------
-- Row-level security on every table.
alter table public.schools enable row level security;
alter table public.roles enable row level security;
alter table public.users enable row level security;
alter table public.categories enable row level security;
alter table public.instructors enable row level security;
alter table public.vehicles enable row level security;
alter table public.payment_presets enable row level security;
alter table public.series enable row level security;
alter table public.groups enable row level security;
alter table public.students enable row level security;
alter table public.student_enrollments enable row level security;
alter table public.student_group_history enable row level security;
alter table public.lessons enable row level security;
alter table public.student_invoices enable row level security;
alter table public.payment_schedule enable row level security;
alter table public.payments enable row level security;
alter table public.payment_allocations enable row level security;
alter table public.document_template_types enable row level security;
alter table public.document_templates enable row level security;
alter table public.template_category_restrictions enable row level security;
alter table public.student_documents enable row level security;
alter table public.document_enrollments enable row level security;
alter table public.audit_logs enable row level security;
alter table public.school_analytics_consent enable row level security;

create policy schools_select on public.schools for select to authenticated
  using (id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));
create policy schools_update on public.schools for update to authenticated
  using (id = (select private.caller_school_id()) or (select private.caller_is_super_admin()))
  with check (id = (select private.caller_school_id()) or (select private.caller_is_super_admin()));

-- The same rule for every table whose rows carry school_id: the caller's own school (or any,
-- for the super administrator), on reading and on writing.
do $$
declare
  t text;
  member text := '(school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()))';
begin
  foreach t in array array['roles', 'users', 'categories', 'instructors', 'vehicles', 'payment_presets',
                           'series', 'groups', 'students', 'student_enrollments', 'student_group_history',
                           'lessons', 'student_invoices', 'payment_schedule', 'payments',
                           'payment_allocations', 'template_category_restrictions', 'student_documents',
                           'document_enrollments', 'audit_logs', 'school_analytics_consent'] loop
    execute format('create policy %I on public.%I for select to authenticated using %s',
                   t || '_select', t, member);
  end loop;
  foreach t in array array['categories', 'instructors', 'vehicles', 'payment_presets', 'series',
                           'groups', 'students', 'student_enrollments', 'student_invoices',
                           'student_documents', 'document_enrollments', 'audit_logs'] loop
    execute format('create policy %I on public.%I for insert to authenticated with check %s',
                   t || '_insert', t, member);
  end loop;
  foreach t in array array['users', 'categories', 'instructors', 'vehicles', 'payment_presets',
                           'series', 'groups', 'students', 'student_enrollments',
                           'student_documents'] loop
    execute format('create policy %I on public.%I for update to authenticated using %s with check %s',
                   t || '_update', t, member, member);
  end loop;
  foreach t in array array['document_enrollments'] loop
    execute format('create policy %I on public.%I for delete to authenticated using %s',
                   t || '_delete', t, member);
  end loop;
end
$$;

-- A new instalment belongs to an invoice of the same school and starts with nothing paid.
create policy payment_schedule_insert on public.payment_schedule for insert to authenticated
  with check (
    (school_id = (select private.caller_school_id()) or (select private.caller_is_super_admin()))
    and paid_amount = 0 and paid_date is null and coalesce(status, 'pending') = 'pending'
    and exists (select 1 from public.student_invoices i
                where i.id = student_invoice_id and i.school_id = payment_schedule.school_id));

-- Document kinds and global templates are shared by every user with a live account.
create policy document_template_types_select on public.document_template_types for select
  to authenticated using ((select private.caller_user_id()) is not null);
create policy document_templates_select on public.document_templates for select to authenticated
  using ((school_id is null and (select private.caller_user_id()) is not null)
         or school_id = (select private.caller_school_id())
         or (select private.caller_is_super_admin()));

-- -------------------------------------------------------------------------------------------
-- Guards that column rights cannot express.

-- An enrolment becomes withdrawn, and stops being withdrawn, only through the procedures.
create or replace function private.guard_enrollment_withdrawal() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if current_user not in ('anon', 'authenticated') then
    return new;
  end if;
  if tg_op = 'INSERT' then
    if new.status = 'withdrawn' then
      raise exception 'O înscriere se retrage doar prin operațiunea de retragere.' using errcode = '42501';
    end if;
  elsif new.status is distinct from old.status
        and (new.status = 'withdrawn' or old.status = 'withdrawn') then
    raise exception 'Starea unei înscrieri retrase se schimbă doar prin retragere sau anularea retragerii.'
      using errcode = '42501';
  end if;
  return new;
end
$$;

create trigger student_enrollments_guard_withdrawal
  before insert or update on public.student_enrollments
  for each row execute function private.guard_enrollment_withdrawal();

-- Group history: a row opens when an enrolment enters a group and closes when it leaves it
-- (another group, no group, or the enrolment deleted).
create or replace function private.track_group_history() returns trigger
language plpgsql security definer set search_path = ''
as $$
declare
  old_group uuid := case when tg_op = 'UPDATE' and old.deleted_at is null then old.group_id end;
  new_group uuid := case when new.deleted_at is null then new.group_id end;
begin
  if old_group is not distinct from new_group
     and (tg_op = 'INSERT' or old.student_id = new.student_id) then
    return new;
  end if;
  if old_group is not null then
    update public.student_group_history
       set left_at = now()
     where enrollment_id = new.id and group_id = old_group and left_at is null;
  end if;
  if new_group is not null then
    insert into public.student_group_history (school_id, student_id, group_id, enrollment_id)
    values (new.school_id, new.student_id, new_group, new.id);
  end if;
  return new;
end
$$;

create trigger student_enrollments_group_history
  after insert or update of group_id, deleted_at, student_id on public.student_enrollments
  for each row execute function private.track_group_history();

-- Archiving a group takes its enrolments out of it: they stay enrolled, without a group.
create or replace function private.release_archived_group() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if (new.deleted_at is not null and old.deleted_at is null)
     or (new.status = 'archived' and old.status is distinct from 'archived') then
    update public.student_enrollments set group_id = null where group_id = new.id;
  end if;
  return new;
end
$$;

create trigger groups_release_archived
  after update of deleted_at, status on public.groups
  for each row execute function private.release_archived_group();

-- A user's role is one of their own school's roles.
create or replace function private.check_user_role_school() returns trigger
language plpgsql security definer set search_path = ''
as $$
begin
  if new.role_id is not null and not exists (
       select 1 from public.roles r where r.id = new.role_id and r.school_id = new.school_id) then
    raise exception 'Rolul ales nu aparține școlii utilizatorului.' using errcode = '23503';
  end if;
  return new;
end
$$;

create trigger users_role_of_school
  before insert or update of role_id, school_id on public.users
  for each row execute function private.check_user_role_school();
