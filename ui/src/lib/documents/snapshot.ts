/**
 * Snapshots of generated documents. A document's PDF is not kept in the back end; its
 * `student_documents` row holds in `metadata` the values of exactly the placeholders its template
 * uses, a digest of the template and who made it when, so the same document can be made again
 * later with the data of the day it was first made.
 */
import { expandRepeatsWith, placeholderKeys, repeatCountKeys } from './templates';

/** `generation.app_version` of every snapshot: the version of the snapshot format itself. */
export const SNAPSHOT_FORMAT_VERSION = '3.0.0';

/** The `platform` word of documents made inside the desktop window, and of those made in a browser. */
export const DESKTOP_PLATFORM = 'desktop';
export const WEB_PLATFORM = 'web';

export interface SnapshotTemplateRef {
  /** The `document_templates` row id (empty when the caller has none). */
  id: string;
  /** The document type key. */
  type_name: string;
}

export interface SnapshotGeneration {
  platform: string;
  /** The signed-in user's sign-in identity id; left out when none is known. */
  user_id?: string | null;
}

export interface DocumentSnapshot {
  version: 1;
  generated_at: string;
  dataMap: Record<string, string>;
  template: SnapshotTemplateRef & { content_hash: string };
  generation: { platform: string; app_version: string; user_id?: string };
}

export type SnapshotStatus =
  | { canRegenerate: true; hasSnapshot: true; snapshotVersion: number; generatedAt: string }
  | { canRegenerate: false; hasSnapshot: false };

/** The distinct placeholder names of a template text, lower-cased, in order of first occurrence. */
export function extractPlaceholders(templateText: string): string[] {
  return placeholderKeys(templateText);
}

/** SHA-256 of the template text's UTF-8 bytes, as 64 lower-case hexadecimal digits. */
export async function hashTemplate(templateText: string): Promise<string> {
  const bytes = new TextEncoder().encode(templateText);
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** True when the template text is not the one the snapshot was made from. */
export async function hasTemplateChanged(templateText: string, snapshot: DocumentSnapshot): Promise<boolean> {
  return (await hashTemplate(templateText)) !== snapshot.template.content_hash;
}

/**
 * A version-1 snapshot of one document: the data map cut down to the template's placeholders (a
 * placeholder the map lacks, such as an image, is recorded as the empty text).
 */
export async function createDocumentSnapshot(
  templateText: string,
  dataMap: Readonly<Record<string, string>>,
  template: SnapshotTemplateRef,
  generation: SnapshotGeneration
): Promise<DocumentSnapshot> {
  const values: Record<string, string> = {};
  // a repeated block's copies and their count are recorded as the document printed them
  for (const key of repeatCountKeys(templateText)) if (Object.hasOwn(dataMap, key)) values[key] = dataMap[key];
  for (const key of extractPlaceholders(expandRepeatsWith(templateText, dataMap))) {
    values[key] = Object.hasOwn(dataMap, key) ? dataMap[key] : '';
  }
  const contentHash = await hashTemplate(templateText);
  const gen: DocumentSnapshot['generation'] = { platform: generation.platform, app_version: SNAPSHOT_FORMAT_VERSION };
  if (generation.user_id !== undefined && generation.user_id !== null) gen.user_id = generation.user_id;
  return {
    version: 1,
    generated_at: new Date().toISOString(),
    dataMap: values,
    template: { id: template.id, type_name: template.type_name, content_hash: contentHash },
    generation: gen
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null;

/** True for a stored value that can be used to make the document again. */
export function isValidSnapshot(value: unknown): value is DocumentSnapshot {
  if (!isObject(value)) return false;
  if (value.version !== 1 || typeof value.generated_at !== 'string') return false;
  if (!isObject(value.dataMap) || !isObject(value.template) || !isObject(value.generation)) return false;
  const t = value.template;
  return typeof t.id === 'string' && typeof t.type_name === 'string' && typeof t.content_hash === 'string';
}

/** Whether a stored document can be made again from its snapshot. */
export function getSnapshotStatus(document: { metadata?: unknown } | null | undefined): SnapshotStatus {
  const metadata = document?.metadata;
  if (!isValidSnapshot(metadata)) return { canRegenerate: false, hasSnapshot: false };
  return { canRegenerate: true, hasSnapshot: true, snapshotVersion: metadata.version, generatedAt: metadata.generated_at };
}
