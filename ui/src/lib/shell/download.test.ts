// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { downloadBlob } from './download';

describe('downloadBlob', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('clicks one link with the file name, leaves no link behind and gives the address back afterwards', () => {
    vi.useFakeTimers();
    const blob = new Blob(['x'], { type: 'application/pdf' });
    URL.createObjectURL = vi.fn(() => 'blob:made');
    URL.revokeObjectURL = vi.fn();
    const clicks: { name: string; href: string; attached: boolean }[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicks.push({ name: this.download, href: this.href, attached: document.body.contains(this) });
    });
    downloadBlob(blob, 'Lungu_Mihai.pdf');
    expect(URL.createObjectURL).toHaveBeenCalledWith(blob);
    expect(clicks).toEqual([{ name: 'Lungu_Mihai.pdf', href: 'blob:made', attached: true }]);
    expect(document.querySelectorAll('a').length).toBe(0);
    expect(URL.revokeObjectURL).not.toHaveBeenCalled();
    vi.runAllTimers();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:made');
  });

  it('takes the link away and gives the address back even when the click fails', () => {
    vi.useFakeTimers();
    URL.createObjectURL = vi.fn(() => 'blob:failed');
    URL.revokeObjectURL = vi.fn();
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {
      throw new Error('blocked');
    });
    expect(() => downloadBlob(new Blob(['x']), 'a.csv')).toThrow('blocked');
    expect(document.querySelectorAll('a').length).toBe(0);
    vi.runAllTimers();
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:failed');
  });
});
