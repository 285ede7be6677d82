// A report page's charts by name: drawn anew after each answer, later than its figures and tables
// (laterCharts), and taken down with the page.
import { onDestroy, tick } from 'svelte';
import { laterCharts, redraw, type AnyChart, type AnyConfig } from './charts';

/** A chart's canvas and its configuration; without a configuration the chart is only taken down. */
export type ChartPlan = [canvas: HTMLCanvasElement | null | undefined, config: AnyConfig | null];

/** Made while the page is made: leaving the page drops a drawing not done yet and every chart. */
export function pageCharts<K extends string>() {
  const drawing = laterCharts();
  const charts = new Map<K, AnyChart | null>();
  onDestroy(() => {
    drawing.stop();
    charts.forEach((c) => c?.destroy());
  });
  return {
    /** After the page's next update, each chart drawn again from `plan`, read when it is drawn. */
    async draw(plan: () => Record<K, ChartPlan>): Promise<void> {
      await tick();
      await drawing.draw(() => {
        for (const [name, [canvas, config]] of Object.entries(plan()) as [K, ChartPlan][]) {
          charts.set(name, redraw(charts.get(name) ?? null, canvas, config));
        }
      });
    }
  };
}
