// The line a settings page shows after a save: it stands for three seconds from `fade()`, then
// goes. A page left before then stops its timer.
import { onDestroy } from 'svelte';

export const SAVED_NOTICE_MS = 3000;

export class SavedNotice {
  text = $state('');
  #timer: ReturnType<typeof setTimeout> | null = null;

  /** Made while a component is set up: its timer ends with the component. */
  constructor() {
    onDestroy(() => this.#stop());
  }

  /** Clears the text SAVED_NOTICE_MS from now (a later call starts the wait again). */
  fade() {
    this.#stop();
    this.#timer = setTimeout(() => (this.text = ''), SAVED_NOTICE_MS);
  }

  #stop() {
    if (this.#timer) clearTimeout(this.#timer);
  }
}
