import { describe, expect, it } from 'vitest';
import {
  PRESET_TEXTS,
  PresetGoneError,
  createPaymentPresetService,
  addedInstallment,
  newPresetForm,
  percentTotal,
  presetFormOf,
  presetValues,
  validatePresetForm,
  type PresetForm,
  type PresetInstallmentInput,
  type StoredPreset
} from './paymentPresets';

const rate = (percent: number | string | null, due_days: number | string | null = 0, label = 'Rata'): PresetInstallmentInput => ({
  percent,
  due_days,
  label
});
const form = (installments: PresetInstallmentInput[], name = 'Standard'): PresetForm => ({
  name,
  description: '',
  is_default: false,
  installments
});

describe('validatePresetForm', () => {
  it.each<[string, PresetForm, string | null]>([
    ['the new-preset instalments under a name', { ...newPresetForm(), name: 'Standard 3 rate' }, null],
    ['one instalment of 100 % due at once', form([rate(100, 0)]), null],
    ['50 and 49.995 (within 0.01)', form([rate(50), rate(49.995)]), null],
    ['33.33, 33.33, 33.34', form([rate(33.33), rate(33.33), rate(33.34)]), null],
    ['33.33 three times', form([rate(33.33), rate(33.33), rate(33.33)]), PRESET_TEXTS.totalNot100],
    ['50 and 49.98', form([rate(50), rate(49.98)]), PRESET_TEXTS.totalNot100],
    ['no instalments at all', form([]), PRESET_TEXTS.totalNot100],
    ['a 0 % instalment in a list totalling 100', form([rate(100), rate(0)]), PRESET_TEXTS.zeroPercent],
    ['a blank name', form([rate(100)], '   '), PRESET_TEXTS.nameRequired],
    ['a blank label', form([rate(100, 0, '  ')]), PRESET_TEXTS.labelRequired],
    ['an emptied percentage', form([rate(null), rate(100)]), PRESET_TEXTS.percentRange],
    ['a percentage above 100', form([rate(150), rate(-50)]), PRESET_TEXTS.percentRange],
    ['a negative percentage', form([rate(-10), rate(110)]), PRESET_TEXTS.percentRange],
    ['a negative due offset', form([rate(100, -1)]), PRESET_TEXTS.negativeDue],
    ['an emptied due offset', form([rate(100, null)]), PRESET_TEXTS.dueRequired],
    ['a due offset with a fraction of a day', form([rate(100, '1,5')]), PRESET_TEXTS.dueNotWhole],
    ['a due offset with its unit', form([rate(100, '30 zile')]), PRESET_TEXTS.dueNotWhole],
    ['a due offset past ten years', form([rate(100, 3651)]), PRESET_TEXTS.dueTooFar],
    ['a non-number percentage', form([rate(Number.NaN), rate(100)]), PRESET_TEXTS.percentRange],
    // percentages as typed in their fields
    ['thirds typed with commas', form([rate('33,333'), rate('33,333'), rate('33,334')]), null],
    ['halves typed with a point', form([rate('50.5'), rate('49.5')]), null],
    ['a percentage typed with its sign', form([rate('12,5%'), rate('87,5')]), PRESET_TEXTS.percentNotNumber],
    ['a fourth decimal', form([rate('33,3333'), rate('66,6667')]), PRESET_TEXTS.percentNotNumber],
    // "33.333" groups thousands: far above 100, refused rather than read as a third
    ['thirds typed with points', form([rate('33.333'), rate('33.333'), rate('33.334')]), PRESET_TEXTS.percentRange]
  ])('%s', (_, f, expected) => {
    expect(validatePresetForm(f)).toBe(expected);
  });

  it('tests the rules in order: a blank label is reported before any percentage rule', () => {
    expect(validatePresetForm(form([rate(0, -3, ''), rate(20)]))).toBe(PRESET_TEXTS.labelRequired);
    expect(validatePresetForm(form([rate(200, -3)]))).toBe(PRESET_TEXTS.percentRange);
    expect(validatePresetForm(form([rate(40, -3)]))).toBe(PRESET_TEXTS.negativeDue);
  });
});

describe('percentTotal', () => {
  it.each<[PresetInstallmentInput[], number, boolean]>([
    [[rate(50), rate(49.98)], 99.98, false],
    [[rate(50), rate(49.995)], 99.995, true],
    // shown as 99.99 %: refused on save, so never shown green
    [[rate(33.33), rate(33.33), rate(33.33)], 99.99, false],
    [[rate(33.33), rate(33.33), rate(33.34)], 100, true],
    [[rate(30), rate(35), rate(35)], 100, true],
    [[rate(null), rate(100)], 100, true],
    [[], 0, false]
  ])('%j totals %d (valid %s)', (installments, total, valid) => {
    const t = percentTotal(installments);
    expect(t.total).toBeCloseTo(total, 9);
    expect(t.valid).toBe(valid);
    // the colour and the save follow one rule
    const form = { ...newPresetForm(), name: 'P', installments: installments.map((i, n) => ({ ...i, label: `R${n}`, percent: i.percent ?? 0 })) };
    if (installments.length > 0 && installments.every((i) => Number(i.percent ?? 0) > 0)) {
      expect(validatePresetForm(form) === null).toBe(valid);
    }
  });
});

describe('preset form', () => {
  it('names an added instalment after the count before it', () => {
    const f = newPresetForm();
    expect(addedInstallment(f.installments)).toEqual({ percent: 0, due_days: 0, label: 'Rata 3' });
  });

  it('edits a copy: changing the form leaves the listed preset unchanged', () => {
    const stored = {
      id: 'p1',
      name: 'Două rate',
      description: null,
      is_default: true,
      installments: [
        { label: 'Avans', percent: 50, due_days: 0 },
        { label: 'Rest', percent: 50, due_days: 30 }
      ]
    } as unknown as StoredPreset;
    const f = presetFormOf(stored);
    expect(f.description).toBe('');
    f.installments[0].percent = 90;
    f.installments.push(rate(10));
    expect(stored.installments).toHaveLength(2);
    expect(stored.installments[0].percent).toBe(50);
  });

  it('stores the name and labels as typed and an empty description as null', () => {
    const values = presetValues({ ...form([rate(100, 0, ' Integral ')], ' Plată unică '), description: '' });
    expect(values).toEqual({
      name: ' Plată unică ',
      description: null,
      installments: [{ percent: 100, due_days: 0, label: ' Integral ' }],
      is_default: false
    });
    expect(Object.keys(values.installments[0])).toEqual(['percent', 'due_days', 'label']);
  });
});

describe('saving an edited preset', () => {
  /** A client whose every update answers `rows`; it records each update's values and filters. */
  function recordingClient(rows: unknown[]) {
    const updates: { values: Record<string, unknown>; filters: string[] }[] = [];
    const client = {
      from: () => ({
        update(values: Record<string, unknown>) {
          const entry = { values, filters: [] as string[] };
          updates.push(entry);
          const chain = {
            eq: (c: string, v: unknown) => (entry.filters.push(`${c}=${v}`), chain),
            neq: (c: string, v: unknown) => (entry.filters.push(`${c}!=${v}`), chain),
            is: (c: string, v: unknown) => (entry.filters.push(`${c} is ${v}`), chain),
            select: async () => ({ data: rows, error: null }),
            then: (ok: (v: unknown) => unknown) => Promise.resolve({ data: null, error: null }).then(ok)
          };
          return chain;
        }
      })
    };
    return { client: client as never, updates };
  }

  it('fails with the Romanian text and touches no other preset when no live row of the school changed', async () => {
    const { client, updates } = recordingClient([]);
    const saving = createPaymentPresetService({ client }).savePreset('school-1', 'p-gone', { ...form([rate(100)]), is_default: true });
    await expect(saving).rejects.toBeInstanceOf(PresetGoneError);
    await expect(saving).rejects.toThrow('Presetul a fost șters între timp și nu mai poate fi salvat.');
    expect(updates).toHaveLength(1);
    expect(updates[0].filters).toEqual(['id=p-gone', 'school_id=school-1', 'deleted_at is null']);
  });

  it('a live default preset is saved, then the mark is taken from the school\'s others', async () => {
    const { client, updates } = recordingClient([{ id: 'p-1' }]);
    await createPaymentPresetService({ client }).savePreset('school-1', 'p-1', { ...form([rate(100)]), is_default: true });
    expect(updates.map((u) => u.filters)).toEqual([
      ['id=p-1', 'school_id=school-1', 'deleted_at is null'],
      ['school_id=school-1', 'id!=p-1']
    ]);
  });
});
