// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import { confirmAction, confirmWithReason } from './dialogs';

let app: ReturnType<typeof mount> | null = null;

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

// Opens a dialog and waits until it is drawn; the answer is wrapped so that awaiting the
// helper does not wait for the user's answer.
async function open<T>(request: () => Promise<T>): Promise<{ answer: Promise<T> }> {
  app ??= mount(ConfirmDialog, { target: document.body });
  const answer = request();
  flushSync();
  await tick();
  await tick();
  return { answer };
}

function key(k: string, shiftKey = false) {
  const e = new KeyboardEvent('keydown', { key: k, shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(e);
  return e;
}

describe('ConfirmDialog', () => {
  it('starts with the focus on the cancelling button, so Enter cancels', async () => {
    const { answer } = await open(() => confirmAction('Ștergeți cursantul?'));
    expect(document.activeElement?.textContent).toBe('Renunță');
    (document.activeElement as HTMLButtonElement).click();
    await expect(answer).resolves.toBe(false);
  });

  it('Escape cancels and reaches no other key handler', async () => {
    const seen: string[] = [];
    const other = (e: KeyboardEvent) => seen.push(e.key);
    document.addEventListener('keydown', other);
    window.addEventListener('keydown', other);
    try {
      const { answer } = await open(() => confirmWithReason('Anulați plata?'));
      const e = key('Escape');
      expect(e.defaultPrevented).toBe(true);
      await expect(answer).resolves.toBeNull();
      expect(seen).toEqual([]);
      flushSync();
      // With no dialog open the keys flow again.
      key('Escape');
      expect(seen.length).toBeGreaterThan(0);
    } finally {
      document.removeEventListener('keydown', other);
      window.removeEventListener('keydown', other);
    }
  });

  it('keeps the confirming button disabled until a non-blank reason is typed', async () => {
    const { answer } = await open(() => confirmWithReason({ message: 'Anulați plata?', danger: true }));
    const area = document.querySelector('textarea')!;
    const confirm = document.querySelectorAll<HTMLButtonElement>('[role=alertdialog] button')[1];
    expect(confirm.disabled).toBe(true);
    area.value = '   ';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(confirm.disabled).toBe(true);
    area.value = '  client retras ';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    confirm.click();
    await expect(answer).resolves.toBe('client retras');
  });

  it('Tab from the last control and Shift+Tab from the first wrap around', async () => {
    const { answer } = await open(() => confirmWithReason('Motiv?'));
    const area = document.querySelector('textarea')!;
    area.value = 'x';
    area.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    const [cancel, confirm] = document.querySelectorAll<HTMLButtonElement>('[role=alertdialog] button');
    confirm.focus();
    expect(key('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(area);
    expect(key('Tab', true).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(confirm);
    cancel.click();
    await expect(answer).resolves.toBeNull();
  });
});
