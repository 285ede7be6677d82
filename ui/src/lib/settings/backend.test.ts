// Saves of the settings pages against the real local back end, with row-level security active.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createBackendHelpers } from '$lib/accounts/backend';
import type { Category, School } from '$lib/accounts/rows';
import { CATEGORY_IN_USE_TEXT, SCHOOL_NOT_FOUND_TEXT, SCHOOL_UPDATE_PREFIX, createSettingsService } from './service';
import { mergeSchoolSettings } from './schoolSettings';
import { emptyProfileForm, loadSchoolPage, saveSchoolPage, PROFILE_TEXTS } from './schoolProfile';
import { newCategoryForm, removeCategory, saveCategory, toggleCategory, CATEGORY_TEXTS } from './categoryForm';
import { createPaymentPresetService, newPresetForm, presetGoneMessage, type PresetForm } from './paymentPresets';
import { UPLOAD_FAILED_TEXT, createSchoolImageUploader } from './schoolImages';

describe.skipIf(!backendReady)('settings against the back end', () => {
  let f: SchoolFixture;
  let other: { schoolId: string; userId: string; client: SchoolFixture['client'] };
  let helpers: ReturnType<typeof createBackendHelpers>;
  let service: ReturnType<typeof createSettingsService>;
  let effective = '';
  let session: string | null = null;

  beforeAll(async () => {
    f = await schoolFixture('Școala Auto Test');
    other = await f.otherSchool('Altă Școală');
    helpers = createBackendHelpers({ client: f.client, getAppUserId: () => f.userId });
    service = createSettingsService({
      client: f.client,
      effectiveSchoolId: () => effective,
      sessionSchoolId: () => session,
      listCategories: (id) => helpers.listCategories<Category>(id)
    });
  });
  afterAll(() => f?.stop());

  const pageDeps = () => ({
    getSchool: service.getSchool,
    updateSchool: service.updateSchool,
    getCurrentUserId: helpers.getCurrentUserId,
    listCategories: (id: string) => helpers.listCategories<Category>(id),
    writeAuditLog: helpers.writeAuditLog
  });
  const categoryDeps = () => ({
    createCategory: service.createCategory,
    updateCategory: service.updateCategory,
    deleteCategory: service.deleteCategory,
    writeAuditLog: helpers.writeAuditLog
  });

  describe('school profile and settings record', () => {
    it('finds the school: the selected one, else the session\'s, else the signed-in user\'s row', async () => {
      effective = 'selected-school';
      session = 'session-school';
      expect(await service.getCurrentSchoolId()).toBe('selected-school');
      effective = '';
      expect(await service.getCurrentSchoolId()).toBe('session-school');
      session = null;
      expect(await service.getCurrentSchoolId()).toBe(f.schoolId);
    });

    it('a first save of a school without settings stores the complete default record, and the audit entry', async () => {
      const loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      expect(loaded.row.settings).toBeNull();
      expect(loaded.settings).toEqual(mergeSchoolSettings(null));
      const form = { ...loaded.profile, cui: ' ro12345678 ', reg_com: 'J12/34/2020', authorization_number: '' };
      const saved = await saveSchoolPage(pageDeps(), f.schoolId, loaded, form, loaded.settings);
      expect(saved.cui).toBe('RO12345678');
      expect(saved.authorization_number).toBeNull();
      expect(saved.city).toBe('Cluj');
      // no category was chosen: new students get none, as the page showed
      expect(saved.settings).toEqual({ ...mergeSchoolSettings(null), default_category: '' });
      const audit = await f.sql(
        `select action, old_values->>'cui' is null, new_values->>'cui' from public.audit_logs ` +
          `where table_name = 'schools' and record_id = ${lit(f.schoolId)}`
      );
      expect(audit).toEqual([['update', 't', 'RO12345678']]);
    });

    it('drops stored members beside the seven and keeps the stored group values on the next save', async () => {
      await f.sql(
        `update public.schools set settings = '{"theme":"dark","group_settings":{"auto_create_groups":false},` +
          `"default_category":""}' where id = ${lit(f.schoolId)}`
      );
      const loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      await saveSchoolPage(pageDeps(), f.schoolId, loaded, loaded.profile, loaded.settings);
      const [[stored]] = await f.sql(`select settings::text from public.schools where id = ${lit(f.schoolId)}`);
      const settings = JSON.parse(stored);
      expect(settings.theme).toBeUndefined();
      expect(settings.group_settings).toEqual({ max_students_per_group: 30, auto_create_groups: false });
      expect(settings.default_category).toBe('');
      expect(Object.keys(settings).sort()).toEqual(Object.keys(mergeSchoolSettings(null)).sort());
    });

    it('stores the chosen category\'s code, and keeps it when "no default" is chosen afterwards', async () => {
      const c = await service.createCategory({
        school_id: f.schoolId,
        code: 'C',
        name: 'Curs C',
        base_price: 3000,
        theory_hours: 28,
        practical_hours: 30,
        validity_months: 12,
        is_active: true,
        contract_template: 'training_contract'
      });
      let loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      await saveSchoolPage(pageDeps(), f.schoolId, loaded, loaded.profile, { ...loaded.settings, default_category_id: c.id });
      loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      expect([loaded.settings.default_category, loaded.settings.default_category_id]).toEqual(['C', c.id]);
      await saveSchoolPage(pageDeps(), f.schoolId, loaded, loaded.profile, { ...loaded.settings, default_category_id: '' });
      loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      expect([loaded.settings.default_category, loaded.settings.default_category_id]).toEqual(['B', '']); // the code is cleared; reading it falls back to the stored default's text
      await f.sql(`update public.categories set deleted_at = now(), is_active = false where id = ${lit(c.id)}`);
    });

    it('refuses another school\'s row with the not-found text, and never saves values loaded for another school', async () => {
      await expect(service.getSchool(other.schoolId)).rejects.toThrow(SCHOOL_NOT_FOUND_TEXT);
      await expect(service.updateSchool(other.schoolId, { name: 'Preluată' })).rejects.toThrow(SCHOOL_NOT_FOUND_TEXT);
      await expect(service.getSchool('not-a-uuid')).rejects.toThrow(
        'Nu s-au putut încărca setările școlii: Identificator invalid'
      );
      const loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      await expect(saveSchoolPage(pageDeps(), other.schoolId, loaded, loaded.profile, loaded.settings)).rejects.toThrow(
        PROFILE_TEXTS.loadFailed
      );
      const [[name]] = await f.sql(`select name from public.schools where id = ${lit(other.schoolId)}`);
      expect(name).toBe('Altă Școală');
    });

    it('reports the page\'s own rules before writing anything', async () => {
      const loaded = await loadSchoolPage(pageDeps(), f.schoolId);
      const before = await f.sql(`select name, cui from public.schools where id = ${lit(f.schoolId)}`);
      for (const [change, text] of [
        [{ name: ' X ' }, PROFILE_TEXTS.nameTooShort],
        [{ cui: 'RO1234 5678' }, PROFILE_TEXTS.invalidCui]
      ] as const) {
        await expect(
          saveSchoolPage(pageDeps(), f.schoolId, loaded, { ...emptyProfileForm(), ...loaded.profile, ...change }, loaded.settings)
        ).rejects.toThrow(text);
      }
      expect(await f.sql(`select name, cui from public.schools where id = ${lit(f.schoolId)}`)).toEqual(before);
    });

    it('refuses a text past its limit in the back end too, and still serves and writes a row stored before the limits', async () => {
      const id = lit(f.schoolId);
      const [before] = await f.sql(`select name, address from public.schools where id = ${id}`);
      // at the limits every text is taken, one character more is refused with the field named
      await service.updateSchool(f.schoolId, { name: 'Ș'.repeat(120), address: 'a'.repeat(200), director_name: 'd'.repeat(80) });
      for (const [patch, text] of [
        [{ name: 'Ș'.repeat(121) }, 'Numele școlii poate avea cel mult 120 de caractere'],
        [{ address: 'a'.repeat(201) }, 'Adresa școlii poate avea cel mult 200 de caractere'],
        [{ cui: 'RO'.padEnd(13, '1') }, 'CUI-ul școlii poate avea cel mult 12 caractere']
      ] as const) {
        await expect(service.updateSchool(f.schoolId, patch)).rejects.toThrow(SCHOOL_UPDATE_PREFIX + text);
      }
      await expect(f.sql(`insert into public.schools (name) values (repeat('a', 121))`)).rejects.toThrow(/cel mult 120/);
      await expect(f.sql(`update public.schools set city = repeat('c', 61) where id = ${id}`)).rejects.toThrow(
        /Localitatea școlii poate avea cel mult 60 de caractere/
      );

      // a long name stored before the limits: read back whole, and other columns can still be
      // written, also with the unchanged name sent again; a new long name is refused
      await f.sql(
        `alter table public.schools disable trigger schools_texts_within_limits; ` +
          `update public.schools set name = repeat('N', 1000), address = repeat('A', 2000) where id = ${id}; ` +
          `alter table public.schools enable trigger schools_texts_within_limits`
      );
      const stored = await service.getSchool(f.schoolId);
      expect([stored.name.length, stored.address?.length]).toEqual([1000, 2000]);
      const written = await service.updateSchool(f.schoolId, { logo_url: 'http://127.0.0.1/logo.png', name: 'N'.repeat(1000) });
      expect(written.logo_url).toBe('http://127.0.0.1/logo.png');
      await expect(service.updateSchool(f.schoolId, { name: 'M'.repeat(1000) })).rejects.toThrow(/cel mult 120/);
      await f.sql(`update public.schools set name = ${lit(before[0])}, address = ${lit(before[1])}, director_name = null where id = ${id}`);
    });
  });

  describe('training services', () => {
    const input = (form: Partial<ReturnType<typeof newCategoryForm>>, listed: Category[], editing: Category | null = null) => ({
      schoolId: f.schoolId,
      userId: f.userId,
      editing,
      form: { ...newCategoryForm(), ...form },
      listed
    });

    it('lists each active code once and refuses a second service with the same code and name', async () => {
      const first = await saveCategory(categoryDeps(), input({ code: 'B', name: 'Curs Complet' }, []));
      await saveCategory(categoryDeps(), input({ code: 'B', name: 'Curs Teorie' }, [first]));
      const inactive = await saveCategory(categoryDeps(), input({ code: 'D', name: 'Curs D', is_active: false }, []));
      expect(await service.listActiveCategoryCodes(f.schoolId)).toEqual(['B']);

      await toggleCategory(categoryDeps(), { schoolId: f.schoolId, userId: f.userId, row: first });
      const listed = await helpers.listCategories<Category>(f.schoolId);
      await expect(saveCategory(categoryDeps(), input({ code: 'B', name: 'Curs Complet' }, listed))).rejects.toThrow(
        CATEGORY_TEXTS.duplicate
      );
      expect(listed.find((c) => c.id === first.id)?.is_active).toBe(false);
      const audit = await f.sql(
        `select action, count(*) from public.audit_logs where table_name = 'categories' group by action order by action`
      );
      expect(audit).toEqual([
        ['create', '3'],
        ['update', '1']
      ]);
      expect(inactive.is_active).toBe(false);
    });

    it('does not delete a service while an enrolment of any status uses it; then deletes it softly', async () => {
      const service_ = await saveCategory(categoryDeps(), input({ code: 'A', name: 'Curs A' }, []));
      const [[studentId]] = await f.sql(
        `insert into public.students (school_id, first_name, last_name) values (${lit(f.schoolId)}, 'Ion', 'Pop') returning id`
      );
      const [[enrolmentId]] = await f.sql(
        `insert into public.student_enrollments (school_id, student_id, category_id, status) ` +
          `values (${lit(f.schoolId)}, ${lit(studentId)}, ${lit(service_.id)}, 'withdrawn') returning id`
      );
      const remove = () => removeCategory(categoryDeps(), { schoolId: f.schoolId, userId: f.userId, row: service_ });
      await expect(remove()).rejects.toThrow(CATEGORY_IN_USE_TEXT);
      expect((await helpers.listCategories<Category>(f.schoolId)).some((c) => c.id === service_.id)).toBe(true);

      await f.sql(`update public.student_enrollments set deleted_at = now() where id = ${lit(enrolmentId)}`);
      await remove();
      const [[deleted, active]] = await f.sql(
        `select deleted_at is not null, is_active from public.categories where id = ${lit(service_.id)}`
      );
      expect([deleted, active]).toEqual(['t', 'f']);
      expect((await helpers.listCategories<Category>(f.schoolId)).some((c) => c.id === service_.id)).toBe(false);
    });
  });

  describe('payment presets', () => {
    const presets = () => createPaymentPresetService({ client: f.client });
    const named = (name: string, is_default: boolean): PresetForm => ({ ...newPresetForm(), name, is_default });
    const defaults = async (schoolId: string) =>
      (await f.sql(`select name from public.payment_presets where school_id = ${lit(schoolId)} and is_default order by name`)).map(
        (r) => r[0]
      );

    it('a second default, new or edited, takes the mark from the first; the list shows the default first', async () => {
      const p = presets();
      const firstId = await p.savePreset(f.schoolId, null, named('Standard', true));
      const otherSchoolPreset = await createPaymentPresetService({ client: other.client }).savePreset(
        other.schoolId,
        null,
        named('Alta', true)
      );
      expect(otherSchoolPreset).toBeTruthy();
      const secondId = await p.savePreset(f.schoolId, null, named('Avans mare', true));
      expect(await defaults(f.schoolId)).toEqual(['Avans mare']);
      // The other school's default is not touched.
      expect(await defaults(other.schoolId)).toEqual(['Alta']);

      await p.savePreset(f.schoolId, firstId, named('Standard', true));
      expect(await defaults(f.schoolId)).toEqual(['Standard']);
      const listed = await p.listPresets(f.schoolId);
      expect(listed[0].id).toBe(firstId);
      expect(listed.map((x) => x.id)).toContain(secondId);
      expect(listed[0].installments).toEqual([
        { percent: 30, due_days: 0, label: 'Avans' },
        { percent: 35, due_days: 30, label: 'Rata 1' },
        { percent: 35, due_days: 60, label: 'Rata 2' }
      ]);
    });

    it('never deletes the default preset, an already deleted one or another school\'s', async () => {
      const p = presets();
      const list = await p.listPresets(f.schoolId);
      const theDefault = list.find((x) => x.is_default)!;
      const plain = list.find((x) => !x.is_default)!;
      const audit = () => f.sql(`select count(*) from public.audit_logs where table_name = 'payment_presets'`);

      await expect(p.removePreset(f.schoolId, theDefault, helpers.getCurrentUserId, helpers.writeAuditLog)).rejects.toThrow();
      const [[otherId]] = await f.sql(`select id from public.payment_presets where school_id = ${lit(other.schoolId)}`);
      expect(await p.deletePreset(f.schoolId, otherId)).toBe(false);
      expect(await p.deletePreset(other.schoolId, otherId)).toBe(false);
      expect(await audit()).toEqual([['0']]);

      await p.removePreset(f.schoolId, plain, helpers.getCurrentUserId, helpers.writeAuditLog);
      expect(await p.deletePreset(f.schoolId, plain.id)).toBe(false);
      expect((await p.listPresets(f.schoolId)).map((x) => x.id)).toEqual([theDefault.id]);
      expect(
        await f.sql(`select count(*) from public.payment_presets where deleted_at is null and id in (${lit(theDefault.id)}, ${lit(otherId)})`)
      ).toEqual([['2']]);
      expect(await audit()).toEqual([['1']]);
    });

    it('saving a preset deleted meanwhile fails in Romanian before any other preset loses its mark', async () => {
      const p = presets();
      const keptId = await p.savePreset(f.schoolId, null, named('Rămâne implicit', true));
      const goneId = await p.savePreset(f.schoolId, null, named('Șters în alt tab', false));
      await f.sql(`update public.payment_presets set deleted_at = now() where id = ${lit(goneId)}`);
      const [[otherId]] = await f.sql(`select id from public.payment_presets where school_id = ${lit(other.schoolId)}`);

      for (const [school, id] of [[f.schoolId, goneId], [f.schoolId, otherId], [other.schoolId, goneId]]) {
        await expect(p.savePreset(school, id, named('Nou nume', true))).rejects.toThrow(presetGoneMessage);
      }
      expect(await defaults(f.schoolId)).toEqual(['Rămâne implicit']);
      expect(await defaults(other.schoolId)).toEqual(['Alta']);
      expect(await f.sql(`select name, is_default from public.payment_presets where id = ${lit(goneId)}`)).toEqual([['Șters în alt tab', 'f']]);
      expect((await p.listPresets(f.schoolId)).some((x) => x.id === keptId)).toBe(true);
    });

    it('switches a preset off and on', async () => {
      const p = presets();
      const id = await p.savePreset(f.schoolId, null, named('Sezon', false));
      await p.setPresetActive(id, false);
      expect((await p.listPresets(f.schoolId)).find((x) => x.id === id)?.is_active).toBe(false);
      await p.setPresetActive(id, true);
      expect((await p.listPresets(f.schoolId)).find((x) => x.id === id)?.is_active).toBe(true);
    });
  });

  describe('school images', () => {
    // A fixed PNG stands in for the browser's canvas; the bytes tell the uploads apart.
    const png = (marker: number) =>
      new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, marker])], { type: 'image/png' });

    it('stores the logo under the school\'s folder, replaces it in place, and refuses another school\'s folder', async () => {
      let drawn: [number, number] | null = null;
      let next = 1;
      const { uploadSchoolImage } = createSchoolImageUploader({
        client: f.client,
        redraw: async (_file, w, h) => {
          drawn = [w, h];
          return png(next);
        },
        logger: { log() {}, warn() {}, error() {}, info() {}, debug() {} }
      });
      const input = new Blob([new Uint8Array(10)], { type: 'image/png' });
      const first = await uploadSchoolImage(input, f.schoolId, 'logo');
      expect(drawn).toEqual([300, 300]);
      expect(first).toMatch(new RegExp(`/storage/v1/object/public/school-assets/${f.schoolId}/logo-[0-9a-z]+\\.png$`));
      const served = await fetch(first);
      expect(served.headers.get('content-type')).toContain('image/png');
      expect(new Uint8Array(await served.arrayBuffer())[8]).toBe(1);

      next = 2;
      await new Promise((r) => setTimeout(r, 5));
      const second = await uploadSchoolImage(input, f.schoolId, 'logo');
      // a replaced picture gets a new address, so no cached copy of the old one is shown
      expect(second).not.toBe(first);
      expect(new Uint8Array(await (await fetch(second)).arrayBuffer())[8]).toBe(2);

      await expect(uploadSchoolImage(input, other.schoolId, 'stamp')).rejects.toThrow(UPLOAD_FAILED_TEXT);

      const saved: School = await service.updateSchool(f.schoolId, { logo_url: first });
      expect(saved.logo_url).toBe(first);
    });

    it('a replaced stamp is removed once the row holds the new address; another school\'s picture is left alone', async () => {
      const errors: unknown[][] = [];
      let next = 10;
      const { uploadSchoolImage, removeReplacedSchoolImage } = createSchoolImageUploader({
        client: f.client,
        redraw: async () => png(next),
        logger: { log() {}, warn() {}, error: (...args: unknown[]) => void errors.push(args), info() {}, debug() {} }
      });
      const input = new Blob([new Uint8Array(10)], { type: 'image/png' });
      const status = async (address: string) => {
        const res = await fetch(address);
        return res.ok ? 200 : Number(((await res.json()) as { statusCode: string }).statusCode);
      };
      // The page's order: store the picture, write its address, then remove what it replaced.
      const replace = async (previous: string | null) => {
        const address = await uploadSchoolImage(input, f.schoolId, 'stamp');
        await service.updateSchool(f.schoolId, { school_stamp_url: address });
        await removeReplacedSchoolImage(previous, address, f.schoolId);
        return address;
      };
      const first = await replace(null);
      next = 11;
      await new Promise((r) => setTimeout(r, 5));
      const second = await replace(first);
      expect(await status(first)).toBe(404);
      expect(await status(second)).toBe(200);
      expect(new Uint8Array(await (await fetch(second)).arrayBuffer())[8]).toBe(11);
      expect((await f.sql(`select school_stamp_url from public.schools where id = ${lit(f.schoolId)}`))[0][0]).toBe(second);

      // A row holding another school's address: that school's picture stays where it is.
      const theirs = await createSchoolImageUploader({ client: other.client, redraw: async () => png(12) }).uploadSchoolImage(
        input,
        other.schoolId,
        'stamp'
      );
      await removeReplacedSchoolImage(theirs, second, f.schoolId);
      expect(await status(theirs)).toBe(200);
      expect(errors).toEqual([]);
    });

    it('with two windows open, the picture removed is the one the row held when it was replaced', async () => {
      let next = 20;
      const { uploadSchoolImage, removeReplacedSchoolImage } = createSchoolImageUploader({
        client: f.client,
        redraw: async () => png(next++),
        logger: { log() {}, warn() {}, error() {}, info() {}, debug() {} }
      });
      const input = new Blob([new Uint8Array(10)], { type: 'image/png' });
      const status = async (address: string) => (await fetch(address)).status;
      // The page's order: store the picture, write its address, remove what the row held.
      const replace = async () => {
        const address = await uploadSchoolImage(input, f.schoolId, 'director_signature');
        const { row, previous } = await service.replaceSchoolImage(f.schoolId, 'director_signature_url', address);
        expect(row.director_signature_url).toBe(address);
        await removeReplacedSchoolImage(previous, address, f.schoolId);
        return { address, previous };
      };
      const first = (await replace()).address;
      // Both windows load the row holding `first`; the newer one replaces it, then the older one.
      const older = await service.getSchool(f.schoolId);
      await new Promise((r) => setTimeout(r, 5));
      const between = await replace();
      expect(between.previous).toBe(first);
      await new Promise((r) => setTimeout(r, 5));
      const last = await replace();
      expect(older.director_signature_url).toBe(first);
      expect(last.previous).toBe(between.address);
      expect(await status(first)).not.toBe(200);
      expect(await status(between.address)).not.toBe(200);
      expect(await status(last.address)).toBe(200);
      expect((await f.sql(`select director_signature_url from public.schools where id = ${lit(f.schoolId)}`))[0][0]).toBe(last.address);
      // Only the five image columns, and only the caller's own school.
      await expect(service.replaceSchoolImage(f.schoolId, 'name' as never, 'x')).rejects.toThrow(SCHOOL_UPDATE_PREFIX);
      await expect(service.replaceSchoolImage(other.schoolId, 'logo_url', last.address)).rejects.toThrow(SCHOOL_NOT_FOUND_TEXT);
      expect((await f.sql(`select logo_url is null from public.schools where id = ${lit(other.schoolId)}`))[0][0]).toBe('t');
    });
  });
});
