// The settings tabs in the real window, one launch: an administrator keeps the school's profile
// with long Romanian values and replaces its logo and stamp (the stored address changes with the
// picture, the page shows the new one and the old one is no longer served), adds a service and changes its price, makes a default
// preset of three instalments (99.99 % is shown as not 100 and cannot be saved), adds an
// instructor with only the required fields and finds themself on the users tab; then a secretary
// opens the settings and gets every tab but not the administrator's actions on accounts. A second
// launch: a super administrator on another school's users tab has every action there, and the
// settings tabs are whole and in view at 1024×700 and 1280×800.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appTest, clickInDialog, dialogButton, fetchOnce, makeSchool, one, q, signIn, signInAsSecretary, sql, unique, waitForNoDialog } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';
import { readPng, solidPng } from '../lib/png.mjs';

const PASSWORD = 'Parola-Buna-123';
const shots = path.join(outputDir, 'settings');

const RED = [200, 30, 30];
const BLUE = [20, 40, 220];

/** Chooses a picture for an image slot through its file field, and waits until its address is stored. */
async function choosePicture(app, schoolId, kind, column, file) {
  const before = one(app, `select coalesce(${column}, '-') from public.schools where id = ${q(schoolId)}`);
  const input = await app.browser.$(`#image-input-${kind}`);
  await app.browser.execute((el) => el.classList.remove('hidden'), input);
  await input.addValue(file);
  await app.browser.waitUntil(
    async () => one(app, `select coalesce(${column}, '-') from public.schools where id = ${q(schoolId)}`) !== before,
    { timeout: 15000, timeoutMsg: `the ${kind} address was never stored` }
  );
  await app.browser.waitUntil(
    async () => (await (await app.browser.$(`[data-testid="image-status-${kind}"]`)).getText()) === 'Salvat',
    { timeout: 10000, timeoutMsg: `the ${kind} slot never said it was saved` }
  );
  return one(app, `select ${column} from public.schools where id = ${q(schoolId)}`);
}

/** The picture a slot shows: its address and whether the web view could draw it. */
const shownPicture = (app, kind) =>
  app.browser.execute((k) => {
    const img = document.querySelector(`[data-testid="image-slot-${k}"] img`);
    return img ? { src: img.getAttribute('src'), drawn: img.complete && img.naturalWidth > 0 } : null;
  }, kind);

async function stored(address) {
  const res = await fetchOnce(address);
  assert.ok(res.ok, `${address}: ${res.status}`);
  const png = readPng(Buffer.from(await res.arrayBuffer()));
  return { width: png.width, height: png.height, topLeft: png.pixel(0, 0) };
}

/** Types a day as dd.mm.yyyy into a date field: `years` from today, local calendar. */
async function typeDateAhead(app, id, years) {
  const d = new Date();
  d.setFullYear(d.getFullYear() + years);
  const text = `${String(d.getDate()).padStart(2, '0')}.${String(d.getMonth() + 1).padStart(2, '0')}.${d.getFullYear()}`;
  await app.type(`#${id}`, text);
  return `${d.getFullYear()}-${text.slice(3, 5)}-${text.slice(0, 2)}`;
}

appTest('the settings tabs keep the school, its pictures, services, presets, instructors and users', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, PASSWORD);
  const s = q(schoolId);
  sql(app, `insert into public.payment_presets (school_id, name, is_default, installments, created_at)
              values (${s}, 'Plată integrală', true, '[{"label": "Integral", "percent": 100, "due_days": 0}]', now() - interval '1 day')`);
  mkdirSync(shots, { recursive: true });
  const pictures = {
    red: path.join(app.workDir, 'rosu.png'),
    blue: path.join(app.workDir, 'albastru.png')
  };
  writeFileSync(pictures.red, solidPng(4, 4, RED));
  writeFileSync(pictures.blue, solidPng(6, 3, BLUE));

  await app.browser.setWindowSize(1280, 800);
  await app.waitForPath('/login');
  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 20000);

  // School profile: pictures first (each is stored as soon as it is chosen), then the fields.
  await app.goto('/dashboard/settings');
  await app.waitForText('Branding Documente', 15000);
  // The tab row scrolls sideways only: no scroll bar of its own beside the tabs.
  const tabRow = await app.browser.execute(() => {
    const nav = document.querySelector('nav[aria-label="Tabs"]');
    return { content: nav.scrollHeight, box: nav.clientHeight };
  });
  assert.ok(tabRow.content <= tabRow.box, `the tab row scrolls up and down: ${JSON.stringify(tabRow)}`);
  const logo1 = await choosePicture(app, schoolId, 'logo', 'logo_url', pictures.red);
  const stamp1 = await choosePicture(app, schoolId, 'stamp', 'school_stamp_url', pictures.red);
  const logo2 = await choosePicture(app, schoolId, 'logo', 'logo_url', pictures.blue);
  const stamp2 = await choosePicture(app, schoolId, 'stamp', 'school_stamp_url', pictures.blue);
  assert.notEqual(logo2, logo1, 'a new logo gets a new address');
  assert.notEqual(stamp2, stamp1, 'a new stamp gets a new address');
  assert.deepEqual(await stored(logo2), { width: 300, height: 300, topLeft: BLUE });
  assert.deepEqual(await stored(stamp2), { width: 150, height: 150, topLeft: BLUE });
  // The replaced pictures are removed once the row holds the new addresses.
  for (const replaced of [logo1, stamp1]) {
    await app.browser.waitUntil(async () => !(await fetchOnce(replaced)).ok, {
      timeout: 10000,
      timeoutMsg: `${replaced} is still served after it was replaced`
    });
  }

  const profile = {
    name: 'Școala de Șoferi „Învățătura Bună” Ștefănescu-Țăranu și Asociații Împreună pentru Siguranța Rutieră Bârlad SRL',
    address: 'Strada Mihail Kogălniceanu nr. 134, bloc Ț4, scara Â, etaj 7, ap. 219, cartierul Țiglina, municipiul Bârlad, județul Vaslui, cod poștal 731182',
    email: 'secretariat.scoala.de.soferi.stefanescu.taranu@invatatura-buna-siguranta-rutiera.ro',
    cui: 'ro1234567890',
    reg_com: 'J37/1234/2024 — Oficiul Registrului Comerțului de pe lângă Tribunalul Vaslui'
  };
  await app.type('#school-name', profile.name);
  await app.type('#school-address', profile.address);
  await app.type('#school-email', profile.email);
  await app.type('#school-cui', profile.cui);
  await app.type('#school-regcom', profile.reg_com);
  await app.click('Salvează setările');
  await app.waitForText('Setările au fost salvate cu succes!', 15000);
  assert.deepEqual(
    sql(app, `select name, address, email, cui, reg_com, logo_url, school_stamp_url from public.schools where id = ${s}`),
    [[profile.name, profile.address, profile.email, 'RO1234567890', profile.reg_com, logo2, stamp2]]
  );
  // Opened again, the page shows the stored pictures: the new addresses, drawn.
  await app.goto('/dashboard/settings/users');
  await app.goto('/dashboard/settings');
  await app.waitForText('Branding Documente', 15000);
  for (const [kind, address] of [['logo', logo2], ['stamp', stamp2]]) {
    await app.browser.waitUntil(async () => (await shownPicture(app, kind))?.drawn === true, {
      timeout: 10000,
      timeoutMsg: `the ${kind} is never drawn`
    });
    assert.equal((await shownPicture(app, kind)).src, address);
  }
  await app.screenshot(path.join(shots, 'scoala.png'));
  // A training limit out of its range is refused at the field, in view, and nothing is saved.
  const rulesBefore = one(app, `select settings -> 'training_rules' from public.schools where id = ${s}`);
  await app.type('#rule-driving_hours_per_day', '30');
  await app.click('Salvează setările');
  await app.browser.waitUntil(async () => (await app.browser.$('#rule-driving_hours_per_day-error')).isExisting(), {
    timeout: 10000,
    timeoutMsg: 'the limit out of range is never refused at its field'
  });
  const refusal = await app.browser.execute(() => {
    const field = document.getElementById('rule-driving_hours_per_day').getBoundingClientRect();
    const said = document.getElementById('rule-driving_hours_per_day-error').getBoundingClientRect();
    const label = document.querySelector('label[for="rule-driving_hours_per_day"]').getBoundingClientRect();
    const rows = ['rule-driving_hours_per_day', 'rule-theory_hours_per_group_day', 'rule-driving_hours_per_instructor_month']
      .map((id) => Math.round(document.getElementById(id).getBoundingClientRect().top));
    return { gap: said.top - field.bottom, top: label.top, bottom: said.bottom, height: window.innerHeight, rows, width: field.width };
  });
  assert.equal(new Set(refusal.rows).size, 1, `the three limits leave their row when one is refused: ${refusal.rows}`);
  assert.ok(refusal.width > 250, `the limit's field is narrower than its cell: ${JSON.stringify(refusal)}`);
  assert.ok(refusal.gap >= 0 && refusal.gap < 60, `the refusal stands away from its field: ${JSON.stringify(refusal)}`);
  assert.ok(refusal.top >= 0 && refusal.bottom <= refusal.height, `the field, its label and its refusal are not all in view: ${JSON.stringify(refusal)}`);
  assert.equal(one(app, `select settings -> 'training_rules' from public.schools where id = ${s}`), rulesBefore);
  await app.screenshot(path.join(shots, 'scoala-limita-refuzata.png'));
  await app.goto('/dashboard/settings/users');
  await app.goto('/dashboard/settings');
  await app.waitForText('Branding Documente', 15000);
  await app.browser.execute(() => document.querySelector('[data-testid="image-slot-logo"]').scrollIntoView({ block: 'center', behavior: 'instant' }));
  await app.screenshot(path.join(shots, 'scoala-imagini.png'));

  // Services: one added, then its price changed.
  await app.goto('/dashboard/settings/categories');
  await app.waitForText('Nu există servicii active', 15000);
  await app.click('Adaugă serviciu');
  await app.type('#cat-name', 'Curs Complet Autoturism — Învățare și Examinare');
  await app.type('#cat-price', '1850.5');
  await app.screenshot(path.join(shots, 'servicii-dialog.png'));
  await clickInDialog(app, 'Creează');
  await waitForNoDialog(app);
  await app.waitForText('1.850,50 RON');
  const serviceRow = '//tr[.//td[normalize-space(.)="Curs Complet Autoturism — Învățare și Examinare"]]';
  await (await app.browser.$(`${serviceRow}//button[@aria-label="Editează"]`)).click();
  await app.type('#cat-price', '1999.99');
  await clickInDialog(app, 'Actualizează');
  await waitForNoDialog(app);
  await app.waitForText('1.999,99 RON');
  assert.doesNotMatch(await app.text(), /1\.850,50/);
  assert.deepEqual(sql(app, `select code, name, base_price::text, is_active from public.categories where school_id = ${s}`), [
    ['B', 'Curs Complet Autoturism — Învățare și Examinare', '1999.99', 't']
  ]);
  await app.screenshot(path.join(shots, 'servicii.png'));

  // Presets: 99.99 % is red and cannot be saved; 100 % within a hundredth is saved as the default.
  await app.goto('/dashboard/settings/payment-presets');
  await app.waitForText('Plată integrală', 15000);
  await app.click('Adaugă preset');
  await app.type('#preset-name', 'Trei rate egale');
  await (await app.browser.$('//label[contains(., "Setează ca preset implicit")]/input')).click();
  for (const i of [0, 1, 2]) await app.type(`#rate-percent-${i}`, '33.33');
  const total = await app.browser.$('[data-testid="preset-total"] span');
  const totalText = async () => (await total.getText()).replace(/\s/g, ' ');
  await app.browser.waitUntil(async () => (await totalText()) === '99,99 %', { timeout: 5000, timeoutMsg: 'the total never read 99,99 %' });
  assert.match(await total.getAttribute('class'), /text-red-600/);
  const create = await dialogButton(app, 'Creează preset');
  assert.equal(await create.isEnabled(), false, 'a total of 99.99 % cannot be saved');
  await app.screenshot(path.join(shots, 'tarife-99-99.png'));
  await app.type('#rate-percent-2', '33.34');
  await app.browser.waitUntil(async () => (await totalText()) === '100 %', { timeout: 5000, timeoutMsg: 'the total never read 100 %' });
  assert.match(await total.getAttribute('class'), /text-green-600/);
  await clickInDialog(app, 'Creează preset');
  await waitForNoDialog(app);
  await app.waitForText('Trei rate egale');
  const card = await app.browser.$('//article[.//h3[normalize-space(.)="Trei rate egale"]]');
  assert.match((await card.getText()).replace(/\s/g, ' '), /Avans 33,33 % · Scadență: 0 zile[\s\S]*Rata 2 33,34 % · Scadență: 60 zile/);
  assert.deepEqual(
    sql(app, `select name, is_default, (select string_agg((i->>'percent') || '/' || (i->>'due_days'), ' ') from jsonb_array_elements(installments) i)
                from public.payment_presets where school_id = ${s} order by created_at`),
    [['Plată integrală', 'f', '100/0'], ['Trei rate egale', 't', '33.33/0 33.33/30 33.34/60']]
  );
  await app.screenshot(path.join(shots, 'tarife.png'));

  // An instructor with only the required fields.
  await app.goto('/dashboard/settings/instructors');
  await app.waitForText('Nu există instructori', 15000);
  await app.click('Adaugă instructor');
  await app.type('#staff-first-name', 'Ștefan');
  await app.type('#staff-last-name', 'Mărgineanu');
  await app.type('#staff-cert-series', 'VS');
  await app.type('#staff-cert-number', '004512');
  const licenceExpiry = await typeDateAhead(app, 'staff-license-expiry', 3);
  const certificateExpiry = await typeDateAhead(app, 'staff-cert-expiry', 2);
  await (await app.browser.$('#form-cat-B')).click();
  await app.screenshot(path.join(shots, 'instructori-dialog.png'));
  await clickInDialog(app, 'Creează');
  await waitForNoDialog(app);
  await app.waitForText('Ștefan Mărgineanu');
  assert.deepEqual(
    sql(app, `select first_name, last_name, categories::text, license_expiry_date::text, certificate_expiry_date::text,
                     is_instructor, is_professor, is_active, phone is null
                from public.instructors where school_id = ${s}`),
    [['Ștefan', 'Mărgineanu', '{B}', licenceExpiry, certificateExpiry, 't', 'f', 't', 't']]
  );
  await app.screenshot(path.join(shots, 'instructori.png'));

  // The users tab lists the administrator.
  await app.goto('/dashboard/settings/users');
  await app.waitForText(email, 15000);
  const adminRow = await app.browser.$(`//tr[.//td[normalize-space(.)=${JSON.stringify(email)}]]`);
  assert.match(await adminRow.getText(), /Ana Pop[\s\S]*Admin[\s\S]*Activ/);
  await app.screenshot(path.join(shots, 'utilizatori.png'));

  for (const [route, file, text] of [
    ['/dashboard/settings/profesori-legislatie', 'profesori.png', 'Nu există profesori legislație'],
    ['/dashboard/settings/vehicles', 'vehicule.png', 'Adaugă vehicul'],
    ['/dashboard/settings/privacy', 'confidentialitate.png', 'Confidențialitate']
  ]) {
    await app.goto(route);
    await app.waitForText(text, 15000);
    await app.screenshot(path.join(shots, file));
  }

  // A secretary gets every tab, and on the users tab the list without the administrator's actions.
  await signInAsSecretary(app, schoolId, email, PASSWORD);
  await app.goto('/dashboard/settings/users');
  await app.waitForText('Sorina', 15000);
  await app.waitForText(email);
  const tabs = await app.browser.execute(() => [...document.querySelectorAll('nav[aria-label="Tabs"] a')].map((a) => a.textContent.trim()));
  assert.deepEqual(tabs, ['Școala', 'Utilizatori', 'Servicii', 'Instructori', 'Profesori Legislație', 'Vehicule', 'Tarife Plată', 'e-Factura', 'Confidențialitate', 'Copii de siguranță']);
  const page = await app.text();
  assert.doesNotMatch(page, /Adaugă utilizator|Dezactivează|Reactivează/);
  assert.match(page, /Resetează parola/);
  await app.screenshot(path.join(shots, 'utilizatori-secretar.png'));

  // The training limits, the CUI and the fiscal data are the Admin's: the secretary reads them,
  // with a line saying who may change them, and changes the rest of the school's settings.
  await app.goto('/dashboard/settings');
  await app.waitForText('le poate schimba doar administratorul școlii', 15000);
  const readOnly = (ids) => app.browser.execute((ids) => ids.map((id) => document.getElementById(id)?.matches(':disabled') ?? null), ids);
  assert.deepEqual(await readOnly(['rule-driving_hours_per_day', 'rule-theory_hours_per_group_day', 'school-cui', 'school-name']), [true, true, true, false]);
  await app.browser.execute(() => document.querySelector('[data-admin-only="training-rules"]').scrollIntoView({ block: 'center' }));
  await app.screenshot(path.join(shots, 'scoala-secretar.png'));
  await app.goto('/dashboard/settings/efactura');
  await app.waitForText('Datele fiscale le poate schimba doar administratorul școlii', 15000);
  assert.deepEqual(await readOnly(['fiscal-iban', 'fiscal-city', 'fiscal-vat-payer']), [true, true, true]);
  assert.equal((await app.browser.$$('//button[normalize-space(.)="Salvează datele fiscale"]')).length, 0);
  await app.waitForText('Conectarea la e-Factura o face doar administratorul școlii (sau super administratorul).');
  assert.equal((await app.browser.$$('//button[normalize-space(.)="Conectează e-Factura"]')).length, 0);
  await app.screenshot(path.join(shots, 'efactura-secretar.png'));
}, { timeout: 240000 });

/** Where each settings tab lies against the window: every tab whole inside the window and readable. */
const tabPlacement = (app) =>
  app.browser.execute(() => {
    const nav = document.querySelector('nav[aria-label="Tabs"]');
    const tabs = [...nav.querySelectorAll('a')].map((a) => {
      const r = a.getBoundingClientRect();
      return { label: a.textContent.trim(), left: r.left, right: r.right, top: r.top, bottom: r.bottom, cut: a.scrollWidth > a.clientWidth + 1 };
    });
    return { width: window.innerWidth, height: window.innerHeight, sideways: nav.scrollWidth > nav.clientWidth + 1, tabs };
  });

appTest('a super administrator administers another school\'s accounts; the settings tabs fit at 1024×700 and 1280×800', async (app) => {
  const ownEmail = `super-${unique()}@scoala.ro`;
  await makeSchool(`Școala Centrală ${unique()}`, ownEmail, PASSWORD);
  const otherEmail = `admin-${unique()}@scoala.ro`;
  const otherName = `Școala de Șoferi Profesională Ștefănescu ${unique()}`;
  const otherSchool = await makeSchool(otherName, otherEmail, PASSWORD);
  sql(app, `update public.users set is_super_admin = true where email = ${q(ownEmail)}`);
  mkdirSync(shots, { recursive: true });

  await app.browser.setWindowSize(1024, 700);
  await app.waitForPath('/login');
  await signIn(app, ownEmail, PASSWORD);
  await app.waitForPath('/dashboard', 20000);
  const switcher = await app.browser.$('#school-switcher');
  await switcher.waitForExist({ timeout: 15000 });
  await app.browser.waitUntil(async () => (await app.browser.$$(`#school-switcher option[value="${otherSchool}"]`)).length === 1, {
    timeout: 15000,
    timeoutMsg: 'the other school is never offered'
  });
  await switcher.selectByAttribute('value', otherSchool);
  await app.waitForText('Vizualizezi:', 10000);

  // The other school's list: the super administrator is not in it, and still has every action.
  await app.goto('/dashboard/settings/users');
  await app.waitForText(otherEmail, 15000);
  assert.equal((await app.browser.$$(`//tr[.//td[normalize-space(.)=${JSON.stringify(ownEmail)}]]`)).length, 0, 'the super administrator is not listed');
  const add = await app.browser.$('//button[normalize-space(.)="Adaugă utilizator"]');
  assert.equal(await add.isEnabled(), true, '"Adaugă utilizator" is offered and enabled');
  const otherRow = `//tr[.//td[normalize-space(.)=${JSON.stringify(otherEmail)}]]`;
  assert.equal(await (await app.browser.$(`${otherRow}//button[normalize-space(.)="Dezactivează"]`)).isEnabled(), true);
  sql(app, `update public.users set deleted_at = now() where email = ${q(otherEmail)}`);
  await app.goto('/dashboard/settings/users');
  await app.waitForText('Reactivează', 15000);
  await (await app.browser.$(`${otherRow}//button[normalize-space(.)="Reactivează"]`)).click();
  await app.browser.waitUntil(async () => one(app, `select deleted_at is null from public.users where email = ${q(otherEmail)}`) === 't', {
    timeout: 10000,
    timeoutMsg: 'the account was never reactivated'
  });
  await app.waitForText('Dezactivează', 10000);
  await (await app.browser.$(`${otherRow}//button[normalize-space(.)="Editează"]`)).click();
  await (await app.browser.$('#user-role')).waitForExist({ timeout: 5000 });
  assert.equal(await (await app.browser.$('#user-role')).isEnabled(), true, 'the role of another school\'s account can be changed');
  await clickInDialog(app, 'Anulează');
  await waitForNoDialog(app);

  // Every tab in view and readable: on two lines at 1024×700, on one at 1280×800.
  for (const [width, height] of [[1024, 700], [1280, 800]]) {
    await app.browser.setWindowSize(width, height);
    // the window manager's resize reaches the page on its own time, with no mark to wait for
    await app.browser.pause(500);
    const placed = await tabPlacement(app);
    assert.equal(placed.sideways, false, `${width}×${height}: the tab row scrolls sideways`);
    assert.equal(placed.tabs.length, 10);
    for (const tab of placed.tabs) {
      assert.ok(tab.left >= 0 && tab.right <= placed.width, `${width}×${height}: "${tab.label}" lies outside the window: ${JSON.stringify(tab)}`);
      assert.ok(tab.bottom <= placed.height, `${width}×${height}: "${tab.label}" lies below the window`);
      assert.equal(tab.cut, false, `${width}×${height}: "${tab.label}" is cut`);
    }
    if (width === 1280) assert.equal(new Set(placed.tabs.map((t) => Math.round(t.top))).size, 1, 'at 1280×800 the tabs are on one line');
    await app.screenshot(path.join(shots, `tabs-${width}x${height}.png`));
  }
}, { timeout: 180000 });
