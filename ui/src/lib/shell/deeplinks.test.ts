import { afterEach, describe, expect, it, vi } from 'vitest';
import { handleDeepLinkPayload, resolveDeepLink } from './deeplinks';

describe('deep-link targets', () => {
  it.each([
    ['tarvelin://students/abc', '/dashboard/students/abc'],
    ['tarvelin:students/abc', '/dashboard/students/abc'],
    ['tarvelin://students/a%20b', '/dashboard/students/a%20b'],
    ['tarvelin://dashboard', '/dashboard'],
    ['tarvelin://reset-password?token_hash=x%2By', '/reset-password?token_hash=x%2By'],
    ['tarvelin://reset-password?token_hash=a+b', '/reset-password?token_hash=a%20b'],
    ['tarvelin://reset-password?token=a&token_hash=b', '/reset-password?token_hash=a'],
    ['tarvelin://reset-password?token=&token_hash=b', '/reset-password?token_hash=b'],
    ['tarvelin://reset-password?token=a%26b%3Dc', '/reset-password?token_hash=a%26b%3Dc']
  ])('%s opens %s', (address, path) => {
    expect(resolveDeepLink(address)).toEqual({ kind: 'navigate', path });
  });

  it.each([
    ['tarvelin:///students/abc', ''],
    ['tarvelin://Dashboard', 'Dashboard'],
    ['tarvelin://confirm-email?token=x', 'confirm-email'],
    ['tarvelin://whatever/1', 'whatever']
  ])('%s is an unknown target (%j) that falls back to /dashboard', (address, target) => {
    expect(resolveDeepLink(address)).toEqual({ kind: 'navigate', path: '/dashboard', unknownTarget: target });
  });

  it.each(['tarvelin://students', 'tarvelin://students/', 'tarvelin://reset-password', 'tarvelin://reset-password?token='])(
    '%s leads nowhere',
    (address) => {
      expect(resolveDeepLink(address)).toEqual({ kind: 'ignore' });
    }
  );

  it('an unparseable address is reported as invalid', () => {
    expect(resolveDeepLink('not a url').kind).toBe('invalid');
  });
});

describe('deep-link event handling', () => {
  afterEach(() => vi.restoreAllMocks());

  it('acts on the first address only and ignores empty payloads', () => {
    const navigate = vi.fn();
    handleDeepLinkPayload(['tarvelin://students/1', 'tarvelin://students/2'], navigate);
    handleDeepLinkPayload([], navigate);
    handleDeepLinkPayload(null, navigate);
    expect(navigate.mock.calls).toEqual([['/dashboard/students/1']]);
  });

  it('warns about an unknown target, and reports a bad address without navigating', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const navigate = vi.fn();
    handleDeepLinkPayload(['tarvelin://elsewhere'], navigate);
    expect(warn).toHaveBeenCalledWith('Unknown deep link path:', 'elsewhere');
    expect(navigate).toHaveBeenCalledWith('/dashboard');
    navigate.mockClear();
    handleDeepLinkPayload(['::nope'], navigate);
    expect(error.mock.calls[0][0]).toBe('Error parsing deep link:');
    expect(navigate).not.toHaveBeenCalled();
  });
});
