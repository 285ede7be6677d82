/** The backup service of this window's back end, signed in as the current user. */
import { signedIn } from '$lib/accounts/client';
import { createBackupService } from './backups';

export { currentAccessToken } from '$lib/accounts/client';

export const backupService = createBackupService(signedIn);
