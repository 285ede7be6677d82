import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  canOpenHeldTarget,
  handleDeepLinkPayload,
  holdDeepLinkTarget,
  resolveDeepLink,
  takeHeldDeepLinkTarget
} from './deeplinks';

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
    ['tarvelin://reset-password?token=a%26b%3Dc', '/reset-password?token_hash=a%26b%3Dc'],
    ['tarvelin://reset-password#access_token=a.b.c&refresh_token=r&type=recovery', '/reset-password#access_token=a.b.c&refresh_token=r&type=recovery'],
    ['tarvelin://reset-password#error=access_denied&error_code=otp_expired', '/reset-password#error=access_denied&error_code=otp_expired']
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

  it.each(['tarvelin://students', 'tarvelin://students/', 'tarvelin://reset-password', 'tarvelin://reset-password?token=', 'tarvelin://reset-password#type=recovery'])(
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

describe('a link that arrives while the start route is leaving', () => {
  function memory() {
    const m = new Map<string, string>();
    return {
      m,
      getItem: (k: string) => m.get(k) ?? null,
      setItem: (k: string, v: string) => void m.set(k, v),
      removeItem: (k: string) => void m.delete(k)
    };
  }

  it('is kept past /login and opened once the dashboard is reached', () => {
    const store = memory();
    holdDeepLinkTarget('/dashboard/students/abc', store);
    expect(takeHeldDeepLinkTarget('/', store)).toBeNull();
    expect(takeHeldDeepLinkTarget('/login', store)).toBeNull();
    expect(takeHeldDeepLinkTarget('/dashboard', store)).toBe('/dashboard/students/abc');
    expect(takeHeldDeepLinkTarget('/dashboard', store)).toBeNull();
  });

  it('opens a target outside the dashboard on the next document', () => {
    const store = memory();
    holdDeepLinkTarget('/reset-password?token_hash=a', store);
    expect(takeHeldDeepLinkTarget('/', store)).toBeNull();
    expect(takeHeldDeepLinkTarget('/login', store)).toBe('/reset-password?token_hash=a');
  });

  it('drops a stored value that is not a path of this interface', () => {
    const store = memory();
    store.setItem('pending_deep_link', '//elsewhere.example/x');
    expect(takeHeldDeepLinkTarget('/dashboard', store)).toBeNull();
    expect(store.m.size).toBe(0);
  });

  it.each([
    ['/dashboard', '/dashboard/settings', true],
    ['/dashboard', '/dashboardx', false],
    ['/dashboard/students/1', '/login', false],
    ['/reset-password?token_hash=x', '/dashboard', true],
    ['/reset-password?token_hash=x', '/', false]
  ])('target %s from %s: %s', (target, path, expected) => {
    expect(canOpenHeldTarget(target, path)).toBe(expected);
  });
});
