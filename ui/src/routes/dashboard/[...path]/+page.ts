import { error } from '@sveltejs/kit';
import type { PageLoad } from './$types';

// Every path under /dashboard that no page takes ends here, inside the dashboard frame.
export const load: PageLoad = () => {
  error(404, 'Pagina nu a fost găsită');
};
