// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync } from 'svelte';
import DatePicker from './DatePicker.svelte';
import FilterPanel from './FilterPanel.svelte';
import FormButtons from './FormButtons.svelte';
import PhoneInput from './PhoneInput.svelte';
import SectionCard from './SectionCard.svelte';
import { removeShown, show } from '$lib/testing/components';

afterEach(removeShown);

/** Replaces the field's whole text, as a paste does. */
function setText(input: HTMLInputElement, text: string) {
  input.value = text;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertFromPaste' }));
  flushSync();
}

/** Types one character at the end of the field. */
function typeChar(input: HTMLInputElement, ch: string) {
  input.value += ch;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText', data: ch }));
  flushSync();
}

function key(el: Element, name: string) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));
  flushSync();
}

function dateField(initial: string, extra: Record<string, unknown> = {}) {
  const state = $state({ value: initial });
  const changes: string[] = [];
  const target = show(DatePicker, {
    get value() {
      return state.value;
    },
    set value(v: string) {
      state.value = v;
    },
    label: 'Data plății',
    onchange: (v: string) => changes.push(v),
    ...extra
  });
  const input = target.querySelector('input') as HTMLInputElement;
  const message = () => target.querySelector('[id$="-error"]')?.textContent ?? '';
  const calendar = () => target.querySelector('[data-calendar]');
  return { state, target, input, message, calendar, changes };
}

describe('DatePicker', () => {
  // A field in a dialog of 600×500 px at the window's top left; the calendar is 288×300 px.
  it.each([
    ['in the left column', { left: 20, top: 40 }, false, false],
    ['in the right column', { left: 400, top: 40 }, true, false],
    ['at the dialog\'s foot', { left: 20, top: 400 }, false, true],
    ['at the right foot', { left: 400, top: 400 }, true, true]
  ])('opens its calendar within the box that holds it, %s', async (_case, at, right, up) => {
    const dialog = document.createElement('div');
    dialog.style.overflowY = 'auto';
    document.body.append(dialog);
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 600, 500));
    const f = dateField('2025-03-31');
    dialog.append(f.target);
    const field = f.target.firstElementChild as HTMLElement;
    vi.spyOn(field, 'getBoundingClientRect').mockReturnValue(new DOMRect(at.left, at.top, 180, 60));
    const width = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(288);
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(300);
    try {
      f.input.focus();
      flushSync();
      await vi.waitFor(() => {
        const calendar = f.calendar()!;
        expect(calendar.classList.contains('tv-date-calendar-right')).toBe(right);
        expect(calendar.classList.contains('tv-date-calendar-up')).toBe(up);
      });
    } finally {
      width.mockRestore();
      height.mockRestore();
      dialog.remove();
    }
  });

  // A dialog of 600×720 px whose buttons row starts at 640 px: the calendar (300 px) never
  // reaches over it, though the dialog's box would hold it.
  it.each([
    ['high in the dialog', 100, false],
    ['just above the buttons', 300, true]
  ])('leaves a dialog\'s buttons free, %s', async (_case, top, up) => {
    const dialog = document.createElement('div');
    dialog.setAttribute('role', 'dialog');
    dialog.style.overflowY = 'auto';
    document.body.append(dialog);
    vi.spyOn(dialog, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 600, 720));
    const f = dateField('2025-03-31');
    dialog.append(f.target);
    const buttons = document.createElement('div');
    buttons.innerHTML = '<button type="button">Anulează</button><button type="submit">Creează</button>';
    dialog.append(buttons);
    vi.spyOn(buttons, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 640, 600, 60));
    const field = f.target.firstElementChild as HTMLElement;
    vi.spyOn(field, 'getBoundingClientRect').mockReturnValue(new DOMRect(20, top, 180, 60));
    const width = vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(288);
    const height = vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(300);
    try {
      f.input.focus();
      flushSync();
      await vi.waitFor(() => expect(f.calendar()!.classList.contains('tv-date-calendar-up')).toBe(up));
    } finally {
      width.mockRestore();
      height.mockRestore();
      dialog.remove();
    }
  });

  it('shows the held date and writes a typed date, closing the calendar', () => {
    const f = dateField('2025-03-31');
    expect(f.input.value).toBe('31.03.2025');
    f.input.focus();
    flushSync();
    expect(f.calendar()).not.toBeNull();
    setText(f.input, '01.04.2025');
    expect(f.state.value).toBe('2025-04-01');
    expect(f.calendar()).toBeNull();
    expect(f.changes).toEqual(['2025-04-01']);
  });

  it.each([
    ['after max', '2025-06-01', { max: '2025-12-31' }, '01.01.2026'],
    ['before min (an expired card)', '', { min: '2026-01-01' }, '10.05.2025']
  ])('keeps a typed date %s as typed, with its reason in view, and writes nothing', (_case, held, limits, typed) => {
    const f = dateField(held, limits);
    f.input.focus();
    flushSync();
    setText(f.input, typed);
    expect(f.message()).toBe('Data este în afara intervalului permis');
    expect(f.input.value).toBe(typed);
    expect(f.state.value).toBe(held);
    expect(f.changes).toEqual([]);
    // Leaving the field, or opening the calendar again, keeps both; the reason comes before the
    // calendar, which opens below it.
    f.input.blur();
    flushSync();
    f.input.click();
    flushSync();
    expect(f.input.value).toBe(typed);
    const reason = f.target.querySelector('[id$="-error"]')!;
    expect(reason.compareDocumentPosition(f.calendar()!) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('keeps the form around it from being sent while it holds a refused text', () => {
    const f = dateField('2025-06-01', { max: '2025-12-31' });
    const form = document.createElement('form');
    document.body.append(form);
    form.append(f.target);
    let sent = 0;
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      sent++;
    });
    const send = () => {
      form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
      flushSync();
    };
    setText(f.input, '01.01.2026');
    (document.activeElement as HTMLElement | null)?.blur();
    send();
    expect(sent).toBe(0);
    expect(document.activeElement).toBe(f.input);
    // an unfinished text left behind is refused the same way
    setText(f.input, '01.01.20');
    f.input.blur();
    flushSync();
    send();
    expect(sent).toBe(0);
    setText(f.input, '01.12.2025');
    send();
    expect(sent).toBe(1);
    expect(f.state.value).toBe('2025-12-01');
    setText(f.input, '01.01.2026');
    setText(f.input, '');
    send();
    expect(sent).toBe(2);
    expect(f.state.value).toBe('');
    form.remove();
  });

  it('refuses a picked day outside the limits and closes the calendar', () => {
    const f = dateField('2025-06-01', { min: '2025-05-01', max: '2025-06-10T08:00:00Z' });
    f.input.focus();
    flushSync();
    (f.target.querySelector('[data-day="2025-06-20"]') as HTMLButtonElement).click();
    flushSync();
    expect(f.message()).toBe('Data este în afara intervalului permis');
    expect(f.state.value).toBe('2025-06-01');
    expect(f.input.value).toBe('01.06.2025');
    expect(f.calendar()).toBeNull();
  });

  it('writes a picked day inside the limits', () => {
    const f = dateField('2025-06-01', { max: '2025-06-10' });
    f.input.focus();
    flushSync();
    const day = f.target.querySelector('[data-day="2025-06-10"]') as HTMLButtonElement;
    day.click();
    flushSync();
    expect(f.state.value).toBe('2025-06-10');
    expect(f.input.value).toBe('10.06.2025');
    expect(f.message()).toBe('');
  });

  it.each(['12.03.20', '31.02.2025'])('flags %s as invalid when the field is left, keeping the value', (text) => {
    const f = dateField('2025-03-31');
    f.input.focus();
    setText(f.input, text);
    expect(f.message()).toBe('');
    f.input.blur();
    flushSync();
    expect(f.message()).toBe('Dată invalidă. Folosiți formatul ZZ.LL.AAAA');
    expect(f.state.value).toBe('2025-03-31');
    expect(f.calendar()).toBeNull();
    // typing on clears the message
    typeChar(f.input, '2');
    expect(f.message()).toBe('');
  });

  it('flags an unfinished date on Enter and closes the calendar', () => {
    const f = dateField('');
    f.input.focus();
    flushSync();
    setText(f.input, '12.03');
    key(f.input, 'Enter');
    expect(f.message()).toBe('Dată invalidă. Folosiți formatul ZZ.LL.AAAA');
    expect(f.calendar()).toBeNull();
    expect(f.state.value).toBe('');
  });

  it('empties the value when the text is cleared, without a message', () => {
    const f = dateField('2025-03-31');
    setText(f.input, '');
    expect(f.state.value).toBe('');
    expect(f.message()).toBe('');
    expect(f.changes).toEqual(['']);
  });

  it('puts in the dots while digits are typed', () => {
    const f = dateField('');
    for (const ch of '01042025') typeChar(f.input, ch);
    expect(f.input.value).toBe('01.04.2025');
    expect(f.state.value).toBe('2025-04-01');
  });

  it('follows a value changed from outside and drops its own message', () => {
    const f = dateField('2025-03-31', { max: '2025-12-31' });
    setText(f.input, '01.01.2026');
    expect(f.message()).not.toBe('');
    f.state.value = '2025-07-15';
    flushSync();
    expect(f.input.value).toBe('15.07.2025');
    expect(f.message()).toBe('');
  });

  it('shows the caller’s error in place of its own message', () => {
    const f = dateField('', { error: 'Data este obligatorie' });
    setText(f.input, '12.03');
    f.input.blur();
    flushSync();
    expect(f.message()).toBe('Data este obligatorie');
  });

  it('closes only the calendar on Escape; with the calendar closed Escape goes on', () => {
    const dialogKeys = vi.fn();
    window.addEventListener('keydown', dialogKeys);
    try {
      const f = dateField('2025-03-31');
      f.input.focus();
      flushSync();
      expect(f.calendar()).not.toBeNull();
      key(f.input, 'Escape');
      expect(f.calendar()).toBeNull();
      expect(dialogKeys).not.toHaveBeenCalled();
      key(f.input, 'Escape');
      expect(dialogKeys).toHaveBeenCalledTimes(1);
    } finally {
      window.removeEventListener('keydown', dialogKeys);
    }
  });

  it('pages months with Romanian button names without changing the date', () => {
    const f = dateField('2025-03-31');
    f.input.click();
    flushSync();
    const next = f.target.querySelector('[aria-label="Luna următoare"]') as HTMLButtonElement;
    expect(f.target.querySelector('[aria-label="Luna anterioară"]')).not.toBeNull();
    next.click();
    flushSync();
    expect(f.target.querySelector('[data-day="2025-04-30"]')).not.toBeNull();
    expect(f.target.querySelector('[aria-label="Luna următoare"]')).not.toBeNull();
    expect(f.state.value).toBe('2025-03-31');
    expect(f.target.querySelector('thead')?.textContent?.replace(/\s+/g, '')).toBe('LunMarMieJoiVinSâmDum');
  });

  it('does not open when disabled', () => {
    const f = dateField('2025-03-31', { disabled: true });
    f.input.click();
    flushSync();
    expect(f.calendar()).toBeNull();
    expect(f.input.disabled).toBe(true);
  });
});

describe('PhoneInput', () => {
  function phoneField(initial: string) {
    const state = $state({ value: initial });
    const target = show(PhoneInput, {
      get value() {
        return state.value;
      },
      set value(v: string) {
        state.value = v;
      }
    });
    return { state, input: target.querySelector('input') as HTMLInputElement };
  }

  it('drops a leading zero as it is typed', () => {
    const f = phoneField('');
    typeChar(f.input, '0');
    expect(f.input.value).toBe('');
    expect(f.state.value).toBe('');
    typeChar(f.input, '7');
    expect(f.input.value).toBe('7');
    expect(f.state.value).toBe('+407');
  });

  it.each([
    ['+40 712 345 678', '712345678'],
    ['0712345678999', '712345678'],
    ['40712345678999', '712345678']
  ])('pasting %j keeps the nine local digits', (pasted, digits) => {
    const f = phoneField('');
    setText(f.input, pasted);
    expect(f.input.value).toBe(digits);
    expect(f.state.value).toBe(`+40${digits}`);
  });

  it('empties the value when the field is cleared', () => {
    const f = phoneField('+40712345678');
    setText(f.input, '');
    expect(f.state.value).toBe('');
  });

  it('shows an outside value without its prefix and leaves the value as given', () => {
    const f = phoneField('0712345678');
    expect(f.input.value).toBe('712345678');
    expect(f.state.value).toBe('0712345678');
    f.state.value = '+40 21 123 4567';
    flushSync();
    expect(f.input.value).toBe('211234567');
  });
});

describe('FilterPanel and SectionCard', () => {
  const field = createRawSnippet(() => ({ render: () => '<input data-filter />' }));

  it('keeps the filter values when closed and reopened, and calls apply and reset', () => {
    const onApply = vi.fn();
    const onReset = vi.fn();
    const target = show(FilterPanel, { children: field, onApply, onReset });
    const input = target.querySelector('[data-filter]') as HTMLInputElement;
    input.value = 'B';
    const header = target.querySelector('button') as HTMLButtonElement;
    header.click();
    flushSync();
    expect(header.textContent).toContain('▶');
    header.click();
    flushSync();
    expect(header.textContent).toContain('▼');
    expect((target.querySelector('[data-filter]') as HTMLInputElement).value).toBe('B');
    const buttons = [...target.querySelectorAll('button')];
    buttons.find((b) => b.textContent === 'Aplică')?.click();
    buttons.find((b) => b.textContent === 'Resetează')?.click();
    expect(onApply).toHaveBeenCalledTimes(1);
    expect(onReset).toHaveBeenCalledTimes(1);
  });

  it('folds a collapsible card', () => {
    const target = show(SectionCard, { title: 'Imagini', collapsible: true, children: field });
    expect(target.querySelector('[data-filter]')).not.toBeNull();
    (target.querySelector('button') as HTMLButtonElement).click();
    flushSync();
    expect(target.querySelector('[data-filter]')).toBeNull();
    expect(target.querySelector('[data-chevron]')?.getAttribute('data-chevron')).toBe('down');
  });
});

describe('FormButtons', () => {
  const base = { class: 'foot', submitClass: 'go', label: 'Salvează', disabled: false };

  it.each([
    { busy: false, lockCancel: true, cancelOff: false, text: 'Salvează' },
    { busy: true, lockCancel: true, cancelOff: true, text: 'Se salvează...' },
    { busy: true, lockCancel: false, cancelOff: false, text: 'Se salvează...' }
  ])('busy $busy, lockCancel $lockCancel: Anulează off $cancelOff, submit says $text', ({ busy, lockCancel, cancelOff, text }) => {
    const oncancel = vi.fn();
    const target = show(FormButtons, { ...base, busy, lockCancel, oncancel });
    const [cancel, submit] = [...target.querySelectorAll('button')];
    expect(cancel.textContent).toBe('Anulează');
    expect(cancel.disabled).toBe(cancelOff);
    expect(submit.type).toBe('submit');
    expect(submit.textContent?.trim()).toBe(text);
    cancel.click();
    expect(oncancel).toHaveBeenCalledTimes(cancelOff ? 0 : 1);
  });

  it('shows the spinning ring only while busy, hidden from screen readers when asked', () => {
    const idle = show(FormButtons, { ...base, busy: false, spinner: 'hidden', oncancel: () => {} });
    expect(idle.querySelector('.animate-spin')).toBeNull();
    const busy = show(FormButtons, { ...base, busy: true, spinner: 'hidden', busyLabel: 'Se creează...', oncancel: () => {} });
    expect(busy.querySelector('.animate-spin')?.getAttribute('aria-hidden')).toBe('true');
    expect(busy.querySelector('[type=submit]')?.textContent?.trim()).toBe('Se creează...');
    const shown = show(FormButtons, { ...base, busy: true, spinner: true, oncancel: () => {} });
    expect(shown.querySelector('.animate-spin')?.hasAttribute('aria-hidden')).toBe(false);
  });
});
