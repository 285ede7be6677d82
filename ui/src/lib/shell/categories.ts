// Driving-licence category codes, in the order every picker shows them.

export const categoryCodes: readonly string[] = Object.freeze([
  'AM', 'A1', 'A2', 'A', 'B1', 'B', 'BE', 'C1', 'C1E', 'C', 'CE',
  'D1', 'D1E', 'D', 'DE', 'D*', 'Tr', 'Tb', 'Tv'
]);

/**
 * Narrows the codes to those a school offers (`allowed`), plus `extra` codes that must stay
 * visible; with `includeBase`, a trailer combination such as "BE" also brings its base "B".
 * With no allowed codes, every code is returned. The result keeps the order of `allCodes`.
 */
export function filterCategoryCodes(
  allCodes: readonly string[],
  allowed: readonly string[] | null | undefined,
  extra: readonly (string | null | undefined)[] = [],
  includeBase = false
): string[] {
  if (!allowed || allowed.length === 0) return [...allCodes];
  const wanted = new Set<string>(allowed);
  if (includeBase) {
    for (const code of allowed) {
      if (code.length >= 2 && code.endsWith('E')) wanted.add(code.slice(0, -1));
    }
  }
  for (const code of extra) if (code) wanted.add(code);
  return allCodes.filter((code) => wanted.has(code));
}
