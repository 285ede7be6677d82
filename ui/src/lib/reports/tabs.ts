// The tab row of the reports.
export interface ReportTab {
  label: string;
  href: string;
  /** current only on exactly this address, not below it */
  exact?: boolean;
}

export const reportTabs: readonly ReportTab[] = [
  { label: 'Prezentare Generală', href: '/dashboard/reports', exact: true },
  { label: 'Cursanți', href: '/dashboard/reports/students' },
  { label: 'Financiar', href: '/dashboard/reports/financial' },
  { label: 'Instructori', href: '/dashboard/reports/instructors' }
];

export function isTabCurrent(tab: ReportTab, path: string): boolean {
  const p = path.length > 1 ? path.replace(/\/+$/, '') : path;
  return tab.exact ? p === tab.href : p === tab.href || p.startsWith(`${tab.href}/`);
}
