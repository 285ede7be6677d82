// Series and groups in the real window: an administrator creates a series (it gets its first
// group), is told that a group above 100 students is refused, archives the series, and gives a
// new series the archived one's name.
import assert from 'node:assert/strict';
import path from 'node:path';
import { appTest, makeSchool, q, signIn, sql, unique } from '../lib/accounts.mjs';
import { outputDir } from '../lib/harness.mjs';

async function createSeries(app, name) {
  await app.goto('/dashboard/series/new');
  await app.type('#series-name', name);
  const category = await app.browser.$('#series-category');
  await category.waitForDisplayed({ timeout: 10000 });
  await category.selectByAttribute('value', 'B');
  await app.click('Creează Seria');
  await app.browser.waitUntil(async () => /^\/dashboard\/series\/[0-9a-f-]{36}$/.test(await app.path()), {
    timeout: 15000,
    timeoutMsg: 'the new series never opened'
  });
  await app.waitForText('Grupa 1', 15000);
  return (await app.path()).split('/').pop();
}

appTest('a series is created with its first group, a group above 100 is refused, and an archived series leaves its name free', async (app) => {
  const email = `admin-${unique()}@scoala.ro`;
  const schoolId = await makeSchool(`Școala ${unique()}`, email, 'Parola-Buna-123');
  sql(app, `insert into public.categories (school_id, code, name, base_price) values (${q(schoolId)}, 'B', 'Categoria B', 800)`);
  await app.waitForPath('/login');
  await signIn(app, email, 'Parola-Buna-123');
  await app.waitForPath('/dashboard', 20000);

  const first = await createSeries(app, 'Seria Martie');
  await app.screenshot(path.join(outputDir, 'series-detail.png'));

  await app.goto(`/dashboard/series/${first}/groups/new`);
  await app.type('#group-capacity', '101');
  await app.click('Creează Grupa');
  await app.waitForText('Capacitatea maximă nu poate depăși 100');
  await app.screenshot(path.join(outputDir, 'series-group-capacity.png'));
  assert.deepEqual(sql(app, `select name from public.groups where series_id = ${q(first)} order by group_number`), [['Grupa 1']]);

  await app.goto('/dashboard/series');
  await app.waitForText('Seria Martie', 15000);
  await (await app.browser.$('button[aria-label="Arhivează"]')).click();
  const confirm = await app.browser.$('//div[@role="dialog" or @role="alertdialog"]//button[normalize-space(.)="Arhivează"]');
  await confirm.waitForClickable({ timeout: 10000 });
  await confirm.click();
  await app.waitForText('Nu există serii', 15000);

  const second = await createSeries(app, 'Seria Martie');
  assert.notEqual(second, first);
  assert.deepEqual(
    sql(app, `select status, deleted_at is not null from public.series where school_id = ${q(schoolId)} order by created_at`),
    [['archived', 't'], ['active', 'f']]
  );
  await app.goto('/dashboard/series');
  await app.waitForText('Seria Martie', 15000);
  await app.screenshot(path.join(outputDir, 'series-list.png'));
});
