import { expect, it } from 'vitest';
import { categoryRevenuePie, instructorChartHeight, paymentMethodBarChart, PIE_COLOURS } from './charts';

it('a seventh category slice takes the first colour again', () => {
  const cats = Array.from({ length: 7 }, (_, i) => ({ id: `c${i}`, code: `C${i}`, name: '', revenue: 1, label: `C${i}` }));
  const colours = categoryRevenuePie(cats).data.datasets[0].backgroundColor as string[];
  expect(colours[6]).toBe(PIE_COLOURS[0]);
  expect(new Set(colours.slice(0, 6)).size).toBe(6);
});

it('labels payment methods in Romanian and sizes the instructor chart by its rows', () => {
  expect(paymentMethodBarChart([{ method: 'transfer', amount: 1 }, { method: 'other', amount: 2 }]).data.labels).toEqual([
    'Transfer bancar',
    'Altele'
  ]);
  expect([instructorChartHeight(12), instructorChartHeight(3), instructorChartHeight(0)]).toEqual([600, 300, 300]);
});
