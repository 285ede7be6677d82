/**
 * Service tests against the real local back end: each test file gets a fresh database and back
 * end (the same start-up the back end's conformance tests use) and a school whose administrator
 * is signed in through the official client, so row-level security decides as in the application.
 *
 *   import { backendReady, schoolFixture } from '$lib/testing/backend';
 *   describe.skipIf(!backendReady)('…', () => {
 *     let f: SchoolFixture;
 *     beforeAll(async () => { f = await schoolFixture(); });
 *     afterAll(() => f?.stop());
 *     // f.client is a Backend; f.schoolId; f.userId (the admin's users row); f.sql('…')
 *   });
 *
 * Without TARVELIN_TEST_PG or a built back end the suites are skipped (scripts/test sets both);
 * under CI (CI=true) the file fails instead, naming what is missing.
 */
import { existsSync } from 'node:fs';
import type { Backend } from '$lib/accounts/client';

interface StartedBackend {
  url: string;
  anonKey: string;
  dataDir: string;
  conninfo: string;
  client(extra?: unknown): Backend;
  serviceClient(extra?: unknown): Backend;
  sql(text: string): Promise<string[][]>;
  stop(): Promise<void>;
}

interface Conformance {
  backendBinary(): string;
  startBackend(options?: unknown): Promise<StartedBackend>;
  makeSchool(
    be: StartedBackend,
    email: string,
    options?: { password?: string; name?: string }
  ): Promise<{ client: Backend; user: { id: string }; schoolId: string; roles: Record<string, string> }>;
  lit(value: unknown): string;
  withoutTrainingLimits(be: StartedBackend, schoolId: string): Promise<void>;
  pgMissing(): string | null;
  skipWithout(...missing: (string | null)[]): string | false;
}

// The conformance library is plain JavaScript; its shapes are declared above. Loaded by a
// computed specifier so that the type checker leaves the JavaScript file alone.
const conformancePath = '../../../../backend/conformance/lib/backend.mjs';
const lib = (await import(/* @vite-ignore */ conformancePath)) as Conformance;

export const backendReady: boolean = !lib.skipWithout(
  lib.pgMissing(),
  existsSync(lib.backendBinary()) ? null : `the back end build (${lib.backendBinary()}; ./dev build makes it)`
);

/** A SQL text literal for fixtures the test itself writes. */
export const lit = (value: unknown): string => lib.lit(value);

/** Lifts the training order's limits for the fixture's school, for tests whose lessons are about
 *  something else (a student with no theory held, many hours in a day). */
export const withoutTrainingLimits = (f: SchoolFixture): Promise<void> => lib.withoutTrainingLimits(f.be, f.schoolId);

export interface SchoolFixture {
  be: StartedBackend;
  /** The administrator's signed-in client. */
  client: Backend;
  schoolId: string;
  /** The administrator's `users` row id (what `getCurrentUserId` answers). */
  userId: string;
  authId: string;
  roles: Record<string, string>;
  /** psql as the superuser on this test's database; rows of text. */
  sql(text: string): Promise<string[][]>;
  /** Another school with its own signed-in administrator, on the same back end. */
  otherSchool(name?: string): Promise<{ client: Backend; schoolId: string; userId: string }>;
  stop(): Promise<void>;
}

let counter = 0;
const email = () => `admin-${process.pid}-${Date.now()}-${++counter}@scoala.ro`;

export async function schoolFixture(name = 'Școala Test'): Promise<SchoolFixture> {
  const be = await lib.startBackend();
  try {
    const make = async (schoolName: string) => {
      const made = await lib.makeSchool(be, email(), { name: schoolName });
      const rows = await be.sql(`select id from public.users where auth_id = ${lib.lit(made.user.id)}`);
      return { ...made, userId: rows[0][0] };
    };
    const first = await make(name);
    return {
      be,
      client: first.client,
      schoolId: first.schoolId,
      userId: first.userId,
      authId: first.user.id,
      roles: first.roles,
      sql: (text) => be.sql(text),
      async otherSchool(otherName = 'Altă Școală') {
        const other = await make(otherName);
        return { client: other.client, schoolId: other.schoolId, userId: other.userId };
      },
      stop: () => be.stop()
    };
  } catch (e) {
    await be.stop();
    throw e;
  }
}
