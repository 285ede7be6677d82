// Student and enrolment status labels of the dashboard and the student report.
const labels: Readonly<Record<string, string>> = {
  active: 'Activ',
  completed: 'Finalizat',
  suspended: 'Suspendat',
  withdrawn: 'Retras',
  pending: 'În așteptare'
};

const pills: Readonly<Record<string, string>> = {
  active: 'bg-green-100 text-green-800',
  completed: 'bg-blue-100 text-blue-800',
  suspended: 'bg-yellow-100 text-yellow-800',
  withdrawn: 'bg-red-100 text-red-800'
};

/** The Romanian label of a status key; an unknown key is shown as it is. */
export function studentStatusLabel(status: string): string {
  return Object.hasOwn(labels, status) ? labels[status] : status;
}

export function studentStatusPill(status: string): string {
  return Object.hasOwn(pills, status) ? pills[status] : 'bg-gray-100 text-gray-800';
}
