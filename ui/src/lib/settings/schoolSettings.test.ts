import { describe, expect, it } from 'vitest';
import { defaultCategoryIdOf, defaultSchoolSettings, mergeSchoolSettings, settingsForSave, weekdays } from './schoolSettings';

const defaults = () => JSON.parse(JSON.stringify(defaultSchoolSettings));

describe('mergeSchoolSettings', () => {
  it.each([
    ['null', null],
    ['undefined', undefined],
    ['an empty object', {}],
    ['a list (not a record)', [1, 2]],
    ['a text', 'x']
  ])('gives exactly the defaults for %s', (_, stored) => {
    expect(mergeSchoolSettings(stored)).toEqual(defaults());
  });

  it('keeps the defaults the other readers rely on', () => {
    const s = mergeSchoolSettings(null);
    expect(s.group_settings).toEqual({ max_students_per_group: 30, auto_create_groups: true });
    expect(s.invoice_settings.invoice_prefix).toBe('INV');
    expect(s.invoice_settings.next_invoice_number).toBe(1);
    expect(s.default_category).toBe('B');
    expect(s.default_category_id).toBe('');
    expect(s.business_hours.sunday.closed).toBe(true);
    expect(Object.keys(s.business_hours)).toEqual([...weekdays]);
  });

  it('lays a partial group over its defaults, one level deep', () => {
    const s = mergeSchoolSettings({ group_settings: { auto_create_groups: false } });
    expect(s.group_settings).toEqual({ max_students_per_group: 30, auto_create_groups: false });
    const rest = defaults();
    delete rest.group_settings;
    const { group_settings: _, ...others } = s;
    expect(others).toEqual(rest);
  });

  it('replaces a stored day whole, without filling its missing members', () => {
    const s = mergeSchoolSettings({ business_hours: { monday: { open: '07:00' } } });
    expect(s.business_hours.monday).toEqual({ open: '07:00' });
    expect(s.business_hours.tuesday).toEqual({ open: '08:00', close: '18:00', closed: false });
    expect(s.business_hours.sunday).toEqual({ open: '09:00', close: '14:00', closed: true });
  });

  it.each([[null], ['închis'], [5], [['08:00']]])('a stored day holding %j is the default day', (day) => {
    const s = mergeSchoolSettings({ business_hours: { monday: day, sunday: day, friday: { open: '10:00' } } });
    expect(s.business_hours.monday).toEqual({ open: '08:00', close: '18:00', closed: false });
    expect(s.business_hours.sunday).toEqual({ open: '09:00', close: '14:00', closed: true });
    expect(s.business_hours.friday).toEqual({ open: '10:00' });
  });

  it('keeps the seven weekdays only, in their order: an unknown key is not a day and is not saved back', () => {
    const s = mergeSchoolSettings({ business_hours: { holiday: { open: '10:00' }, sunday: { closed: false }, Monday: {} } });
    expect(Object.keys(s.business_hours)).toEqual(['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday']);
    expect(s.business_hours.sunday).toEqual({ closed: false });
  });

  it.each([
    [{ default_category: '' }, 'B', ''],
    [{ default_category: null, default_category_id: null }, 'B', ''],
    [{ default_category: 'C', default_category_id: 'cat-1' }, 'C', 'cat-1'],
    [{ default_category: 5, default_category_id: 7 }, 'B', '']
  ])('category members of %j become %s and %j', (stored, code, id) => {
    const s = mergeSchoolSettings(stored);
    expect(s.default_category).toBe(code);
    expect(s.default_category_id).toBe(id);
  });

  it('keeps stored nulls of number members (an emptied field) and drops unknown top-level members', () => {
    const s = mergeSchoolSettings({
      notifications: { remind_payment_due_days: null },
      invoice_settings: null,
      theme: 'dark',
      legacy: { a: 1 }
    });
    expect(s.notifications.remind_payment_due_days).toBeNull();
    expect(s.notifications.remind_medical_expiry_days).toBe(30);
    expect(s.invoice_settings).toEqual(defaults().invoice_settings);
    expect(Object.keys(s).sort()).toEqual(Object.keys(defaults()).sort());
  });

  it('shares nothing with the stored value or the defaults', () => {
    const stored = { business_hours: { monday: { open: '07:00', close: '12:00', closed: false } } };
    const a = mergeSchoolSettings(stored);
    a.business_hours.monday.open = '10:00';
    a.business_hours.tuesday.open = '11:00';
    a.group_settings.max_students_per_group = 5;
    expect(stored.business_hours.monday.open).toBe('07:00');
    expect(mergeSchoolSettings(null)).toEqual(defaults());
    expect(defaultSchoolSettings.business_hours.tuesday.open).toBe('08:00');
  });

  it('does not let a stored "__proto__" member change the record\'s prototype', () => {
    const s = mergeSchoolSettings(JSON.parse('{"group_settings": {"__proto__": {"polluted": true}}}'));
    expect((s.group_settings as unknown as { polluted?: boolean }).polluted).toBeUndefined();
    expect(({} as { polluted?: boolean }).polluted).toBeUndefined();
  });
});

describe('settingsForSave', () => {
  const active = [
    { id: 'cat-b', code: 'B' },
    { id: 'cat-c', code: 'C' }
  ];

  it.each([
    ['an active category chosen takes its code', 'cat-c', 'B', 'C'],
    ['no category clears the code, so new students get none', '', 'C', ''],
    ['a category no longer active keeps the previous code', 'gone', 'C', 'C']
  ])('%s', (_, id, previous, expected) => {
    const s = mergeSchoolSettings({ default_category: previous, default_category_id: id });
    const saved = settingsForSave(s, active);
    expect(saved.default_category).toBe(expected);
    expect(saved.default_category_id).toBe(id);
  });
});

describe('defaultCategoryIdOf', () => {
  // in the order of creation: two active B categories, the older first
  const active = [
    { id: 'old-b', code: 'B' },
    { id: 'new-b', code: 'B' },
    { id: 'cat-c', code: 'C' }
  ];
  it.each<[string, unknown, string]>([
    ['the stored id of an active category', { default_category_id: 'cat-c', default_category: 'B' }, 'cat-c'],
    ['an id no longer active gives none (not the code)', { default_category_id: 'gone', default_category: 'B' }, ''],
    ['no id: the oldest active category of the code', { default_category_id: '', default_category: 'B' }, 'old-b'],
    ['a code no category has', { default_category: 'D' }, ''],
    ['an emptied code', { default_category_id: '', default_category: '' }, ''],
    ['nothing stored', null, '']
  ])('%s', (_, stored, expected) => expect(defaultCategoryIdOf(stored, active)).toBe(expected));
});
