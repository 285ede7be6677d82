// The rows of the back end's public tables as the migrations leave them. Made by
// scripts/schema-sql write (pg-to-ts); ./dev test fails when it is out of date. Do not edit.
/* tslint:disable */
/* eslint-disable */


export type Json = unknown;

// Table audit_logs
export interface AuditLogs {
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
export interface AuditLogsInput {
  id?: string;
  school_id?: string | null;
  user_id?: string | null;
  table_name: string;
  record_id?: string | null;
  action: string;
  old_values?: Json | null;
  new_values?: Json | null;
  created_at?: string;
}
const audit_logs = {
  tableName: 'audit_logs',
  columns: ['id', 'school_id', 'user_id', 'table_name', 'record_id', 'action', 'old_values', 'new_values', 'created_at'],
  requiredForInsert: ['table_name', 'action'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    user_id: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as AuditLogs,
  $input: null as unknown as AuditLogsInput
} as const;

// Table categories
export interface Categories {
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
  vat_category: string | null;
  vat_rate: number | null;
}
export interface CategoriesInput {
  id?: string;
  school_id: string;
  code: string;
  name: string;
  base_price?: number;
  validity_months?: number;
  theory_hours?: number;
  practical_hours?: number;
  contract_template?: string;
  is_active?: boolean;
  created_at?: string;
  deleted_at?: string | null;
  vat_category?: string | null;
  vat_rate?: number | null;
}
const categories = {
  tableName: 'categories',
  columns: ['id', 'school_id', 'code', 'name', 'base_price', 'validity_months', 'theory_hours', 'practical_hours', 'contract_template', 'is_active', 'created_at', 'deleted_at', 'vat_category', 'vat_rate'],
  requiredForInsert: ['school_id', 'code', 'name'],
  primaryKey: 'id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as Categories,
  $input: null as unknown as CategoriesInput
} as const;

// Table document_enrollments
export interface DocumentEnrollments {
  id: string;
  school_id: string;
  document_id: string;
  enrollment_id: string;
  created_at: string;
}
export interface DocumentEnrollmentsInput {
  id?: string;
  school_id: string;
  document_id: string;
  enrollment_id: string;
  created_at?: string;
}
const document_enrollments = {
  tableName: 'document_enrollments',
  columns: ['id', 'school_id', 'document_id', 'enrollment_id', 'created_at'],
  requiredForInsert: ['school_id', 'document_id', 'enrollment_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    document_id: { table: 'student_documents', column: 'id', $type: null as unknown as StudentDocuments },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
  },
  $type: null as unknown as DocumentEnrollments,
  $input: null as unknown as DocumentEnrollmentsInput
} as const;

// Table document_template_types
export interface DocumentTemplateTypes {
  id: string;
  name: string;
  description: string | null;
  display_context: string;
  display_order: number;
  created_at: string;
}
export interface DocumentTemplateTypesInput {
  id?: string;
  name: string;
  description?: string | null;
  display_context?: string;
  display_order?: number;
  created_at?: string;
}
const document_template_types = {
  tableName: 'document_template_types',
  columns: ['id', 'name', 'description', 'display_context', 'display_order', 'created_at'],
  requiredForInsert: ['name'],
  primaryKey: 'id',
  foreignKeys: {},
  $type: null as unknown as DocumentTemplateTypes,
  $input: null as unknown as DocumentTemplateTypesInput
} as const;

// Table document_templates
export interface DocumentTemplates {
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
export interface DocumentTemplatesInput {
  id?: string;
  school_id?: string | null;
  template_type_id: string;
  name: string;
  description?: string | null;
  is_active?: boolean;
  display_order?: number;
  created_at?: string;
  deleted_at?: string | null;
}
const document_templates = {
  tableName: 'document_templates',
  columns: ['id', 'school_id', 'template_type_id', 'name', 'description', 'is_active', 'display_order', 'created_at', 'deleted_at'],
  requiredForInsert: ['template_type_id', 'name'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    template_type_id: { table: 'document_template_types', column: 'id', $type: null as unknown as DocumentTemplateTypes },
  },
  $type: null as unknown as DocumentTemplates,
  $input: null as unknown as DocumentTemplatesInput
} as const;

// Table efactura_connections
export interface EfacturaConnections {
  school_id: string;
  send_from: string;
  connected_at: string;
  connected_by: string | null;
  last_error: string | null;
  updated_at: string;
  restored_at: string | null;
}
export interface EfacturaConnectionsInput {
  school_id: string;
  send_from: string;
  connected_at?: string;
  connected_by?: string | null;
  last_error?: string | null;
  updated_at?: string;
  restored_at?: string | null;
}
const efactura_connections = {
  tableName: 'efactura_connections',
  columns: ['school_id', 'send_from', 'connected_at', 'connected_by', 'last_error', 'updated_at', 'restored_at'],
  requiredForInsert: ['school_id', 'send_from'],
  primaryKey: 'school_id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as EfacturaConnections,
  $input: null as unknown as EfacturaConnectionsInput
} as const;

// Table efactura_documents
export interface EfacturaDocuments {
  id: string;
  school_id: string;
  invoice_id: string;
  kind: string;
  state: string;
  buyer_kind: string | null;
  problems: Json;
  upload_index: string | null;
  sending_started_at: string | null;
  attempts: number;
  failures: number;
  next_try_at: string;
  lease_until: string | null;
  last_error: string | null;
  answer: string | null;
  answer_reasons: Json;
  download_id: string | null;
  xml_object: string | null;
  answer_object: string | null;
  history: Json;
  queued_by: string | null;
  created_at: string;
  updated_at: string;
  answered_at: string | null;
  issue_date: string | null;
  waiting_reason: string | null;
  asks: number;
  asks_day: string | null;
  asks_today: number;
}
export interface EfacturaDocumentsInput {
  id?: string;
  school_id: string;
  invoice_id: string;
  kind: string;
  state?: string;
  buyer_kind?: string | null;
  problems?: Json;
  upload_index?: string | null;
  sending_started_at?: string | null;
  attempts?: number;
  failures?: number;
  next_try_at?: string;
  lease_until?: string | null;
  last_error?: string | null;
  answer?: string | null;
  answer_reasons?: Json;
  download_id?: string | null;
  xml_object?: string | null;
  answer_object?: string | null;
  history?: Json;
  queued_by?: string | null;
  created_at?: string;
  updated_at?: string;
  answered_at?: string | null;
  issue_date?: string | null;
  waiting_reason?: string | null;
  asks?: number;
  asks_day?: string | null;
  asks_today?: number;
}
const efactura_documents = {
  tableName: 'efactura_documents',
  columns: ['id', 'school_id', 'invoice_id', 'kind', 'state', 'buyer_kind', 'problems', 'upload_index', 'sending_started_at', 'attempts', 'failures', 'next_try_at', 'lease_until', 'last_error', 'answer', 'answer_reasons', 'download_id', 'xml_object', 'answer_object', 'history', 'queued_by', 'created_at', 'updated_at', 'answered_at', 'issue_date', 'waiting_reason', 'asks', 'asks_day', 'asks_today'],
  requiredForInsert: ['school_id', 'invoice_id', 'kind'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    invoice_id: { table: 'student_invoices', column: 'id', $type: null as unknown as StudentInvoices },
    queued_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as EfacturaDocuments,
  $input: null as unknown as EfacturaDocumentsInput
} as const;

// Table enrollment_exams
export interface EnrollmentExams {
  id: string;
  school_id: string;
  enrollment_id: string;
  student_id: string;
  kind: string;
  exam_date: string;
  result: string | null;
  examiner_name: string | null;
  note: string | null;
  created_by: string | null;
  updated_by: string | null;
  created_at: string;
  updated_at: string;
  deleted_at: string | null;
}
export interface EnrollmentExamsInput {
  id?: string;
  school_id: string;
  enrollment_id: string;
  student_id: string;
  kind: string;
  exam_date: string;
  result?: string | null;
  examiner_name?: string | null;
  note?: string | null;
  created_by?: string | null;
  updated_by?: string | null;
  created_at?: string;
  updated_at?: string;
  deleted_at?: string | null;
}
const enrollment_exams = {
  tableName: 'enrollment_exams',
  columns: ['id', 'school_id', 'enrollment_id', 'student_id', 'kind', 'exam_date', 'result', 'examiner_name', 'note', 'created_by', 'updated_by', 'created_at', 'updated_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'enrollment_id', 'student_id', 'kind', 'exam_date'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as EnrollmentExams,
  $input: null as unknown as EnrollmentExamsInput
} as const;

// Table enrollment_files
export interface EnrollmentFiles {
  id: string;
  school_id: string;
  enrollment_id: string;
  student_id: string;
  application_date: string | null;
  id_copy_date: string | null;
  psychological_date: string | null;
  psychological_valid_until: string | null;
  criminal_record_kind: string | null;
  criminal_record_date: string | null;
  criminal_record_valid_until: string | null;
  licence_copy_date: string | null;
  schooling_sheet_date: string | null;
  created_by: string | null;
  updated_by: string | null;
  created_at: string;
  updated_at: string;
}
export interface EnrollmentFilesInput {
  id?: string;
  school_id: string;
  enrollment_id: string;
  student_id: string;
  application_date?: string | null;
  id_copy_date?: string | null;
  psychological_date?: string | null;
  psychological_valid_until?: string | null;
  criminal_record_kind?: string | null;
  criminal_record_date?: string | null;
  criminal_record_valid_until?: string | null;
  licence_copy_date?: string | null;
  schooling_sheet_date?: string | null;
  created_by?: string | null;
  updated_by?: string | null;
  created_at?: string;
  updated_at?: string;
}
const enrollment_files = {
  tableName: 'enrollment_files',
  columns: ['id', 'school_id', 'enrollment_id', 'student_id', 'application_date', 'id_copy_date', 'psychological_date', 'psychological_valid_until', 'criminal_record_kind', 'criminal_record_date', 'criminal_record_valid_until', 'licence_copy_date', 'schooling_sheet_date', 'created_by', 'updated_by', 'created_at', 'updated_at'],
  requiredForInsert: ['school_id', 'enrollment_id', 'student_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as EnrollmentFiles,
  $input: null as unknown as EnrollmentFilesInput
} as const;

// Table groups
export interface Groups {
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
export interface GroupsInput {
  id?: string;
  school_id: string;
  series_id: string;
  name: string;
  group_number: number;
  start_date?: string | null;
  end_date?: string | null;
  max_capacity?: number | null;
  status?: string;
  created_at?: string;
  deleted_at?: string | null;
}
const groups = {
  tableName: 'groups',
  columns: ['id', 'school_id', 'series_id', 'name', 'group_number', 'start_date', 'end_date', 'max_capacity', 'status', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'series_id', 'name', 'group_number'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    series_id: { table: 'series', column: 'id', $type: null as unknown as Series },
  },
  $type: null as unknown as Groups,
  $input: null as unknown as GroupsInput
} as const;

// Table instructors
export interface Instructors {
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
export interface InstructorsInput {
  id?: string;
  school_id: string;
  user_id?: string | null;
  first_name: string;
  last_name: string;
  phone?: string | null;
  email?: string | null;
  is_instructor?: boolean;
  is_professor?: boolean;
  is_active?: boolean;
  categories?: string[] | null;
  license_number?: string | null;
  license_issue_date?: string | null;
  license_expiry_date?: string | null;
  certificate_series?: string | null;
  certificate_number?: string | null;
  certificate_issue_date?: string | null;
  certificate_expiry_date?: string | null;
  medical_file_issue_date?: string | null;
  medical_file_expiry_date?: string | null;
  psychological_test_issue_date?: string | null;
  psychological_test_expiry_date?: string | null;
  criminal_record_issue_date?: string | null;
  criminal_record_expiry_date?: string | null;
  notes?: string | null;
  created_at?: string;
  deleted_at?: string | null;
}
const instructors = {
  tableName: 'instructors',
  columns: ['id', 'school_id', 'user_id', 'first_name', 'last_name', 'phone', 'email', 'is_instructor', 'is_professor', 'is_active', 'categories', 'license_number', 'license_issue_date', 'license_expiry_date', 'certificate_series', 'certificate_number', 'certificate_issue_date', 'certificate_expiry_date', 'medical_file_issue_date', 'medical_file_expiry_date', 'psychological_test_issue_date', 'psychological_test_expiry_date', 'criminal_record_issue_date', 'criminal_record_expiry_date', 'notes', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'first_name', 'last_name'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    user_id: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as Instructors,
  $input: null as unknown as InstructorsInput
} as const;

// Table lesson_sessions
export interface LessonSessions {
  /** Identificatorul lecției de teorie a grupei */
  id: string;
  /** Școala */
  school_id: string;
  /** Grupa */
  group_id: string;
  /** Profesorul */
  teacher_id: string;
  /** Materia */
  subject: string;
  /** Ziua și ora lecției */
  starts_at: string;
  /** Ziua lecției */
  lesson_date: string;
  /** Durata lecției */
  duration_hours: number;
  /** Starea lecției */
  status: string;
  /** Nota lecției */
  note: string | null;
  /** Creată de */
  created_by: string | null;
  /** Modificată de */
  updated_by: string | null;
  /** Creată la */
  created_at: string;
  /** Modificată la */
  updated_at: string;
  /** Ștearsă la */
  deleted_at: string | null;
  /** Versiunea din calendar */
  calendar_sequence: number;
}
export interface LessonSessionsInput {
  /** Identificatorul lecției de teorie a grupei */
  id?: string;
  /** Școala */
  school_id: string;
  /** Grupa */
  group_id: string;
  /** Profesorul */
  teacher_id: string;
  /** Materia */
  subject: string;
  /** Ziua și ora lecției */
  starts_at: string;
  /** Ziua lecției */
  lesson_date: string;
  /** Durata lecției */
  duration_hours: number;
  /** Starea lecției */
  status?: string;
  /** Nota lecției */
  note?: string | null;
  /** Creată de */
  created_by?: string | null;
  /** Modificată de */
  updated_by?: string | null;
  /** Creată la */
  created_at?: string;
  /** Modificată la */
  updated_at?: string;
  /** Ștearsă la */
  deleted_at?: string | null;
  /** Versiunea din calendar */
  calendar_sequence?: number;
}
const lesson_sessions = {
  tableName: 'lesson_sessions',
  columns: ['id', 'school_id', 'group_id', 'teacher_id', 'subject', 'starts_at', 'lesson_date', 'duration_hours', 'status', 'note', 'created_by', 'updated_by', 'created_at', 'updated_at', 'deleted_at', 'calendar_sequence'],
  requiredForInsert: ['school_id', 'group_id', 'teacher_id', 'subject', 'starts_at', 'lesson_date', 'duration_hours'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    group_id: { table: 'groups', column: 'id', $type: null as unknown as Groups },
    teacher_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as LessonSessions,
  $input: null as unknown as LessonSessionsInput
} as const;

// Table lessons
export interface Lessons {
  /** Identificatorul lecției */
  id: string;
  /** Școala */
  school_id: string;
  /** Cursantul */
  student_id: string;
  /** Contul instructorului */
  instructor_id: string | null;
  /** Ziua lecției */
  lesson_date: string;
  /** Durata lecției */
  duration_hours: number;
  /** Tipul lecției */
  lesson_type: string;
  /** Creată la */
  created_at: string;
  /** Ștearsă la */
  deleted_at: string | null;
  /** Înscrierea */
  enrollment_id: string | null;
  /** Ziua și ora lecției */
  starts_at: string | null;
  /** Instructorul */
  teacher_id: string | null;
  /** Autovehiculul */
  vehicle_id: string | null;
  /** Kilometrii la început */
  km_start: number | null;
  /** Kilometrii la sfârșit */
  km_end: number | null;
  /** Materia */
  subject: string | null;
  /** Starea lecției */
  status: string;
  /** Nota lecției */
  note: string | null;
  /** Lecția de teorie a grupei */
  session_id: string | null;
  /** Creată de */
  created_by: string | null;
  /** Modificată de */
  updated_by: string | null;
  /** Modificată la */
  updated_at: string | null;
  /** Versiunea din calendar */
  calendar_sequence: number;
  /** Așteaptă înscrierea */
  awaiting_enrollment: boolean;
}
export interface LessonsInput {
  /** Identificatorul lecției */
  id?: string;
  /** Școala */
  school_id: string;
  /** Cursantul */
  student_id: string;
  /** Contul instructorului */
  instructor_id?: string | null;
  /** Ziua lecției */
  lesson_date: string;
  /** Durata lecției */
  duration_hours?: number;
  /** Tipul lecției */
  lesson_type: string;
  /** Creată la */
  created_at?: string;
  /** Ștearsă la */
  deleted_at?: string | null;
  /** Înscrierea */
  enrollment_id?: string | null;
  /** Ziua și ora lecției */
  starts_at?: string | null;
  /** Instructorul */
  teacher_id?: string | null;
  /** Autovehiculul */
  vehicle_id?: string | null;
  /** Kilometrii la început */
  km_start?: number | null;
  /** Kilometrii la sfârșit */
  km_end?: number | null;
  /** Materia */
  subject?: string | null;
  /** Starea lecției */
  status?: string;
  /** Nota lecției */
  note?: string | null;
  /** Lecția de teorie a grupei */
  session_id?: string | null;
  /** Creată de */
  created_by?: string | null;
  /** Modificată de */
  updated_by?: string | null;
  /** Modificată la */
  updated_at?: string | null;
  /** Versiunea din calendar */
  calendar_sequence?: number;
  /** Așteaptă înscrierea */
  awaiting_enrollment?: boolean;
}
const lessons = {
  tableName: 'lessons',
  columns: ['id', 'school_id', 'student_id', 'instructor_id', 'lesson_date', 'duration_hours', 'lesson_type', 'created_at', 'deleted_at', 'enrollment_id', 'starts_at', 'teacher_id', 'vehicle_id', 'km_start', 'km_end', 'subject', 'status', 'note', 'session_id', 'created_by', 'updated_by', 'updated_at', 'calendar_sequence', 'awaiting_enrollment'],
  requiredForInsert: ['school_id', 'student_id', 'lesson_date', 'lesson_type'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    instructor_id: { table: 'users', column: 'id', $type: null as unknown as Users },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
    teacher_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    vehicle_id: { table: 'vehicles', column: 'id', $type: null as unknown as Vehicles },
    session_id: { table: 'lesson_sessions', column: 'id', $type: null as unknown as LessonSessions },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as Lessons,
  $input: null as unknown as LessonsInput
} as const;

// Table payment_allocations
export interface PaymentAllocations {
  id: string;
  school_id: string;
  payment_id: string;
  payment_schedule_id: string;
  amount: number;
  created_at: string;
}
export interface PaymentAllocationsInput {
  id?: string;
  school_id: string;
  payment_id: string;
  payment_schedule_id: string;
  amount: number;
  created_at?: string;
}
const payment_allocations = {
  tableName: 'payment_allocations',
  columns: ['id', 'school_id', 'payment_id', 'payment_schedule_id', 'amount', 'created_at'],
  requiredForInsert: ['school_id', 'payment_id', 'payment_schedule_id', 'amount'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    payment_id: { table: 'payments', column: 'id', $type: null as unknown as Payments },
    payment_schedule_id: { table: 'payment_schedule', column: 'id', $type: null as unknown as PaymentSchedule },
  },
  $type: null as unknown as PaymentAllocations,
  $input: null as unknown as PaymentAllocationsInput
} as const;

// Table payment_presets
export interface PaymentPresets {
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
export interface PaymentPresetsInput {
  id?: string;
  school_id: string;
  name: string;
  description?: string | null;
  installments?: Json;
  is_default?: boolean;
  is_active?: boolean;
  created_at?: string;
  deleted_at?: string | null;
}
const payment_presets = {
  tableName: 'payment_presets',
  columns: ['id', 'school_id', 'name', 'description', 'installments', 'is_default', 'is_active', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'name'],
  primaryKey: 'id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as PaymentPresets,
  $input: null as unknown as PaymentPresetsInput
} as const;

// Table payment_schedule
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
export interface PaymentScheduleInput {
  id?: string;
  school_id: string;
  student_invoice_id: string;
  installment_number: number;
  amount: number;
  due_date: string;
  paid_amount?: number;
  paid_date?: string | null;
  status?: string | null;
  created_at?: string;
  deleted_at?: string | null;
}
const payment_schedule = {
  tableName: 'payment_schedule',
  columns: ['id', 'school_id', 'student_invoice_id', 'installment_number', 'amount', 'due_date', 'paid_amount', 'paid_date', 'status', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'student_invoice_id', 'installment_number', 'amount', 'due_date'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_invoice_id: { table: 'student_invoices', column: 'id', $type: null as unknown as StudentInvoices },
  },
  $type: null as unknown as PaymentSchedule,
  $input: null as unknown as PaymentScheduleInput
} as const;

// Table payments
export interface Payments {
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
export interface PaymentsInput {
  id?: string;
  school_id: string;
  student_id: string;
  payment_schedule_id: string;
  amount: number;
  payment_date: string;
  payment_method: string;
  receipt_number?: string | null;
  notes?: string | null;
  created_by?: string | null;
  created_at?: string;
  voided_at?: string | null;
  void_reason?: string | null;
  voided_by?: string | null;
  deleted_at?: string | null;
}
const payments = {
  tableName: 'payments',
  columns: ['id', 'school_id', 'student_id', 'payment_schedule_id', 'amount', 'payment_date', 'payment_method', 'receipt_number', 'notes', 'created_by', 'created_at', 'voided_at', 'void_reason', 'voided_by', 'deleted_at'],
  requiredForInsert: ['school_id', 'student_id', 'payment_schedule_id', 'amount', 'payment_date', 'payment_method'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    payment_schedule_id: { table: 'payment_schedule', column: 'id', $type: null as unknown as PaymentSchedule },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    voided_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as Payments,
  $input: null as unknown as PaymentsInput
} as const;

// Table roles
export interface Roles {
  id: string;
  school_id: string;
  name: string;
  created_at: string;
}
export interface RolesInput {
  id?: string;
  school_id: string;
  name: string;
  created_at?: string;
}
const roles = {
  tableName: 'roles',
  columns: ['id', 'school_id', 'name', 'created_at'],
  requiredForInsert: ['school_id', 'name'],
  primaryKey: 'id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as Roles,
  $input: null as unknown as RolesInput
} as const;

// Table school_analytics_consent
export interface SchoolAnalyticsConsent {
  school_id: string;
  analytics_enabled: boolean;
  error_reporting_enabled: boolean;
  last_consent_date: string | null;
  user_id_hash: string | null;
  updated_at: string;
}
export interface SchoolAnalyticsConsentInput {
  school_id: string;
  analytics_enabled?: boolean;
  error_reporting_enabled?: boolean;
  last_consent_date?: string | null;
  user_id_hash?: string | null;
  updated_at?: string;
}
const school_analytics_consent = {
  tableName: 'school_analytics_consent',
  columns: ['school_id', 'analytics_enabled', 'error_reporting_enabled', 'last_consent_date', 'user_id_hash', 'updated_at'],
  requiredForInsert: ['school_id'],
  primaryKey: 'school_id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as SchoolAnalyticsConsent,
  $input: null as unknown as SchoolAnalyticsConsentInput
} as const;

// Table schools
export interface Schools {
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
  vat_payer: boolean;
  vat_rate: number;
  vat_exemption_category: string | null;
  vat_exemption_reason: string | null;
  iban: string | null;
  bank_name: string | null;
  sector: number | null;
  invoice_buyer_cnp: boolean;
}
export interface SchoolsInput {
  id?: string;
  name: string;
  cui?: string | null;
  reg_com?: string | null;
  address?: string | null;
  city?: string | null;
  county?: string | null;
  phone?: string | null;
  email?: string | null;
  authorization_number?: string | null;
  director_name?: string | null;
  manager_name?: string | null;
  secretary_name?: string | null;
  logo_url?: string | null;
  director_signature_url?: string | null;
  manager_signature_url?: string | null;
  secretary_signature_url?: string | null;
  school_stamp_url?: string | null;
  settings?: Json | null;
  last_update_check?: string | null;
  current_app_version?: string | null;
  created_at?: string;
  deleted_at?: string | null;
  vat_payer?: boolean;
  vat_rate?: number;
  vat_exemption_category?: string | null;
  vat_exemption_reason?: string | null;
  iban?: string | null;
  bank_name?: string | null;
  sector?: number | null;
  invoice_buyer_cnp?: boolean;
}
const schools = {
  tableName: 'schools',
  columns: ['id', 'name', 'cui', 'reg_com', 'address', 'city', 'county', 'phone', 'email', 'authorization_number', 'director_name', 'manager_name', 'secretary_name', 'logo_url', 'director_signature_url', 'manager_signature_url', 'secretary_signature_url', 'school_stamp_url', 'settings', 'last_update_check', 'current_app_version', 'created_at', 'deleted_at', 'vat_payer', 'vat_rate', 'vat_exemption_category', 'vat_exemption_reason', 'iban', 'bank_name', 'sector', 'invoice_buyer_cnp'],
  requiredForInsert: ['name'],
  primaryKey: 'id',
  foreignKeys: {},
  $type: null as unknown as Schools,
  $input: null as unknown as SchoolsInput
} as const;

// Table series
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
export interface SeriesInput {
  id?: string;
  school_id: string;
  name: string;
  category?: string | null;
  start_date: string;
  end_date?: string | null;
  theory_instructor_id?: string | null;
  status?: string;
  created_at?: string;
  deleted_at?: string | null;
}
const series = {
  tableName: 'series',
  columns: ['id', 'school_id', 'name', 'category', 'start_date', 'end_date', 'theory_instructor_id', 'status', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'name', 'start_date'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    theory_instructor_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
  },
  $type: null as unknown as Series,
  $input: null as unknown as SeriesInput
} as const;

// Table student_documents
export interface StudentDocuments {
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
export interface StudentDocumentsInput {
  id?: string;
  school_id: string;
  student_id: string;
  template_id?: string | null;
  document_type_id?: string | null;
  document_name?: string | null;
  file_path?: string | null;
  generated_at?: string;
  generated_by?: string | null;
  metadata?: Json | null;
  is_student_level?: boolean;
  created_at?: string;
  deleted_at?: string | null;
}
const student_documents = {
  tableName: 'student_documents',
  columns: ['id', 'school_id', 'student_id', 'template_id', 'document_type_id', 'document_name', 'file_path', 'generated_at', 'generated_by', 'metadata', 'is_student_level', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'student_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    template_id: { table: 'document_templates', column: 'id', $type: null as unknown as DocumentTemplates },
    document_type_id: { table: 'document_template_types', column: 'id', $type: null as unknown as DocumentTemplateTypes },
    generated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as StudentDocuments,
  $input: null as unknown as StudentDocumentsInput
} as const;

// Table student_enrollments
export interface StudentEnrollments {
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
export interface StudentEnrollmentsInput {
  id?: string;
  school_id: string;
  student_id: string;
  category_id: string;
  enrollment_date?: string;
  enrollment_number?: string | null;
  arr_registry?: string | null;
  completion_date?: string | null;
  status?: string;
  instructor_id?: string | null;
  professor_id?: string | null;
  vehicle_id?: string | null;
  trailer_id?: string | null;
  group_id?: string | null;
  notes?: string | null;
  withdrawn_on?: string | null;
  withdrawal_reason?: string | null;
  withdrawal_snapshot?: Json | null;
  created_at?: string;
  created_by?: string | null;
  updated_by?: string | null;
  deleted_at?: string | null;
}
const student_enrollments = {
  tableName: 'student_enrollments',
  columns: ['id', 'school_id', 'student_id', 'category_id', 'enrollment_date', 'enrollment_number', 'arr_registry', 'completion_date', 'status', 'instructor_id', 'professor_id', 'vehicle_id', 'trailer_id', 'group_id', 'notes', 'withdrawn_on', 'withdrawal_reason', 'withdrawal_snapshot', 'created_at', 'created_by', 'updated_by', 'deleted_at'],
  requiredForInsert: ['school_id', 'student_id', 'category_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    category_id: { table: 'categories', column: 'id', $type: null as unknown as Categories },
    instructor_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    professor_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    vehicle_id: { table: 'vehicles', column: 'id', $type: null as unknown as Vehicles },
    trailer_id: { table: 'vehicles', column: 'id', $type: null as unknown as Vehicles },
    group_id: { table: 'groups', column: 'id', $type: null as unknown as Groups },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as StudentEnrollments,
  $input: null as unknown as StudentEnrollmentsInput
} as const;

// Table student_group_history
export interface StudentGroupHistory {
  id: string;
  school_id: string;
  student_id: string;
  group_id: string;
  enrollment_id: string | null;
  assigned_at: string;
  left_at: string | null;
}
export interface StudentGroupHistoryInput {
  id?: string;
  school_id: string;
  student_id: string;
  group_id: string;
  enrollment_id?: string | null;
  assigned_at?: string;
  left_at?: string | null;
}
const student_group_history = {
  tableName: 'student_group_history',
  columns: ['id', 'school_id', 'student_id', 'group_id', 'enrollment_id', 'assigned_at', 'left_at'],
  requiredForInsert: ['school_id', 'student_id', 'group_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    group_id: { table: 'groups', column: 'id', $type: null as unknown as Groups },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
  },
  $type: null as unknown as StudentGroupHistory,
  $input: null as unknown as StudentGroupHistoryInput
} as const;

// Table student_invoices
export interface StudentInvoices {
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
  vat_payer: boolean | null;
  vat_category: string | null;
  vat_rate: number | null;
  vat_exemption_reason: string | null;
}
export interface StudentInvoicesInput {
  id?: string;
  school_id: string;
  student_id: string;
  enrollment_id?: string | null;
  invoice_number: string;
  invoice_date?: string;
  base_price?: number;
  discount_type?: string | null;
  discount_value?: number;
  discount_reason?: string | null;
  total_price?: number;
  payment_preset_id?: string | null;
  created_by?: string | null;
  created_at?: string;
  deleted_at?: string | null;
  vat_payer?: boolean | null;
  vat_category?: string | null;
  vat_rate?: number | null;
  vat_exemption_reason?: string | null;
}
const student_invoices = {
  tableName: 'student_invoices',
  columns: ['id', 'school_id', 'student_id', 'enrollment_id', 'invoice_number', 'invoice_date', 'base_price', 'discount_type', 'discount_value', 'discount_reason', 'total_price', 'payment_preset_id', 'created_by', 'created_at', 'deleted_at', 'vat_payer', 'vat_category', 'vat_rate', 'vat_exemption_reason'],
  requiredForInsert: ['school_id', 'student_id', 'invoice_number'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    student_id: { table: 'students', column: 'id', $type: null as unknown as Students },
    enrollment_id: { table: 'student_enrollments', column: 'id', $type: null as unknown as StudentEnrollments },
    payment_preset_id: { table: 'payment_presets', column: 'id', $type: null as unknown as PaymentPresets },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as StudentInvoices,
  $input: null as unknown as StudentInvoicesInput
} as const;

// Table students
export interface Students {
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
  search_name: string | null;
}
export interface StudentsInput {
  id?: string;
  school_id: string;
  first_name: string;
  last_name: string;
  previous_name?: string | null;
  father_initial?: string | null;
  father_name?: string | null;
  mother_name?: string | null;
  citizenship?: string;
  cnp?: string | null;
  birth_date?: string | null;
  birth_place?: string | null;
  birth_country?: string;
  birth_county?: string | null;
  address?: string | null;
  address_number?: string | null;
  bloc?: string | null;
  apartament?: string | null;
  city?: string | null;
  county?: string | null;
  postal_code?: string | null;
  id_document_type?: string;
  id_series?: string | null;
  id_number?: string | null;
  id_issued_by?: string | null;
  id_issue_date?: string | null;
  id_expiry_date?: string | null;
  phone?: string | null;
  phone_secondary?: string | null;
  email?: string | null;
  emergency_contact_name?: string | null;
  emergency_contact_phone?: string | null;
  emergency_contact_relationship?: string | null;
  medical_certificate_number?: string | null;
  medical_certificate_date?: string | null;
  medical_certificate_valid_until?: string | null;
  medical_facility?: string | null;
  criminal_record_valid_until?: string | null;
  category_id?: string | null;
  group_id?: string | null;
  instructor_id?: string | null;
  professor_id?: string | null;
  enrollment_date?: string;
  enrollment_number?: string | null;
  arr_registry?: string | null;
  completion_date?: string | null;
  status?: string;
  notes?: string | null;
  created_at?: string;
  created_by?: string | null;
  updated_by?: string | null;
  deleted_at?: string | null;
  search_name?: string | null;
}
const students = {
  tableName: 'students',
  columns: ['id', 'school_id', 'first_name', 'last_name', 'previous_name', 'father_initial', 'father_name', 'mother_name', 'citizenship', 'cnp', 'birth_date', 'birth_place', 'birth_country', 'birth_county', 'address', 'address_number', 'bloc', 'apartament', 'city', 'county', 'postal_code', 'id_document_type', 'id_series', 'id_number', 'id_issued_by', 'id_issue_date', 'id_expiry_date', 'phone', 'phone_secondary', 'email', 'emergency_contact_name', 'emergency_contact_phone', 'emergency_contact_relationship', 'medical_certificate_number', 'medical_certificate_date', 'medical_certificate_valid_until', 'medical_facility', 'criminal_record_valid_until', 'category_id', 'group_id', 'instructor_id', 'professor_id', 'enrollment_date', 'enrollment_number', 'arr_registry', 'completion_date', 'status', 'notes', 'created_at', 'created_by', 'updated_by', 'deleted_at', 'search_name'],
  requiredForInsert: ['school_id', 'first_name', 'last_name'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    category_id: { table: 'categories', column: 'id', $type: null as unknown as Categories },
    group_id: { table: 'groups', column: 'id', $type: null as unknown as Groups },
    instructor_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    professor_id: { table: 'instructors', column: 'id', $type: null as unknown as Instructors },
    created_by: { table: 'users', column: 'id', $type: null as unknown as Users },
    updated_by: { table: 'users', column: 'id', $type: null as unknown as Users },
  },
  $type: null as unknown as Students,
  $input: null as unknown as StudentsInput
} as const;

// Table template_category_restrictions
export interface TemplateCategoryRestrictions {
  id: string;
  school_id: string;
  template_type_id: string;
  category_id: string;
  created_at: string;
}
export interface TemplateCategoryRestrictionsInput {
  id?: string;
  school_id: string;
  template_type_id: string;
  category_id: string;
  created_at?: string;
}
const template_category_restrictions = {
  tableName: 'template_category_restrictions',
  columns: ['id', 'school_id', 'template_type_id', 'category_id', 'created_at'],
  requiredForInsert: ['school_id', 'template_type_id', 'category_id'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    template_type_id: { table: 'document_template_types', column: 'id', $type: null as unknown as DocumentTemplateTypes },
    category_id: { table: 'categories', column: 'id', $type: null as unknown as Categories },
  },
  $type: null as unknown as TemplateCategoryRestrictions,
  $input: null as unknown as TemplateCategoryRestrictionsInput
} as const;

// Table users
export interface Users {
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
export interface UsersInput {
  id?: string;
  auth_id: string;
  school_id: string;
  email: string;
  first_name: string;
  last_name: string;
  phone?: string | null;
  role_id?: string | null;
  is_super_admin?: boolean;
  created_at?: string;
  deleted_at?: string | null;
}
const users = {
  tableName: 'users',
  columns: ['id', 'auth_id', 'school_id', 'email', 'first_name', 'last_name', 'phone', 'role_id', 'is_super_admin', 'created_at', 'deleted_at'],
  requiredForInsert: ['auth_id', 'school_id', 'email', 'first_name', 'last_name'],
  primaryKey: 'id',
  foreignKeys: {
    school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools },
    role_id: { table: 'roles', column: 'id', $type: null as unknown as Roles },
  },
  $type: null as unknown as Users,
  $input: null as unknown as UsersInput
} as const;

// Table vehicles
export interface Vehicles {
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
export interface VehiclesInput {
  id?: string;
  school_id: string;
  registration_number: string;
  make?: string | null;
  model?: string | null;
  year?: number | null;
  category?: string | null;
  is_trailer?: boolean;
  insurance_expiry?: string | null;
  itp_expiry?: string | null;
  personal_insurance_expiry?: string | null;
  vignette_expiry?: string | null;
  is_active?: boolean;
  notes?: string | null;
  created_at?: string;
  deleted_at?: string | null;
}
const vehicles = {
  tableName: 'vehicles',
  columns: ['id', 'school_id', 'registration_number', 'make', 'model', 'year', 'category', 'is_trailer', 'insurance_expiry', 'itp_expiry', 'personal_insurance_expiry', 'vignette_expiry', 'is_active', 'notes', 'created_at', 'deleted_at'],
  requiredForInsert: ['school_id', 'registration_number'],
  primaryKey: 'id',
  foreignKeys: { school_id: { table: 'schools', column: 'id', $type: null as unknown as Schools }, },
  $type: null as unknown as Vehicles,
  $input: null as unknown as VehiclesInput
} as const;


export interface TableTypes {
  audit_logs: {
    select: AuditLogs;
    input: AuditLogsInput;
  };
  categories: {
    select: Categories;
    input: CategoriesInput;
  };
  document_enrollments: {
    select: DocumentEnrollments;
    input: DocumentEnrollmentsInput;
  };
  document_template_types: {
    select: DocumentTemplateTypes;
    input: DocumentTemplateTypesInput;
  };
  document_templates: {
    select: DocumentTemplates;
    input: DocumentTemplatesInput;
  };
  efactura_connections: {
    select: EfacturaConnections;
    input: EfacturaConnectionsInput;
  };
  efactura_documents: {
    select: EfacturaDocuments;
    input: EfacturaDocumentsInput;
  };
  enrollment_exams: {
    select: EnrollmentExams;
    input: EnrollmentExamsInput;
  };
  enrollment_files: {
    select: EnrollmentFiles;
    input: EnrollmentFilesInput;
  };
  groups: {
    select: Groups;
    input: GroupsInput;
  };
  instructors: {
    select: Instructors;
    input: InstructorsInput;
  };
  lesson_sessions: {
    select: LessonSessions;
    input: LessonSessionsInput;
  };
  lessons: {
    select: Lessons;
    input: LessonsInput;
  };
  payment_allocations: {
    select: PaymentAllocations;
    input: PaymentAllocationsInput;
  };
  payment_presets: {
    select: PaymentPresets;
    input: PaymentPresetsInput;
  };
  payment_schedule: {
    select: PaymentSchedule;
    input: PaymentScheduleInput;
  };
  payments: {
    select: Payments;
    input: PaymentsInput;
  };
  roles: {
    select: Roles;
    input: RolesInput;
  };
  school_analytics_consent: {
    select: SchoolAnalyticsConsent;
    input: SchoolAnalyticsConsentInput;
  };
  schools: {
    select: Schools;
    input: SchoolsInput;
  };
  series: {
    select: Series;
    input: SeriesInput;
  };
  student_documents: {
    select: StudentDocuments;
    input: StudentDocumentsInput;
  };
  student_enrollments: {
    select: StudentEnrollments;
    input: StudentEnrollmentsInput;
  };
  student_group_history: {
    select: StudentGroupHistory;
    input: StudentGroupHistoryInput;
  };
  student_invoices: {
    select: StudentInvoices;
    input: StudentInvoicesInput;
  };
  students: {
    select: Students;
    input: StudentsInput;
  };
  template_category_restrictions: {
    select: TemplateCategoryRestrictions;
    input: TemplateCategoryRestrictionsInput;
  };
  users: {
    select: Users;
    input: UsersInput;
  };
  vehicles: {
    select: Vehicles;
    input: VehiclesInput;
  };
}

export const tables = {
  audit_logs,
  categories,
  document_enrollments,
  document_template_types,
  document_templates,
  efactura_connections,
  efactura_documents,
  enrollment_exams,
  enrollment_files,
  groups,
  instructors,
  lesson_sessions,
  lessons,
  payment_allocations,
  payment_presets,
  payment_schedule,
  payments,
  roles,
  school_analytics_consent,
  schools,
  series,
  student_documents,
  student_enrollments,
  student_group_history,
  student_invoices,
  students,
  template_category_restrictions,
  users,
  vehicles,
}
