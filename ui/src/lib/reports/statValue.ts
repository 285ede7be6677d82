// How a figure card writes its value and its trend line.
import { formatCurrency, formatPercent } from '$lib/shell/format';

export type StatFormat = 'number' | 'currency' | 'percent' | string;

function groupRo(n: number): string {
  const negative = n < 0;
  const [int, frac] = String(Math.abs(n)).split('.');
  const grouped = int.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
  return `${negative ? '-' : ''}${grouped}${frac ? `,${frac}` : ''}`;
}

/** A text unchanged; a number as its format asks. */
export function statValueText(value: number | string, format: StatFormat = 'number'): string {
  if (typeof value === 'string') return value;
  switch (format) {
    case 'currency':
      return formatCurrency(value);
    case 'percent':
      return formatPercent(value);
    case 'number':
      return groupRo(value);
    default:
      return String(value);
  }
}

export interface TrendLine {
  arrow: '↑' | '↓' | '→';
  text: string;
  tone: 'up' | 'down' | 'flat';
}

/** "↓ 7.3%" for −7.25; the caller adds "vs luna trecută". */
export function trendLine(trend: number): TrendLine {
  const arrow = trend > 0 ? '↑' : trend < 0 ? '↓' : '→';
  const tone = trend > 0 ? 'up' : trend < 0 ? 'down' : 'flat';
  return { arrow, tone, text: formatPercent(Math.abs(trend)) };
}
