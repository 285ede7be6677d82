// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { clearPage, mountPage } from '$lib/testing/components';

const h = vi.hoisted(() => {
  const tables: Record<string, unknown[]> = {};
  const reads: string[] = [];
  // A stand-in for the client's query chain: every call returns the chain, awaiting it answers
  // the rows set for the table.
  function chain(table: string): unknown {
    const answer = () => Promise.resolve({ data: tables[table] ?? [], error: null });
    const proxy: unknown = new Proxy(function () {}, {
      get(_t, prop) {
        if (prop === 'then') return (ok: (v: unknown) => unknown, bad: (e: unknown) => unknown) => answer().then(ok, bad);
        return () => proxy;
      }
    });
    return proxy;
  }
  return {
    tables,
    reads,
    client: {
      from: (table: string) => {
        reads.push(table);
        return chain(table);
      },
      rpc: vi.fn(async () => ({ data: true, error: null }))
    },
    enrollments: vi.fn(),
    docs: {
      isDesktopApp: () => true,
      fetchTemplateCategoryRestrictions: vi.fn(),
      fetchEnrollmentDocuments: vi.fn(),
      fetchStudentLevelDocuments: vi.fn()
    },
    confirm: vi.fn(async () => false)
  };
});

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  return { supabase: h.client, getCurrentUserId: vi.fn(async () => 'user-1'), authStore: writable({ user: { id: 'auth-1' } }) };
});
vi.mock('$lib/students/enrollments', () => ({ enrollmentsService: { fetchStudentEnrollments: h.enrollments } }));
vi.mock('$lib/documents', () => ({ documentsService: h.docs, downloadBlob: vi.fn() }));
vi.mock('$lib/shell/dialogs', () => ({ confirmAction: h.confirm }));

import StudentDocumentsTab from './StudentDocumentsTab.svelte';

const template = (id: string, typeName: string, context: string, typeId = `type-${typeName}`) => ({
  id, school_id: null, template_type_id: typeId, name: `Șablon ${typeName}`, description: null, is_active: true,
  display_order: 0, created_at: '', deleted_at: null,
  template_type: { name: typeName, description: `Descriere ${typeName}`, display_context: context }
});
const enrollment = {
  id: 'e-1', category_id: 'cat-B', enrollment_number: '15/2025', category: { id: 'cat-B', code: 'B', name: 'Autoturism' },
  group: null, instructor: null, professor: null, vehicle: null, trailer: null
};
const storedDoc = {
  id: 'd-1', template_id: 'tpl-contract', document_type_id: 'type-training_contract', document_name: 'x.pdf',
  generated_at: '2025-03-14T10:00:00.000Z', metadata: null, is_student_level: false, file_path: null,
  template: { name: 'Contract de Școlarizare' }, document_type: { name: 'training_contract' }
};

const student = { id: 'st-1', first_name: 'Mihai', last_name: 'Lungu' };
let props: Record<string, unknown>;

async function settle() {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  flushSync();
}
const text = () => document.body.textContent ?? '';
const button = (label: string) =>
  Array.from(document.querySelectorAll('button')).filter((b) => b.textContent?.trim() === label) as HTMLButtonElement[];

function render(active: boolean) {
  const state = $state({ active, schoolId: 'school-1', student, category: null, instructor: null, professor: null, group: null });
  props = state;
  mountPage(StudentDocumentsTab, props as never);
  flushSync();
}

beforeEach(() => {
  h.reads.length = 0;
  h.tables.document_templates = [
    template('tpl-contract', 'training_contract', 'enrollment'),
    template('tpl-caiet', 'student_logbook', 'enrollment'),
    template('tpl-acord', 'data_processing_agreement', 'student')
  ];
  h.enrollments.mockResolvedValue({ data: [enrollment], error: null });
  h.docs.fetchTemplateCategoryRestrictions.mockResolvedValue({
    data: [{ template_type_id: 'type-student_logbook', category_id: 'cat-C' }],
    error: null
  });
  h.docs.fetchEnrollmentDocuments.mockResolvedValue({ data: [storedDoc], error: null });
  h.docs.fetchStudentLevelDocuments.mockResolvedValue({ data: [], error: null });
});

afterEach(() => {
  clearPage();
  vi.clearAllMocks();
});

describe('the documents tab', () => {
  it('reads nothing while hidden and reads once when shown for the same student', async () => {
    render(false);
    await settle();
    expect(h.enrollments).not.toHaveBeenCalled();
    props.active = true;
    await settle();
    expect(h.enrollments).toHaveBeenCalledTimes(1);
    props.active = false;
    await settle();
    props.active = true;
    await settle();
    expect(h.enrollments).toHaveBeenCalledTimes(1);
    props.student = { ...student, id: 'st-2' };
    await settle();
    expect(h.enrollments).toHaveBeenCalledTimes(2);
    expect(h.enrollments).toHaveBeenLastCalledWith('school-1', 'st-2');
  });

  it('shows a section whose documents could not be read as failed, not as one without documents', async () => {
    h.docs.fetchEnrollmentDocuments.mockResolvedValue({ data: null, error: { message: 'URI Too Long' } });
    render(true);
    await settle();
    const section = document.querySelector(`[data-section="${enrollment.id}"]`)!;
    expect(section.querySelector('[role="alert"]')?.textContent).toBe('Documentele nu au putut fi încărcate: Eroare necunoscută');
    expect(section.textContent).not.toContain('Niciun document generat');
    expect(document.querySelector('[data-section="general"]')!.textContent).toContain('Niciun document generat');
  });

  it('shows one section per enrolment and the general one, with the stored cards', async () => {
    render(true);
    await settle();
    expect(text()).toContain('Categoria B - Autoturism');
    expect(text()).toContain('Serviciu #15/2025');
    expect(text()).toContain('Documente Generale');
    expect(text()).toContain('Documente comune pentru toate categoriile');
    expect(text()).toContain('Contract de Școlarizare');
    expect(text()).toMatch(/Generat: 14\.03\.2025/);
    // the general section has no documents yet
    expect(text()).toContain('Niciun document generat');
    expect(button('Generează primul document')).toHaveLength(1);
  });

  it('offers a section only the templates its category may use, and marks those it holds', async () => {
    render(true);
    await settle();
    button('Generează')[0].click();
    flushSync();
    const dialog = document.querySelector('[role="dialog"]')!;
    expect(dialog.textContent).toContain('Generează Document - B');
    expect(dialog.textContent).toContain('Serviciu #15/2025');
    const offered = Array.from(dialog.querySelectorAll('[data-template]')).map((e) => e.getAttribute('data-template'));
    expect(offered).toEqual(['tpl-contract']);
    expect(dialog.textContent).toContain('EXISTĂ');
    expect(dialog.textContent).toContain('Regenerează');
    expect(dialog.textContent).toContain('Descriere training_contract');

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    button('Generează')[1].click();
    flushSync();
    const general = document.querySelector('[role="dialog"]')!;
    expect(general.textContent).toContain('Generează Document General');
    expect(Array.from(general.querySelectorAll('[data-template]')).map((e) => e.getAttribute('data-template'))).toEqual(['tpl-acord']);
    expect(general.textContent).not.toContain('EXISTĂ');
  });

  it('says there is nothing to show for a student without enrolments or general documents', async () => {
    h.enrollments.mockResolvedValue({ data: [], error: null });
    render(true);
    await settle();
    expect(text()).toContain('Niciun document disponibil');
    expect(text()).toContain('Adaugă un serviciu pentru a genera documente specifice categoriei.');
    expect(button('Generează')).toHaveLength(0);
  });

  it('asks before deleting a document, naming it, and deletes nothing when refused', async () => {
    render(true);
    await settle();
    (document.querySelector('button[title="Șterge"]') as HTMLButtonElement).click();
    await settle();
    expect(h.confirm).toHaveBeenCalledWith({
      message: 'Confirmați ștergerea documentului "Contract de Școlarizare"?',
      confirmLabel: 'Șterge',
      danger: true
    });
    expect(h.client.rpc).not.toHaveBeenCalled();

    h.confirm.mockResolvedValueOnce(true);
    (document.querySelector('button[title="Șterge"]') as HTMLButtonElement).click();
    await settle();
    expect(h.client.rpc).toHaveBeenCalledWith('soft_delete_document', { doc_id: 'd-1' });
    // the deletion reloads the tab
    expect(h.enrollments).toHaveBeenCalledTimes(2);
  });
});
