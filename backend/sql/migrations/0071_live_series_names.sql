-- A series' name is unique among the school's live series only: an archived series (which no
-- page shows) leaves its name free for a new one, as an archived student leaves the CNP.
alter table public.series drop constraint series_school_name_unique;
create unique index series_school_name_unique
  on public.series (school_id, name) where deleted_at is null;
