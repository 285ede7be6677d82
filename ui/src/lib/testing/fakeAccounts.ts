/**
 * A stand-in for $lib/accounts in component tests, with stores the test sets itself:
 *
 *   vi.mock('$lib/accounts', () => import('$lib/testing/fakeAccounts'));
 *   import { authStore, effectiveSchoolId } from '$lib/testing/fakeAccounts';
 *   beforeEach(() => { authStore.set({ loading: false, schoolId: 'school-1' }); effectiveSchoolId.set('school-1'); });
 */
import { writable } from 'svelte/store';
import { vi } from 'vitest';

export const authStore = writable<{ loading: boolean; schoolId: string | null }>({ loading: false, schoolId: 'school-1' });
export const effectiveSchoolId = writable<string>('school-1');
export const supabase = {};
export const getCurrentUserId = vi.fn();
export const writeAuditLog = vi.fn();
