/**
 * `createLoad` for a tab of the student file, which stays mounted while another tab is shown: it
 * reads for the school and the student once the tab is shown, and again when either changes (a
 * failed read is read again only by "Reîncearcă"); with `everyShow` it reads each time the tab is
 * shown, for what a tab beside it may have changed. `holds` says whether the answer on the tab is
 * this student's of this school: until then the tab shows its skeleton, and after it a read
 * again (a save, the tab shown again) keeps the content in place.
 */
import { untrack } from 'svelte';
import { createLoad, type Load, type LoadOptions } from '$lib/shell/load.svelte';
import { tabKey } from './fileTabs';

export interface TabAt {
  school: string;
  student: string;
}

export interface TabLoad<T> extends Load<T, TabAt> {
  /** The answer on the tab is the current student's of the current school. */
  readonly holds: boolean;
  /** Reads again for the current student and school; ends as `load` does. */
  reload(): Promise<boolean>;
}

export function tabLoad<T>(
  tab: () => { active: boolean; schoolId: string; studentId: string },
  read: (at: TabAt) => Promise<T>,
  options: LoadOptions<T, TabAt> & { everyShow?: boolean } = {}
): TabLoad<T> {
  const keyOf = (at: TabAt) => tabKey(at.school, at.student);
  const part = createLoad(read, { ...options, keyOf });
  const current = (): TabAt => {
    const { schoolId, studentId } = tab();
    return { school: schoolId, student: studentId };
  };
  let asked = '';
  $effect(() => {
    const { active, schoolId, studentId } = tab();
    if (!active || !schoolId) return;
    const at = { school: schoolId, student: studentId };
    if (!options.everyShow && keyOf(at) === asked) return;
    asked = keyOf(at);
    untrack(() => void part.load(at));
  });
  return {
    get state() {
      return part.state;
    },
    get data() {
      return part.data;
    },
    get error() {
      return part.error;
    },
    get retrying() {
      return part.retrying;
    },
    get heldKey() {
      return part.heldKey;
    },
    get holds() {
      return part.heldKey !== '' && part.heldKey === keyOf(current());
    },
    retry: part.retry,
    load: part.load,
    reload: () => part.load(current())
  };
}
