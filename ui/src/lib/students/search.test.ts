import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createStudentSearch } from './search';

vi.mock('$lib/accounts', () => ({ supabase: {} }));

describe.skipIf(!backendReady)('the student picker\'s search', () => {
  let f: SchoolFixture;
  let service: ReturnType<typeof createStudentSearch>;
  beforeAll(async () => {
    f = await schoolFixture();
    service = createStudentSearch({ client: f.client });
    await f.sql(
      `insert into public.students (school_id, first_name, last_name, cnp) values (${lit(f.schoolId)}, 'Ana', 'Pop', '2900101123456')`
    );
  });
  afterAll(() => f?.stop());

  it('searches active students of the school by a literal piece of name or CNP', async () => {
    const add = (first: string, last: string, cnp: string, extra = '') =>
      f.sql(
        `insert into public.students (school_id, first_name, last_name, cnp, status${extra ? ', deleted_at' : ''})
         values (${lit(f.schoolId)}, ${lit(first)}, ${lit(last)}, ${lit(cnp)}, 'active'${extra ? `, ${extra}` : ''})`
      );
    await add('Ion', 'Ionescu_Mare', '1850505123450');
    await add('Radu', 'Pop%Rar', '1850505123451');
    await add('Dana', 'Stele*', '2850505123452');
    await add('Ștefan', 'Vlad', '1850505123453', 'now()');
    await add('Ioana', 'Bălan', '2900707123454');
    await add('Șerban', 'Țurcanu', '1900707123455');
    await f.sql(`insert into public.students (school_id, first_name, last_name, status) values (${lit(f.schoolId)}, 'Popa', 'Retras', 'withdrawn')`);
    const other = await f.otherSchool('A treia');
    await f.sql(`insert into public.students (school_id, first_name, last_name, status) values (${lit(other.schoolId)}, 'Pop', 'Străin', 'active')`);
    await f.sql(
      `insert into public.students (school_id, first_name, last_name, status)
       select ${lit(f.schoolId)}, 'Elev' || n, 'Multiplu', 'active' from generate_series(1, 12) n`
    );

    const names = async (text: string) =>
      (await service.searchStudents(f.schoolId, text)).map((s) => `${s.first_name} ${s.last_name}`).sort();
    expect(await names('pOP')).toEqual(['Ana Pop', 'Radu Pop%Rar']);
    expect(await names('0505123')).toEqual(['Dana Stele*', 'Ion Ionescu_Mare', 'Radu Pop%Rar']);
    expect(await names('%')).toEqual(['Radu Pop%Rar']);
    expect(await names('u_m')).toEqual(['Ion Ionescu_Mare']);
    expect(await names('e*')).toEqual(['Dana Stele*']);
    expect(await names('Pop,last_name.neq.x)')).toEqual([]);
    expect(await names('"')).toEqual([]);
    expect(await names('ștefan')).toEqual([]);
    // marks and case folded on both sides, in either name order
    expect(await names('ioana balan')).toEqual(['Ioana Bălan']);
    expect(await names('BĂLAN IOANA')).toEqual(['Ioana Bălan']);
    expect(await names('serban turc')).toEqual(['Șerban Țurcanu']);
    expect(await names('şerban ţ')).toEqual(['Șerban Țurcanu']);
    expect(await service.searchStudents(f.schoolId, 'Multiplu')).toHaveLength(10);
  });
});
