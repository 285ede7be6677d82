/** The e-Factura documents of this window's back end, signed in as the current user. */
import { signedIn } from '$lib/accounts/client';
import { createEfacturaDocuments } from './documents';

export const efacturaDocuments = createEfacturaDocuments(signedIn);
