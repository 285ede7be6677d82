import type { HandleClientError } from '@sveltejs/kit';

// Every routing or loading failure is printed before the error view shows it. The error keeps
// the router's own status and message ("Not Found", "Internal Error", or the one it was raised with).
export const handleError: HandleClientError = ({ error }) => {
  console.error(error);
};
