/**
 * Overlapping requests of one page: a second "Aplică" before the first answer, a switch of school
 * while the page is still reading, a dialog sent again after it was closed. Only the latest
 * request may put its answer on the page (or end its loading state); an earlier one that answers
 * late is dropped.
 *
 *     const loads = latestRequests();
 *     async function load() {
 *       const current = loads.begin();
 *       const answer = await read();
 *       if (!current()) return;
 *       show(answer);
 *     }
 */
export interface LatestRequests {
  /** Starts a request; the function it gives answers whether that request is still the latest. */
  begin(): () => boolean;
  /** Makes every request under way stale (the dialog it belongs to was closed). */
  cancel(): void;
}

export function latestRequests(): LatestRequests {
  let current = 0;
  return {
    begin() {
      const mine = ++current;
      return () => mine === current;
    },
    cancel() {
      current += 1;
    }
  };
}
