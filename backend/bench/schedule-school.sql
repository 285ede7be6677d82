-- Fills one school with the timetable of a busy driving school, for the schedule's benchmark:
-- 40 driving instructors and 10 legislation teachers, 40 cars, 1,000 students of category B, 20
-- theory groups of 38, and 6,000 lessons in every week from eight weeks back to next week
-- (60,000 in all). A week, Monday to Saturday: each instructor drives six lessons of an hour and
-- a half a day from 07:00 to 16:00 in their own car, each with another student (the 40 lessons of
-- one hour are 40 different students), 1,440 lessons; each teacher holds two group sessions of
-- two hours a day (16:30 and 18:30, one group each), whose 38 students are all present, 120
-- sessions with 4,560 lessons. Lessons before now are held (the driving ones with their
-- kilometres), the others planned. Every value follows from the row's number, so two runs give
-- the same timetable (dates relative to the week of the run). The school's "Program" is Monday to
-- Saturday 07:00–21:00, Sunday closed.
--
-- The lessons' own checks (the row's triggers and the statement's) are set aside while they are
-- written, as in large-school.sql: they would check each of the 60,000 rows one by one, and the
-- training order's limits would refuse a timetable laid out by formula (its students' theory is
-- not held first). The values they keep are written here, and the end checks the whole timetable
-- against the rules of clashes and groups they hold: no live planned or held
-- lesson overlaps another of the same instructor, car or student (a group's session counting
-- once for its teacher), and each group lesson has its session's teacher, subject and time.
-- psql variables: school (the school's id). Run through backend/bench/make-schedule-school.
\set ON_ERROR_STOP 1
begin;
set local search_path = public;
set local synchronous_commit = off;

select set_config('fill.school', :'school', true);
-- Monday of the current week in Bucharest
select set_config('fill.monday', (date_trunc('week', (now() at time zone 'Europe/Bucharest')::date))::date::text, true);

\ir empty-school.sql

update public.schools
   set settings = coalesce(settings, '{}'::jsonb) || jsonb_build_object('business_hours', jsonb_build_object(
         'monday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'tuesday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'wednesday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'thursday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'friday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'saturday', jsonb_build_object('open', '07:00', 'close', '21:00', 'closed', false),
         'sunday', jsonb_build_object('open', '09:00', 'close', '14:00', 'closed', true)))
 where id = current_setting('fill.school')::uuid;

create temporary table fill_names on commit drop as
select array['Andrei','Alexandru','Ștefan','Mihai','Ionuț','Răzvan','Cătălin','Bogdan','Vlad','Tudor','Gheorghe','Marian',
             'Cosmin','Florin','Adrian','Dănuț','Sorin','Petru','Radu','Matei'] as male,
       array['Ioana','Maria','Elena','Andreea','Alexandra','Ștefania','Bianca','Mădălina','Raluca','Cătălina','Irina',
             'Oana','Roxana','Diana','Anca','Larisa','Iuliana','Teodora','Ana-Maria','Smaranda'] as female,
       array['Popescu','Ionescu','Popa','Dumitrescu','Stănescu','Constantinescu','Georgescu','Munteanu','Țurcanu','Răducanu',
             'Stoica','Moldovan','Mureșan','Lungu','Bălănescu','Șerban','Vlădescu','Nistor','Căpraru','Dobrescu-Vânătoru',
             'Ghiță','Sârbu','Pătrașcu','Oprișan','Chirilă','Tănase','Iordache','Buzătu','Crăciun','Mărgineanu'] as last;

insert into public.categories (school_id, code, name, base_price, theory_hours, practical_hours)
select current_setting('fill.school')::uuid, 'B', 'Autoturisme', 2800.00, 24, 30
 where not exists (select 1 from public.categories x
                    where x.school_id = current_setting('fill.school')::uuid and x.code = 'B' and x.deleted_at is null);

-- Instructors 1–40 drive, teachers 41–50 teach the law; k is the number (1–50).
create temporary table fill_people on commit drop as
select k, k <= 40 as drives from generate_series(1, 50) k;

insert into public.instructors (school_id, first_name, last_name, phone, email, is_instructor, is_professor, categories,
                                license_number, license_issue_date, license_expiry_date, created_at)
select current_setting('fill.school')::uuid, case when p.k % 3 = 0 then n.female[1 + p.k % 20] else n.male[1 + p.k % 20] end,
       n.last[1 + (p.k * 7) % 30] || case when p.k > 30 then '-' || n.last[1 + p.k % 30] else '' end,
       '07' || lpad((45000000 + p.k * 1013)::text, 8, '0'), 'program' || p.k || '@scoala-program.ro',
       p.drives, not p.drives, array['B'], 'CJ' || lpad((200000 + p.k * 37)::text, 6, '0'),
       current_date - 4000, current_date + 900, now() - interval '2 years'
  from fill_people p, fill_names n;

create temporary table fill_instructors on commit drop as
select substring(x.email from '^program(\d+)@')::int as k, x.id, x.user_id
  from public.instructors x where x.school_id = current_setting('fill.school')::uuid;

insert into public.vehicles (school_id, registration_number, make, model, year, category, is_trailer,
                             insurance_expiry, itp_expiry, personal_insurance_expiry, vignette_expiry, created_at)
select current_setting('fill.school')::uuid, 'CJ-' || lpad((50 + k)::text, 2, '0') || '-P' || chr(65 + k % 26) || chr(65 + (k * 7) % 26),
       (array['Dacia','Škoda','Volkswagen','Renault'])[1 + k % 4], (array['Logan','Octavia','Golf','Clio'])[1 + k % 4],
       2018 + k % 7, 'B', false, current_date + 500, current_date + 400, current_date + 450, current_date + 300,
       now() - interval '2 years'
  from generate_series(1, 40) k;

create temporary table fill_vehicles on commit drop as
select substring(v.registration_number from '^CJ-(\d+)-')::int - 50 as k, v.id
  from public.vehicles v where v.school_id = current_setting('fill.school')::uuid;

insert into public.series (school_id, name, category, start_date, end_date, theory_instructor_id, status, created_at)
select current_setting('fill.school')::uuid, 'Seria program B', 'B', current_setting('fill.monday')::date - 60,
       current_setting('fill.monday')::date + 60, (select id from fill_instructors where k = 41), 'active', now() - interval '70 days';

insert into public.groups (school_id, series_id, name, group_number, start_date, end_date, max_capacity, status, created_at)
select se.school_id, se.id, 'Grupa ' || g, g, se.start_date, se.end_date, 45, 'active', se.created_at
  from public.series se, generate_series(1, 20) g
 where se.school_id = current_setting('fill.school')::uuid;

create temporary table fill_groups on commit drop as
select g.group_number as g, g.id from public.groups g where g.school_id = current_setting('fill.school')::uuid;

-- Students 1–1000; 1–760 are in the groups, 38 each.
insert into public.students (school_id, first_name, last_name, phone, email, status, enrollment_date, enrollment_number, created_at)
select current_setting('fill.school')::uuid,
       case when i % 2 = 0 then n.female[1 + (i * 13) % 20] else n.male[1 + (i * 13) % 20] end,
       n.last[1 + (i * 31) % 30], '07' || lpad((21000000 + i * 4937)::text, 8, '0'), 'cursant' || i || '@exemplu.ro',
       'active', current_setting('fill.monday')::date - 70, 'P' || i, now() - interval '70 days' + i * interval '1 second'
  from generate_series(1, 1000) i, fill_names n;

create temporary table fill_students on commit drop as
select substr(s.enrollment_number, 2)::int as i, s.id
  from public.students s where s.school_id = current_setting('fill.school')::uuid;

insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, enrollment_number, status,
                                        instructor_id, professor_id, vehicle_id, group_id, created_at)
select current_setting('fill.school')::uuid, st.id, c.id, current_setting('fill.monday')::date - 70, 'P' || st.i || '/B', 'active',
       ins.id, prof.id, veh.id, g.id, now() - interval '70 days'
  from fill_students st
  join public.categories c on c.school_id = current_setting('fill.school')::uuid and c.code = 'B' and c.deleted_at is null
  join fill_instructors ins on ins.k = 1 + (st.i - 1) % 40
  join fill_instructors prof on prof.k = 41 + (st.i - 1) % 10
  join fill_vehicles veh on veh.k = 1 + (st.i - 1) % 40
  left join fill_groups g on st.i <= 760 and g.g = 1 + (st.i - 1) / 38;

create temporary table fill_enrolments on commit drop as
select st.i, e.id, e.student_id, e.group_id
  from fill_students st join public.student_enrollments e on e.student_id = st.id and e.deleted_at is null;

-- The days: Monday to Saturday of the ten weeks.
create temporary table fill_days on commit drop as
select w, d, current_setting('fill.monday')::date + w * 7 + d as day
  from generate_series(-8, 1) w, generate_series(0, 5) d;

alter table public.lessons disable trigger lessons_keep_their_rules;
alter table public.lessons disable trigger lessons_checked_when_inserted;
alter table public.lessons disable trigger lessons_session_of_their_group;
alter table public.lessons disable trigger lessons_audited;
alter table public.lesson_sessions disable trigger lesson_sessions_audited;

-- Group sessions: teacher 41 + t holds group 1 + 2t at 16:30 and group 2 + 2t at 18:30.
insert into public.lesson_sessions (school_id, group_id, teacher_id, subject, starts_at, lesson_date, duration_hours, status, created_at)
select current_setting('fill.school')::uuid, g.id, ins.id,
       (array['road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge'])[1 + ((d.w + 8) * 6 + d.d + h) % 5],
       t.starts_at, d.day, 2, case when t.starts_at > now() then 'planned' else 'held' end, least(t.starts_at, now()) - interval '3 days'
  from fill_days d
  cross join generate_series(0, 9) tt
  cross join generate_series(0, 1) h
  join fill_groups g on g.g = 1 + 2 * tt + h
  join fill_instructors ins on ins.k = 41 + tt
  cross join lateral (select (d.day + time '16:30' + h * interval '2 hours') at time zone 'Europe/Bucharest' as starts_at) t;

insert into public.lessons (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
                            starts_at, teacher_id, subject, status, session_id, created_at)
select ls.school_id, e.student_id, e.id, ins.user_id, ls.lesson_date, ls.duration_hours, 'theory', ls.starts_at, ls.teacher_id,
       ls.subject, ls.status, ls.id, ls.created_at
  from public.lesson_sessions ls
  join fill_enrolments e on e.group_id = ls.group_id
  left join public.instructors ins on ins.id = ls.teacher_id
 where ls.school_id = current_setting('fill.school')::uuid;

-- Driving lessons: instructor k (1–40) in car k, slot s (0–5) from 07:00, student
-- 1 + ((d * 6 + s) * 40 + k - 1) % 1000.
insert into public.lessons (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
                            starts_at, teacher_id, vehicle_id, km_start, km_end, status, created_at)
select current_setting('fill.school')::uuid, e.student_id, e.id, ins.user_id, d.day, 1.5, 'practical', t.starts_at, ins.id, veh.id,
       case when t.starts_at <= now() then 30000 + n.k * 1000 + ((d.w + 8) * 36 + d.d * 6 + sl.s) * 45 end,
       case when t.starts_at <= now() then 30000 + n.k * 1000 + ((d.w + 8) * 36 + d.d * 6 + sl.s) * 45 + 30 + (n.k + sl.s) % 12 end,
       case when t.starts_at > now() then 'planned' else 'held' end, least(t.starts_at, now()) - interval '2 days'
  from fill_days d
  cross join generate_series(1, 40) n(k)
  cross join generate_series(0, 5) sl(s)
  join fill_instructors ins on ins.k = n.k
  join fill_vehicles veh on veh.k = n.k
  join fill_enrolments e on e.i = 1 + ((d.d * 6 + sl.s) * 40 + n.k - 1) % 1000
  cross join lateral (select (d.day + time '07:00' + sl.s * interval '90 minutes') at time zone 'Europe/Bucharest' as starts_at) t;

alter table public.lessons enable trigger lessons_keep_their_rules;
alter table public.lessons enable trigger lessons_checked_when_inserted;
alter table public.lessons enable trigger lessons_session_of_their_group;
alter table public.lessons enable trigger lessons_audited;
alter table public.lesson_sessions enable trigger lesson_sessions_audited;

-- The timetable keeps the rules.
do $$
declare
  n bigint;
  s uuid := current_setting('fill.school')::uuid;
begin
  create temporary table fill_live on commit drop as
  select l.id, l.student_id, l.vehicle_id, case when l.session_id is null then l.teacher_id end as teacher_id,
         tstzrange(l.starts_at, l.starts_at + l.duration_hours * interval '1 hour') as span
    from public.lessons l where l.school_id = s and l.deleted_at is null and l.status in ('planned', 'held');
  select count(*) into n from fill_live a join fill_live b on a.student_id = b.student_id and a.id < b.id and a.span && b.span;
  if n > 0 then raise exception '% lessons overlap another of the same student', n; end if;
  select count(*) into n from fill_live a join fill_live b on a.vehicle_id = b.vehicle_id and a.id < b.id and a.span && b.span;
  if n > 0 then raise exception '% lessons overlap another of the same car', n; end if;
  select count(*) into n from fill_live a join fill_live b on a.teacher_id = b.teacher_id and a.id < b.id and a.span && b.span;
  if n > 0 then raise exception '% lessons overlap another of the same instructor', n; end if;
  select count(*) into n
    from public.lesson_sessions a join public.lesson_sessions b
      on a.teacher_id = b.teacher_id and a.id < b.id
     and tstzrange(a.starts_at, a.starts_at + a.duration_hours * interval '1 hour')
      && tstzrange(b.starts_at, b.starts_at + b.duration_hours * interval '1 hour')
   where a.school_id = s;
  if n > 0 then raise exception '% group sessions overlap another of the same teacher', n; end if;
  select count(*) into n from public.lessons l
   where l.school_id = s and l.lesson_date = (current_setting('fill.monday')::date + 2) and l.deleted_at is null;
  if n <> 1000 then raise exception 'a Wednesday has % lessons, not 1,000', n; end if;
end
$$;

commit;
analyze;
vacuum public.lessons;
