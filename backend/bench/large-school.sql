-- Fills one school with the register of a large driving school: 10,000 students, 12,000
-- enrolments, 60 series with 300 groups, 50 instructors and legislation teachers, 30 vehicles,
-- 12,000 invoices with 36,000 instalments, 25,000 payments (2,000 of them voided), 20,000
-- document rows, 300,000 lessons (3,000 group theory sessions, 120,000 or so theory lessons
-- from them, the rest driving lessons), the enrolments' files and their exams, spread over the
-- three years up to today. Every value follows from the row's number, so two runs give the same
-- register (dates relative to the day of the run).
-- psql variables: school (the school's id). Run through backend/bench/make-large-school.
\set ON_ERROR_STOP 1
begin;
set local search_path = public;
set local synchronous_commit = off;

select set_config('fill.school', :'school', true);

\ir empty-school.sql

create temporary table fill_names on commit drop as
select * from (values
  (array['Andrei','Alexandru','Ștefan','Mihai','Ionuț','Răzvan','Cătălin','Bogdan','Vlad','Tudor','Gheorghe','Marian',
         'Cosmin','Florin','Adrian','Dănuț','Sorin','Petru','Radu','Matei'],
   array['Ioana','Maria','Elena','Andreea','Alexandra','Ștefania','Bianca','Mădălina','Raluca','Cătălina','Irina',
         'Oana','Roxana','Diana','Anca','Larisa','Iuliana','Teodora','Ana-Maria','Smaranda'],
   array['Popescu','Ionescu','Popa','Dumitrescu','Stănescu','Constantinescu','Georgescu','Munteanu','Țurcanu','Răducanu',
         'Stoica','Moldovan','Mureșan','Lungu','Bălănescu','Șerban','Vlădescu','Nistor','Căpraru','Dobrescu-Vânătoru',
         'Ghiță','Sârbu','Pătrașcu','Oprișan','Chirilă','Tănase','Iordache','Buzătu','Crăciun','Mărgineanu'],
   array['Cluj-Napoca','Turda','Dej','Florești','Gherla','Câmpia Turzii','Huedin','Apahida','Baciu','Sânnicolau'],
   array['Strada Mihai Eminescu','Bulevardul 21 Decembrie 1989','Strada Avram Iancu','Calea Mănăștur','Strada Observatorului',
         'Strada Teodor Mihali','Aleea Băișoara','Strada Fântânele','Calea Florești','Strada Câmpului'])
) v(male, female, last, cities, streets);

-- Training services of the school.
insert into public.categories (school_id, code, name, base_price)
select current_setting('fill.school')::uuid, c.code, c.name, c.price
  from (values ('A', 'Motociclete', 2200.00), ('B', 'Autoturisme', 2800.00), ('C', 'Autocamioane', 3500.00),
               ('CE', 'Autocamioane cu remorcă', 2500.00), ('D', 'Autobuze', 4000.00)) c(code, name, price)
 where not exists (select 1 from public.categories x
                    where x.school_id = current_setting('fill.school')::uuid and x.code = c.code and x.deleted_at is null);

-- 35 driving instructors and 15 legislation teachers.
insert into public.instructors (school_id, first_name, last_name, phone, email, is_instructor, is_professor,
                                categories, license_number, license_issue_date, license_expiry_date,
                                certificate_series, certificate_number, certificate_issue_date, certificate_expiry_date,
                                medical_file_issue_date, medical_file_expiry_date, criminal_record_issue_date,
                                criminal_record_expiry_date, created_at)
select current_setting('fill.school')::uuid, n.male[1 + i % 20], n.last[1 + (i * 7) % 30],
       '07' || lpad((44000000 + i * 1013)::text, 8, '0'), 'instructor' || i || '@scoala-mare.ro',
       i <= 35, i > 35,
       case when i % 7 = 0 then array['B', 'C', 'CE'] when i % 5 = 0 then array['A', 'B'] else array['B'] end,
       'CJ' || lpad((100000 + i * 37)::text, 6, '0'), current_date - (3000 + i * 11), current_date + (400 + i * 13),
       'ARR', lpad((2000 + i)::text, 6, '0'), current_date - (900 + i), current_date + (200 + i * 17),
       current_date - 300, current_date + 65 + i, current_date - 200, current_date + 165 + i * 3,
       now() - interval '3 years' + i * interval '1 day'
  from generate_series(1, 50) i, fill_names n;

insert into public.vehicles (school_id, registration_number, make, model, year, category, is_trailer,
                             insurance_expiry, itp_expiry, personal_insurance_expiry, vignette_expiry, created_at)
select current_setting('fill.school')::uuid,
       'CJ-' || lpad((10 + i * 3)::text, 2, '0') || '-' || chr(65 + i % 26) || chr(65 + (i * 7) % 26) || chr(65 + (i * 11) % 26),
       (array['Dacia','Škoda','Volkswagen','Renault','MAN','Iveco'])[1 + i % 6],
       (array['Logan','Octavia','Golf','Clio','TGL','Daily'])[1 + i % 6],
       2016 + i % 9, case when i <= 22 then 'B' when i <= 26 then 'C' when i <= 28 then 'A' else 'CE' end,
       i > 28, current_date + (20 + i * 11), current_date + (40 + i * 7), current_date + (60 + i * 5),
       current_date + (10 + i * 13), now() - interval '3 years'
  from generate_series(1, 30) i;

-- 60 series, one every eighteen days over three years, five groups each.
create temporary table fill_series on commit drop as
select i, (current_date - 1095 + (i - 1) * 18)::date as start_date,
       case when i % 10 = 0 then 'A' when i % 15 = 0 then 'C' when i % 20 = 7 then 'CE' else 'B' end as category
  from generate_series(1, 60) i;

insert into public.series (school_id, name, category, start_date, end_date, theory_instructor_id, status, created_at)
select current_setting('fill.school')::uuid,
       'Seria ' || to_char(s.start_date, 'YYYY-MM-DD') || ' ' || s.category || ' nr. ' || s.i,
       s.category, s.start_date, s.start_date + 60,
       (select id from public.instructors x where x.school_id = current_setting('fill.school')::uuid and x.is_professor
         order by x.email offset (s.i % 15) limit 1),
       case when s.start_date + 60 < current_date then 'completed' else 'active' end,
       s.start_date - 10
  from fill_series s;

insert into public.groups (school_id, series_id, name, group_number, start_date, end_date, max_capacity, status, created_at)
select se.school_id, se.id, 'Grupa ' || k, k, se.start_date + (k - 1) * 3, se.end_date, 45,
       case when se.status = 'completed' then 'completed' else 'active' end, se.created_at
  from public.series se, generate_series(1, 5) k
 where se.school_id = current_setting('fill.school')::uuid;

create temporary table fill_groups on commit drop as
select row_number() over (order by s.start_date, g.group_number) - 1 as gi, g.id, s.category, g.start_date
  from public.groups g join public.series s on s.id = g.series_id
 where g.school_id = current_setting('fill.school')::uuid;

-- 10,000 students; enrolment dates follow their group's start.
create temporary table fill_students on commit drop as
select i, (i * 7919) % 300 as gi, ((i * 7919) % 300) % 2 = 0 as female,
       case when i % 20 < 12 then 'active' when i % 20 < 17 then 'completed' when i % 20 = 17 then 'pending'
            when i % 20 = 18 then 'suspended' else 'withdrawn' end as status,
       (date '1960-01-01' + (i * 2731) % 16000) as birth_date
  from generate_series(1, 10000) i;

insert into public.students (
  school_id, first_name, last_name, previous_name, father_initial, father_name, mother_name, cnp, birth_date,
  birth_place, birth_county, address, address_number, bloc, apartament, city, county, postal_code,
  id_series, id_number, id_issued_by, id_issue_date, id_expiry_date, phone, phone_secondary, email,
  emergency_contact_name, emergency_contact_phone, emergency_contact_relationship, medical_certificate_number,
  medical_certificate_date, medical_certificate_valid_until, medical_facility, criminal_record_valid_until,
  enrollment_date, enrollment_number, arr_registry, status, notes, created_at)
select current_setting('fill.school')::uuid,
       case when st.female then n.female[1 + (st.i * 13) % 20] else n.male[1 + (st.i * 13) % 20] end
         || case when st.i % 9 = 0 then '-' || n.male[1 + st.i % 20] else '' end,
       n.last[1 + (st.i * 31) % 30],
       case when st.female and st.i % 11 = 0 then n.last[1 + (st.i * 3) % 30] end,
       chr(65 + st.i % 20), n.male[1 + (st.i * 3) % 20], n.female[1 + (st.i * 5) % 20],
       cnp.body || ((cnp.weighted % 11) % 10 + case when cnp.weighted % 11 = 10 then 1 else 0 end)::text,
       st.birth_date, n.cities[1 + st.i % 10], 'Cluj',
       n.streets[1 + (st.i * 3) % 10], (1 + st.i % 180)::text, case when st.i % 3 = 0 then 'M' || (st.i % 40) end,
       case when st.i % 3 = 0 then (1 + st.i % 90)::text end, n.cities[1 + st.i % 10], 'Cluj',
       '400' || lpad((st.i % 1000)::text, 3, '0'),
       (array['CJ','KX','CT','SB'])[1 + st.i % 4], lpad((st.i * 37 % 1000000)::text, 6, '0'), 'SPCLEP Cluj-Napoca',
       current_date - (400 + st.i % 3000), current_date - 400 - st.i % 3000 + 3652 - (st.i % 50) * 30,
       '07' || lpad((20000000 + st.i * 4937)::text, 8, '0'),
       case when st.i % 4 = 0 then '07' || lpad((60000000 + st.i * 17)::text, 8, '0') end,
       lower(translate(n.last[1 + (st.i * 31) % 30], 'ăâîșțĂÂÎȘȚ', 'aaistAAIST')) || '.' || st.i || '@exemplu.ro',
       n.female[1 + st.i % 20] || ' ' || n.last[1 + (st.i * 31) % 30], '07' || lpad((30000000 + st.i * 7)::text, 8, '0'),
       (array['mamă','tată','soț','soție','frate'])[1 + st.i % 5],
       'FM' || lpad(st.i::text, 6, '0'), g.start_date - 14, g.start_date - 14 + 180 + (st.i % 12) * 30,
       'Policlinica Transilvania', g.start_date - 10 + 180 + (st.i % 8) * 40,
       g.start_date - 3, st.i || '/' || to_char(g.start_date, 'YYYY'), 'CJ-' || to_char(g.start_date, 'YYYY') || '-' || st.i,
       st.status, case when st.i % 25 = 0 then 'Preferă lecțiile de dimineață; a cerut factură pe numele firmei.' end,
       (g.start_date - 3)::timestamptz + (st.i % 28800) * interval '1 second'
  from fill_students st
  join fill_groups g on g.gi = st.gi
  cross join fill_names n
  cross join lateral (
    select sub.body,
           (select sum(substr(sub.body, k, 1)::int * substr('279146358279', k, 1)::int) from generate_series(1, 12) k) as weighted
      from (select (case when st.birth_date >= date '2000-01-01' then (case when st.female then 6 else 5 end)
                         else (case when st.female then 2 else 1 end) end)::text
                   || to_char(st.birth_date, 'YYMMDD') || '12' || lpad((st.i % 1000)::text, 3, '0') as body) sub
  ) cnp;

-- Two students with the same birth day and sequence number would share a CNP; none do here.

create temporary table fill_student_ids on commit drop as
select s.id, s.enrollment_date, s.status, s.created_at,
       row_number() over (order by s.enrollment_number collate "C") as rn,
       split_part(s.enrollment_number, '/', 1)::int as i
  from public.students s where s.school_id = current_setting('fill.school')::uuid;

-- 12,000 enrolments: one per student, a second one for every fifth student.
create temporary table fill_enrolments on commit drop as
select st.id as student_id, st.i, 1 as nth, fs.gi, st.enrollment_date, st.status, st.created_at
  from fill_student_ids st join fill_students fs on fs.i = st.i
union all
select st.id, st.i, 2, (fs.gi + 37) % 300, st.enrollment_date + 60, case when st.status = 'withdrawn' then 'active' else st.status end,
       st.created_at + interval '60 days'
  from fill_student_ids st join fill_students fs on fs.i = st.i
 where st.i % 5 = 0;

insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, enrollment_number,
                                        arr_registry, completion_date, status, instructor_id, professor_id,
                                        vehicle_id, group_id, withdrawn_on, withdrawal_reason, created_at)
select current_setting('fill.school')::uuid, e.student_id, c.id, least(e.enrollment_date, current_date),
       e.i || '-' || e.nth || '/' || to_char(e.enrollment_date, 'YYYY'), 'CJ-' || e.i || '-' || e.nth,
       case when e.status = 'completed' then least(e.enrollment_date + 75, current_date) end,
       e.status, ins.id, prof.id, veh.id, g.id,
       case when e.status = 'withdrawn' then least(e.enrollment_date + 20, current_date) end,
       case when e.status = 'withdrawn' then 'S-a mutat în alt oraș' end,
       e.created_at
  from fill_enrolments e
  join fill_groups g on g.gi = e.gi
  join public.categories c on c.school_id = current_setting('fill.school')::uuid and c.code = g.category and c.deleted_at is null
  left join lateral (select id from public.instructors x where x.school_id = current_setting('fill.school')::uuid
                       and x.is_instructor order by x.email offset (e.i % 35) limit 1) ins on true
  left join lateral (select id from public.instructors x where x.school_id = current_setting('fill.school')::uuid
                       and x.is_professor order by x.email offset (e.i % 15) limit 1) prof on true
  left join lateral (select id from public.vehicles v where v.school_id = current_setting('fill.school')::uuid
                       and not v.is_trailer order by v.registration_number offset (e.i % 28) limit 1) veh on true;

-- 12,000 invoices, one per enrolment, each with three instalments a month apart.
create temporary table fill_invoices on commit drop as
select row_number() over (order by se.created_at, se.id) as k, se.id as enrollment_id, se.student_id,
       se.enrollment_date, c.base_price
  from public.student_enrollments se join public.categories c on c.id = se.category_id
 where se.school_id = current_setting('fill.school')::uuid;

insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, invoice_date, base_price,
                                     discount_type, discount_value, discount_reason, total_price, created_at)
select current_setting('fill.school')::uuid, v.student_id, v.enrollment_id, 'INV-' || v.k, v.enrollment_date, v.base_price,
       case when v.k % 10 = 0 then 'percent' when v.k % 10 = 5 then 'fixed' end,
       case when v.k % 10 = 0 then 10 when v.k % 10 = 5 then 150 else 0 end,
       case when v.k % 10 = 0 then 'Student la zi' when v.k % 10 = 5 then 'Recomandare' end,
       case when v.k % 10 = 0 then round(v.base_price * 0.9, 2) when v.k % 10 = 5 then v.base_price - 150 else v.base_price end,
       v.enrollment_date::timestamptz + interval '10 hours' + v.k * interval '1 second'
  from fill_invoices v;

insert into private.invoice_counters as c (school_id, last_number)
values (current_setting('fill.school')::uuid, 12000)
on conflict (school_id) do update set last_number = greatest(c.last_number, 12000);

insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date, created_at)
select i.school_id, i.id, n,
       case when n < 3 then round(i.total_price / 3, 2) else i.total_price - 2 * round(i.total_price / 3, 2) end,
       i.invoice_date + (n - 1) * 30, i.created_at
  from public.student_invoices i, generate_series(1, 3) n
 where i.school_id = current_setting('fill.school')::uuid;

-- Payments: 23,000 instalments already due, outside every seventeenth invoice and scattered
-- over the three years, are paid in full; 2,000 more carry a payment that was voided, and stay owed.
create temporary table fill_paid on commit drop as
select ps.id as schedule_id, ps.amount, ps.due_date, i.student_id,
       row_number() over (order by (substr(i.invoice_number, 5)::int * 7919) % 1009, ps.installment_number,
                                   i.invoice_number) as r
  from public.payment_schedule ps join public.student_invoices i on i.id = ps.student_invoice_id
 where ps.school_id = current_setting('fill.school')::uuid and ps.due_date <= current_date
   and (substr(i.invoice_number, 5)::int % 17) <> 0;
delete from fill_paid where r > 25000;

insert into public.payments (school_id, student_id, payment_schedule_id, amount, payment_date, payment_method,
                             receipt_number, notes, created_at, voided_at, void_reason)
select current_setting('fill.school')::uuid, p.student_id, p.schedule_id, p.amount,
       least(p.due_date - (p.r % 5)::int, current_date), (array['cash','card','transfer','cash','other'])[1 + p.r % 5],
       'CH-' || lpad(p.r::text, 6, '0'), case when p.r % 40 = 0 then 'Achitat de părinte' end,
       least(p.due_date - (p.r % 5)::int, current_date)::timestamptz + interval '12 hours',
       case when p.r > 23000 then least(p.due_date - (p.r % 5)::int, current_date)::timestamptz + interval '13 hours' end,
       case when p.r > 23000 then 'Sumă greșită pe chitanță' end
  from fill_paid p;

insert into public.payment_allocations (school_id, payment_id, payment_schedule_id, amount, created_at)
select p.school_id, p.id, p.payment_schedule_id, p.amount, p.created_at
  from public.payments p where p.school_id = current_setting('fill.school')::uuid;

update public.payment_schedule ps
   set paid_amount = ps.amount, paid_date = p.payment_date
  from public.payments p
 where p.payment_schedule_id = ps.id and p.voided_at is null and ps.school_id = current_setting('fill.school')::uuid;

update public.payment_schedule ps
   set status = private.instalment_status(ps.status, ps.amount, ps.paid_amount, ps.due_date, private.today())
 where ps.school_id = current_setting('fill.school')::uuid;

-- 20,000 documents: the data agreement of every student and the contract of every first enrolment.
insert into public.student_documents (school_id, student_id, document_type_id, document_name, file_path,
                                      generated_at, metadata, is_student_level, created_at)
select current_setting('fill.school')::uuid, st.id, t.id,
       case when t.name = 'data_processing_agreement' then 'Acord prelucrare date' else 'Contract de școlarizare' end,
       current_setting('fill.school') || '/' || st.id || '/' || t.name || '.pdf',
       st.created_at + interval '1 hour', jsonb_build_object('pages', 2), t.name = 'data_processing_agreement',
       st.created_at + interval '1 hour'
  from fill_student_ids st
  join public.document_template_types t on t.name in ('data_processing_agreement', 'training_contract');

insert into public.document_enrollments (school_id, document_id, enrollment_id, created_at)
select d.school_id, d.id, se.id, d.created_at
  from public.student_documents d
  join public.document_template_types t on t.id = d.document_type_id and t.name = 'training_contract'
  join lateral (select se.id from public.student_enrollments se where se.student_id = d.student_id
                 order by se.created_at limit 1) se on true
 where d.school_id = current_setting('fill.school')::uuid;

-- Lessons. Every group has ten theory sessions of two hours, every third day from its start, with
-- its series' teacher, the five subjects in turn; each yields a lesson for every enrolment of the
-- group (one in twenty absent). The rest up to 300,000 are driving lessons of the enrolments in
-- turn (about fifteen each, two hours or one and a half, with the enrolment's instructor and
-- vehicle and the kilometres of the ones held), every third day from two weeks after enrolling.
-- Lessons after now are planned; of the others one in twenty-five is cancelled and one missed.
-- The lessons' own checks (the row's triggers and the statement's) are set aside while they are
-- written: they would check every row for clashes, limits and groups (this timetable is laid out
-- by formula, not free of every overlap, and withdrawn students keep their session lessons); the
-- values they keep (the Bucharest day, the teacher's account) are written here.
insert into public.lesson_sessions (school_id, group_id, teacher_id, subject, starts_at, lesson_date, duration_hours,
                                    status, created_at)
select g.school_id, g.id, se.theory_instructor_id,
       (array['road_law', 'specific_law', 'defensive_driving', 'first_aid', 'vehicle_knowledge'])[1 + (k - 1) % 5],
       t.starts_at, (t.starts_at at time zone 'Europe/Bucharest')::date, 2,
       case when t.starts_at > now() then 'planned' else 'held' end, least(t.starts_at, now())
  from public.groups g
  join public.series se on se.id = g.series_id
  cross join generate_series(1, 10) k
  cross join lateral (select ((g.start_date + 1 + (k - 1) * 3)::timestamp + time '16:00')
                               at time zone 'Europe/Bucharest' as starts_at) t
 where g.school_id = current_setting('fill.school')::uuid;

alter table public.lessons disable trigger lessons_keep_their_rules;
alter table public.lessons disable trigger lessons_checked_when_inserted;
alter table public.lessons disable trigger lessons_session_of_their_group;
alter table public.lessons disable trigger lessons_audited;

insert into public.lessons (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
                            starts_at, teacher_id, subject, status, session_id, created_at)
select ls.school_id, e.student_id, e.id, i.user_id, ls.lesson_date, ls.duration_hours, 'theory',
       ls.starts_at, ls.teacher_id, ls.subject,
       case when ls.status = 'planned' then 'planned'
            when abs(hashtext(e.id::text || ls.id::text)) % 20 = 0 then 'missed' else 'held' end,
       ls.id, ls.created_at
  from public.lesson_sessions ls
  join public.student_enrollments e on e.group_id = ls.group_id and e.deleted_at is null
  left join public.instructors i on i.id = ls.teacher_id
 where ls.school_id = current_setting('fill.school')::uuid;

create temporary table fill_lesson_enrolments on commit drop as
select row_number() over (order by e.created_at, e.id) - 1 as r, e.id, e.student_id, e.instructor_id, e.vehicle_id,
       e.enrollment_date
  from public.student_enrollments e
 where e.school_id = current_setting('fill.school')::uuid;

insert into public.lessons (school_id, student_id, enrollment_id, instructor_id, lesson_date, duration_hours, lesson_type,
                            starts_at, teacher_id, vehicle_id, km_start, km_end, status, created_at)
select current_setting('fill.school')::uuid, e.student_id, e.id, i.user_id,
       (t.starts_at at time zone 'Europe/Bucharest')::date, t.hours, 'practical', t.starts_at, e.instructor_id, e.vehicle_id,
       case when t.status = 'held' then 20000 + (e.r % 28) * 1500 + t.j * 40 end,
       case when t.status = 'held' then 20000 + (e.r % 28) * 1500 + t.j * 40 + 25 + (e.r + t.j) % 30 end,
       t.status, least(t.starts_at, now()) - interval '2 days'
  from (select k % (select count(*) from fill_lesson_enrolments) as r, k / (select count(*) from fill_lesson_enrolments) as j
          from generate_series(0, 299999 - (select count(*) from public.lessons
                                             where school_id = current_setting('fill.school')::uuid)) k) n
  join fill_lesson_enrolments e on e.r = n.r
  left join public.instructors i on i.id = e.instructor_id
  cross join lateral (select n.j,
                             case when n.j % 4 = 3 then 1.5 else 2 end as hours,
                             ((e.enrollment_date + (14 + n.j * 3 + e.r % 3)::int)::timestamp
                               + make_time(8 + ((e.r * 5 + n.j) % 10)::int, 30 * ((e.r + n.j) % 2)::int, 0))
                               at time zone 'Europe/Bucharest' as starts_at) s
  cross join lateral (select s.j, s.hours, s.starts_at,
                             case when s.starts_at > now() then 'planned'
                                  when s.j % 25 = 7 then 'cancelled' when s.j % 25 = 13 then 'missed'
                                  else 'held' end as status) t;

alter table public.lessons enable trigger lessons_keep_their_rules;
alter table public.lessons enable trigger lessons_checked_when_inserted;
alter table public.lessons enable trigger lessons_session_of_their_group;
alter table public.lessons enable trigger lessons_audited;

-- The files and the exams. Every enrolment still followed or finished has its file: the
-- application and the identity copy on the day of enrolling, the psychological evaluation and
-- the criminal-record paper (certificate or sworn statement in turn) a few days before, each
-- valid for its usual term, and the schooling sheet issued seventy days in (where that day has
-- come). A completed enrolment went through the exam: the file handed in forty days before its
-- completion, the theory test passed ten days later, and the practical test passed on the day of
-- completion, in one enrolment of three only after a failed attempt sixteen days before. The
-- enrolments still followed that began more than a hundred days ago passed their theory test;
-- one in twenty-five of them failed the practical test twenty days ago (waiting, with no driving
-- since) and three in twenty-five have it in ten days (so their papers run against the exam's
-- day). Of those that began 45 to 60 days ago (still driving), one in three failed the practical
-- test on their thirtieth day and has driven since: ready for a new attempt. The checks of these
-- rows (the waits, the hours after a fail, the completion on "Admis") are set aside while they are
-- written, as the lessons' are: the dates follow from the formula.
alter table public.enrollment_files disable trigger enrollment_files_keep_their_rules;
alter table public.enrollment_files disable trigger enrollment_files_audited;
alter table public.enrollment_exams disable trigger enrollment_exams_keep_their_rules;
alter table public.enrollment_exams disable trigger enrollment_exams_complete_enrollment;
alter table public.enrollment_exams disable trigger enrollment_exams_audited;

create temporary table fill_exam_enrolments on commit drop as
select row_number() over (order by e.created_at, e.id) as r, e.id, e.student_id, e.school_id, e.status,
       e.enrollment_date, e.completion_date
  from public.student_enrollments e
 where e.school_id = current_setting('fill.school')::uuid and e.deleted_at is null and e.status <> 'withdrawn';

insert into public.enrollment_files (school_id, enrollment_id, student_id, application_date, id_copy_date,
                                     psychological_date, psychological_valid_until, criminal_record_kind,
                                     criminal_record_date, criminal_record_valid_until, schooling_sheet_date, created_at)
select e.school_id, e.id, e.student_id, e.enrollment_date, e.enrollment_date,
       e.enrollment_date - 5, (e.enrollment_date - 5 + interval '1 year')::date,
       case when e.r % 2 = 0 then 'certificate' else 'statement' end,
       e.enrollment_date - 3, (e.enrollment_date - 3 + interval '6 months')::date,
       case when e.enrollment_date + 70 <= current_date then e.enrollment_date + 70 end,
       e.enrollment_date
  from fill_exam_enrolments e;

insert into public.enrollment_exams (school_id, enrollment_id, student_id, kind, exam_date, result, examiner_name, created_at)
select e.school_id, e.id, e.student_id, x.kind, x.day, x.result,
       case when x.kind = 'practical' and x.result is not null
            then (array['Cms. Pop Vasile', 'Ag. Rusu Dan', 'Cms. Ene Mirela'])[1 + (e.r % 3)::int] end,
       least(x.day, current_date)
  from fill_exam_enrolments e
 cross join lateral (
   select * from (values
     ('file_submitted', e.completion_date - 40, null::text, e.status = 'completed'),
     ('theory', e.completion_date - 30, 'admis', e.status = 'completed'),
     ('practical', e.completion_date - 16, 'respins', e.status = 'completed' and e.r % 3 = 0),
     ('practical', e.completion_date, 'admis', e.status = 'completed'),
     ('file_submitted', e.enrollment_date + 60, null, e.status <> 'completed' and e.enrollment_date < current_date - 100),
     ('theory', e.enrollment_date + 70, 'admis', e.status <> 'completed' and e.enrollment_date < current_date - 100),
     ('practical', current_date - 20, 'respins',
      e.status <> 'completed' and e.enrollment_date < current_date - 100 and e.r % 25 = 0),
     ('practical', current_date + 10, null,
      e.status <> 'completed' and e.enrollment_date < current_date - 100 and e.r % 25 in (1, 2, 3)),
     ('file_submitted', e.enrollment_date + 10, null, e.status <> 'completed' and e.enrollment_date between current_date - 60 and current_date - 45),
     ('theory', e.enrollment_date + 20, 'admis',
      e.status <> 'completed' and e.enrollment_date between current_date - 60 and current_date - 45),
     ('practical', e.enrollment_date + 30, 'respins',
      e.status <> 'completed' and e.enrollment_date between current_date - 60 and current_date - 45 and e.r % 3 = 0)
   ) v (kind, day, result, wanted) where v.wanted and v.day is not null) x;

alter table public.enrollment_files enable trigger enrollment_files_keep_their_rules;
alter table public.enrollment_files enable trigger enrollment_files_audited;
alter table public.enrollment_exams enable trigger enrollment_exams_keep_their_rules;
alter table public.enrollment_exams enable trigger enrollment_exams_complete_enrollment;
alter table public.enrollment_exams enable trigger enrollment_exams_audited;

commit;
analyze;
-- The sums of held lessons are read from the index alone once the table's pages are marked all
-- visible, as autovacuum does in a school that has been running for a while.
vacuum public.lessons;
