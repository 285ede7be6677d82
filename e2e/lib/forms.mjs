// The forms of the real window as the tests fill and read them.
import assert from 'node:assert/strict';

/** Sets a form field below `root` as typing or choosing would (date and time inputs included). */
export async function setField(app, name, value, root = 'body') {
  const done = await app.browser.execute((root, name, value) => {
    const el = document.querySelector(root)?.querySelector(`[name="${name}"]`);
    if (!el) return false;
    el.value = value;
    el.dispatchEvent(new Event('input', { bubbles: true }));
    el.dispatchEvent(new Event('change', { bubbles: true }));
    return true;
  }, root, name, value);
  assert.ok(done, `no field ${name} in ${root}`);
}

/** The value of the field named `name`; null where there is none. */
export const fieldValue = (app, name) =>
  app.browser.execute((name) => document.querySelector(`[name="${name}"]`)?.value ?? null, name);

/** The message shown at the field named `name`; empty where there is none. */
export const fieldError = (app, name) =>
  app.browser.execute((name) => document.querySelector(`[data-field-error="${name}"]`)?.textContent ?? '', name);

/** Waits until nothing matches `selector` (a dialog or a form closed); `what` names it in the failure. */
export async function waitGone(app, selector, what) {
  await app.browser.waitUntil(async () => !(await (await app.browser.$(selector)).isExisting()), {
    timeout: 20000, timeoutMsg: `${what} stayed open: ${await app.text()}`
  });
}

/** Chooses the option of value `value` in the select `selector` once it shows; answers the select. */
export async function choose(app, selector, value) {
  const select = await app.browser.$(selector);
  await select.waitForDisplayed({ timeout: 10000 });
  await select.selectByAttribute('value', value);
  return select;
}

/** Saves the open payment dialog with its submit button and waits until the dialog has closed. */
export async function savePayment(app) {
  const submit = await app.browser.$('button[type="submit"]');
  await submit.waitForClickable({ timeout: 5000 });
  await submit.click();
  await app.browser.waitUntil(async () => !(await (await app.browser.$('#payment-amount')).isExisting()), {
    timeout: 15000,
    timeoutMsg: 'the payment dialog never closed'
  });
}
