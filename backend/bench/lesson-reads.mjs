// Times the two reads of a large school's lessons through the data interface, as the interface
// makes them: a student's lessons newest first (the student file's tab), and the students report
// (every student in pages of 1000, the first counted, the others side by side, with their held
// lessons embedded, or beside them their held hours summed by get_student_lesson_hours). Not
// part of ./dev test.
//
//   node backend/bench/lesson-reads.mjs URL CONNINFO SCHOOL_ID [RUNS]
//
// URL is a running back end on loopback serving the database CONNINFO names (a superuser's), with
// SCHOOL_ID filled by backend/bench/make-large-school. A member of the school is signed up for the
// run. Prints the median, min and max of RUNS (default 7) in ms.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const [url, conninfo, school, runsArg] = process.argv.slice(2);
if (!url || !conninfo || !/^[0-9a-f-]{36}$/.test(school ?? '')) {
  console.error('usage: node backend/bench/lesson-reads.mjs URL CONNINFO SCHOOL_ID [RUNS]');
  process.exit(2);
}
if (!/^http:\/\/127\.\d+\.\d+\.\d+:\d+$/.test(url)) {
  console.error('the back end must be on loopback (http://127.x.y.z:PORT)');
  process.exit(2);
}
const runs = Number(runsArg ?? 7);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
let key = 'tarvelin-local-public-key';
try {
  key = JSON.parse(readFileSync(path.join(root, 'config/settings.json'), 'utf8')).publicClientKey ?? key;
} catch {}

const sql = (text) => execFileSync('psql', ['-X', '-qAt', '-v', 'ON_ERROR_STOP=1', '-d', conninfo, '-c', text], { encoding: 'utf8' }).trim();

const address = `lectii-${Date.now()}@scoala-mare.ro`;
const signup = await fetch(`${url}/auth/v1/signup`, {
  method: 'POST',
  headers: { apikey: key, Authorization: `Bearer ${key}`, 'Content-Type': 'application/json' },
  body: JSON.stringify({ email: address, password: 'parola-bench-1', data: {} }),
}).then((r) => r.json());
// the ids are the server's own answers and the school's id was checked above
sql(`insert into public.users (auth_id, school_id, email, first_name, last_name)
     values ('${signup.user.id}', '${school}', '${address}', 'Bench', 'Lecții')`);
const headers = { apikey: key, Authorization: `Bearer ${signup.access_token}` };

async function get(pathAndQuery, extra = {}) {
  const send = () => fetch(`${url}/rest/v1/${pathAndQuery}`, { headers: { ...headers, ...extra } });
  // a kept-alive connection the server closed as it was reused: a read is sent again
  const res = await send().catch((e) => (e?.cause?.code === 'UND_ERR_SOCKET' ? send() : Promise.reject(e)));
  if (!res.ok) throw new Error(`${res.status} ${await res.text()}`);
  return { rows: await res.json(), range: res.headers.get('content-range') };
}

const typical = sql(`select student_id from public.lessons where school_id = '${school}' group by 1 order by count(*), 1 offset 5000 limit 1`);
const longest = sql(`select student_id from public.lessons where school_id = '${school}' group by 1 order by count(*) desc, 1 limit 1`);
const tab = (student) =>
  get(
    'lessons?select=id,lesson_type,status,starts_at,lesson_date,duration_hours,km_start,km_end,subject,note,session_id,' +
      'enrollment_id,teacher:instructors!lessons_teacher_id_fkey(first_name,last_name),' +
      'vehicle:vehicles!lessons_vehicle_id_fkey(registration_number)' +
      `&student_id=eq.${student}&deleted_at=is.null&order=starts_at.desc.nullslast,lesson_date.desc,id.desc`,
  );

// The report's students, with their held lessons embedded or without them.
const reportQuery = (embedded) =>
  'students?select=id,first_name,last_name,student_invoices(total_price),' +
  (embedded ? 'lessons!lessons_student_id_fkey(duration_hours,lesson_type),' : '') +
  'student_enrollments!inner(enrollment_date,status,category_id,categories(code,name,theory_hours,practical_hours))' +
  `&school_id=eq.${school}&deleted_at=is.null&student_invoices.deleted_at=is.null` +
  (embedded ? '&lessons.deleted_at=is.null&lessons.status=eq.held' : '') + '&student_enrollments.deleted_at=is.null&order=id.asc';
async function students(embedded) {
  const page = (k, count) => get(`${reportQuery(embedded)}&offset=${k * 1000}&limit=1000`, count ? { Prefer: 'count=exact' } : {});
  const first = await page(0, true);
  const total = Number(first.range?.split('/')[1]);
  const rest = await Promise.all(Array.from({ length: Math.ceil(total / 1000) - 1 }, (_, i) => page(i + 1, false)));
  return [first, ...rest].flatMap((p) => p.rows);
}
// The same students with the held hours summed by the database, read beside them.
async function studentsWithSums() {
  const [rows, sums] = await Promise.all([
    students(false),
    fetch(`${url}/rest/v1/rpc/get_student_lesson_hours`, {
      method: 'POST', headers: { ...headers, 'Content-Type': 'application/json' }, body: JSON.stringify({ p_school_id: school }),
    }).then(async (r) => (r.ok ? r.json() : Promise.reject(new Error(`${r.status} ${await r.text()}`)))),
  ]);
  return { rows, sums };
}

async function time(what, read, check) {
  await read(); // warm
  const ms = [];
  let last;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    last = await read();
    ms.push(performance.now() - t);
  }
  ms.sort((a, b) => a - b);
  console.log(`${what}: median ${ms[Math.floor(ms.length / 2)].toFixed(0)} ms (${ms[0].toFixed(0)}–${ms.at(-1).toFixed(0)}), ${check(last)}`);
}

await time('student file, a typical student\'s lessons', () => tab(typical), (r) => `${r.rows.length} lessons`);
await time('student file, the student with most lessons', () => tab(longest), (r) => `${r.rows.length} lessons`);
await time('students report, held lessons embedded per student', () => students(true), (rows) => {
  const lessons = rows.reduce((n, s) => n + s.lessons.length, 0);
  return `${rows.length} students, ${lessons} held lessons`;
});
await time('students report, held hours summed per student (get_student_lesson_hours)', studentsWithSums, ({ rows, sums }) => {
  const hours = sums.reduce((h, s) => h + s.theory_hours + s.practical_hours, 0);
  return `${rows.length} students, ${sums.length} with held lessons, ${hours} hours`;
});
