/**
 * "Descarcă programul": the week's page made into a PDF. Inside the desktop window the host
 * converts it, writes it into Downloads (never over a file that is there) and opens it; in a
 * plain browser the page renders it itself and opens it, as the other documents do.
 */
import type { Backend } from '$lib/accounts/client';
import { baseName, inDownloads, isSavedButNotOpened, savedNotOpenedText, writtenFileName } from '$lib/documents/opening';
import { hostFailureText } from '$lib/shell/hostFailures';
import type { ScheduleLesson, ScheduleSubject } from '../types';
import { WEEK_SHEET_TEMPLATE, weekSheetFileName, weekSheetHtml, type SheetSchool } from './weekSheet';

export const PRINT_FAILED = 'Programul nu a putut fi descărcat: ';
export const NO_SCHOOL = 'Școala nu a putut fi stabilită. Reîncărcați pagina și încercați din nou.';
const SAVED = 'Programul a fost salvat';

export interface PrintDeps {
  client: Backend;
  schoolId: () => string | null;
  isDesktopApp: () => boolean;
  invoke: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  renderLandscape: (html: string, fileName: string) => Promise<Blob>;
  saveAndOpen: (blob: Blob, fileName: string) => Promise<void>;
}

export interface PrintRequest {
  subject: ScheduleSubject;
  weekStart: string;
  lessons: readonly ScheduleLesson[];
}

/** What the user is told: a notice to show and its kind. */
export interface PrintOutcome {
  ok: boolean;
  message: string;
}

export function createWeekPrinter(deps: PrintDeps) {
  async function readSchool(): Promise<SheetSchool> {
    const schoolId = deps.schoolId();
    if (!schoolId) throw new Error(NO_SCHOOL);
    const { data, error } = await deps.client
      .from('schools')
      .select('name, cui, reg_com, address, city, county, phone, email')
      .eq('id', schoolId)
      .single();
    if (error) throw error;
    return data as SheetSchool;
  }

  async function printWeek(request: PrintRequest): Promise<PrintOutcome> {
    const fileName = weekSheetFileName(request.subject, request.weekStart);
    try {
      const school = await readSchool();
      const html = weekSheetHtml({ school, ...request });
      if (deps.isDesktopApp()) {
        try {
          const written = await deps.invoke<string>('generate_pdf_from_html', {
            htmlContent: html,
            templateFilename: WEEK_SHEET_TEMPLATE,
            outputFilename: fileName
          });
          return { ok: true, message: `${SAVED} ${inDownloads(baseName(written) || fileName)}` };
        } catch (failure) {
          if (!isSavedButNotOpened(failure)) throw failure;
          return { ok: true, message: savedNotOpenedText(SAVED, inDownloads(writtenFileName(failure, fileName)), failure) };
        }
      }
      const blob = await deps.renderLandscape(html, fileName);
      await deps.saveAndOpen(blob, fileName);
      return { ok: true, message: `${SAVED}: ${fileName}` };
    } catch (failure) {
      if (failure instanceof Error && failure.message === NO_SCHOOL) return { ok: false, message: NO_SCHOOL };
      return { ok: false, message: hostFailureText(PRINT_FAILED, failure) };
    }
  }

  return { printWeek };
}
