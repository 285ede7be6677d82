import { describe, expect, it, vi } from 'vitest';
import type { Backend } from '$lib/accounts/client';
import {
  MAX_IMAGE_BYTES,
  NOT_PNG_TEXT,
  TOO_LARGE_TEXT,
  UNREADABLE_TEXT,
  UPLOAD_FAILED_TEXT,
  createSchoolImageUploader,
  schoolImageSizes,
  type RedrawPng
} from './schoolImages';

function setup(options: { redraw?: RedrawPng; uploadError?: unknown } = {}) {
  const upload = vi.fn().mockResolvedValue({ data: {}, error: options.uploadError ?? null });
  const getPublicUrl = vi.fn((path: string) => ({ data: { publicUrl: `https://cdn.example/${path}` } }));
  const from = vi.fn(() => ({ upload, getPublicUrl }));
  const client = { storage: { from } } as unknown as Backend;
  const redraw = vi.fn(options.redraw ?? (async () => new Blob([new Uint8Array([1])], { type: 'image/png' })));
  const logger = { log: vi.fn(), warn: vi.fn(), error: vi.fn(), info: vi.fn(), debug: vi.fn() };
  let n = 0;
  const { uploadSchoolImage } = createSchoolImageUploader({ client, redraw, logger, version: () => `v${++n}` });
  return { uploadSchoolImage, upload, from, redraw, logger };
}

const file = (size: number, type = 'image/png') => new Blob([new Uint8Array(size)], { type });

describe('uploadSchoolImage', () => {
  it('accepts exactly 2 MiB and refuses one byte more before decoding', async () => {
    const ok = setup();
    await expect(ok.uploadSchoolImage(file(MAX_IMAGE_BYTES), 's1', 'logo')).resolves.toBe('https://cdn.example/s1/logo-v1.png');
    const big = setup();
    await expect(big.uploadSchoolImage(file(MAX_IMAGE_BYTES + 1), 's1', 'logo')).rejects.toThrow(TOO_LARGE_TEXT);
    expect(big.redraw).not.toHaveBeenCalled();
  });

  it.each([
    ['a JPEG', 'image/jpeg'],
    ['a file without a type', '']
  ])('refuses %s without touching the storage', async (_, type) => {
    const s = setup();
    await expect(s.uploadSchoolImage(file(10, type), 's1', 'logo')).rejects.toThrow(NOT_PNG_TEXT);
    expect(s.upload).not.toHaveBeenCalled();
  });

  it('redraws each kind to its size and stores it under a new name each time, "<school>/<kind>-<version>.png"', async () => {
    const s = setup();
    for (const kind of ['director_signature', 'stamp'] as const) {
      await s.uploadSchoolImage(file(10), 'school-9', kind);
      const { width, height } = schoolImageSizes[kind];
      expect(s.redraw).toHaveBeenLastCalledWith(expect.any(Blob), width, height);
      expect(s.upload).toHaveBeenLastCalledWith(expect.stringMatching(new RegExp(`^school-9/${kind}-v\\d+\\.png$`)), expect.any(Blob), {
        contentType: 'image/png',
        upsert: true
      });
    }
    expect(s.from).toHaveBeenCalledWith('school-assets');
  });

  it('reports an undecodable file and a failed upload with their own texts', async () => {
    const broken = setup({ redraw: async () => Promise.reject(new Error('decode')) });
    await expect(broken.uploadSchoolImage(file(10), 's1', 'logo')).rejects.toThrow(UNREADABLE_TEXT);
    expect(broken.upload).not.toHaveBeenCalled();

    const offline = setup({ uploadError: { message: 'Failed to fetch' } });
    await expect(offline.uploadSchoolImage(file(10), 's1', 'logo')).rejects.toThrow(UPLOAD_FAILED_TEXT);
    expect(offline.logger.error).toHaveBeenCalledWith('[storage] Upload error:', { message: 'Failed to fetch' });
  });
});

describe('removeReplacedSchoolImage', () => {
  const at = (name: string, base = 'https://be.example') => `${base}/storage/v1/object/public/school-assets/${name}`;
  function removal(outcome: () => Promise<unknown> = async () => ({ data: [], error: null })) {
    const remove = vi.fn(outcome);
    const client = { storage: { from: vi.fn(() => ({ remove })) } } as unknown as Backend;
    const logger = { log: vi.fn(), warn: vi.fn(), error: vi.fn(), info: vi.fn(), debug: vi.fn() };
    const { removeReplacedSchoolImage } = createSchoolImageUploader({ client, logger });
    return { removeReplacedSchoolImage, remove, logger };
  }

  it('removes only the previous object of the same school on the same back end', async () => {
    const current = at('s1/logo-v2.png');
    const cases: [string, string | null, string[] | null][] = [
      ['the previous picture', at('s1/logo-v1.png'), ['s1/logo-v1.png']],
      ['a name the address encodes', at('s1/%C8%99tampil%C4%83%20veche.png'), ['s1/ștampilă veche.png']],
      ['the fixed name of older saves', at('s1/logo.png'), ['s1/logo.png']],
      ['no previous picture', null, null],
      ['the same address', current, null],
      ['another school\'s folder', at('s2/logo-v1.png'), null],
      ['another back end', at('s1/logo-v1.png', 'https://other.example'), null],
      ['another bucket', 'https://be.example/storage/v1/object/public/alt/s1/logo-v1.png', null],
      ['not an address', 'logo.png', null]
    ];
    for (const [what, previous, removed] of cases) {
      const r = removal();
      await r.removeReplacedSchoolImage(previous, current, 's1');
      if (removed) expect(r.remove, what).toHaveBeenCalledWith(removed);
      else expect(r.remove, what).not.toHaveBeenCalled();
    }
  });

  it('a failed removal is logged and never fails the save', async () => {
    for (const outcome of [async () => ({ data: null, error: { message: 'offline' } }), async () => Promise.reject(new Error('offline'))]) {
      const r = removal(outcome);
      await expect(r.removeReplacedSchoolImage(at('s1/logo-v1.png'), at('s1/logo-v2.png'), 's1')).resolves.toBeUndefined();
      expect(r.logger.error).toHaveBeenCalledWith('[storage] Failed to remove the replaced image:', expect.anything());
    }
  });
});
