// The window as a school's staff see it: Romanian texts and forms, figures and searches as
// Romanians read and type them, downloads that say where they went, and every page usable at the
// window's size and at 1024×700 without a sideways scroll. One launch for the administrator's
// walk through the pages, one for a secretary and a reset link while another account is remembered.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { appTest, call, fetchOnce, makeSchool, one, q, settings, signIn, signInAsSecretary, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';
import { readPng } from '../lib/png.mjs';

const PASSWORD = 'Parola-Buna-123';

/** A school with two categories, instructors of either, three students and one invoice. */
function seed(app, schoolId) {
  const s = q(schoolId);
  const catB = one(app, `insert into public.categories (school_id, code, name, base_price, created_at)
                         values (${s}, 'B', 'Autoturism', 2800, now() - interval '1 day') returning id`);
  one(app, `insert into public.categories (school_id, code, name, base_price) values (${s}, 'C', 'Camion', 4200) returning id`);
  sql(app, `insert into public.instructors (school_id, first_name, last_name, is_instructor, is_professor, categories) values
              (${s}, 'Ion', 'Bănică', true, false, '{B}'), (${s}, 'Vasile', 'Toma', true, false, '{C}'),
              (${s}, 'Ana', 'Lege', false, true, null)`);
  const serban = one(app, `insert into public.students (school_id, first_name, last_name, cnp, phone, email, category_id)
      values (${s}, 'Șerban', 'Țurcanu', '1900101010011', '+40712345678',
              'serban.turcanu.cu.o.adresa.foarte.lunga@exemplu-de-domeniu-lung.ro', ${q(catB)}) returning id`);
  sql(app, `insert into public.students (school_id, first_name, last_name) values (${s}, 'Ioana', 'Bălan'), (${s}, 'Maria', 'Pop')`);
  const enrolment = one(app, `insert into public.student_enrollments (school_id, student_id, category_id, enrollment_number, status)
      values (${s}, ${q(serban)}, ${q(catB)}, '1/2026', 'active') returning id`);
  const invoice = one(app, `insert into public.student_invoices (school_id, student_id, enrollment_id, invoice_number, base_price, total_price)
      values (${s}, ${q(serban)}, ${q(enrolment)}, 'INV-1', 2800, 2800) returning id`);
  sql(app, `insert into public.payment_schedule (school_id, student_invoice_id, installment_number, amount, due_date) values
              (${s}, ${q(invoice)}, 1, 1400, current_date - 3), (${s}, ${q(invoice)}, 2, 1400, current_date + 30)`);
  // Long, realistic data so that cut-offs show: a long school name and address, long staff and
  // student names, a long series name, a document with a long title and a register of many rows.
  sql(app, `update public.schools set name = 'Școala de Șoferi Autoeducația Profesională Constantinescu-Bădescu SRL',
              address = 'Bulevardul Mareșal Constantin Prezan nr. 145, bloc C7, scara 2, etaj 8, ap. 212',
              email = 'secretariat.scoala.de.soferi.constantinescu@autoeducatia-profesionala.ro' where id = ${s}`);
  sql(app, `update public.instructors set last_name = 'Bănică-Constantinescu-Popovici' where school_id = ${s} and first_name = 'Ion'`);
  sql(app, `insert into public.students (school_id, first_name, last_name, cnp, phone, email, enrollment_number, enrollment_date, category_id)
              select ${s}, 'Alexandra-Maria-Ecaterina', 'Constantinescu-Bădescu-Popovici ' || n, null, '+4072200' || lpad(n::text, 4, '0'),
                     'alexandra.constantinescu.badescu.' || n || '@exemplu-de-domeniu-lung.ro', n || '/2026', date_trunc('month', current_date)::date + n % 10, ${q(catB)}
                from generate_series(1, 40) as n`);
  const series = one(app, `insert into public.series (school_id, name, category, start_date)
      values (${s}, 'Seria Ianuarie 2026 Curs Intensiv de Seară Categoria B Autoturism', 'B', current_date - 20) returning id`);
  sql(app, `insert into public.student_documents (school_id, student_id, document_name)
              values (${s}, ${q(serban)}, 'Fișă Penalizare Examen Practic Traseu Oraș Țurcanu Șerban.pdf')`);
  // A default category stored by code only (as an older save left it), and nine invoice numbers taken.
  sql(app, `update public.schools set settings = '{"default_category": "B", "default_category_id": ""}'::jsonb where id = ${s}`);
  return { serban, invoice, series };
}

async function signedIn(app) {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, PASSWORD);
  if ((await app.path()) !== '/login') await app.goto('/login');
  await app.waitForPath('/login');
  await signIn(app, email, PASSWORD);
  await app.waitForPath('/dashboard', 20000);
  return { email, schoolId };
}

// A page's text shows before its later reads have all answered, and nothing marks the last one:
// a page is measured once it has been left alone for a while.
const settle = (app) => app.browser.pause(700);

/**
 * How a page sits in the window: neither the document nor the main area scrolls sideways, no
 * amount breaks over two lines, no text cut with an ellipsis lacks a tooltip, and no form leaves
 * its checks to the web view's own (English) bubbles.
 */
const pageFit = (app) =>
  app.browser.execute(() => {
    const main = document.querySelector('main');
    const name = (el) => `${el.tagName.toLowerCase()}.${String(el.className).split(' ').slice(0, 3).join('.')}`;
    const wrappedAmounts = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      const found = /-?[\d.]+,\d\d RON/.exec(text);
      if (!found || !node.parentElement?.checkVisibility?.()) continue;
      const range = document.createRange();
      range.setStart(node, found.index);
      range.setEnd(node, found.index + found[0].length);
      const tops = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
      if (tops.size > 1) wrappedAmounts.push(found[0]);
    }
    const cut = [...document.querySelectorAll('body *')]
      .filter((el) => {
        const style = getComputedStyle(el);
        if (style.textOverflow !== 'ellipsis' || el.scrollWidth <= el.clientWidth) return false;
        return !el.closest('[title]');
      })
      .map((el) => el.textContent?.trim().slice(0, 40));
    return {
      scroll: document.documentElement.scrollWidth,
      inner: window.innerWidth,
      mainScroll: main ? main.scrollWidth : 0,
      mainWidth: main ? main.clientWidth : 0,
      wide: [...document.querySelectorAll('main *')]
        .filter((el) => el.getBoundingClientRect().right > window.innerWidth + 1)
        .slice(0, 3)
        .map(name),
      wrappedAmounts,
      cut,
      checkedByWebView: [...document.forms].filter((f) => !f.noValidate).map((f) => f.id || name(f))
    };
  });

/** The background behind an element, walking up to the first ancestor that paints one. */
const backgroundBehind = (app, selector) =>
  app.browser.execute((sel) => {
    for (let el = document.querySelector(sel); el; el = el.parentElement) {
      const c = getComputedStyle(el).backgroundColor;
      const m = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(c);
      if (m && (m[4] === undefined || Number(m[4]) > 0)) return [Number(m[1]), Number(m[2]), Number(m[3])];
    }
    return [255, 255, 255];
  }, selector);

appTest('an administrator walks through every page at two window sizes: Romanian, fitting, nothing silent', async (app) => {
  // The light sign-in, sign-up and reset pages: the white wordmark stands on a dark plate.
  await app.waitForPath('/login');
  for (const route of ['/login', '/signup', '/reset-password']) {
    await app.goto(route);
    // Waited for: while the page is still being put together the logo may stand on the bare body.
    const dark = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b < 80;
    let behind = [255, 255, 255];
    await app.browser.waitUntil(async () => dark((behind = await backgroundBehind(app, 'img[alt="Tarvelin"]'))),
      { timeout: 10000 }).catch(() => {});
    assert.ok(dark(behind), `${route}: the logo stands on rgb(${behind.join(',')})`);
  }

  const { schoolId } = await signedIn(app);
  const { serban, invoice, series } = seed(app, schoolId);
  // nine invoice numbers already given out
  sql(app, `insert into private.invoice_counters (school_id, last_number) values (${q(schoolId)}, 9)
              on conflict (school_id) do update set last_number = 9`);
  const downloads = path.join(app.workDir, 'Descărcări');
  mkdirSync(path.join(app.workDir, 'config'), { recursive: true });
  writeFileSync(path.join(app.workDir, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

  // Search as Romanians type: without the letters' marks, in either name order.
  await app.goto('/dashboard/students');
  // Only the rows in view are in the page: the oldest student (last row) comes in on scrolling.
  await app.waitForText('43 de cursanți', 20000);
  const rowsInPage = () => app.browser.execute(() => document.querySelectorAll('[data-student-row]').length);
  // The first frame shows a first guess of rows; the next one keeps those in view and a margin.
  await app.browser.waitUntil(async () => (await rowsInPage()) < 43, { timeout: 5000 }).catch(() => {});
  const inPage = await rowsInPage();
  assert.ok(inPage > 5 && inPage < 43, `${inPage} of 43 register rows are in the page`);
  await app.browser.execute(() => document.querySelector('[data-footer]').scrollIntoView());
  await app.waitForText('Șerban Țurcanu', 5000);
  await app.browser.execute(() => document.querySelector('h1').scrollIntoView());
  const search = await app.browser.$('input[type="search"], input[placeholder*="Caut"]');
  await search.setValue('serban turcanu');
  await app.browser.waitUntil(async () => !(await app.text()).includes('Ioana Bălan'), { timeout: 5000 });
  assert.match(await app.text(), /Șerban Țurcanu/);
  await search.setValue('balan ioana');
  await app.waitForText('Ioana Bălan', 5000);
  await search.click();
  await app.browser.keys(['Control', 'a']);
  await app.browser.keys(['Backspace']);

  // At the window's own size every row's actions stay in view, however long the names.
  await app.waitForText('Constantinescu-Bădescu-Popovici 1', 10000);
  const hidden = await app.browser.execute(() =>
    [...document.querySelectorAll('[data-student-row]')].flatMap((row) => {
      const box = row.closest('.overflow-x-auto').getBoundingClientRect();
      return [...row.querySelectorAll('a, button')]
        .filter((el) => {
          const r = el.getBoundingClientRect();
          return r.left < box.left || r.right > box.right + 0.5 || r.right > window.innerWidth;
        })
        .map((el) => el.textContent.trim());
    }));
  assert.deepEqual([...new Set(hidden)], [], 'row actions cut off at the window size');

  // Settings: the number the next invoice really gets, and the default category new students get.
  await app.goto('/dashboard/settings');
  await app.browser.waitUntil(async () => (await (await app.browser.$('#invoice-next')).getValue()) === '10', {
    timeout: 15000, timeoutMsg: 'the next invoice number is not shown as 10 after nine numbers were taken'
  });
  const chosen = await app.browser.execute(() => {
    const s = document.querySelector('#default-category');
    return s ? s.options[s.selectedIndex].text : '';
  });
  assert.match(chosen, /^B/, `the default category shown is "${chosen}", while new students get B`);

  // A service's price under zero is refused in Romanian, not by the web view's bubble.
  await app.goto('/dashboard/settings/categories');
  await app.click('Adaugă serviciu');
  await app.waitForText('Serviciu nou');
  await (await app.browser.$('#cat-name')).setValue('Curs Complet');
  await (await app.browser.$('#cat-price')).setValue('-5');
  await app.click('Creează');
  await app.waitForText('„Preț bază (RON)” trebuie să fie cel puțin 0', 5000);
  await app.click('Anulează');

  // The new-user dialog: the least privileged role first, the form's own Romanian checks.
  await app.goto('/dashboard/settings/users');
  await app.click('Adaugă utilizator');
  await app.waitForText('Utilizator nou');
  const role = await app.browser.execute(() => {
    const s = document.querySelector('#user-role');
    return s ? s.options[s.selectedIndex].text : '';
  });
  assert.notEqual(role, 'Admin');
  assert.equal(await app.browser.execute(() => document.querySelector('#user-role').form.noValidate), true);
  await app.click('Creează');
  await app.waitForText('Prenumele și numele sunt obligatorii');
  await app.click('Anulează');

  // The staff form leaves no check to the web view's English bubbles either.
  await app.goto('/dashboard/settings/instructors');
  await app.browser.waitUntil(() => app.browser.execute(() => !!document.querySelector('main button')), { timeout: 15000 });
  await app.click('Adaugă instructor').catch(() => {});
  await (await app.browser.$('#staff-first-name')).waitForExist({ timeout: 10000 }).catch(() => {});
  const staffForm = await app.browser.execute(() => document.querySelector('#staff-first-name')?.form?.noValidate ?? null);
  if (staffForm !== null) assert.equal(staffForm, true);
  await app.browser.keys('Escape');

  // The enrolment form offers only instructors authorised for the chosen category.
  await app.goto(`/dashboard/students/${serban}?tab=enrollments`);
  await app.waitForText('B (Autoturism)', 20000);
  await (await app.browser.$('[data-enrollment-card] button[title="Editează"], button[title="Editează"]')).click();
  // (the form's lists arrive one after another: wait for the offer to settle)
  const offer = () => app.browser.execute(() => [...(document.querySelector('#enrollment-instructor')?.options ?? [])].map((o) => o.text));
  await app.browser.waitUntil(async () => {
    const offered = await offer();
    return offered.some((t) => t.includes('Bănică')) && !offered.some((t) => t.includes('Toma'));
  }, { timeout: 10000, timeoutMsg: 'the enrolment form for B offers an instructor authorised for C only' }).catch(async (e) => {
    throw new Error(`${e.message}: ${await offer()}`);
  });
  await app.click('Anulează');

  // Amounts and percentages in one Romanian form everywhere.
  await app.goto(`/dashboard/payments/${invoice}`);
  await app.waitForText('INV-1', 20000);
  await settle(app);
  const detail = await app.text();
  assert.doesNotMatch(detail, /\d\.\d{2} RON|\d+\.\d+%|\d%/, 'amounts or percentages in another form');
  assert.match(detail, /2\.800,00 RON/);

  // The payment dialog's buttons are in the window without scrolling it.
  await app.click('Înregistrează plata');
  await app.waitForText('Sumă primită (RON)');
  const foot = await app.browser.execute(() => {
    const buttons = [...document.querySelectorAll('[role="dialog"] button')];
    return buttons.map((b) => ({ text: b.textContent.trim(), bottom: b.getBoundingClientRect().bottom })).concat([{ text: 'window', bottom: window.innerHeight }]);
  });
  const windowBottom = foot.at(-1).bottom;
  for (const b of foot.filter((x) => ['Anulează', 'Înregistrează plata'].includes(x.text))) {
    assert.ok(b.bottom <= windowBottom, `"${b.text}" ends at ${b.bottom} px in a window of ${windowBottom}`);
  }
  await app.click('Anulează');

  // A report list's CSV export lands in Downloads and the window says where.
  await app.goto('/dashboard/reports/students');
  await app.click('Exportă CSV');
  await app.waitForText('Fișierul a fost salvat în folderul Descărcări', 15000);
  await app.goto('/dashboard/reports/students');
  await app.click('Exportă CSV');
  await app.browser.waitUntil(() => existsSync(downloads) && readdirSync(downloads).length === 2, {
    timeout: 15000, timeoutMsg: 'the second export did not get a file of its own'
  });
  const files = readdirSync(downloads).sort();
  assert.deepEqual(files, ['raport-cursanti (1).csv', 'raport-cursanti.csv']);
  assert.match(readFileSync(path.join(downloads, files[1]), 'utf8'), /Țurcanu/);

  // A single month on the line chart is a readable point in the middle, not a dot in a corner.
  await app.goto('/dashboard/reports');
  await app.waitForText('Tendință Înscrieri', 20000);
  await app.browser.execute(() => document.querySelector('canvas')?.scrollIntoView());
  const drawnPoint = () => app.browser.execute(() => {
    const canvas = document.querySelector('canvas');
    if (!canvas) return null;
    const ctx = canvas.getContext('2d');
    const { width, height } = canvas;
    const data = ctx.getImageData(0, 0, width, height).data;
    let n = 0, sx = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - 59) < 12 && Math.abs(data[i + 1] - 130) < 12 && Math.abs(data[i + 2] - 246) < 12 && data[i + 3] > 150) { n++; sx += (i / 4) % width; }
    }
    return { n, x: n ? sx / n / width : 0 };
  });
  // (the chart draws itself in, over an animation a busy machine makes long)
  let point = null;
  await app.browser.waitUntil(async () => (point = await drawnPoint()) && point.n > 60 && point.x > 0.3 && point.x < 0.7,
    { timeout: 20000, interval: 250 }).catch(() => {});
  await app.screenshot(path.join(outputDir, 'window', 'single-month-chart.png'));
  assert.ok(point && point.n > 60, `the month's point is not drawn large enough: ${JSON.stringify(point)}`);
  assert.ok(point.x > 0.3 && point.x < 0.7, `the single point is not in the middle: ${JSON.stringify(point)}`);

  // A manual update check without network: the Romanian reason, no English, at once.
  await app.goto('/dashboard/settings');
  await app.waitForText('Verifică actualizări', 15000);
  const started = Date.now();
  await app.click('Verifică actualizări');
  await app.waitForText('Verificarea a eșuat', 10000);
  const check = await app.text();
  assert.doesNotMatch(check, /Failed to|Could not|resolve host/);
  assert.ok(Date.now() - started < 4000, `the failed check took ${Date.now() - started} ms`);

  // Every page at the window's size and at 1024×700: no sideways scroll; screenshots to look at.
  const routes = [
    '/dashboard', '/dashboard/students', '/dashboard/students/new', `/dashboard/students/${serban}`,
    `/dashboard/students/${serban}?tab=payments`, `/dashboard/students/${serban}?tab=documents`,
    `/dashboard/students/${serban}/edit`, '/dashboard/series', '/dashboard/series/new', `/dashboard/series/${series}`, '/dashboard/payments',
    '/dashboard/payments/new', `/dashboard/payments/${invoice}`, '/dashboard/reports', '/dashboard/reports/financial',
    '/dashboard/reports/instructors', '/dashboard/reports/students', '/dashboard/settings', '/dashboard/settings/categories',
    '/dashboard/settings/instructors', '/dashboard/settings/profesori-legislatie', '/dashboard/settings/vehicles',
    '/dashboard/settings/users', '/dashboard/settings/payment-presets', '/dashboard/settings/privacy', '/dashboard/settings/backups',
    '/privacy-policy'
  ];
  const faults = [];
  for (const [w, h] of [[1280, 800], [1024, 700]]) {
    await app.browser.setWindowSize(w, h);
    for (const route of routes) {
      await app.goto(route);
      await app.browser.pause(1200);
      const fit = await pageFit(app);
      const at = `${w}×${h} ${route}`;
      if (fit.scroll > fit.inner) faults.push(`${at}: the page is ${fit.scroll} px wide in ${fit.inner} (${fit.wide.join(' ')})`);
      if (fit.mainScroll > fit.mainWidth) faults.push(`${at}: the main area is ${fit.mainScroll} px wide in ${fit.mainWidth} (${fit.wide.join(' ')})`);
      if (fit.wrappedAmounts.length) faults.push(`${at}: amounts over two lines: ${fit.wrappedAmounts.join(', ')}`);
      if (fit.cut.length) faults.push(`${at}: cut without a tooltip: ${fit.cut.join(' | ')}`);
      if (fit.checkedByWebView.length) faults.push(`${at}: forms left to the web view's checks: ${fit.checkedByWebView.join(', ')}`);
      const name = route.replace(/[^a-z0-9]+/gi, '_').replace(/^_|_$/g, '') || 'root';
      await app.screenshot(path.join(outputDir, 'window', `${w}x${h}`, `${name}.png`));
    }
  }
  assert.deepEqual(faults, [], 'pages that do not fit the window');

  // A long register is drawn however far down it is scrolled: under a rounded clip the web view
  // once left every row blank from some 50,000 pixels down, although they were laid out in view.
  sql(app, `insert into public.students (school_id, first_name, last_name, phone, created_at)
              select ${q(schoolId)}, 'Elena-Cristina', 'Vasilescu ' || n, '+4073300' || lpad(n::text, 4, '0'),
                     now() - interval '400 days' - n * interval '1 minute'
                from generate_series(1, 3000) as n`);
  await app.browser.setWindowSize(1280, 800);
  await app.goto('/dashboard/students');
  await app.waitForText('3043 de cursanți', 30000);
  for (const part of [0.5, 1]) {
    await app.browser.execute((f) => {
      const main = document.querySelector('main');
      main.scrollTop = (main.scrollHeight - main.clientHeight) * f;
    }, part);
    await app.frames();
    // The rows' band in the window, and the text it must show.
    const band = await app.browser.execute(() => {
      const rows = [...document.querySelectorAll('[data-student-row]')]
        .map((r) => ({ box: r.getBoundingClientRect(), text: r.textContent.replace(/\s+/g, ' ').trim() }))
        .filter(({ box }) => box.top >= 0 && box.bottom <= window.innerHeight);
      const table = document.querySelector('main table').getBoundingClientRect();
      return { left: table.left, right: Math.min(table.right, window.innerWidth), top: rows[0]?.box.top, bottom: rows.at(-1)?.box.bottom, count: rows.length, first: rows[0]?.text };
    });
    assert.ok(band.count >= 5, `${band.count} whole rows in view at ${part * 100} % of the register`);
    const shot = await app.screenshot(path.join(outputDir, 'window', `register-3043-at-${part * 100}.png`));
    const png = readPng(readFileSync(shot));
    const scale = png.width / (await app.browser.execute(() => window.innerWidth));
    let ink = 0;
    for (let y = Math.ceil(band.top * scale); y < Math.floor(band.bottom * scale); y += 2)
      for (let x = Math.ceil(band.left * scale); x < Math.floor(band.right * scale); x += 2) {
        const [r, g, b] = png.pixel(x, y);
        if (r + g + b < 300) ink++;
      }
    assert.ok(ink > 200, `the rows in view at ${part * 100} % (from "${band.first}") are drawn blank: ${ink} dark pixels`);
  }
}, { timeout: 900000 });

/**
 * What of an element's box cannot be seen: the part beyond the window, or clipped by an ancestor
 * that scrolls or hides its overflow, or under a cell that sticks over it. Zero when it is all in view.
 */
const hiddenWidth = (app, selector) =>
  app.browser.execute((sel) => {
    return [...document.querySelectorAll(sel)].slice(0, 12).map((el) => {
      const r = el.getBoundingClientRect();
      let left = Math.max(r.left, 0);
      let right = Math.min(r.right, window.innerWidth);
      for (let a = el.parentElement; a; a = a.parentElement) {
        const style = getComputedStyle(a);
        if (style.overflowX !== 'visible') {
          const box = a.getBoundingClientRect();
          left = Math.max(left, box.left);
          right = Math.min(right, box.right);
        }
      }
      const sticky = el.closest('tr')?.querySelector('td.sticky, th.sticky');
      if (sticky && !sticky.contains(el)) right = Math.min(right, sticky.getBoundingClientRect().left);
      return { text: el.textContent.trim(), hidden: Math.max(0, Math.round(r.width - Math.max(0, right - left))) };
    });
  }, selector);

appTest('the register at 1280×800 and an invoice\'s payment plan at 1024×700 show every column and action, with long data', async (app) => {
  const { schoolId } = await signedIn(app);
  const { invoice } = seed(app, schoolId);
  // An instalment paid all but 15 bani.
  sql(app, `update public.payment_schedule set paid_amount = 1399.85
              where student_invoice_id = ${q(invoice)} and installment_number = 1`);
  // The long register as a school's really is: every student with a CNP and enrolments in two
  // categories, a third of them still waiting ("În așteptare", the widest status).
  sql(app, `update public.students set cnp = '2900101' || lpad(split_part(enrollment_number, '/', 1), 6, '0'),
              status = case when split_part(enrollment_number, '/', 1)::int % 3 = 0 then 'pending' else 'active' end
              where school_id = ${q(schoolId)} and first_name = 'Alexandra-Maria-Ecaterina'`);
  sql(app, `insert into public.student_enrollments (school_id, student_id, category_id, status)
              select s.school_id, s.id, c.id, 'active' from public.students s join public.categories c on c.school_id = s.school_id
               where s.school_id = ${q(schoolId)} and s.first_name = 'Alexandra-Maria-Ecaterina'`);

  await app.browser.setWindowSize(1280, 800);
  await app.goto('/dashboard/students');
  await app.waitForText('Constantinescu-Bădescu-Popovici 1', 20000);
  await settle(app);
  const table = await app.browser.execute(() => {
    const box = document.querySelector('[data-student-row]').closest('.overflow-x-auto');
    return { scroll: box.scrollWidth, width: box.clientWidth };
  });
  assert.ok(table.scroll <= table.width, `the register scrolls sideways: ${table.scroll} px in ${table.width}`);
  const cut = [];
  for (const sel of ['[data-student-row] td > span.rounded-full', '[data-student-row] a', '[data-student-row] button', 'thead th']) {
    for (const { text, hidden } of await hiddenWidth(app, sel)) if (hidden > 0) cut.push(`${text} (${hidden} px)`);
  }
  assert.deepEqual([...new Set(cut)], [], 'register cells out of view at 1280×800');
  await app.screenshot(path.join(outputDir, 'window', 'register-1280x800.png'));

  await app.browser.setWindowSize(1024, 700);
  await app.goto(`/dashboard/payments/${invoice}`);
  await app.waitForText('Restant: 0,15 RON', 20000);
  await settle(app);
  const plan = [];
  for (const sel of ['[data-testid="schedule-row"] button', '[data-testid="schedule-row"] td > div', 'thead th']) {
    for (const { text, hidden } of await hiddenWidth(app, sel)) if (hidden > 0) plan.push(`${text} (${hidden} px)`);
  }
  assert.deepEqual([...new Set(plan)], [], 'payment plan cells out of view at 1024×700');
  await app.browser.execute(() => document.querySelector('[data-testid="schedule-row"]')?.scrollIntoView({ block: 'center' }));
  await app.screenshot(path.join(outputDir, 'window', 'invoice-plan-1024x700.png'));
}, { timeout: 300000 });

appTest('a secretary sees only what the role may do, and a reset link wins over a remembered account', async (app) => {
  const { email, schoolId } = await signedIn(app);
  await signInAsSecretary(app, schoolId, email, PASSWORD);
  await app.goto('/dashboard/settings/users');
  await app.waitForText('Sorina', 15000);
  const page = await app.text();
  assert.doesNotMatch(page, /Adaugă utilizator/);
  assert.doesNotMatch(page, /Dezactivează|Reactivează/);

  // A reset link for the administrator opened while the secretary is remembered on this computer.
  await call('/auth/v1/recover?redirect_to=tarvelin%3A%2F%2Freset-password', { email });
  const mail = app.outbox().filter((m) => m.includes(email)).at(-1);
  const link = mail.match(/^X-Tarvelin-Link: (\S+)/m)[1];
  const opened = await fetchOnce(link, { redirect: 'manual' });
  const deepLink = opened.headers.get('location');
  assert.match(deepLink, /^tarvelin:\/\/reset-password#access_token=/);
  await app.relaunch({ args: [deepLink] });
  await app.waitForPath('/reset-password', 20000);
  await app.waitForText('Parolă nouă', 10000);
  await app.browser.pause(2000);
  assert.equal(await app.path(), '/reset-password', 'the remembered account took the window over');
}, { timeout: 300000 });
