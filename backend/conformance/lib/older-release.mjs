// A database as an older release left it, for the tests of the upgrade (here and in the window):
// the SQL folder of that release's back end, and the lessons it wrote before lessons had a time.
// Nothing here needs a package, so the window's tests use it as it is.
import { cp, mkdir, mkdtemp, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');

// The SQL folder of an older back end (TARVELIN_SQL_DIR_OVERRIDE): the platform files and the
// migrations numbered below `before`. The caller removes it.
export async function olderSqlDir(before) {
  const source = path.join(repoRoot, 'backend/sql');
  const dir = await mkdtemp(path.join(tmpdir(), 'tarvelin-older-sql-'));
  await cp(path.join(source, 'platform'), path.join(dir, 'platform'), { recursive: true });
  await mkdir(path.join(dir, 'migrations'));
  for (const name of await readdir(path.join(source, 'migrations'))) {
    if (name < before) await cp(path.join(source, 'migrations', name), path.join(dir, 'migrations', name));
  }
  return dir;
}

const literal = (v) => `'${String(v).replace(/'/g, "''")}'`;

// Writes, on a database of a release before lessons had a teacher, subject or enrolment (below
// migration 0290), what such a school had: its Admin is also the instructor Ion Rusu (categories
// B and BE), and the student Ana Pop completed B and then began BE. Her lessons name the Admin's
// account as their instructor and have no teacher, subject, enrolment or time: a B driving and a
// B theory lesson in B's period, a driving lesson between the two periods, and a BE driving
// lesson (and a BE theory lesson) in BE's. `run(sql)` answers the first column of the statement's
// first row; `days` gives each day (ISO): bFrom, bTo, beFrom and the lessons' drivingB, theoryB,
// between, drivingBE and theoryBE (a lesson without a day is not written). Answers the rows' ids
// and, as `length`, the lessons' hours by the same names.
export async function writeOlderLessons(run, schoolId, days) {
  const sid = literal(schoolId);
  const admin = await run(`select id from public.users where school_id = ${sid}`);
  const b = await run(`insert into public.categories (school_id, code, name, theory_hours, practical_hours)
                       values (${sid}, 'B', 'B', 24, 30) returning id`);
  const be = await run(`insert into public.categories (school_id, code, name, theory_hours, practical_hours)
                        values (${sid}, 'BE', 'BE', 4, 12) returning id`);
  const teacher = await run(`insert into public.instructors (school_id, first_name, last_name, user_id, categories)
                             values (${sid}, 'Ion', 'Rusu', ${literal(admin)}, '{B,BE}') returning id`);
  const student = await run(`insert into public.students (school_id, first_name, last_name) values (${sid}, 'Ana', 'Pop') returning id`);
  const enrolB = await run(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, completion_date, status)
                            values (${sid}, ${literal(student)}, ${literal(b)}, ${literal(days.bFrom)}, ${literal(days.bTo)}, 'completed') returning id`);
  const enrolBE = await run(`insert into public.student_enrollments (school_id, student_id, category_id, enrollment_date, status)
                             values (${sid}, ${literal(student)}, ${literal(be)}, ${literal(days.beFrom)}, 'active') returning id`);
  const length = { drivingB: 2, theoryB: 3, between: 1.5, drivingBE: 2, theoryBE: 1 };
  const type = { drivingB: 'practical', theoryB: 'theory', between: 'practical', drivingBE: 'practical', theoryBE: 'theory' };
  const lessons = {};
  for (const name of Object.keys(type).filter((n) => days[n])) {
    lessons[name] = await run(`insert into public.lessons (school_id, student_id, instructor_id, lesson_date, duration_hours, lesson_type)
                               values (${sid}, ${literal(student)}, ${literal(admin)}, ${literal(days[name])}, ${length[name]}, '${type[name]}')
                               returning id`);
  }
  return { admin, teacher, student, enrolB, enrolBE, lessons, length };
}
