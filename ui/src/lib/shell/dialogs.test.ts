import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import {
  activeDialog,
  confirmAction,
  confirmWithReason,
  normalizeConfirmOptions,
  settleActiveDialog
} from './dialogs';

describe('confirmation dialog options', () => {
  it('fills defaults for a bare text and for null fields, but keeps an empty title', () => {
    const defaults = {
      title: 'Confirmare',
      confirmLabel: 'Confirmă',
      cancelLabel: 'Renunță',
      danger: false,
      reasonLabel: 'Motiv'
    };
    expect(normalizeConfirmOptions('Sigur?')).toEqual({ message: 'Sigur?', ...defaults });
    expect(normalizeConfirmOptions({ message: 'm', title: null, danger: null })).toEqual({ message: 'm', ...defaults });
    expect(normalizeConfirmOptions({ message: 'm', title: '' }).title).toBe('');
  });
});

describe('one dialog at a time', () => {
  it('a new request cancels the open one; its caller gets false at once', async () => {
    const first = confirmAction('Primul?');
    const firstRecord = get(activeDialog);
    const second = confirmAction({ message: 'Al doilea?', danger: true });
    await expect(first).resolves.toBe(false);
    const open = get(activeDialog);
    expect(open).not.toBe(firstRecord);
    expect(open?.options.message).toBe('Al doilea?');
    // A late settle of the replaced dialog must not close the new one.
    firstRecord?.settle(true, '');
    expect(get(activeDialog)).toBe(open);
    settleActiveDialog(true);
    await expect(second).resolves.toBe(true);
    expect(get(activeDialog)).toBeNull();
  });

  it('a reason request replaced by another request yields null', async () => {
    const first = confirmWithReason('Motivul?');
    const second = confirmAction('Altceva?');
    await expect(first).resolves.toBeNull();
    settleActiveDialog(false);
    await expect(second).resolves.toBe(false);
  });

  it('only the first settle of a record counts', async () => {
    const answer = confirmAction('x');
    const record = get(activeDialog)!;
    record.settle(false);
    record.settle(true);
    await expect(answer).resolves.toBe(false);
  });

  it('settling with no dialog open does nothing', () => {
    expect(get(activeDialog)).toBeNull();
    expect(() => settleActiveDialog(true, 'x')).not.toThrow();
    expect(get(activeDialog)).toBeNull();
  });
});

describe('confirmWithReason', () => {
  it.each([
    ['  prea scump  ', true, 'prea scump'],
    ['   ', true, null],
    ['', true, null],
    ['motiv', false, null]
  ])('reason %j confirmed=%s gives %j', async (reason, confirmed, expected) => {
    const answer = confirmWithReason({ message: 'Anulați plata?', reasonLabel: 'Motivul anulării' });
    const open = get(activeDialog)!;
    expect(open.requireReason).toBe(true);
    expect(open.options.reasonLabel).toBe('Motivul anulării');
    settleActiveDialog(confirmed, reason);
    await expect(answer).resolves.toBe(expected);
  });
});
