-- Tables of the school register. Every school-owned row carries school_id; rows are archived by
-- setting deleted_at rather than removed.

-- Registration numbers are free text ("123", "CT/45"); this collation orders the digit runs in
-- them as numbers, so "10" comes after "9" and the greatest number is found by ordering.
create collation if not exists public.natural_sort (provider = icu, locale = 'und-u-kn-true');

create table public.schools (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  cui text,
  reg_com text,
  address text,
  city text,
  county text,
  phone text,
  email text,
  authorization_number text,
  director_name text,
  manager_name text,
  secretary_name text,
  logo_url text,
  director_signature_url text,
  manager_signature_url text,
  secretary_signature_url text,
  school_stamp_url text,
  settings jsonb,
  last_update_check timestamptz,
  current_app_version text,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);

create table public.roles (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  name text not null,
  created_at timestamptz not null default now()
);
create index idx_roles_school on public.roles (school_id);

create table public.users (
  id uuid primary key default gen_random_uuid(),
  auth_id uuid not null,
  school_id uuid not null references public.schools (id),
  email text not null,
  first_name text not null,
  last_name text not null,
  phone text,
  role_id uuid references public.roles (id),
  is_super_admin boolean not null default false,
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint users_auth_id_key unique (auth_id)
);
create index idx_users_school on public.users (school_id);

create table public.categories (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  code text not null,
  name text not null,
  base_price numeric(12, 2) not null default 0,
  validity_months integer not null default 12,
  theory_hours integer not null default 28,
  practical_hours integer not null default 30,
  contract_template text not null default 'training_contract',
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index idx_categories_school on public.categories (school_id);

create table public.instructors (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  user_id uuid references public.users (id),
  first_name text not null,
  last_name text not null,
  phone text,
  email text,
  is_instructor boolean not null default true,
  is_professor boolean not null default false,
  is_active boolean not null default true,
  categories text[],
  license_number text,
  license_issue_date date,
  license_expiry_date date,
  certificate_series text,
  certificate_number text,
  certificate_issue_date date,
  certificate_expiry_date date,
  medical_file_issue_date date,
  medical_file_expiry_date date,
  psychological_test_issue_date date,
  psychological_test_expiry_date date,
  criminal_record_issue_date date,
  criminal_record_expiry_date date,
  notes text,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index idx_instructors_school on public.instructors (school_id);

create table public.vehicles (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  registration_number text not null,
  make text,
  model text,
  year integer,
  category text,
  is_trailer boolean not null default false,
  insurance_expiry date,
  itp_expiry date,
  personal_insurance_expiry date,
  vignette_expiry date,
  is_active boolean not null default true,
  notes text,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
-- One plate per school among vehicles in use; a deactivated vehicle frees its plate.
create unique index idx_vehicles_registration_school
  on public.vehicles (school_id, registration_number) where deleted_at is null;

create table public.payment_presets (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  name text not null,
  description text,
  installments jsonb not null default '[]'::jsonb,
  is_default boolean not null default false,
  is_active boolean not null default true,
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint payment_presets_installments_is_list check (jsonb_typeof(installments) = 'array')
);
create index idx_payment_presets_school on public.payment_presets (school_id);

create table public.series (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  name text not null,
  category text,
  start_date date not null,
  end_date date,
  theory_instructor_id uuid references public.instructors (id),
  status text not null default 'active',
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint series_school_name_unique unique (school_id, name),
  constraint series_dates_ordered check (end_date is null or end_date >= start_date)
);

create table public.groups (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  series_id uuid not null references public.series (id),
  name text not null,
  group_number integer not null,
  start_date date,
  end_date date,
  max_capacity integer,
  status text not null default 'active',
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  -- Numbers are never reused within a series, archived groups included.
  constraint groups_series_number_unique unique (series_id, group_number),
  constraint groups_max_capacity_positive check (max_capacity is null or max_capacity > 0)
);
create index idx_groups_school on public.groups (school_id);

create table public.students (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  first_name text not null,
  last_name text not null,
  previous_name text,
  father_initial text,
  father_name text,
  mother_name text,
  citizenship text not null default 'Română',
  cnp text,
  birth_date date,
  birth_place text,
  birth_country text not null default 'Romania',
  birth_county text,
  address text,
  address_number text,
  bloc text,
  apartament text,
  city text,
  county text,
  postal_code text,
  id_document_type text not null default 'carte_identitate',
  id_series text,
  id_number text,
  id_issued_by text,
  id_issue_date date,
  id_expiry_date date,
  phone text,
  phone_secondary text,
  email text,
  emergency_contact_name text,
  emergency_contact_phone text,
  emergency_contact_relationship text,
  medical_certificate_number text,
  medical_certificate_date date,
  medical_certificate_valid_until date,
  medical_facility text,
  criminal_record_valid_until date,
  category_id uuid references public.categories (id),
  group_id uuid references public.groups (id),
  instructor_id uuid references public.instructors (id),
  professor_id uuid references public.instructors (id),
  enrollment_date date not null default current_date,
  enrollment_number text collate public.natural_sort,
  arr_registry text,
  completion_date date,
  status text not null default 'active',
  notes text,
  created_at timestamptz not null default now(),
  created_by uuid references public.users (id),
  updated_by uuid references public.users (id),
  deleted_at timestamptz
);
-- One CNP per school among students that are not archived.
create unique index students_school_cnp_unique
  on public.students (school_id, cnp) where deleted_at is null and cnp is not null;
create index idx_students_school on public.students (school_id, created_at desc);

create table public.student_enrollments (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null references public.students (id),
  category_id uuid not null references public.categories (id),
  enrollment_date date not null default current_date,
  enrollment_number text collate public.natural_sort,
  arr_registry text,
  completion_date date,
  status text not null default 'active',
  instructor_id uuid constraint student_enrollments_instructor_id_fkey references public.instructors (id),
  professor_id uuid constraint student_enrollments_professor_id_fkey references public.instructors (id),
  vehicle_id uuid constraint student_enrollments_vehicle_id_fkey references public.vehicles (id),
  trailer_id uuid constraint student_enrollments_trailer_id_fkey references public.vehicles (id),
  group_id uuid references public.groups (id),
  notes text,
  withdrawn_on date,
  withdrawal_reason text,
  withdrawal_snapshot jsonb,
  created_at timestamptz not null default now(),
  created_by uuid references public.users (id),
  updated_by uuid references public.users (id),
  deleted_at timestamptz
);
create index idx_student_enrollments_student on public.student_enrollments (student_id);
create index idx_student_enrollments_group on public.student_enrollments (group_id);
create index idx_student_enrollments_school on public.student_enrollments (school_id);

create table public.student_group_history (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null references public.students (id),
  group_id uuid not null references public.groups (id),
  enrollment_id uuid references public.student_enrollments (id),
  assigned_at timestamptz not null default now(),
  left_at timestamptz
);
create index idx_student_group_history_student on public.student_group_history (student_id);

create table public.lessons (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null constraint lessons_student_id_fkey references public.students (id),
  instructor_id uuid references public.users (id),
  lesson_date date not null,
  duration_hours numeric(5, 2) not null default 0,
  lesson_type text not null,
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint lessons_type_known check (lesson_type in ('theory', 'practical'))
);
create index idx_lessons_school on public.lessons (school_id);

create table public.student_invoices (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null constraint student_invoices_student_id_fkey references public.students (id),
  enrollment_id uuid references public.student_enrollments (id),
  invoice_number text not null,
  invoice_date date not null default current_date,
  base_price numeric(12, 2) not null default 0,
  discount_type text,
  discount_value numeric(12, 2) not null default 0,
  discount_reason text,
  total_price numeric(12, 2) not null default 0,
  payment_preset_id uuid references public.payment_presets (id),
  created_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint student_invoices_discount_type_known check (discount_type is null or discount_type in ('percent', 'fixed'))
);
create index idx_student_invoices_school on public.student_invoices (school_id, created_at desc);
create index idx_student_invoices_student on public.student_invoices (student_id);
create index idx_student_invoices_number on public.student_invoices (school_id, invoice_number);

create table public.payment_schedule (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_invoice_id uuid not null references public.student_invoices (id),
  installment_number integer not null,
  amount numeric(12, 2) not null,
  due_date date not null,
  paid_amount numeric(12, 2) not null default 0,
  paid_date date,
  status text default 'pending',
  created_at timestamptz not null default now(),
  deleted_at timestamptz,
  constraint payment_schedule_amount_not_negative check (amount >= 0),
  constraint payment_schedule_paid_within_amount check (paid_amount >= 0 and paid_amount <= amount)
);
create index idx_payment_schedule_invoice on public.payment_schedule (student_invoice_id);
create index idx_payment_schedule_school on public.payment_schedule (school_id, due_date);

create table public.payments (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null constraint payments_student_id_fkey references public.students (id),
  payment_schedule_id uuid not null references public.payment_schedule (id),
  amount numeric(12, 2) not null,
  payment_date date not null,
  payment_method text not null,
  receipt_number text,
  notes text,
  created_by uuid references public.users (id),
  created_at timestamptz not null default now(),
  voided_at timestamptz,
  void_reason text,
  voided_by uuid references public.users (id),
  deleted_at timestamptz,
  -- Receipt numbers are never reused within a school, voided payments included.
  constraint payments_school_receipt_number_key unique (school_id, receipt_number),
  constraint payments_amount_positive check (amount > 0),
  constraint payments_method_known check (payment_method in ('cash', 'card', 'transfer', 'other'))
);
create index idx_payments_school on public.payments (school_id, payment_date desc);
create index idx_payments_schedule on public.payments (payment_schedule_id);

-- How a payment was spread over the instalments of its invoice, so that voiding it takes back
-- exactly what it paid on each.
create table public.payment_allocations (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  payment_id uuid not null references public.payments (id),
  payment_schedule_id uuid not null references public.payment_schedule (id),
  amount numeric(12, 2) not null,
  created_at timestamptz not null default now(),
  constraint payment_allocations_amount_positive check (amount > 0)
);
create index idx_payment_allocations_payment on public.payment_allocations (payment_id);
create index idx_payment_allocations_schedule on public.payment_allocations (payment_schedule_id);

create table public.document_template_types (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  description text,
  display_context text not null default 'enrollment',
  display_order integer not null default 0,
  created_at timestamptz not null default now(),
  constraint document_template_types_name_key unique (name),
  constraint document_template_types_context_known check (display_context in ('enrollment', 'student'))
);

create table public.document_templates (
  id uuid primary key default gen_random_uuid(),
  school_id uuid references public.schools (id),
  template_type_id uuid not null references public.document_template_types (id),
  name text not null,
  description text,
  is_active boolean not null default true,
  display_order integer not null default 0,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
-- Exactly one active global receipt template: receipts are recorded against it.
create unique index document_templates_one_global_per_type
  on public.document_templates (template_type_id) where school_id is null and is_active and deleted_at is null;

create table public.template_category_restrictions (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  template_type_id uuid not null references public.document_template_types (id),
  category_id uuid not null references public.categories (id),
  created_at timestamptz not null default now(),
  constraint template_category_restrictions_once unique (school_id, template_type_id, category_id)
);

create table public.student_documents (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  student_id uuid not null references public.students (id),
  template_id uuid references public.document_templates (id),
  document_type_id uuid references public.document_template_types (id),
  document_name text,
  file_path text,
  generated_at timestamptz not null default now(),
  generated_by uuid references public.users (id),
  metadata jsonb,
  is_student_level boolean not null default false,
  created_at timestamptz not null default now(),
  deleted_at timestamptz
);
create index idx_student_documents_student on public.student_documents (student_id, generated_at desc);

create table public.document_enrollments (
  id uuid primary key default gen_random_uuid(),
  school_id uuid not null references public.schools (id),
  document_id uuid not null references public.student_documents (id),
  enrollment_id uuid not null references public.student_enrollments (id),
  created_at timestamptz not null default now(),
  constraint document_enrollments_once unique (document_id, enrollment_id)
);
create index idx_document_enrollments_enrollment on public.document_enrollments (enrollment_id);

create table public.audit_logs (
  id uuid primary key default gen_random_uuid(),
  school_id uuid references public.schools (id),
  user_id uuid references public.users (id),
  table_name text not null,
  record_id uuid,
  action text not null,
  old_values jsonb,
  new_values jsonb,
  created_at timestamptz not null default now(),
  constraint audit_logs_action_known check (action in ('create', 'update', 'delete'))
);
create index idx_audit_logs_school on public.audit_logs (school_id, created_at desc);

-- The school's analytics choices (read and written through procedures only).
create table public.school_analytics_consent (
  school_id uuid primary key references public.schools (id),
  analytics_enabled boolean not null default false,
  error_reporting_enabled boolean not null default false,
  last_consent_date timestamptz,
  user_id_hash text,
  updated_at timestamptz not null default now()
);
