import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backendReady, schoolFixture, type SchoolFixture } from './backend';

describe.skipIf(!backendReady)('the service-test back end', () => {
  let f: SchoolFixture;
  beforeAll(async () => {
    f = await schoolFixture();
  });
  afterAll(() => f?.stop());

  it('gives a signed-in administrator who sees only their own school', async () => {
    const other = await f.otherSchool();
    const { data, error } = await f.client.from('schools').select('id');
    expect(error).toBeNull();
    expect(data?.map((r: { id: string }) => r.id)).toEqual([f.schoolId]);
    const theirs = await other.client.from('users').select('id');
    expect(theirs.data?.map((r: { id: string }) => r.id)).toEqual([other.userId]);
  });
});
