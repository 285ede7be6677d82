-- The instructors page shows the school's Admin which instructors already have a private calendar
-- address, and since when, so that making a new one (which ends the old) is confirmed first.
-- Only the date leaves the private table, never the token's hash; only for the caller's own
-- school, and only to its Admin: any other caller gets no rows.

create or replace function public.instructor_calendar_addresses()
returns table (instructor_id uuid, created_at timestamptz)
language sql stable security definer set search_path = ''
as $$
  select f.instructor_id, f.created_at
    from private.instructor_calendar_feeds f
    join public.users u on u.auth_id = auth.uid() and u.deleted_at is null and u.school_id = f.school_id
    join public.roles r on r.id = u.role_id and r.name = 'Admin'
$$;

revoke all on function public.instructor_calendar_addresses() from public, anon;
grant execute on function public.instructor_calendar_addresses() to authenticated;
