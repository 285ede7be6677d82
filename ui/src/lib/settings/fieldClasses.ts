// Class names of the settings pages' form fields; a field the member may not change reads greyed.
export const inputClass =
  'mt-1 block w-full rounded-md border border-gray-300 px-3 py-2 text-sm focus:border-blue-500 focus:ring-1 focus:ring-blue-500 focus:outline-none disabled:cursor-not-allowed disabled:bg-gray-100 disabled:text-gray-500';
export const labelClass = 'block text-sm font-medium text-gray-700';
