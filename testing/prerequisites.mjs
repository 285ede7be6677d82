// What a test needs of this machine beyond its own code: the test PostgreSQL server, a build, a
// tool or data that scripts/install-deps installs. A developer running one file without it sees
// the tests skipped, with the reason; under CI (CI=true), where scripts/test and
// scripts/install-deps provide all of it, anything missing is a fault of the run, and the test file
// fails with what is missing instead of passing with nothing tested.
//
//   const skip = skipWithout(process.env.TARVELIN_TEST_PG ? null : 'TARVELIN_TEST_PG (the test PostgreSQL server)');
//   describe('…', { skip }, () => { … });          // node:test
//   describe.skipIf(skip)('…', () => { … });        // Vitest

export const underCi = () => process.env.CI === 'true';

/**
 * `false` when nothing named is missing (null, undefined and '' name nothing), else the reason
 * to skip ("… missing"). Under CI it throws instead, naming what is missing.
 * @param {...(string | null | undefined | false)} missing
 * @returns {string | false}
 */
export function skipWithout(...missing) {
  const named = missing.filter((m) => typeof m === 'string' && m !== '');
  if (named.length === 0) return false;
  const list = named.join('; ');
  if (underCi()) throw new Error(`under CI (CI=true) nothing a test needs may be missing; missing here: ${list}`);
  return `missing: ${list}`;
}
