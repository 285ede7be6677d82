// Storage through the official client: the school-assets bucket's rules and its access policies.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { readdir } from 'node:fs/promises';
import path from 'node:path';
import { suiteBackend, makeSchool, signedUpClient, addSchoolUser, lit, skipWithoutPg } from '../lib/backend.mjs';

const png = (n = 64, fill = 1) => new Uint8Array(n).fill(fill);

describe('storage', { skip: skipWithoutPg }, () => {
  const be = suiteBackend();
  let a; // administrator of school A
  let b; // administrator of school B
  before(async () => {
    a = await makeSchool(be, `storage-a-${process.pid}@scoala.ro`);
    b = await makeSchool(be, `storage-b-${process.pid}@scoala.ro`, { name: 'Școala B' });
  });

  const bucket = () => a.client.storage.from('school-assets');

  test('multipart upload (Blob) answers path, id and fullPath; the public address serves the bytes without a key', async () => {
    const path = `${a.schoolId}/logo.png`;
    const { data, error } = await bucket().upload(path, new Blob([png(64, 7)], { type: 'image/png' }), {
      upsert: true,
    });
    assert.equal(error, null);
    assert.equal(data.path, path);
    assert.equal(data.fullPath, `school-assets/${path}`);
    assert.match(data.id, /^[0-9a-f-]{36}$/);

    const url = bucket().getPublicUrl(path).data.publicUrl;
    assert.equal(url, `${be.url}/storage/v1/object/public/school-assets/${path}`);
    const res = await fetch(url);
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('content-type'), 'image/png');
    assert.equal(res.headers.get('cache-control'), 'max-age=3600');
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(64, 7));
    const head = await fetch(url, { method: 'HEAD' });
    assert.equal(head.status, 200);
  });

  test('x-upsert false refuses an existing object (409); upsert replaces it under the same address', async () => {
    const path = `${a.schoolId}/stamp.png`;
    assert.equal((await bucket().upload(path, png(10, 1), { contentType: 'image/png' })).error, null);
    const dup = await bucket().upload(path, png(10, 2), { contentType: 'image/png' });
    assert.equal(dup.data, null);
    assert.equal(dup.error.statusCode, '409');
    assert.equal(dup.error.message, 'The resource already exists');

    assert.equal((await bucket().upload(path, png(20, 3), { contentType: 'image/png', upsert: true })).error, null);
    const res = await fetch(bucket().getPublicUrl(path).data.publicUrl);
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(20, 3));
  });

  test('update (PUT) replaces an existing object and refuses a missing one', async () => {
    const path = `${a.schoolId}/manager_signature.png`;
    const missing = await bucket().update(path, png(6, 1), { contentType: 'image/png' });
    assert.equal(missing.error.statusCode, '404');
    assert.equal((await bucket().upload(path, png(6, 1), { contentType: 'image/png' })).error, null);
    const { data, error } = await bucket().update(path, new Blob([png(7, 2)], { type: 'image/png' }));
    assert.equal(error, null);
    assert.equal(data.path, path);
    const res = await fetch(bucket().getPublicUrl(path).data.publicUrl);
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(7, 2));
  });

  test('the bucket refuses other types and files over 2 MiB', async () => {
    const wrongType = await bucket().upload(`${a.schoolId}/x.png`, 'text', { contentType: 'text/plain' });
    assert.equal(wrongType.error.statusCode, '415');
    const tooBig = await bucket().upload(`${a.schoolId}/big.png`, new Uint8Array(2 * 1024 * 1024 + 1), {
      contentType: 'image/png',
    });
    assert.equal(tooBig.error.statusCode, '413');
    const exact = await bucket().upload(`${a.schoolId}/exact.png`, new Uint8Array(2 * 1024 * 1024), {
      contentType: 'image/png',
    });
    assert.equal(exact.error, null);
  });

  test('row-level security decides: no writes into another school\'s folder, none for anonymous callers', async () => {
    const other = await bucket().upload(`${b.schoolId}/logo.png`, png(), { contentType: 'image/png', upsert: true });
    assert.equal(other.error.statusCode, '403');
    const anon = await be.client().storage.from('school-assets').upload(`${a.schoolId}/anon.png`, png(), {
      contentType: 'image/png',
    });
    assert.equal(anon.error.statusCode, '403');
    // B's own upload is fine, and A cannot overwrite it either.
    assert.equal((await b.client.storage.from('school-assets').upload(`${b.schoolId}/logo.png`, png(8, 9), {
      contentType: 'image/png', upsert: true })).error, null);
    const overwrite = await bucket().upload(`${b.schoolId}/logo.png`, png(), { contentType: 'image/png', upsert: true });
    assert.equal(overwrite.error.statusCode, '403');
    const res = await fetch(be.client().storage.from('school-assets').getPublicUrl(`${b.schoolId}/logo.png`).data.publicUrl);
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(8, 9));
  });

  test('download answers a Blob with the stored type; a missing object is "Object not found"', async () => {
    const path = `${a.schoolId}/director_signature.png`;
    await bucket().upload(path, png(5, 4), { contentType: 'image/png' });
    const { data, error } = await bucket().download(path);
    assert.equal(error, null);
    assert.equal(data.type, 'image/png');
    assert.deepEqual(new Uint8Array(await data.arrayBuffer()), png(5, 4));
    const missing = await bucket().download(`${a.schoolId}/nu-exista.png`);
    assert.equal(missing.error.statusCode, '404');
    const unknownBucket = await a.client.storage.from('alt-bucket').upload('x/y.png', png(), { contentType: 'image/png' });
    assert.equal(unknownBucket.error.message, 'Bucket not found');
  });

  test('list shows a folder\'s files and sub-folders; remove answers the removed objects', async () => {
    const folder = `${a.schoolId}/lista`;
    for (const n of ['b.png', 'a.png', 'sub/c.png'])
      assert.equal((await bucket().upload(`${folder}/${n}`, png(3), { contentType: 'image/png' })).error, null);
    const { data, error } = await bucket().list(folder);
    assert.equal(error, null);
    assert.deepEqual(data.map((o) => o.name), ['a.png', 'b.png', 'sub']);
    const file = data.find((o) => o.name === 'a.png');
    assert.equal(file.metadata.mimetype, 'image/png');
    assert.equal(file.metadata.size, 3);
    assert.equal(data.find((o) => o.name === 'sub').id, null);
    const searched = await bucket().list(folder, { search: 'b' });
    assert.deepEqual(searched.data.map((o) => o.name), ['b.png']);
    const paged = await bucket().list(folder, { limit: 1, offset: 1 });
    assert.deepEqual(paged.data.map((o) => o.name), ['b.png']);

    const removed = await bucket().remove([`${folder}/a.png`, `${folder}/nu-exista.png`]);
    assert.equal(removed.error, null);
    assert.deepEqual(removed.data.map((o) => o.name), [`${folder}/a.png`]);
    const after = await fetch(bucket().getPublicUrl(`${folder}/a.png`).data.publicUrl);
    assert.equal(after.status, 400);
    assert.equal((await after.json()).statusCode, '404');
    // B cannot remove A's objects: nothing matches under its policies.
    const foreign = await b.client.storage.from('school-assets').remove([`${folder}/b.png`]);
    assert.deepEqual(foreign.data, []);
  });

  test('object names with spaces and Romanian letters survive the round trip', async () => {
    const path = `${a.schoolId}/școala 1/fișier nou+plus.png`;
    assert.equal((await bucket().upload(path, png(4, 5), { contentType: 'image/png' })).error, null);
    const res = await fetch(bucket().getPublicUrl(path).data.publicUrl);
    assert.equal(res.status, 200);
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(4, 5));
  });

  test('the bucket is listed only by a signed-in member of the folder\'s school; the exact address serves anyone', async () => {
    const ownA = `${a.schoolId}/stamp-lista.png`;
    const ownB = `${b.schoolId}/stamp-lista.png`;
    assert.equal((await bucket().upload(ownA, png(9, 6), { contentType: 'image/png', upsert: true })).error, null);
    assert.equal((await b.client.storage.from('school-assets').upload(ownB, png(9, 8), { contentType: 'image/png', upsert: true })).error, null);
    // Someone who signed up without a school, claiming school A in the metadata the client writes.
    const claimer = await signedUpClient(be, `storage-claim-${process.pid}@scoala.ro`, undefined, { school_id: a.schoolId });
    const sa = await signedUpClient(be, `storage-super-${process.pid}@scoala.ro`);
    await addSchoolUser(be, sa.user.id, b.schoolId, b.roles.Admin, `storage-super-${process.pid}@scoala.ro`, { superAdmin: true });
    const anon = be.client();

    const names = async (client, prefix) => {
      const { data, error } = await client.storage.from('school-assets').list(prefix);
      assert.equal(error, null);
      return data.map((o) => o.name);
    };
    const cases = [
      ['anonymous, the root', anon, '', []],
      ['anonymous, school A\'s folder', anon, a.schoolId, []],
      ['B\'s administrator, school A\'s folder', b.client, a.schoolId, []],
      ['B\'s administrator, the root', b.client, '', [b.schoolId]],
      ['metadata claiming school A', claimer.client, a.schoolId, []],
      ['A\'s administrator, the root', a.client, '', [a.schoolId]],
    ];
    for (const [who, client, prefix, expected] of cases) assert.deepEqual(await names(client, prefix), expected, who);
    assert.ok((await names(a.client, a.schoolId)).includes('stamp-lista.png'));
    // The super administrator works on every school.
    const all = await names(sa.client, '');
    assert.ok(all.includes(a.schoolId) && all.includes(b.schoolId), JSON.stringify(all));
    assert.ok((await names(sa.client, a.schoolId)).includes('stamp-lista.png'));

    // The documents' road: the exact public address, with no key at all.
    const res = await fetch(anon.storage.from('school-assets').getPublicUrl(ownA).data.publicUrl);
    assert.equal(res.status, 200);
    assert.deepEqual(new Uint8Array(await res.arrayBuffer()), png(9, 6));
    // B's administrator still cannot read A's record through the signed-in download either.
    const foreign = await b.client.storage.from('school-assets').download(ownA);
    assert.equal(foreign.error.statusCode, '404');
  });

  test('cacheControl is a number of seconds; no header of the caller\'s choosing is ever served', async () => {
    const injected = `${a.schoolId}/injected.png`;
    const refused = await bucket().upload(injected, new Blob([png(4)], { type: 'image/png' }), {
      cacheControl: '3600\r\nX-Injected: yes',
      upsert: true,
    });
    assert.equal(refused.data, null);
    assert.equal(refused.error.statusCode, '400');
    assert.equal((await fetch(bucket().getPublicUrl(injected).data.publicUrl)).status, 400, 'nothing was stored');
    for (const value of ['3600, public', '1h', '-5'])
      assert.equal((await bucket().upload(injected, new Blob([png(4)], { type: 'image/png' }), { cacheControl: value })).error?.statusCode, '400', value);

    const path = `${a.schoolId}/cache-60.png`;
    assert.equal((await bucket().upload(path, new Blob([png(4)], { type: 'image/png' }), { cacheControl: '60', upsert: true })).error, null);
    const url = bucket().getPublicUrl(path).data.publicUrl;
    assert.equal((await fetch(url)).headers.get('cache-control'), 'max-age=60');

    // Records written before the check: a stored cache value with a line break is served as
    // "no-cache"; any other stored value that would break a header line stops the answer.
    const record = (key, value) =>
      be.sql(`update storage.objects set metadata = jsonb_set(metadata, ${lit(`{${key}}`)}, to_jsonb(${lit(value)}::text)) ` +
             `where bucket_id = 'school-assets' and name = ${lit(path)}`);
    await record('cacheControl', 'max-age=3600\r\nX-Injected: yes');
    const old = await fetch(url);
    assert.equal(old.status, 200);
    assert.equal(old.headers.get('cache-control'), 'no-cache');
    assert.equal(old.headers.get('x-injected'), null);
    await record('mimetype', 'image/png\r\nX-Injected: yes');
    for (const method of ['GET', 'HEAD']) {
      const broken = await fetch(url, { method });
      assert.equal(broken.status, 500, method);
      assert.equal(broken.headers.get('x-injected'), null, method);
    }
  });

  test('replaced, refused and removed uploads leave no file behind', async () => {
    const files = (await readdir(path.join(be.dataDir, 'storage/objects'))).filter((f) => !f.endsWith('.tmp'));
    const rows = await be.sql('select version from storage.objects order by version');
    assert.deepEqual(files.sort(), rows.map((r) => r[0]).sort());
  });
});
