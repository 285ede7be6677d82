/**
 * Work a page can do ahead while it waits for the user: the steps run one per task, each when
 * the window has nothing else to do (requestIdleCallback where the web view has it, else the
 * next task), so a click or a keystroke that comes meanwhile is handled between two steps.
 * Answers a function that drops the steps not yet run.
 */
export function runWhenIdle(steps: readonly (() => void)[]): () => void {
  let next = 0;
  let handle: number | null = null;
  const hasIdle = typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function';
  const schedule = () => {
    handle = hasIdle ? window.requestIdleCallback(run) : (setTimeout(run, 0) as unknown as number);
  };
  const run = () => {
    handle = null;
    if (next >= steps.length) return;
    steps[next++]();
    if (next < steps.length) schedule();
  };
  if (steps.length > 0) schedule();
  return () => {
    next = steps.length;
    if (handle === null) return;
    if (hasIdle) window.cancelIdleCallback(handle);
    else clearTimeout(handle);
    handle = null;
  };
}
