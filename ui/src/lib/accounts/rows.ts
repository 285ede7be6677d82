/**
 * The rows of the back end's tables as the client answers them (all columns, `select('*')`).
 * They follow backend/sql/migrations: a column that may be NULL is `| null`; `numeric` arrives
 * as a JSON number, dates as "YYYY-MM-DD", timestamps as ISO texts. Embedded relations are
 * added by the query that asks for them (`Student & { category: Category | null }`).
 */

export type Json = string | number | boolean | null | Json[] | { [key: string]: Json };

/** `audit_logs` */
export interface AuditLog {
  id: string;
  school_id: string | null;
  user_id: string | null;
  table_name: string;
  record_id: string | null;
  action: string;
  old_values: Json | null;
  new_values: Json | null;
  created_at: string;
}

/** `categories` */
export interface Category {
  id: string;
  school_id: string;
  code: string;
  name: string;
  base_price: number;
  validity_months: number;
  theory_hours: number;
  practical_hours: number;
  contract_template: string;
  is_active: boolean;
  created_at: string;
  deleted_at: string | null;
}

/** `document_enrollments` */
export interface DocumentEnrollment {
  id: string;
  school_id: string;
  document_id: string;
  enrollment_id: string;
  created_at: string;
}

/** `document_template_types` */
export interface DocumentTemplateType {
  id: string;
  name: string;
  description: string | null;
  display_context: string;
  display_order: number;
  created_at: string;
}

/** `document_templates` */
export interface DocumentTemplate {
  id: string;
  school_id: string | null;
  template_type_id: string;
  name: string;
  description: string | null;
  is_active: boolean;
  display_order: number;
  created_at: string;
  deleted_at: string | null;
}

/** `groups` */
export interface Group {
  id: string;
  school_id: string;
  series_id: string;
  name: string;
  group_number: number;
  start_date: string | null;
  end_date: string | null;
  max_capacity: number | null;
  status: string;
  created_at: string;
  deleted_at: string | null;
}

/** `instructors` */
export interface Instructor {
  id: string;
  school_id: string;
  user_id: string | null;
  first_name: string;
  last_name: string;
  phone: string | null;
  email: string | null;
  is_instructor: boolean;
  is_professor: boolean;
  is_active: boolean;
  categories: string[] | null;
  license_number: string | null;
  license_issue_date: string | null;
  license_expiry_date: string | null;
  certificate_series: string | null;
  certificate_number: string | null;
  certificate_issue_date: string | null;
  certificate_expiry_date: string | null;
  medical_file_issue_date: string | null;
  medical_file_expiry_date: string | null;
  psychological_test_issue_date: string | null;
  psychological_test_expiry_date: string | null;
  criminal_record_issue_date: string | null;
  criminal_record_expiry_date: string | null;
  notes: string | null;
  created_at: string;
  deleted_at: string | null;
}

/** `lessons` */
export interface Lesson {
  id: string;
  school_id: string;
  student_id: string;
  /** The enrolment the lesson counts for (its category). */
  enrollment_id: string | null;
  /** The teacher's user account, kept from `teacher_id`'s row by the database. */
  instructor_id: string | null;
  /** The school's day of `starts_at` (Europe/Bucharest). */
  lesson_date: string;
  starts_at: string | null;
  duration_hours: number;
  /** "theory" or "practical". */
  lesson_type: string;
  /** `instructors.id`: the instructor of a practical lesson, the legislation teacher of a theory one. */
  teacher_id: string | null;
  vehicle_id: string | null;
  km_start: number | null;
  km_end: number | null;
  /** The theory subject's key ("road_law", …). */
  subject: string | null;
  /** "planned", "held", "missed" or "cancelled". */
  status: string;
  note: string | null;
  /** The group's theory session the lesson comes from. */
  session_id: string | null;
  calendar_sequence: number;
  created_by: string | null;
  updated_by: string | null;
  created_at: string;
  updated_at: string | null;
  deleted_at: string | null;
}

/** `payment_allocations` */
export interface PaymentAllocation {
  id: string;
  school_id: string;
  payment_id: string;
  payment_schedule_id: string;
  amount: number;
  created_at: string;
}

/** `payment_presets` */
export interface PaymentPreset {
  id: string;
  school_id: string;
  name: string;
  description: string | null;
  installments: Json;
  is_default: boolean;
  is_active: boolean;
  created_at: string;
  deleted_at: string | null;
}

/** `payment_schedule` */
export interface PaymentSchedule {
  id: string;
  school_id: string;
  student_invoice_id: string;
  installment_number: number;
  amount: number;
  due_date: string;
  paid_amount: number;
  paid_date: string | null;
  status: string | null;
  created_at: string;
  deleted_at: string | null;
}

/** `payments` */
export interface Payment {
  id: string;
  school_id: string;
  student_id: string;
  payment_schedule_id: string;
  amount: number;
  payment_date: string;
  payment_method: string;
  receipt_number: string | null;
  notes: string | null;
  created_by: string | null;
  created_at: string;
  voided_at: string | null;
  void_reason: string | null;
  voided_by: string | null;
  deleted_at: string | null;
}

/** `roles` */
export interface Role {
  id: string;
  school_id: string;
  name: string;
  created_at: string;
}

/** `school_analytics_consent` */
export interface SchoolAnalyticsConsent {
  school_id: string;
  analytics_enabled: boolean;
  error_reporting_enabled: boolean;
  last_consent_date: string | null;
  user_id_hash: string | null;
  updated_at: string;
}

/** `schools` */
export interface School {
  id: string;
  name: string;
  cui: string | null;
  reg_com: string | null;
  address: string | null;
  city: string | null;
  county: string | null;
  phone: string | null;
  email: string | null;
  authorization_number: string | null;
  director_name: string | null;
  manager_name: string | null;
  secretary_name: string | null;
  logo_url: string | null;
  director_signature_url: string | null;
  manager_signature_url: string | null;
  secretary_signature_url: string | null;
  school_stamp_url: string | null;
  settings: Json | null;
  last_update_check: string | null;
  current_app_version: string | null;
  created_at: string;
  deleted_at: string | null;
}

/** `series` */
export interface Series {
  id: string;
  school_id: string;
  name: string;
  category: string | null;
  start_date: string;
  end_date: string | null;
  theory_instructor_id: string | null;
  status: string;
  created_at: string;
  deleted_at: string | null;
}

/** `student_documents` */
export interface StudentDocument {
  id: string;
  school_id: string;
  student_id: string;
  template_id: string | null;
  document_type_id: string | null;
  document_name: string | null;
  file_path: string | null;
  generated_at: string;
  generated_by: string | null;
  metadata: Json | null;
  is_student_level: boolean;
  created_at: string;
  deleted_at: string | null;
}

/** `student_enrollments` */
export interface StudentEnrollment {
  id: string;
  school_id: string;
  student_id: string;
  category_id: string;
  enrollment_date: string;
  enrollment_number: string | null;
  arr_registry: string | null;
  completion_date: string | null;
  status: string;
  instructor_id: string | null;
  professor_id: string | null;
  vehicle_id: string | null;
  trailer_id: string | null;
  group_id: string | null;
  notes: string | null;
  withdrawn_on: string | null;
  withdrawal_reason: string | null;
  withdrawal_snapshot: Json | null;
  created_at: string;
  created_by: string | null;
  updated_by: string | null;
  deleted_at: string | null;
}

/** `student_group_history` */
export interface StudentGroupHistory {
  id: string;
  school_id: string;
  student_id: string;
  group_id: string;
  enrollment_id: string | null;
  assigned_at: string;
  left_at: string | null;
}

/** `student_invoices` */
export interface StudentInvoice {
  id: string;
  school_id: string;
  student_id: string;
  enrollment_id: string | null;
  invoice_number: string;
  invoice_date: string;
  base_price: number;
  discount_type: string | null;
  discount_value: number;
  discount_reason: string | null;
  total_price: number;
  payment_preset_id: string | null;
  created_by: string | null;
  created_at: string;
  deleted_at: string | null;
}

/** `students` */
export interface Student {
  id: string;
  school_id: string;
  first_name: string;
  last_name: string;
  previous_name: string | null;
  father_initial: string | null;
  father_name: string | null;
  mother_name: string | null;
  citizenship: string;
  cnp: string | null;
  birth_date: string | null;
  birth_place: string | null;
  birth_country: string;
  birth_county: string | null;
  address: string | null;
  address_number: string | null;
  bloc: string | null;
  apartament: string | null;
  city: string | null;
  county: string | null;
  postal_code: string | null;
  id_document_type: string;
  id_series: string | null;
  id_number: string | null;
  id_issued_by: string | null;
  id_issue_date: string | null;
  id_expiry_date: string | null;
  phone: string | null;
  phone_secondary: string | null;
  email: string | null;
  emergency_contact_name: string | null;
  emergency_contact_phone: string | null;
  emergency_contact_relationship: string | null;
  medical_certificate_number: string | null;
  medical_certificate_date: string | null;
  medical_certificate_valid_until: string | null;
  medical_facility: string | null;
  criminal_record_valid_until: string | null;
  category_id: string | null;
  group_id: string | null;
  instructor_id: string | null;
  professor_id: string | null;
  enrollment_date: string;
  enrollment_number: string | null;
  arr_registry: string | null;
  completion_date: string | null;
  status: string;
  notes: string | null;
  created_at: string;
  created_by: string | null;
  updated_by: string | null;
  deleted_at: string | null;
}

/** `template_category_restrictions` */
export interface TemplateCategoryRestriction {
  id: string;
  school_id: string;
  template_type_id: string;
  category_id: string;
  created_at: string;
}

/** `users` */
export interface AppUser {
  id: string;
  auth_id: string;
  school_id: string;
  email: string;
  first_name: string;
  last_name: string;
  phone: string | null;
  role_id: string | null;
  is_super_admin: boolean;
  created_at: string;
  deleted_at: string | null;
}

/** `vehicles` */
export interface Vehicle {
  id: string;
  school_id: string;
  registration_number: string;
  make: string | null;
  model: string | null;
  year: number | null;
  category: string | null;
  is_trailer: boolean;
  insurance_expiry: string | null;
  itp_expiry: string | null;
  personal_insurance_expiry: string | null;
  vignette_expiry: string | null;
  is_active: boolean;
  notes: string | null;
  created_at: string;
  deleted_at: string | null;
}
