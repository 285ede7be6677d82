import { describe, expect, it } from 'vitest';
import { buildDocumentDataMap } from './dataMap';
import {
  createDocumentSnapshot,
  extractPlaceholders,
  getSnapshotStatus,
  hashTemplate,
  hasTemplateChanged,
  isValidSnapshot
} from './snapshot';

const cerere = Object.values(
  import.meta.glob('../../../../templates/cerere-inscriere.html', { query: '?raw', import: 'default', eager: true })
)[0] as string;

const ref = { id: 't-1', type_name: 'enrollment_application' };

describe('createDocumentSnapshot', () => {
  it('records exactly the template placeholders, lower-cased, in order, empty where the map has none', async () => {
    const snap = await createDocumentSnapshot(
      '{{student.cnp}} {{School.Name}} {student.cnp} {{school.logo_img}}',
      { 'student.cnp': '1850315123456', 'school.name': 'Auto &amp; Moto', 'student.full_name': 'not used' },
      ref,
      { platform: 'web', user_id: 'auth-1' }
    );
    expect(Object.entries(snap.dataMap)).toEqual([
      ['student.cnp', '1850315123456'],
      ['school.name', 'Auto &amp; Moto'],
      ['school.logo_img', '']
    ]);
    expect(snap.version).toBe(1);
    expect(snap.generated_at).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    expect(snap.template).toEqual({ ...ref, content_hash: await hashTemplate('{{student.cnp}} {{School.Name}} {student.cnp} {{school.logo_img}}') });
    expect(snap.generation).toEqual({ platform: 'web', app_version: '3.0.0', user_id: 'auth-1' });
  });

  it('keeps seven values of the enrolment application, the three images empty', async () => {
    const map = buildDocumentDataMap(
      { first_name: 'Mihai', last_name: 'Lungu' },
      { name: 'Școala', address: 'a', city: 'c', county: 'j', phone: 'p', email: 'e', manager_name: 'Pop Ana' }
    );
    const snap = await createDocumentSnapshot(cerere, map, ref, { platform: 'desktop' });
    expect(Object.keys(snap.dataMap)).toHaveLength(7);
    expect(snap.dataMap['student.full_name']).toBe('Lungu Mihai');
    expect(snap.dataMap['school.manager_name']).toBe('Pop Ana');
    for (const image of ['school.logo_img', 'school.manager_signature_img', 'school.stamp_img']) expect(snap.dataMap[image]).toBe('');
    expect('user_id' in snap.generation).toBe(false);
  });

  it('survives being stored as JSON and read back', async () => {
    const snap = await createDocumentSnapshot(cerere, { 'student.full_name': 'Lungu Mihai' }, ref, { platform: 'web', user_id: null });
    const back = JSON.parse(JSON.stringify(snap));
    expect(isValidSnapshot(back)).toBe(true);
    expect(back).toEqual(snap);
    expect(await hasTemplateChanged(cerere, back)).toBe(false);
    expect(await hasTemplateChanged(cerere + ' ', back)).toBe(true);
  });
});

describe('placeholders and digest', () => {
  it.each([
    ['{{a.b}} {a.b} {{a.b} {a.b}}', ['a.b']],
    ['{{Student.Full_Name}}', ['student.full_name']],
    ['{{ a }} {{1abc}} {{_x.y2}}', ['_x.y2']],
    ['{{a}}{{b}}{{a}}', ['a', 'b']],
    ['no braces', []]
  ])('%j lists %j', (text, names) => {
    expect(extractPlaceholders(text)).toEqual(names);
  });

  it('is SHA-256 over the UTF-8 text in lower-case hexadecimal', async () => {
    expect(await hashTemplate('abc')).toBe('ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    expect(await hashTemplate('ș')).toBe(await hashTemplate('\u0219'));
    expect(await hashTemplate('ș')).not.toBe(await hashTemplate('s'));
  });
});

describe('isValidSnapshot and getSnapshotStatus', () => {
  const good = {
    version: 1,
    generated_at: '2025-03-14T10:00:00.000Z',
    dataMap: {},
    template: { id: '', type_name: 'training_contract', content_hash: 'ab' },
    generation: {}
  };

  it.each([
    ['a version-1 snapshot with an empty map', good, true],
    ['version as text', { ...good, version: '1' }, false],
    ['version 2', { ...good, version: 2 }, false],
    ['no generation', { ...good, generation: undefined }, false],
    ['generation null', { ...good, generation: null }, false],
    ['content hash missing', { ...good, template: { id: '', type_name: 'x' } }, false],
    ['template id not a text', { ...good, template: { ...good.template, id: 5 } }, false],
    ['dataMap null', { ...good, dataMap: null }, false],
    ['generated_at missing', { ...good, generated_at: undefined }, false],
    ['the snapshot stored as a JSON text', JSON.stringify(good), false],
    ['null', null, false],
    ['an array', [], false]
  ])('%s: %s', (_label, value, valid) => {
    expect(isValidSnapshot(value)).toBe(valid);
    expect(getSnapshotStatus({ metadata: value })).toEqual(
      valid
        ? { canRegenerate: true, hasSnapshot: true, snapshotVersion: 1, generatedAt: '2025-03-14T10:00:00.000Z' }
        : { canRegenerate: false, hasSnapshot: false }
    );
  });

  it('never fails on a row without metadata', () => {
    expect(getSnapshotStatus({})).toEqual({ canRegenerate: false, hasSnapshot: false });
    expect(getSnapshotStatus(null)).toEqual({ canRegenerate: false, hasSnapshot: false });
  });
});
