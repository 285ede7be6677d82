/**
 * A read a page starts as soon as it is made, for a part of it that shows the answer once it is
 * mounted: the page's reads then leave together, before the page's drawing keeps the main thread
 * busy, instead of one by one as each part mounts. The part takes the answer once, and only for
 * the key it was read for (the school, the day); every later load of the part (a retry, another
 * school) reads anew.
 */
export interface FirstRead<T> {
  key: string;
  answer: Promise<T>;
}

/** Starts `read` now. A failure is kept for the part that takes it, never reported unhandled. */
export function startRead<T>(key: string, read: () => Promise<T>): FirstRead<T> {
  const answer = read();
  answer.catch(() => {});
  return { key, answer };
}

/**
 * The part's reader: the first call for the first read's key answers that read; any other call
 * runs `read`.
 */
export function firstReader<T>(first: FirstRead<T> | undefined): (key: string, read: () => Promise<T>) => Promise<T> {
  let held = first;
  return (key, read) => {
    const taken = held;
    held = undefined;
    return taken && taken.key === key ? taken.answer : read();
  };
}
