/**
 * A part of a page that reads its data for the school shown: `{state, data, retry}` for the
 * template, which puts the part's skeleton, its `LoadFailed` block or its content in place.
 *
 *     const figures = schoolLoad({ authStore, effectiveSchoolId }, (id) => getDashboardStats(id), {
 *       first,
 *       failed: (error) => console.error('Error loading dashboard data:', error)
 *     });
 *
 * A read begins once the signed-in user is known and again with every other school (a super
 * administrator switching school); only the latest read puts its answer on the page, so a late
 * answer of the school left behind is never shown. A read the page began before the part was made
 * (`first`, see firstRead.ts) answers the part's first load when it was begun for the same key.
 */
import { onMount } from 'svelte';
import { derived, type Readable } from 'svelte/store';
import { firstReader, type FirstRead } from './firstRead';
import { latestRequests } from './latest';

export type LoadState = 'loading' | 'failed' | 'ready';

export interface Load<T> {
  /** 'loading' while a read is under way, else how the latest read ended. */
  readonly state: LoadState;
  /** The latest answer; kept while the next read is under way. */
  readonly data: T | undefined;
  /** Why the latest read failed (undefined unless `state` is 'failed'). */
  readonly error: unknown;
  /** A read is under way after one that failed (a retry, another school). */
  readonly retrying: boolean;
  /** Reads again what the latest read was for (nothing before a first read). */
  retry(): void;
  /** Reads for `school`. */
  load(school: string): void;
}

export interface LoadOptions<T> {
  /** The read begun before the part was made. */
  first?: FirstRead<T>;
  /** The key a read for `school` is begun under (default: the school itself). */
  keyOf?: (school: string) => string;
  /** Given each answer that is shown, as it is taken (a page that spreads it over its own state). */
  answered?: (data: T) => void;
  /** Told of every failed read that is still the latest (for the log). */
  failed?: (error: unknown) => void;
}

export function createLoad<T>(read: (school: string) => Promise<T>, options: LoadOptions<T> = {}): Load<T> {
  let state = $state<LoadState>('loading');
  let data = $state.raw<T | undefined>(undefined);
  let retrying = $state(false);
  let error = $state.raw<unknown>(undefined);
  let school: string | null = null;
  const take = firstReader(options.first);
  const loads = latestRequests();

  async function load(id: string) {
    school = id;
    const current = loads.begin();
    retrying = retrying || state === 'failed';
    state = 'loading';
    try {
      const answer = await take(options.keyOf?.(id) ?? id, () => read(id));
      if (!current()) return;
      options.answered?.(answer);
      data = answer;
      error = undefined;
      state = 'ready';
    } catch (failure) {
      if (!current()) return;
      options.failed?.(failure);
      error = failure;
      state = 'failed';
    }
    retrying = false;
  }

  return {
    get state() {
      return state;
    },
    get data() {
      return data;
    },
    get error() {
      return error;
    },
    get retrying() {
      return retrying;
    },
    retry() {
      if (school) void load(school);
    },
    load(id) {
      void load(id);
    }
  };
}

export interface SchoolWatchStores {
  authStore: Readable<{ loading: boolean }>;
  effectiveSchoolId: Readable<string | null | undefined>;
}

/**
 * Calls `load` with the school the pages show once the signed-in user is known, and with each
 * other school after it; returns the unsubscribe function.
 */
export function watchSchool({ authStore, effectiveSchoolId }: SchoolWatchStores, load: (schoolId: string) => void) {
  let last: string | null = null;
  return derived([authStore, effectiveSchoolId], ([auth, school]) => (!auth.loading && school ? school : null)).subscribe(
    (school) => {
      if (!school || school === last) return;
      last = school;
      load(school);
    }
  );
}

/** `createLoad` for a component: reads for each school the pages show, from the component's mount. */
export function schoolLoad<T>(
  stores: SchoolWatchStores,
  read: (school: string) => Promise<T>,
  options: LoadOptions<T> = {}
): Load<T> {
  const part = createLoad(read, options);
  onMount(() => watchSchool(stores, part.load));
  return part;
}
