/**
 * The console wrapper through which the interface prints its diagnostics.
 *
 * `log`, `warn` and `debug` are silent in every build: routine traces (deep links received,
 * client start-up lines) must not fill the web view's console. `error` and `info` pass their
 * arguments unchanged to the console.
 */
export interface Logger {
  log(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
  info(...args: unknown[]): void;
  debug(...args: unknown[]): void;
}

const silent = (..._args: unknown[]): void => {};

export const logger: Logger = {
  log: silent,
  warn: silent,
  debug: silent,
  error: (...args: unknown[]) => console.error(...args),
  info: (...args: unknown[]) => console.info(...args)
};

export default logger;
