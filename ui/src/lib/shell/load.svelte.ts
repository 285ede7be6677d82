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
 *
 * A page that reads by more than the school (an invoice of the school) gives `createLoad` its own
 * key and calls `load` as that key changes; a form fills its fields from `answered` and reads
 * itself again after a save with `await part.load(...)`.
 */
import { onMount } from 'svelte';
import { derived, type Readable } from 'svelte/store';
import { firstReader, type FirstRead } from './firstRead';
import { latestRequests } from './latest';

export type LoadState = 'loading' | 'failed' | 'ready';

export interface Load<T, K = string> {
  /** 'loading' while a read is under way, else how the latest read ended. */
  readonly state: LoadState;
  /** The latest answer; kept while the next read is under way. */
  readonly data: T | undefined;
  /**
   * The key `data` was read under ('' before a first answer): a part whose key changed shows its
   * skeleton until `heldKey` is the new key, and keeps its content in place while it reads again.
   */
  readonly heldKey: string;
  /** Why the latest read failed (undefined unless `state` is 'failed'). */
  readonly error: unknown;
  /** A read is under way after one that failed (a retry, another school). */
  readonly retrying: boolean;
  /** Reads again what the latest read was for (nothing before a first read). */
  retry(): void;
  /**
   * Reads for `key` (the school, unless the page reads by more); ends true when this read's
   * answer was taken, false when it failed or a later read overtook it.
   */
  load(key: K): Promise<boolean>;
}

export interface LoadOptions<T, K = string> {
  /** The read begun before the part was made. */
  first?: FirstRead<T>;
  /** The key a read for `key` is begun under (default: the key itself). */
  keyOf?: (key: K) => string;
  /** Told as each read begins (a page that clears its own error line). */
  begun?: (key: K) => void;
  /** Given each answer that is shown, as it is taken (a page that spreads it over its own state). */
  answered?: (data: T, key: K) => void;
  /** Told of every failed read that is still the latest (for the log, or a page's own state). */
  failed?: (error: unknown, key: K) => void;
}

export function createLoad<T, K = string>(read: (key: K) => Promise<T>, options: LoadOptions<T, K> = {}): Load<T, K> {
  let state = $state<LoadState>('loading');
  let data = $state.raw<T | undefined>(undefined);
  let heldKey = $state('');
  let retrying = $state(false);
  let error = $state.raw<unknown>(undefined);
  let latest: { key: K } | null = null;
  const take = firstReader(options.first);
  const loads = latestRequests();

  async function load(key: K): Promise<boolean> {
    latest = { key };
    const current = loads.begin();
    options.begun?.(key);
    retrying = retrying || state === 'failed';
    state = 'loading';
    const readKey = options.keyOf?.(key) ?? String(key);
    try {
      const answer = await take(readKey, () => read(key));
      if (!current()) return false;
      options.answered?.(answer, key);
      data = answer;
      heldKey = readKey;
      error = undefined;
      state = 'ready';
    } catch (failure) {
      if (!current()) return false;
      options.failed?.(failure, key);
      error = failure;
      state = 'failed';
    }
    retrying = false;
    return state === 'ready';
  }

  return {
    get state() {
      return state;
    },
    get data() {
      return data;
    },
    get heldKey() {
      return heldKey;
    },
    get error() {
      return error;
    },
    get retrying() {
      return retrying;
    },
    retry() {
      if (latest) void load(latest.key);
    },
    load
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
