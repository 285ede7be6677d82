-- A school's lessons of one day, planned and held alike (the dashboard's "Lecții azi", a day of the
-- calendar), found through an index instead of reading all of the school's lessons: on a large
-- school that is 300,000 rows for the twenty of a day.
create index if not exists idx_lessons_school_day
  on public.lessons (school_id, lesson_date, starts_at) where deleted_at is null;
