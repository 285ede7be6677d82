/**
 * The school every page works on: a super administrator's pick in the school switcher, else
 * the user's own school. The pick is remembered under "admin_selected_school".
 */
import { derived, writable, type Readable } from 'svelte/store';
import { ADMIN_SELECTED_SCHOOL_KEY, type KeyValueStorage } from './authStore';

export interface AdminState {
  isSuperAdmin: boolean;
  selectedSchoolId: string | null;
  originalSchoolId: string | null;
}

export const initialAdminState: Readonly<AdminState> = Object.freeze({
  isSuperAdmin: false,
  selectedSchoolId: null,
  originalSchoolId: null
});

/** The pick when there is one, else the own school, else the empty text (not known yet). */
export function getEffectiveSchoolId(state: AdminState): string {
  return state.selectedSchoolId || state.originalSchoolId || '';
}

export function createAdminStore(storage: KeyValueStorage | null = browserStorage()) {
  const state = writable<AdminState>({ ...initialAdminState });

  function read(): string | null {
    try {
      const v = storage?.getItem(ADMIN_SELECTED_SCHOOL_KEY);
      return v ? v : null;
    } catch {
      return null;
    }
  }
  function remove(): void {
    try {
      storage?.removeItem(ADMIN_SELECTED_SCHOOL_KEY);
    } catch {
      // nothing remembered
    }
  }

  return {
    subscribe: state.subscribe,
    initialize(isSuperAdmin: boolean, originalSchoolId: string): void {
      let selected = read();
      if (!isSuperAdmin && selected !== null) {
        remove();
        selected = null;
      }
      state.set({ isSuperAdmin, selectedSchoolId: selected, originalSchoolId: originalSchoolId || null });
    },
    setSchool(schoolId: string | null): void {
      if (schoolId) {
        try {
          storage?.setItem(ADMIN_SELECTED_SCHOOL_KEY, schoolId);
        } catch {
          // the pick holds for this start only
        }
      } else remove();
      state.update((s) => ({ ...s, selectedSchoolId: schoolId || null }));
    },
    clear(): void {
      remove();
      state.update((s) => ({ ...s, selectedSchoolId: null }));
    },
    reset(): void {
      remove();
      state.set({ ...initialAdminState });
    },
    getEffectiveSchoolId
  };
}

export type AdminStore = ReturnType<typeof createAdminStore>;

export function effectiveSchoolOf(store: Readable<AdminState>): Readable<string> {
  return derived(store, getEffectiveSchoolId);
}

function browserStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}
