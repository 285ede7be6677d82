/**
 * The rows of the back end's tables as the client answers them (all columns, `select('*')`),
 * under the names the interface uses. The rows themselves are generated from the migrated
 * database (rows.generated.ts, scripts/schema-sql write): a column that may be NULL is `| null`;
 * `numeric` arrives as a JSON number, dates as "YYYY-MM-DD", timestamps as ISO texts. Embedded
 * relations are added by the query that asks for them (`Student & { category: Category | null }`).
 */

import type * as Generated from './rows.generated';

export type Json = string | number | boolean | null | Json[] | { [key: string]: Json };

/** `audit_logs` */
export type AuditLog = Generated.AuditLogs;
/** `categories` */
export type Category = Generated.Categories;
/** `document_enrollments` */
export type DocumentEnrollment = Generated.DocumentEnrollments;
/** `document_template_types` */
export type DocumentTemplateType = Generated.DocumentTemplateTypes;
/** `document_templates` */
export type DocumentTemplate = Generated.DocumentTemplates;
/** `groups` */
export type Group = Generated.Groups;
/** `instructors` */
export type Instructor = Generated.Instructors;
/** `lessons` */
export type Lesson = Generated.Lessons;
/** `payment_allocations` */
export type PaymentAllocation = Generated.PaymentAllocations;
/** `payment_presets` */
export type PaymentPreset = Generated.PaymentPresets;
/** `payment_schedule` */
export type PaymentSchedule = Generated.PaymentSchedule;
/** `payments` */
export type Payment = Generated.Payments;
/** `roles` */
export type Role = Generated.Roles;
/** `school_analytics_consent` */
export type SchoolAnalyticsConsent = Generated.SchoolAnalyticsConsent;
/** `schools` */
export type School = Generated.Schools;
/** `series` */
export type Series = Generated.Series;
/** `student_documents` */
export type StudentDocument = Generated.StudentDocuments;
/** `student_enrollments` */
export type StudentEnrollment = Generated.StudentEnrollments;
/** `student_group_history` */
export type StudentGroupHistory = Generated.StudentGroupHistory;
/** `student_invoices` */
export type StudentInvoice = Generated.StudentInvoices;
/** `students` */
export type Student = Generated.Students;
/** `template_category_restrictions` */
export type TemplateCategoryRestriction = Generated.TemplateCategoryRestrictions;
/** `users` */
export type AppUser = Generated.Users;
/** `vehicles` */
export type Vehicle = Generated.Vehicles;
