/** The student form's services bound to the application's back-end client and neighbours. */
import { getCurrentUserId, supabase } from '$lib/accounts';
import { createEnrollment } from '$lib/students/enrollments';
import { createPaymentStructure } from '$lib/finance/paymentStructure';
import { showToast } from '$lib/shell/toasts';
import { createStudentFormService } from './studentFormService';

export const studentFormService = createStudentFormService({
  client: supabase,
  getCurrentUserId,
  createEnrollment,
  createPaymentStructure,
  notify: showToast
});
