-- The schedule reads a week of one teacher, vehicle or student and a day of the whole school by
-- start, whatever the lessons' status (cancelled and missed ones are shown too). The indexes of
-- the clash checks hold only planned and held lessons, so these reads have their own.
create index idx_lessons_teacher_schedule on public.lessons (teacher_id, starts_at) where deleted_at is null;
create index idx_lessons_vehicle_schedule on public.lessons (vehicle_id, starts_at) where deleted_at is null;
create index idx_lessons_school_schedule on public.lessons (school_id, starts_at) where deleted_at is null;
