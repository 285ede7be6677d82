// @vitest-environment jsdom
import { afterEach, describe, expect, it } from 'vitest';
import { formProblem } from './formCheck';

afterEach(() => {
  document.body.innerHTML = '';
});

function form(html: string): HTMLFormElement {
  document.body.innerHTML = `<form novalidate>${html}</form>`;
  return document.querySelector('form')!;
}

describe('formProblem', () => {
  it.each([
    ['an empty required field, named by its label without the mark', '<label for="a">Nume *</label><input id="a" required>', '„Nume” este obligatoriu'],
    ['an empty required choice', '<label for="s">Serviciu</label><select id="s" required><option value="">—</option></select>', 'Alegeți o valoare pentru „Serviciu”'],
    ['an address the e-mail syntax refuses', '<label for="e">Email</label><input id="e" type="email" value="ana">', 'Format email invalid'],
    ['a number under its minimum', '<label for="p">Preț (RON)</label><input id="p" type="number" min="0" value="-5">', '„Preț (RON)” trebuie să fie cel puțin 0'],
    ['a number over its maximum', '<label for="c">Capacitate</label><input id="c" type="number" max="100" value="101">', '„Capacitate” trebuie să fie cel mult 100'],
    ['a fraction where a whole number is asked', '<label for="h">Ore</label><input id="h" type="number" step="1" value="2.5">', '„Ore” trebuie să fie un număr întreg'],
    ['a third decimal of a price', '<label for="m">Preț</label><input id="m" type="number" step="0.01" value="1.005">', '„Preț” poate avea cel mult 2 zecimale'],
    ['a field known by its placeholder only', '<input type="password" placeholder="Parolă" required>', '„Parolă” este obligatoriu'],
    ['an amount field holding text that is no amount', '<label for="a">Preț</label><input id="a" data-decimals="2" value="2.850 RON">', '„Preț” trebuie să fie un număr, scris ca 2.850 sau 2.850,50'],
    ['a percentage typed with its sign', '<label for="d">Reducere</label><input id="d" data-decimals="2" value="12,25%">', '„Reducere” trebuie să fie un număr, scris ca 2.850 sau 2.850,50'],
    ['an amount with a third decimal', '<label for="a">Preț</label><input id="a" data-decimals="2" value="2,850">', '„Preț” poate avea cel mult 2 zecimale'],
    ['an amount under its minimum', '<label for="a">Preț</label><input id="a" data-decimals="2" min="0" value="-2.850">', '„Preț” trebuie să fie cel puțin 0'],
    ['a count holding a letter', '<label for="c">Capacitate</label><input id="c" data-decimals="0" value="3O">', '„Capacitate” trebuie să fie un număr întreg'],
    ['a count with its unit', '<label for="c">Capacitate</label><input id="c" data-decimals="0" value="30 locuri">', '„Capacitate” trebuie să fie un număr întreg'],
    ['a count over its maximum', '<label for="c">Capacitate</label><input id="c" data-decimals="0" max="100" value="1.000">', '„Capacitate” trebuie să fie cel mult 100'],
    ['an empty required amount', '<label for="a">Preț *</label><input id="a" data-decimals="2" required>', '„Preț” este obligatoriu']
  ])('%s', (_, html, message) => {
    expect(formProblem(form(html))).toBe(message);
  });

  it('reports the first failing field in the form order and gives it the focus', () => {
    const f = form(
      '<label for="ok">Cod</label><input id="ok" required value="B">' +
        '<label for="one">Preț</label><input id="one" type="number" min="0" value="-1">' +
        '<label for="two">Nume</label><input id="two" required>'
    );
    expect(formProblem(f)).toBe('„Preț” trebuie să fie cel puțin 0');
    expect(document.activeElement?.id).toBe('one');
  });

  it('passes amounts written as the interface writes them', () => {
    const f = form(
      ['2.850', '2.850,50', '2850.50', '0,5', ''].map((v) => `<input data-decimals="2" min="0" value="${v}">`).join('') +
        '<input data-decimals="0" min="1" max="100" value="30">'
    );
    expect(formProblem(f)).toBeNull();
  });

  it('passes a form whose fields all hold, and ignores disabled fields', () => {
    const f = form(
      '<input required value="x"><input type="email" value="ana@scoala.ro"><input type="number" min="0" step="0.01" value="12.5">' +
        '<input required disabled>'
    );
    expect(formProblem(f)).toBeNull();
  });
});
