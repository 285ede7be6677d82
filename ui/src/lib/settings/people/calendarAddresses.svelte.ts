/**
 * What the instructors page knows of the private calendar addresses: whether the user is the
 * shown school's Admin (nobody else sees the button) and since when each instructor has an
 * address. When that list cannot be read, every renewal is confirmed.
 */
import { supabase } from '$lib/accounts';
import { settings } from '$lib/shell/settings';
import { logger } from '$lib/shell/logger';
import { createCalendarAddresses } from './calendarAddress';

export type CalendarAddressService = ReturnType<typeof createCalendarAddresses>;

export const calendarAddressService: CalendarAddressService = createCalendarAddresses({
  client: supabase,
  backendUrl: settings.backendUrl,
  publicKey: settings.publicClientKey,
  accessToken: async () => (await supabase.auth.getSession()).data.session?.access_token ?? null
});

export class CalendarAddressState {
  admin = $state(false);
  /** Instructor id → since when; null while it could not be read. */
  since = $state.raw<Map<string, string> | null>(new Map());
  #asked: string | null | undefined = undefined;

  constructor(readonly service: CalendarAddressService = calendarAddressService) {}

  async load(schoolId: string | null): Promise<void> {
    if (schoolId === this.#asked) return;
    this.#asked = schoolId;
    let admin = false;
    try {
      admin = await this.service.isAdminOf(schoolId);
    } catch (error) {
      logger.error('Error reading the user role:', error);
    }
    if (this.#asked !== schoolId) return;
    this.admin = admin;
    if (!admin) return;
    try {
      const since = await this.service.listSince();
      if (this.#asked === schoolId) this.since = since;
    } catch (error) {
      logger.error('Error reading the calendar addresses:', error);
      if (this.#asked === schoolId) this.since = null;
    }
  }

  sinceOf(instructorId: string): string | null | undefined {
    return this.since === null ? undefined : (this.since.get(instructorId) ?? null);
  }

  renewed(instructorId: string, at: string): void {
    const next = new Map(this.since ?? []);
    next.set(instructorId, at);
    this.since = this.since === null ? null : next;
  }
}
