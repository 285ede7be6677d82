/**
 * The school's five document images (logo, three signatures, stamp) in the storage bucket
 * "school-assets". Each is redrawn to its exact size as PNG and stored under a name of its own,
 * "<school id>/<kind>-<version>.png"; the settings page then writes its public address into the
 * kind's column of `schools`, and once the row holds it the picture it replaced is removed, so a
 * replaced signature or stamp is no longer served to anyone.
 */
import type { Backend } from '$lib/accounts/client';
import { logger as defaultLogger, type Logger } from '$lib/shell/logger';

export type SchoolImageKind = 'logo' | 'director_signature' | 'manager_signature' | 'secretary_signature' | 'stamp';

export type SchoolImageColumn =
  | 'logo_url'
  | 'director_signature_url'
  | 'manager_signature_url'
  | 'secretary_signature_url'
  | 'school_stamp_url';

export interface SchoolImageSlot {
  kind: SchoolImageKind;
  label: string;
  hint: string;
  column: SchoolImageColumn;
}

export const SCHOOL_ASSETS_BUCKET = 'school-assets';
export const MAX_IMAGE_BYTES = 2 * 1024 * 1024;

export const NOT_PNG_TEXT = 'Doar fișiere PNG sunt acceptate.';
export const TOO_LARGE_TEXT = 'Fișierul este prea mare (max 2MB).';
export const UNREADABLE_TEXT = 'Fișierul nu poate fi citit. Alegeți alt fișier PNG.';
export const UPLOAD_FAILED_TEXT = 'Eroare la încărcare. Verificați conexiunea și încercați din nou.';
export const ADDRESS_NOT_SAVED_TEXT = 'Imaginea nu a putut fi salvată în profilul școlii. Încercați din nou.';

export const schoolImageSizes: Readonly<Record<SchoolImageKind, { width: number; height: number }>> = Object.freeze({
  logo: { width: 300, height: 300 },
  director_signature: { width: 200, height: 80 },
  manager_signature: { width: 200, height: 80 },
  secretary_signature: { width: 200, height: 80 },
  stamp: { width: 150, height: 150 }
});

/** The slots in page order. */
export const schoolImageSlots: readonly SchoolImageSlot[] = Object.freeze([
  { kind: 'logo', label: 'Logo Școală', hint: 'PNG transparent, 300×300px', column: 'logo_url' },
  {
    kind: 'director_signature',
    label: 'Semnătură Director',
    hint: 'PNG transparent, 200×80px',
    column: 'director_signature_url'
  },
  {
    kind: 'manager_signature',
    label: 'Semnătură Administrator',
    hint: 'PNG transparent, 200×80px',
    column: 'manager_signature_url'
  },
  {
    kind: 'secretary_signature',
    label: 'Semnătură Secretar',
    hint: 'PNG transparent, 200×80px',
    column: 'secretary_signature_url'
  },
  { kind: 'stamp', label: 'Ștampilă Școală', hint: 'PNG transparent, 150×150px', column: 'school_stamp_url' }
] as SchoolImageSlot[]);

/**
 * "<school id>/<kind>-<version>.png". Each upload gets a new version, so the stored address
 * changes with the file and no cached copy of the old picture is shown for the new one.
 */
export function schoolImagePath(schoolId: string, kind: SchoolImageKind, version: string): string {
  return `${schoolId}/${kind}-${version}.png`;
}

/** Draws the image stretched onto a transparent canvas of the given size; resolves the PNG. */
export type RedrawPng = (file: Blob, width: number, height: number) => Promise<Blob>;

/** The browser's way: decode, draw stretched (aspect ratio not kept), encode as PNG. */
export const redrawPngInBrowser: RedrawPng = async (file, width, height) => {
  const bitmap = await createImageBitmap(file);
  try {
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext('2d');
    if (!context) throw new Error('no 2d context');
    context.clearRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    return await new Promise<Blob>((resolve, reject) =>
      canvas.toBlob((blob) => (blob ? resolve(blob) : reject(new Error('encoding failed'))), 'image/png')
    );
  } finally {
    bitmap.close?.();
  }
};

export interface SchoolImageDeps {
  client: Backend;
  redraw?: RedrawPng;
  logger?: Logger;
  /** The version written into a new image's name; by default the moment of the upload. */
  version?: () => string;
}

export function createSchoolImageUploader(deps: SchoolImageDeps) {
  const redraw = deps.redraw ?? redrawPngInBrowser;
  const logger = deps.logger ?? defaultLogger;
  const version = deps.version ?? (() => Date.now().toString(36));

  /** Stores the image and answers its public address; fails with an Error carrying the user's text. */
  async function uploadSchoolImage(file: Blob, schoolId: string, kind: SchoolImageKind): Promise<string> {
    if (file.type !== 'image/png') throw new Error(NOT_PNG_TEXT);
    if (file.size > MAX_IMAGE_BYTES) throw new Error(TOO_LARGE_TEXT);
    const { width, height } = schoolImageSizes[kind];
    let png: Blob;
    try {
      png = await redraw(file, width, height);
    } catch {
      throw new Error(UNREADABLE_TEXT);
    }
    // The stored object's type follows the blob itself, so make sure it says PNG.
    if (png.type !== 'image/png') png = new Blob([png], { type: 'image/png' });
    const path = schoolImagePath(schoolId, kind, version());
    const bucket = deps.client.storage.from(SCHOOL_ASSETS_BUCKET);
    let uploadError: unknown = null;
    try {
      const { error } = await bucket.upload(path, png, { contentType: 'image/png', upsert: true });
      uploadError = error;
    } catch (error) {
      uploadError = error ?? new Error('upload failed');
    }
    if (uploadError) {
      logger.error('[storage] Upload error:', uploadError);
      throw new Error(UPLOAD_FAILED_TEXT);
    }
    return bucket.getPublicUrl(path).data.publicUrl;
  }

  /**
   * Removes the object that `previousAddress` names, after the school's row took `currentAddress`
   * in its place. Only an address of this bucket on the same back end, inside the school's own
   * folder, names an object to remove; anything else is left alone. Never fails: the new picture
   * is saved whatever happens here, so a failed removal is only logged.
   */
  async function removeReplacedSchoolImage(
    previousAddress: string | null | undefined,
    currentAddress: string,
    schoolId: string
  ): Promise<void> {
    const previous = objectPathOf(previousAddress, currentAddress);
    if (!previous || previous === splitPublicAddress(currentAddress)?.name || !previous.startsWith(`${schoolId}/`)) return;
    try {
      const { error } = await deps.client.storage.from(SCHOOL_ASSETS_BUCKET).remove([previous]);
      if (error) logger.error('[storage] Failed to remove the replaced image:', error);
    } catch (error) {
      logger.error('[storage] Failed to remove the replaced image:', error);
    }
  }

  return { uploadSchoolImage, removeReplacedSchoolImage };
}

const PUBLIC_OBJECT_PATH = `/storage/v1/object/public/${SCHOOL_ASSETS_BUCKET}/`;

/** A public address of the bucket split into its back end and the object's name; null for any other. */
function splitPublicAddress(address: string): { backEnd: string; name: string } | null {
  try {
    const url = new URL(address);
    const at = url.pathname.indexOf(PUBLIC_OBJECT_PATH);
    if (at < 0) return null;
    return { backEnd: url.origin + url.pathname.slice(0, at), name: decodeURIComponent(url.pathname.slice(at + PUBLIC_OBJECT_PATH.length)) };
  } catch {
    return null;
  }
}

/** The object name `address` gives, when it lies on the back end of `reference` (an address the client made). */
function objectPathOf(address: string | null | undefined, reference: string): string | null {
  const named = address ? splitPublicAddress(address) : null;
  const base = splitPublicAddress(reference);
  return named && base && named.backEnd === base.backEnd ? named.name : null;
}
