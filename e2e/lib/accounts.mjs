// What several end-to-end files need of the accounts: a school made through the back end the way
// the sign-up page makes it, signing in through the login page, and statements run on the database.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { test } from 'node:test';
import { skipWithout } from '../../testing/prerequisites.mjs';
import { appTest as runAppTest, backendMissing, repoRoot } from './harness.mjs';

export const settings = JSON.parse(readFileSync(path.join(repoRoot, 'config', 'settings.json'), 'utf8'));
// Without the back end build or a database server these tests cannot run: they skip, and under CI
// the file fails.
const skipped = skipWithout(backendMissing());
export const appTest = skipped ? (name) => test.skip(`${name} (${skipped})`) : runAppTest;
export const unique = () => `${Date.now()}${Math.floor(Math.random() * 1e6)}`;

/** Rows of a statement run straight on the test's database, as lists of column texts. */
export const sql = (app, text) =>
  execFileSync('psql', [app.backend.conninfo, '-v', 'ON_ERROR_STOP=1', '-qAt', '-F', '|', '-c', text], { encoding: 'utf8' })
    .trim()
    .split('\n')
    .filter((l) => l !== '')
    .map((l) => l.split('|'));
export const one = (app, text) => sql(app, text)[0][0];
/** A text as an SQL literal. */
export const q = (v) => `'${String(v).replace(/'/g, "''")}'`;

// The back end closes a connection idle for 5 s (its answers say "Keep-Alive: timeout=5"); fetch
// keeps one for 3 s after such an answer, by its own timer. While a test's event loop is held up
// (the statements above run synchronously, and a busy machine makes them slow) neither that timer
// nor the back end's close is seen, and the next request goes out on a connection the back end
// has closed ("other side closed"), which is not sent again. So no request of the tests waits for
// a kept connection: each goes on one of its own, which the back end closes after answering.
const ownConnection = (headers = {}) => ({ ...headers, Connection: 'close' });
/** fetch on a connection of its own (see above); for every request a test sends the back end. */
export const fetchOnce = (url, init = {}) => fetch(url, { ...init, headers: ownConnection(init.headers) });

// A POST to the back end answering its JSON. `backend` names another one: {url, ca} (a back end
// served over https with a certificate of a test CA, which the global fetch would not trust).
export async function call(route, body, token = settings.publicClientKey, backend = {}) {
  const { url = settings.backendUrl, ca } = backend;
  const headers = { apikey: settings.publicClientKey, Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' };
  const { ok, json } = ca ? await postWithCa(`${url}${route}`, headers, JSON.stringify(body), ca)
    : await fetchOnce(`${url}${route}`, { method: 'POST', headers, body: JSON.stringify(body) })
        .then(async (res) => ({ ok: res.ok, json: await res.json() }),
          // fetch says only "fetch failed"; the transport's own reason is in its cause
          (e) => { throw new Error(`${route}: ${e.message}: ${e.cause?.code ?? ''} ${e.cause?.message ?? ''}`); });
  assert.ok(ok, `${route}: ${JSON.stringify(json)}`);
  return json;
}

/** A REST call as the signed-in user; answers the rows (the new rows of an insert). */
export async function rest(route, token, { method = 'POST', body } = {}) {
  const res = await fetchOnce(`${settings.backendUrl}/rest/v1/${route}`, {
    method,
    headers: {
      apikey: settings.publicClientKey,
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
      Prefer: 'return=representation'
    },
    body: body === undefined ? undefined : JSON.stringify(body)
  });
  const json = await res.json();
  assert.ok(res.ok, `${route}: ${JSON.stringify(json)}`);
  return json;
}

function postWithCa(url, headers, body, ca) {
  return new Promise((resolve, reject) => {
    // (no agent: the connection is the request's own, as with fetchOnce)
    const req = https.request(url, { method: 'POST', headers: ownConnection(headers), ca, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        try {
          resolve({ ok: res.statusCode >= 200 && res.statusCode < 300, json: JSON.parse(Buffer.concat(chunks).toString('utf8')) });
        } catch (e) { reject(e); }
      });
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** A school with its administrator, made the way the sign-up page makes it (on `backend`, see call). */
export async function makeSchool(name, email, password, backend = {}) {
  const session = await call('/auth/v1/signup', { email, password, data: { first_name: 'Ana', last_name: 'Pop' } }, undefined, backend);
  const answer = await call('/rest/v1/rpc/signup_school_and_admin', {
    school_name: name, school_cui: null, school_reg_com: null, school_address: 'Str. Lungă 1', school_city: 'Cluj-Napoca',
    school_county: 'Cluj', school_phone: '+40712345678', school_email: `contact-${unique()}@scoala.ro`,
    admin_auth_id: session.user.id, admin_email: email, admin_first_name: 'Ana', admin_last_name: 'Pop', admin_phone: null
  }, session.access_token, backend);
  assert.equal(answer.success, true);
  return answer.school_id;
}

/**
 * A new school named `name` (made as above) and its administrator's sign-in through the back end;
 * answers { email, password, schoolId, token } (the administrator's access token).
 */
export async function makeSchoolWithToken(name, password = 'Parola-Buna-123') {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(name, email, password);
  const { access_token: token } = await call('/auth/v1/token?grant_type=password', { email, password });
  return { email, password, schoolId, token };
}

/**
 * What a school's driving lessons need, written through REST as its administrator (`token`):
 * category B, the driving instructor Ana Popescu and the car CJ-10-ABC; answers the three rows.
 */
export async function categoryInstructorAndCar(token, schoolId) {
  const [category] = await rest('categories', token, {
    body: { school_id: schoolId, code: 'B', name: 'Autoturism', base_price: 2450, theory_hours: 24, practical_hours: 30 }
  });
  const [instructor] = await rest('instructors', token, {
    body: { school_id: schoolId, first_name: 'Ana', last_name: 'Popescu', is_instructor: true, is_professor: false, categories: ['B'] }
  });
  const [car] = await rest('vehicles', token, {
    body: { school_id: schoolId, registration_number: 'CJ-10-ABC', make: 'Dacia', model: 'Logan', category: 'B' }
  });
  return { category, instructor, car };
}

/**
 * A category B ("Categoria B", at `basePrice` RON) of the school and a student of it, enrolled in
 * it, written on the database; answers { category, student } (their ids).
 */
export function enrolledStudent(app, schoolId, firstName, lastName, basePrice) {
  const category = one(app, `insert into public.categories (school_id, code, name, base_price)
                              values (${q(schoolId)}, 'B', 'Categoria B', ${basePrice}) returning id`);
  const student = one(app, `insert into public.students (school_id, first_name, last_name, category_id)
                             values (${q(schoolId)}, ${q(firstName)}, ${q(lastName)}, ${q(category)}) returning id`);
  sql(app, `insert into public.student_enrollments (school_id, student_id, category_id) values (${q(schoolId)}, ${q(student)}, ${q(category)})`);
  return { category, student };
}

/** A new school's administrator, signed in on the dashboard; answers the school's id. */
export async function signInToNewSchool(app, password = 'Parola-Buna-123') {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, password);
  await app.waitForPath('/login');
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 20000);
  return schoolId;
}

/**
 * Fills both steps of the sign-up page, open on its first, and presses "Creează Cont": `school`
 * {name, address, city, county, phone, email}, then its administrator `admin`
 * {firstName, lastName, email, password}.
 */
export async function fillSignUp(app, school, admin) {
  const type = async (fields) => {
    for (const [field, value] of fields) await app.type(field, value);
  };
  await type([['#schoolName', school.name], ['#address', school.address], ['#city', school.city]]);
  await (await app.browser.$('#county')).selectByVisibleText(school.county);
  await type([['#schoolPhone', school.phone], ['#schoolEmail', school.email]]);
  await app.click('Următorul Pas');
  await type([['#firstName', admin.firstName], ['#lastName', admin.lastName], ['#adminEmail', admin.email],
    ['#password', admin.password], ['#confirmPassword', admin.password]]);
  await app.click('Creează Cont');
}

export async function signIn(app, email, password) {
  await app.goto('/login');
  await app.type('#email', email);
  await app.type('#password', password);
  await app.click('Autentificare');
}

/** Starts the window afresh (it reads the stand-ins and the data written so far) and signs in to the dashboard. */
export async function signInAfterRelaunch(app, email, password) {
  await app.relaunch();
  await app.waitForPath('/login');
  await signIn(app, email, password);
  await app.waitForPath('/dashboard', 20000);
}

/**
 * The school's administrator (`adminEmail`) makes a Secretary account, signs out of the window
 * and signs in as the secretary, who lands on the dashboard; answers the secretary's e-mail.
 */
export async function signInAsSecretary(app, schoolId, adminEmail, password) {
  const admin = await call('/auth/v1/token?grant_type=password', { email: adminEmail, password });
  const secretaryRole = one(app, `select id from public.roles where school_id = ${q(schoolId)} and name = 'Secretary'`);
  const secretary = `secretar-${unique()}@scoala.ro`;
  await call('/functions/v1/create-school-user', {
    school_id: schoolId, email: secretary, password, first_name: 'Sorina', last_name: 'Secretar', role_id: secretaryRole
  }, admin.access_token);
  await app.click('Deconectare');
  await app.waitForPath('/login');
  await signIn(app, secretary, password);
  await app.waitForPath('/dashboard', 20000);
  return secretary;
}

// A button of the open dialog, by its whole text.
export const dialogButton = (app, label) =>
  app.browser.$(`//div[@role="dialog"]//button[normalize-space(.)=${JSON.stringify(label)}]`);

export async function clickInDialog(app, label) {
  const button = await dialogButton(app, label);
  await button.waitForClickable({ timeout: 10000 });
  await button.click();
}

export async function waitForNoDialog(app) {
  await app.browser.waitUntil(async () => (await app.browser.$$('div[role="dialog"]')).length === 0, {
    timeout: 15000,
    timeoutMsg: 'the dialog never closed'
  });
}

/**
 * Sets a school's training limits out of the way (the widest values, driving without theory or
 * file), for the windows that test other things with driving lessons of students who have no
 * file and no theory held.
 */
export function withoutTrainingLimits(app, schoolId) {
  const rules = {
    driving_hours_per_day: 24, theory_hours_per_group_day: 24, driving_hours_per_instructor_month: 744,
    theory_before_driving: false, file_before_driving: false
  };
  sql(app, `update public.schools set settings = coalesce(settings, '{}'::jsonb) || ${q(JSON.stringify({ training_rules: rules }))}::jsonb
             where id = ${q(schoolId)}`);
}
