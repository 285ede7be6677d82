-- A medical certificate written with its date and no validity is valid one year from its date:
-- so the student's file counts it (private.enrollment_file_problems) and so its tab fills it in.
-- The student form may leave the validity empty, and "De urmărit", the digest and the lessons of
-- tomorrow read the validity alone, so they never warned of such a certificate, though the file
-- stopped being complete (and driving stopped) a year after its date. The record now keeps that
-- day when it is left empty, and the rows written so before are given it.
create or replace function private.students_medical_validity() returns trigger
language plpgsql set search_path = ''
as $$
begin
  if new.medical_certificate_date is not null and new.medical_certificate_valid_until is null then
    new.medical_certificate_valid_until := (new.medical_certificate_date + interval '1 year')::date;
  end if;
  return new;
end
$$;
revoke all on function private.students_medical_validity() from public;

create trigger students_medical_validity
  before insert or update on public.students
  for each row execute function private.students_medical_validity();

update public.students
   set medical_certificate_valid_until = (medical_certificate_date + interval '1 year')::date
 where medical_certificate_date is not null and medical_certificate_valid_until is null;
