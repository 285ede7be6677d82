// The loading state of a settings page that lists one school's rows: the first load (which finds
// the school and the signed-in user), the reload after a change of school, and the following of
// the school the administrator picks. Only the latest read may fill the page, so a slower read of
// the school left behind never overwrites the list of the school now shown.
import type { Readable } from 'svelte/store';

/** What failed, as the log line and the text the page shows. */
export interface LoadFailure {
  log: string;
  message: string;
}

export interface SchoolPageOptions<T> {
  /** Finds the school the page opens on and, where the page needs it, the signed-in user. */
  open: () => Promise<{ schoolId: string; userId?: string | null }>;
  /** Reads the page's rows of one school. */
  read: (schoolId: string) => Promise<T>;
  /** Puts the rows of the latest read on the page. */
  show: (data: T) => void;
  /** The first load (and any full reload) failed. */
  loadFailed: LoadFailure;
  /** The read after a change of school failed. */
  switchFailed: LoadFailure;
  report: (log: string, error: unknown) => void;
}

export class SchoolPage<T> {
  loading = $state(true);
  error = $state('');
  /** The school whose rows are on the page, on which the page's actions act. */
  schoolId = $state('');
  userId = $state<string | null>(null);
  /** The school the administrator picked; '' while there is none. */
  effective = $state('');

  #opened = false;
  /** The latest read: only it fills the page. */
  #seq = 0;
  /** The latest load or change of school: only it ends the loading state. */
  #phase = 0;
  #options: SchoolPageOptions<T>;

  constructor(options: SchoolPageOptions<T>) {
    this.#options = options;
  }

  /** Finds the school and the user, then reads the rows. */
  async load(): Promise<void> {
    const seq = this.#begin();
    const phase = this.#phase;
    try {
      const opened = await this.#options.open();
      this.schoolId = opened.schoolId;
      this.userId = opened.userId ?? null;
      this.#opened = true;
      const reading = this.#read(seq, opened.schoolId);
      // A school picked while the page was opening gets its own read, which then wins.
      this.#follow();
      await reading;
    } catch (error) {
      this.#fail(seq, this.#options.loadFailed, error);
    } finally {
      this.#end(phase);
    }
  }

  /**
   * Reads the rows of another school. `schoolId` becomes that school only once its rows are on
   * the page: after a failed read the page keeps showing, and acting on, the school it loaded.
   */
  async switchSchool(schoolId: string): Promise<void> {
    const seq = this.#begin();
    const phase = this.#phase;
    try {
      await this.#read(seq, schoolId);
    } catch (error) {
      this.#fail(seq, this.#options.switchFailed, error);
    } finally {
      this.#end(phase);
    }
  }

  /** Reads the current school's rows again without the loading state (after a change). */
  async refresh(): Promise<void> {
    const seq = ++this.#seq;
    try {
      await this.#read(seq, this.schoolId);
    } catch (error) {
      this.#fail(seq, this.#options.loadFailed, error);
    }
  }

  /** Follows the picked school and makes the first load; for onMount, returns the clean-up. */
  start(effectiveSchoolId: Readable<string | null | undefined>): () => void {
    const unsubscribe = effectiveSchoolId.subscribe((id) => {
      this.effective = id ?? '';
      this.#follow();
    });
    void this.load();
    return unsubscribe;
  }

  #follow() {
    if (this.#opened && this.effective !== '' && this.effective !== this.schoolId) void this.switchSchool(this.effective);
  }

  #begin(): number {
    this.loading = true;
    this.error = '';
    this.#phase += 1;
    return ++this.#seq;
  }

  async #read(seq: number, schoolId: string) {
    const data = await this.#options.read(schoolId);
    if (seq === this.#seq) {
      this.schoolId = schoolId;
      this.#options.show(data);
    }
  }

  #fail(seq: number, failed: LoadFailure, error: unknown) {
    this.#options.report(failed.log, error);
    if (seq === this.#seq) this.error = failed.message;
  }

  #end(phase: number) {
    if (phase === this.#phase) this.loading = false;
  }
}

/** The opening step of a page that needs both the school and the signed-in user. */
export function schoolAndUser(
  getSchoolId: () => Promise<string>,
  getUserId: () => Promise<string>
): () => Promise<{ schoolId: string; userId: string }> {
  return async () => {
    const [schoolId, userId] = await Promise.all([getSchoolId(), getUserId()]);
    return { schoolId, userId };
  };
}
