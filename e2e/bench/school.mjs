// The school a window benchmark works on: made through the back end with an administrator of its
// own, filled by one of backend/bench's programs, then signed in to in the window.
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { repoRoot } from '../lib/harness.mjs';
import { makeSchool, signIn, unique } from '../lib/accounts.mjs';

/**
 * Makes the school `name` (its administrator `<login>-<unique>@scoala.ro`) and fills it with
 * backend/bench/<filler>. Answers its id, `school` (the id as an SQL literal), `db` (one SQL text
 * run on the app's database, its output trimmed), `started` (when the fill began, for the
 * fixture's time) and `signIn()` (the administrator signed in, the dashboard shown).
 */
export async function filledSchool(app, { name, login, filler }) {
  const email = `${login}-${unique()}@scoala.ro`;
  const password = 'Parola-Bench-2026!';
  const schoolId = await makeSchool(name, email, password);
  const started = Date.now();
  execFileSync(path.join(repoRoot, 'backend', 'bench', filler), [app.backend.conninfo, schoolId], {
    stdio: ['ignore', 'ignore', 'inherit']
  });
  const db = (text) =>
    execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-c', text], { encoding: 'utf8', maxBuffer: 64 << 20 }).trim();
  return {
    schoolId,
    school: `'${schoolId}'`,
    db,
    started,
    async signIn() {
      await signIn(app, email, password);
      await app.waitForPath('/dashboard', 30000);
    }
  };
}
