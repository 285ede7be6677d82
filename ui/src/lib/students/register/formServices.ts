/** The student register's services bound to the application's back-end client and neighbours. */
import { getCurrentUserId, supabase, writeAuditLog } from '$lib/accounts';
import { enrollmentsService } from '$lib/students/enrollments';
import { createPaymentStructure } from '$lib/finance/paymentStructure';
import { showToast } from '$lib/shell/toasts';
import { createStudentFormService } from './studentFormService';
import { createArchiveStudent } from './studentList';

export const studentFormService = createStudentFormService({
  client: supabase,
  getCurrentUserId,
  createEnrollment: enrollmentsService.createEnrollment,
  createPaymentStructure,
  notify: showToast
});

export const archiveStudent = createArchiveStudent({ client: supabase, getCurrentUserId, writeAuditLog });

export const loadStudentForEdit = studentFormService.loadStudentForEdit;
