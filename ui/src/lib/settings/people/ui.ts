// Class names shared by the people pages' forms and lists.
export const inputClass =
  'block h-10 w-full rounded-md border border-gray-300 bg-white px-3 text-sm text-gray-900 shadow-sm focus:border-blue-500 focus:ring-2 focus:ring-blue-200 focus:outline-none disabled:bg-gray-50 disabled:text-gray-400';
export const labelClass = 'mb-1 block text-sm font-medium text-gray-700';
export const primaryButton =
  'rounded-md bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50';
export const secondaryButton =
  'rounded-md border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-50 disabled:cursor-not-allowed disabled:opacity-50';
export const linkButton = 'text-sm font-medium text-blue-600 hover:text-blue-800 disabled:cursor-not-allowed disabled:opacity-40';
export const dangerLink = 'text-sm font-medium text-red-600 hover:text-red-800 disabled:cursor-not-allowed disabled:opacity-40';
export const sectionTitle = 'mb-3 text-sm font-semibold tracking-wide text-gray-900 uppercase';
export const thClass = 'px-4 py-3 text-left text-xs font-medium tracking-wider text-gray-500 uppercase';
export const tdClass = 'px-4 py-3 text-sm text-gray-900';
/** A filter of a toolbar: as tall as the fields, only as wide as its choices. */
export const toolbarSelect =
  'h-10 rounded-md border border-gray-300 bg-white px-3 text-sm text-gray-900 shadow-sm focus:border-blue-500 focus:ring-2 focus:ring-blue-200 focus:outline-none';
/** The heading and the cells of a column that stays in view at the right (a row's actions). */
export const stickyHeadClass = `sticky right-0 bg-gray-50 ${thClass} text-right`;
export const stickyCellClass = 'sticky right-0 bg-white px-4 py-3 text-right text-sm whitespace-nowrap';

export interface SettingsColumn {
  label: string;
  /** the column stays in view at the right while the table scrolls sideways (the row's actions) */
  sticky?: boolean;
}
