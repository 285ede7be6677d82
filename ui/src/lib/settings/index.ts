/** The settings pages' services bound to the interface's one back-end client. */
import { supabase } from '$lib/accounts';
import { createPaymentPresetService, type PaymentPresetService } from './paymentPresets';
import { createSchoolImageUploader } from './schoolImages';

export { settingsService } from './settingsService';

export const paymentPresetService: PaymentPresetService = createPaymentPresetService({ client: supabase });

export const { uploadSchoolImage, removeReplacedSchoolImage } = createSchoolImageUploader({ client: supabase });
