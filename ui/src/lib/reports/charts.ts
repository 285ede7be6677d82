// The charts of the report pages, drawn with Chart.js into a box of fixed height. Each builder
// gives the chart's configuration; `redraw` destroys the previous chart before drawing anew.
import { Chart, registerables, type ChartConfiguration } from 'chart.js';
import { paymentMethodLabel } from '$lib/shell/format';
import type { ChartPoint } from './figures';
import type { CategoryCount, CategoryRevenue, InstructorStatsRow } from './service';

Chart.register(...registerables);

export type AnyChart = Chart;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyConfig = ChartConfiguration<any, any, any>;

const fromZero = (wholeSteps = false) => ({ beginAtZero: true, ...(wholeSteps ? { ticks: { precision: 0 } } : {}) });
const noLegend = { legend: { display: false } };

export const PIE_COLOURS = [
  'rgba(59, 130, 246, 0.8)',
  'rgba(34, 197, 94, 0.8)',
  'rgba(251, 191, 36, 0.8)',
  'rgba(239, 68, 68, 0.8)',
  'rgba(168, 85, 247, 0.8)',
  'rgba(236, 72, 153, 0.8)'
];

function base(type: string, data: unknown, options: Record<string, unknown>): AnyConfig {
  return { type, data, options: { responsive: true, maintainAspectRatio: false, ...options } } as AnyConfig;
}

/**
 * A line through the points. A single point (one month) has no line to show: it is drawn as a
 * large dot in the middle of the chart, above its month's label, instead of a small dot in the corner.
 */
export function lineChart(points: ChartPoint[], label: string, rgb: string, wholeSteps: boolean): AnyConfig {
  const single = points.length === 1;
  return base(
    'line',
    {
      labels: points.map((p) => p.label),
      datasets: [
        {
          label,
          data: points.map((p) => p.value),
          borderColor: `rgb(${rgb})`,
          backgroundColor: `rgba(${rgb}, 0.1)`,
          fill: !single,
          tension: 0.3,
          pointRadius: single ? 7 : 3,
          pointHoverRadius: single ? 9 : 4,
          pointBackgroundColor: `rgb(${rgb})`
        }
      ]
    },
    { plugins: noLegend, scales: { x: { offset: single }, y: fromZero(wholeSteps) } }
  );
}

export function enrollmentTrendChart(points: ChartPoint[]): AnyConfig {
  return lineChart(points, 'Înscrieri', '59, 130, 246', true);
}

/** Bars of one series in one colour, each with a thin outline of that colour. */
function outlinedBars(labels: string[], values: number[], label: string, rgb: string, options: Record<string, unknown>): AnyConfig {
  return base(
    'bar',
    {
      labels,
      datasets: [{ label, data: values, backgroundColor: `rgba(${rgb}, 0.8)`, borderColor: `rgb(${rgb})`, borderWidth: 1 }]
    },
    options
  );
}

export function revenueBarChart(points: ChartPoint[]): AnyConfig {
  const options = { plugins: noLegend, scales: { y: fromZero() } };
  return outlinedBars(points.map((p) => p.label), points.map((p) => p.value), 'Venituri (RON)', '34, 197, 94', options);
}

export function revenueTrendChart(points: ChartPoint[]): AnyConfig {
  return lineChart(points, 'Venituri (RON)', '34, 197, 94', false);
}

export function paymentStatusPie(s: { paid: number; pending: number; overdue: number }): AnyConfig {
  return base(
    'pie',
    {
      labels: ['Plătit', 'Așteptare', 'Restanță'],
      datasets: [
        {
          data: [s.paid, s.pending, s.overdue],
          backgroundColor: ['rgba(34, 197, 94, 0.8)', 'rgba(251, 191, 36, 0.8)', 'rgba(239, 68, 68, 0.8)'],
          borderColor: ['rgb(34, 197, 94)', 'rgb(251, 191, 36)', 'rgb(239, 68, 68)'],
          borderWidth: 1
        }
      ]
    },
    { plugins: { legend: { position: 'bottom' } } }
  );
}

export function categoryBarChart(categories: CategoryCount[]): AnyConfig {
  const options = { indexAxis: 'y', plugins: noLegend, scales: { x: fromZero(true) } };
  return outlinedBars(categories.map((c) => c.label), categories.map((c) => c.count), 'Număr cursanți', '99, 102, 241', options);
}

export function categoryRevenuePie(categories: CategoryRevenue[]): AnyConfig {
  return base(
    'pie',
    {
      labels: categories.map((c) => c.label),
      datasets: [
        { data: categories.map((c) => c.revenue), backgroundColor: categories.map((_, i) => PIE_COLOURS[i % PIE_COLOURS.length]) }
      ]
    },
    { plugins: { legend: { position: 'bottom' } } }
  );
}

export function paymentMethodBarChart(methods: { method: string; amount: number }[]): AnyConfig {
  return base(
    'bar',
    {
      labels: methods.map((m) => paymentMethodLabel(m.method)),
      datasets: [{ label: 'Sumă (RON)', data: methods.map((m) => m.amount), backgroundColor: 'rgba(99, 102, 241, 0.8)' }]
    },
    { plugins: noLegend, scales: { y: fromZero() } }
  );
}

export function instructorStudentsChart(rows: InstructorStatsRow[]): AnyConfig {
  return base(
    'bar',
    {
      labels: rows.map((r) => r.name),
      datasets: [
        { label: 'Cursanți Practică', data: rows.map((r) => r.practicalStudents), backgroundColor: 'rgba(59, 130, 246, 0.8)' },
        { label: 'Cursanți Teorie', data: rows.map((r) => r.theoryStudents), backgroundColor: 'rgba(168, 85, 247, 0.8)' }
      ]
    },
    {
      indexAxis: 'y',
      plugins: { legend: { position: 'top' } },
      scales: { x: { stacked: true, ...fromZero(true) }, y: { stacked: true } }
    }
  );
}

/** Height of the instructor chart's box: 50 pixels an instructor, at least 300. */
export function instructorChartHeight(count: number): number {
  return Math.max(300, count * 50);
}

/**
 * A report page's charts, drawn after the frame that paints its figures and tables: a chart's
 * first drawing lays the whole new page out, so drawn at once it holds that first frame back.
 * A newer answer, or leaving the page, before then drops the older drawing.
 */
export function laterCharts() {
  let turn = 0;
  return {
    async draw(paint: () => void): Promise<void> {
      const mine = ++turn;
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      if (mine === turn) paint();
    },
    stop(): void {
      turn++;
    }
  };
}

/** Destroys the chart drawn before and draws the new one; without a canvas only destroys. */
export function redraw(previous: AnyChart | null, canvas: HTMLCanvasElement | null | undefined, config: AnyConfig | null): AnyChart | null {
  previous?.destroy();
  if (!canvas || !config) return null;
  try {
    return new Chart(canvas, config);
  } catch (error) {
    // A canvas without a drawing context (a test page) draws nothing.
    console.error('Chart could not be drawn:', error);
    return null;
  }
}
