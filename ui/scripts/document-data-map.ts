// The interface's data map of document requests, for the host's tests that fill the built-in
// templates as the desktop window does: reads a JSON array of requests (the `request` argument
// of generate_document_pdf, without its map) from the file named and writes the array of their
// `dataMap`s, built as the documents service builds it, on standard output.
//
//   esbuild scripts/document-data-map.ts --bundle --platform=node --format=esm '--alias:$lib=./src/lib' --outfile=M.mjs
//   node M.mjs requests.json
import { readFileSync } from 'node:fs';
import { buildDocumentDataMap, withRequestFields, type StudentData, type SchoolData } from '../src/lib/documents/dataMap';

interface Request {
  student: StudentData;
  school: SchoolData;
  invoice?: null | Parameters<typeof buildDocumentDataMap>[2];
  instructor?: null | Parameters<typeof buildDocumentDataMap>[3];
  professor?: null | Parameters<typeof buildDocumentDataMap>[4];
  vehicle?: { registration_number?: string | null } | null;
  trailer?: { registration_number?: string | null } | null;
  fieldMappings?: Record<string, string>;
}

const requests = JSON.parse(readFileSync(process.argv[2], 'utf8')) as Request[];
const maps = requests.map((r) => {
  const vehicles = { vehicle: r.vehicle?.registration_number ?? '', trailer: r.trailer?.registration_number ?? '' };
  const map = buildDocumentDataMap(r.student, r.school, r.invoice, r.instructor, r.professor, vehicles);
  return withRequestFields(map, r.fieldMappings ?? {});
});
process.stdout.write(JSON.stringify(maps));
