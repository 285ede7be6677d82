// The register's sorting and search on 10,000 students, as the list page runs them:
//   cd ui && npx vitest bench --run src/lib/students/register/sorting.bench.ts
import { bench, describe, vi } from 'vitest';
import { filterStudents, type StudentEntry } from '$lib/students/studentsStore';
import { sortStudents } from './studentList';

vi.mock('$lib/accounts/client', () => ({ supabase: {} }));

const firstNames = ['Andrei', 'Ana', 'Ștefan', 'Ioana', 'Mihai', 'Elena', 'Țicu', 'Răzvan', 'Bianca', 'Îonuț', 'Cătălina', 'José'];
const lastNames = ['Popescu', 'Ionescu', 'Șerban', 'Dumitrescu', 'Stan', 'Țurcanu', 'Munteanu', 'Bălan', 'Neagu', 'Zăvoianu'];
let seed = 1;
const next = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
const pick = <T>(list: T[]) => list[Math.floor(next() * list.length)];
const register = (): StudentEntry[] =>
  Array.from(
    { length: 10_000 },
    (_, i) =>
      ({
        id: String(i),
        first_name: `${pick(firstNames)}${next() < 0.3 ? `-${pick(firstNames)}` : ''}`,
        last_name: pick(lastNames),
        email: `elev${i}@scoala.ro`,
        cnp: String(1900101000000 + i),
        phone: `07${String(i).padStart(8, '0')}`,
        status: 'active',
        student_enrollments: []
      }) as unknown as StudentEntry
  );

// What the page did before: every keystroke and every click sorted the filtered rows with the collator.
const collator = new Intl.Collator('ro', { sensitivity: 'base' });
function collatorSort(rows: readonly StudentEntry[], ascending: boolean): StudentEntry[] {
  const cmp = (a: StudentEntry, b: StudentEntry) =>
    collator.compare(a.first_name ?? '', b.first_name ?? '') || collator.compare(a.last_name ?? '', b.last_name ?? '');
  return rows
    .map((row, index) => ({ row, index }))
    .sort((p, q) => (ascending ? cmp(p.row, q.row) : cmp(q.row, p.row)) || p.index - q.index)
    .map((p) => p.row);
}

describe('sort by name, 10,000 students', () => {
  const rows = register();
  const fresh = () => rows.slice(); // a new list object: nothing kept from an earlier sort
  bench('collator on every sort', () => {
    collatorSort(fresh(), true);
  });
  bench('first sort of a loaded register', () => {
    sortStudents(fresh(), 'name', true);
  });
  let ascending = true;
  bench('direction turned round', () => {
    sortStudents(rows, 'name', (ascending = !ascending));
  });
});

describe('one keystroke with the register sorted by name', () => {
  const rows = register();
  const sorted = sortStudents(rows, 'name', true);
  filterStudents(rows, 't', 'all');
  bench('filter, then collator sort', () => {
    collatorSort(filterStudents(rows, 't', 'all'), true);
  });
  bench('filter of the sorted register', () => {
    filterStudents(sorted, 't', 'all');
  });
});
