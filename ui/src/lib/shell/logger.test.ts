import { afterEach, describe, expect, it, vi } from 'vitest';
import { logger } from './logger';
import { captureException, disableSentry, initSentry } from './errorReports';

describe('logger', () => {
  afterEach(() => vi.restoreAllMocks());

  it('keeps log, warn and debug off the console but prints error and info unchanged', () => {
    const spies = (['log', 'warn', 'debug', 'error', 'info'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => {})
    );
    const err = new Error('x');
    logger.log('Deep link received:', 'tarvelin://dashboard');
    logger.warn('w');
    logger.debug('d');
    logger.error('Logout error:', err, { a: 1 });
    logger.info('i', 2);
    const [log, warn, debug, error, info] = spies;
    expect(log).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    expect(debug).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledWith('Logout error:', err, { a: 1 });
    expect(info).toHaveBeenCalledWith('i', 2);
  });
});

describe('error-report facade', () => {
  it('reports nothing and never throws, whatever the call order', () => {
    expect(() => {
      disableSentry();
      initSentry();
      captureException(new Error('x'), { operation: 'save', code: '23505' });
      captureException('text');
      disableSentry();
      disableSentry();
    }).not.toThrow();
  });
});
