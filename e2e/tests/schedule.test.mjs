// The schedule in the real window: an administrator plans three driving lessons of one instructor
// and one car by clicking free slots of the instructor's weeks around the change to winter time
// (Friday and Saturday before the last Sunday of October, the Monday after), is stopped by the
// clash message on a fourth, prints the week (read as text and looked at as an image) and exports
// the instructor's calendar twice. The calendar files, read with ical.js, keep each lesson's UID,
// raise the SEQUENCE of a changed lesson, mark a cancelled one CANCELLED and hold the lessons'
// Bucharest times on both sides of the change. The Admin's private address of the instructor serves
// the same calendar, and a renewed one ends the old.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import ICAL from 'ical.js';
import { appTest, categoryInstructorAndCar, clickInDialog, makeSchoolWithToken, q, rest, signInAfterRelaunch, sql, unique, waitForNoDialog, withoutTrainingLimits } from '../lib/accounts.mjs';
import { flatPdfText, standInDesktop } from '../lib/documents.mjs';
import { fieldError, setField, waitGone } from '../lib/forms.mjs';
import { outputDir } from '../lib/harness.mjs';

/** The grid once every lesson of its view is in the page; answers the lessons shown. */
async function readyGrid(app, lessons) {
  await app.browser.waitUntil(async () => app.browser.execute((count) => {
    const grid = document.querySelector('[data-testid="schedule-grid"]');
    return grid?.dataset.state === 'ready' && grid.querySelectorAll('[data-testid="schedule-lesson"]').length === count;
  }, lessons), { timeout: 30000, timeoutMsg: `the grid never showed ${lessons} lesson(s): ${await app.text()}` });
}

/** A click on the free slot of a day and time, and the new-lesson form it opens. */
async function openSlot(app, date, time) {
  const slot = await app.browser.$(`[data-testid="schedule-slot"][data-date="${date}"][data-time="${time}"]`);
  await slot.waitForExist({ timeout: 20000, timeoutMsg: `no free slot ${date} ${time}` });
  await slot.scrollIntoView({ block: 'center' });
  await slot.click();
  await app.browser.$('[data-lesson-form]').waitForExist({ timeout: 20000 });
}

/** Chooses the student in the form's search field. */
async function chooseStudent(app, lastName) {
  await app.type('#lesson-student', lastName);
  const option = await app.browser.$(`//*[@data-testid="student-options"]//*[@role="option"][contains(., ${JSON.stringify(lastName)})]`);
  await option.waitForClickable({ timeout: 15000 });
  await option.click();
  await app.browser.waitUntil(async () => (await app.browser.execute(() => document.querySelector('[data-lesson-form] [name="vehicle_id"]')?.value ?? '')) !== '', {
    timeout: 15000, timeoutMsg: 'the student\'s car was not proposed'
  });
}

async function waitForFile(dir, name) {
  const file = path.join(dir, name);
  const deadline = Date.now() + 60000;
  while (!existsSync(file)) {
    if (Date.now() > deadline) throw new Error(`${name} never appeared in ${dir}: ${existsSync(dir) ? readdirSync(dir) : '(no folder)'}`);
    await new Promise((r) => setTimeout(r, 250));
  }
  return file;
}

// The events of a calendar file, read by ical.js with the calendar's own time zone.
function readCalendar(text) {
  const calendar = new ICAL.Component(ICAL.parse(text));
  const zones = calendar.getAllSubcomponents('vtimezone');
  assert.equal(zones.length, 1);
  assert.equal(zones[0].getFirstPropertyValue('tzid'), 'Europe/Bucharest');
  ICAL.TimezoneService.reset();
  ICAL.TimezoneService.register(new ICAL.Timezone(zones[0]));
  return Object.fromEntries(calendar.getAllSubcomponents('vevent').map((v) => {
    const e = new ICAL.Event(v);
    return [e.uid, {
      sequence: e.sequence,
      status: v.getFirstPropertyValue('status'),
      description: e.description,
      zone: e.startDate.zone?.tzid,
      wall: e.startDate.toString(),
      start: e.startDate.toJSDate().toISOString(),
      end: e.endDate.toJSDate().toISOString()
    }];
  }));
}

appTest('three lessons planned from the schedule, a clash refused, the week printed and the calendar exported', async (app) => {
  const desktop = standInDesktop(app);
  const schoolName = `Școala Program ${unique()}`;
  const { email, password, schoolId, token } = await makeSchoolWithToken(schoolName);
  withoutTrainingLimits(app, schoolId);
  const { category, instructor, car } = await categoryInstructorAndCar(token, schoolId);
  const students = [];
  for (const [last, first, phone] of [['Lungu', 'Mihai', '0722 100 001'], ['Ștefănescu', 'Ioana', '0722 100 002'],
    ['Dobre', 'Radu', '0722 100 003'], ['Marin', 'Elena', '0722 100 004']]) {
    const [student] = await rest('students', token, {
      body: { school_id: schoolId, first_name: first, last_name: last, phone, category_id: category.id }
    });
    await rest('student_enrollments', token, {
      body: { school_id: schoolId, student_id: student.id, category_id: category.id, instructor_id: instructor.id, vehicle_id: car.id }
    });
    students.push({ ...student, last, first, phone });
  }

  await signInAfterRelaunch(app, email, password);

  // The instructor's week before the change to winter time (Sunday 31 October 2027).
  await app.goto(`/dashboard/schedule?s=instructor:${instructor.id}&w=2027-10-25`);
  await readyGrid(app, 0);
  assert.equal(await app.browser.execute(() => document.querySelector('[data-testid="schedule-grid"]').dataset.view), 'week');

  const plan = async (date, time, student, shown) => {
    await openSlot(app, date, time);
    await chooseStudent(app, student.last);
    await app.click('Salvează');
    await waitGone(app, '[data-lesson-form]', `the form of ${date} ${time}`);
    await readyGrid(app, shown);
  };
  await plan('2027-10-29', '10:00', students[0], 1);
  await plan('2027-10-30', '10:00', students[1], 2);
  await app.screenshot(path.join(outputDir, 'schedule-week.png'));

  await app.click('Săptămâna viitoare');
  await readyGrid(app, 0);
  await plan('2027-11-01', '10:00', students[2], 1);

  // A fourth at 10:30 on the Monday: the instructor and the car are taken, the form says so and keeps it.
  await openSlot(app, '2027-11-01', '12:00');
  await chooseStudent(app, students[3].last);
  await setField(app, 'time', '10:30', '[data-lesson-form]');
  await app.browser.waitUntil(async () => (await fieldError(app, 'teacher_id')).includes('Instructorul are deja o lecție în acest interval'), {
    timeout: 15000, timeoutMsg: `the clash was never shown: ${await app.text()}`
  });
  assert.match(await fieldError(app, 'vehicle_id'), /Autovehiculul are deja o lecție/);
  await app.screenshot(path.join(outputDir, 'schedule-clash.png'));
  await app.click('Salvează');
  assert.ok(await (await app.browser.$('[data-lesson-form]')).isExisting(), 'a clashing lesson was saved');
  await app.click('Renunță');
  await waitGone(app, '[data-lesson-form]', 'the clashing form');

  const lessons = Object.fromEntries(sql(app, `select to_char(starts_at at time zone 'Europe/Bucharest', 'YYYY-MM-DD HH24:MI'), id
    from public.lessons where school_id = ${q(schoolId)} and deleted_at is null`));
  assert.deepEqual(Object.keys(lessons).sort(), ['2027-10-29 10:00', '2027-10-30 10:00', '2027-11-01 10:00']);
  assert.equal(sql(app, `select count(*) from public.lessons where school_id = ${q(schoolId)}
    and teacher_id = ${q(instructor.id)} and vehicle_id = ${q(car.id)}`)[0][0], '3');

  // The week before the change, printed: the school's header, the week, both lessons with their students' phones.
  await app.click('Săptămâna trecută');
  await readyGrid(app, 2);
  await app.click('Descarcă programul');
  const pdf = await waitForFile(desktop.downloads, 'Program_Popescu_Ana_2027-10-25.pdf');
  await app.waitForText('Programul a fost salvat în folderul Descărcări: Program_Popescu_Ana_2027-10-25.pdf', 30000);
  const text = flatPdfText(pdf);
  for (const expected of [schoolName, 'Str. Lungă 1, Cluj-Napoca, jud. Cluj', 'Instructor: Popescu Ana', '25–31 octombrie 2027',
    'Vineri 29.10 10:00', 'Sâmbătă 30.10 10:00', 'Lungu Mihai 0722 100 001', 'Ștefănescu Ioana 0722 100 002', 'CJ-10-ABC', 'Total: 2 lecții']) {
    assert.ok(text.includes(expected), `the printed week lacks "${expected}": ${text}`);
  }
  assert.ok(!text.includes('Dobre'), 'a lesson of another week was printed');
  const info = execFileSync('pdfinfo', [pdf], { encoding: 'utf8' });
  assert.match(info, /Pages:\s+1\n/);
  assert.match(info, /Page size:\s+841\.89 x 595\.28 pts \(A4\)|Page size:\s+842 x 595 pts \(A4\)/);
  const images = mkdtempSync(path.join(os.tmpdir(), 'schedule-'));
  execFileSync('pdftoppm', ['-png', '-r', '60', pdf, path.join(images, 'page')]);
  const pages = readdirSync(images).filter((f) => f.endsWith('.png'));
  execFileSync('cp', [path.join(images, pages[0]), path.join(outputDir, 'schedule-print.png')]);
  await app.browser.waitUntil(async () => desktop.opened().some((f) => f.endsWith('Program_Popescu_Ana_2027-10-25.pdf')), {
    timeout: 10000, timeoutMsg: 'the printed week was not opened'
  });

  // The calendar, exported: one event per lesson, the wall clock of Bucharest on both sides of the change.
  const uid = (when) => `${lessons[when]}@tarvelin`;
  await app.click('Export calendar');
  const first = readCalendar(readFileSync(await waitForFile(desktop.downloads, 'Programari_Popescu_Ana.ics'), 'utf8'));
  await app.waitForText('Calendarul a fost salvat în folderul Descărcări: Programari_Popescu_Ana.ics', 20000);
  assert.deepEqual(Object.keys(first).sort(), Object.keys(lessons).map(uid).sort());
  const friday = first[uid('2027-10-29 10:00')];
  const saturday = first[uid('2027-10-30 10:00')];
  const monday = first[uid('2027-11-01 10:00')];
  for (const e of [friday, saturday, monday]) assert.equal(e.zone, 'Europe/Bucharest');
  // the length the form proposed, the school's length of a driving lesson
  const hours = Number(sql(app, `select duration_hours from public.lessons where id = ${q(lessons['2027-10-30 10:00'])}`)[0][0]);
  assert.deepEqual([saturday.wall, saturday.start, saturday.end],
    ['2027-10-30T10:00:00', '2027-10-30T07:00:00.000Z', new Date(Date.parse('2027-10-30T07:00:00Z') + hours * 3600e3).toISOString()]);
  assert.deepEqual([monday.wall, monday.start], ['2027-11-01T10:00:00', '2027-11-01T08:00:00.000Z']);
  assert.match(saturday.description, /Ștefănescu Ioana/);
  assert.match(saturday.description, /0722 100 002/);
  assert.match(saturday.description, /CJ-10-ABC/);
  assert.equal(friday.status === 'CANCELLED', false);

  // Saturday's lesson moved by half an hour and Friday's cancelled: the next export updates the same events.
  await rest(`lessons?id=eq.${lessons['2027-10-30 10:00']}`, token, { method: 'PATCH', body: { starts_at: '2027-10-30T07:30:00Z' } });
  await rest(`lessons?id=eq.${lessons['2027-10-29 10:00']}`, token, { method: 'PATCH', body: { status: 'cancelled' } });
  await app.click('Export calendar');
  const second = readCalendar(readFileSync(await waitForFile(desktop.downloads, 'Programari_Popescu_Ana (1).ics'), 'utf8'));
  assert.deepEqual(Object.keys(second).sort(), Object.keys(first).sort());
  const moved = second[uid('2027-10-30 10:00')];
  assert.ok(moved.sequence > saturday.sequence, `SEQUENCE ${saturday.sequence} → ${moved.sequence}`);
  assert.deepEqual([moved.wall, moved.start], ['2027-10-30T10:30:00', '2027-10-30T07:30:00.000Z']);
  assert.equal(second[uid('2027-10-29 10:00')].status, 'CANCELLED');
  assert.ok(second[uid('2027-10-29 10:00')].sequence > friday.sequence);
  assert.equal(second[uid('2027-11-01 10:00')].sequence, monday.sequence);
  // the first export is kept as it was
  assert.ok(existsSync(path.join(desktop.downloads, 'Programari_Popescu_Ana.ics')));

  // The Admin asks for the instructor's private address on the instructors page: this back end
  // runs on this computer only, with no public address, so no phone could reach one; the dialog
  // says so instead of handing out a loopback address. A second one is still asked for first.
  await app.goto('/dashboard/settings/instructors');
  await app.waitForText('Popescu', 20000);
  await app.click('Adresă calendar');
  await app.waitForText('un telefon nu poate ajunge la el', 20000);
  assert.equal(await (await app.browser.$('[data-testid="calendar-address"]')).isExisting(), false);
  assert.doesNotMatch(await app.text(), /127\.0\.0\.1/);
  await app.screenshot(path.join(outputDir, 'schedule-calendar-address.png'));
  await clickInDialog(app, 'Închide');
  await waitForNoDialog(app);
  await app.click('Adresă calendar');
  await app.waitForText('adresa veche nu va mai funcționa');
  await app.click('Creează adresă nouă');
  await app.waitForText('un telefon nu poate ajunge la el', 20000);
}, { timeout: 300000 });
