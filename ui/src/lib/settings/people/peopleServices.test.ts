// The people services against the real local back end, with the row rights in force.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createBackendHelpers } from '$lib/accounts/backend';
import type { Instructor, Vehicle } from '$lib/accounts/rows';
import { getErrorMessage } from '$lib/shell/errors';
import { backendReady, lit, schoolFixture, type SchoolFixture } from '$lib/testing/backend';
import { createInstructorService, type InstructorValues } from './instructors';
import { emptyInstructorForm, instructorValues, visibleStaff } from './instructorForm';
import { createUserService } from './users';
import { createVehicleService, type VehicleValues } from './vehicles';
import { emptyVehicleForm, vehicleValues } from './vehicleForm';

function person(change: Partial<InstructorValues> = {}): InstructorValues {
  return {
    ...instructorValues({ ...emptyInstructorForm('instructor'), first_name: 'Ion', last_name: 'Pop', categories: ['B'] }),
    ...change
  };
}

function car(plate: string): VehicleValues {
  return vehicleValues({ ...emptyVehicleForm(), registration_number: plate, insurance_expiry: '2030-01-01', itp_expiry: '2030-01-01' });
}

describe.skipIf(!backendReady)('people services on the back end', () => {
  let f: SchoolFixture;
  let helpers: ReturnType<typeof createBackendHelpers>;

  beforeAll(async () => {
    f = await schoolFixture();
    helpers = createBackendHelpers({ client: f.client, getAppUserId: () => f.userId });
  });
  afterAll(() => f?.stop());

  describe('instructors and legislation teachers', () => {
    it('a teacher saved without the instructor role shows on the teachers page only', async () => {
      const service = createInstructorService({ client: f.client });
      const stored = await service.createInstructor({
        school_id: f.schoolId,
        ...person({ first_name: 'Maria', last_name: 'Teorie', is_instructor: false, is_professor: true, categories: null })
      });
      expect(stored.id).toBeTruthy();
      expect(stored.categories).toBeNull();
      const rows = await helpers.listInstructors<Instructor>(f.schoolId);
      const shown = (role: 'instructor' | 'professor') =>
        visibleStaff(rows, role, { showInactive: false, search: '' }).map((r) => r.id);
      expect(shown('professor')).toContain(stored.id);
      expect(shown('instructor')).not.toContain(stored.id);
    });

    it('deactivation hides the row from the list and leaves is_active as it was', async () => {
      const service = createInstructorService({ client: f.client });
      const stored = await service.createInstructor({ school_id: f.schoolId, ...person({ is_professor: true }) });
      await service.deleteInstructor(stored.id);
      const ids = (await helpers.listInstructors<Instructor>(f.schoolId)).map((r) => r.id);
      expect(ids).not.toContain(stored.id);
      const [[active, deleted]] = await f.sql(
        `select is_active::text, (deleted_at is not null)::text from public.instructors where id = ${lit(stored.id)}`
      );
      expect([active, deleted]).toEqual(['true', 'true']);
    });

    it('an update answers the stored row; another school\'s row cannot be changed and says so', async () => {
      const service = createInstructorService({ client: f.client });
      const stored = await service.createInstructor({ school_id: f.schoolId, ...person() });
      const updated = await service.updateInstructor(stored.id, { ...person({ categories: ['C', 'B'], license_number: 'X1' }) });
      expect(updated).toMatchObject({ id: stored.id, categories: ['C', 'B'], license_number: 'X1' });

      const other = await f.otherSchool('Școala Vecină');
      const foreign = createInstructorService({ client: other.client });
      await expect(foreign.deleteInstructor(stored.id)).rejects.toMatchObject({ code: 'PGRST116' });
      await expect(foreign.updateInstructor(stored.id, { first_name: 'Hacked' })).rejects.toMatchObject({ code: 'PGRST116' });
      const [[name]] = await f.sql(`select first_name from public.instructors where id = ${lit(stored.id)}`);
      expect(name).toBe('Ion');
    });

    it('offers only the school\'s live accounts for linking', async () => {
      const service = createInstructorService({ client: f.client });
      const accounts = await service.listSchoolAccounts(f.schoolId);
      expect(accounts.map((a) => a.id)).toContain(f.userId);
      expect(accounts.every((a) => a.deleted_at === null && a.school_id === f.schoolId)).toBe(true);
      expect(accounts.find((a) => a.id === f.userId)?.role?.name).toBe('Admin');
    });
  });

  describe('vehicles', () => {
    it('a second live vehicle with the same number is refused with its own message; a deactivated one frees the number', async () => {
      const service = createVehicleService({ client: f.client });
      const first = await service.createVehicle({ school_id: f.schoolId, ...car('B-123-ABC') });
      const duplicate = await service.createVehicle({ school_id: f.schoolId, ...car('B-123-ABC') }).catch((e: unknown) => e);
      expect(getErrorMessage(duplicate, 'Eroare la salvarea vehiculului')).toBe(
        'Există deja un vehicul cu acest număr de înmatriculare'
      );

      await service.deleteVehicle(first.id);
      const listed = (await helpers.listVehicles<Vehicle>(f.schoolId)).map((v) => v.id);
      expect(listed).not.toContain(first.id);
      const again = await service.createVehicle({ school_id: f.schoolId, ...car('B-123-ABC') });
      expect(again.registration_number).toBe('B-123-ABC');
    });

    it('the same number in another school is accepted', async () => {
      const other = await f.otherSchool('Școala cu Mașini');
      await createVehicleService({ client: f.client }).createVehicle({ school_id: f.schoolId, ...car('CJ-12-XYZ') });
      const theirs = await createVehicleService({ client: other.client }).createVehicle({
        school_id: other.schoolId,
        ...car('CJ-12-XYZ')
      });
      expect(theirs.school_id).toBe(other.schoolId);
    });

    it('an edit answers the stored row', async () => {
      const service = createVehicleService({ client: f.client });
      const stored = await service.createVehicle({ school_id: f.schoolId, ...car('B-77-EDT') });
      const updated = await service.updateVehicle(stored.id, { ...car('B-77-EDT'), make: 'Dacia', is_trailer: true, year: 1985 });
      expect(updated).toMatchObject({ make: 'Dacia', is_trailer: true, year: 1985 });
    });
  });

  describe('user accounts', () => {
    const request = (email: string, roleId: string) => ({
      school_id: f.schoolId,
      email,
      password: 'Parola-Initiala-9',
      first_name: 'Elena',
      last_name: 'Secretara',
      role_id: roleId
    });

    it('an administrator creates an account through the server function; that account may not create others', async () => {
      const admin = createUserService({ client: f.client, resetRedirect: () => 'http://localhost/reset-password' });
      const email = `secretara-${Date.now()}@scoala.ro`;
      await expect(admin.createSchoolUser(request(email, f.roles.Secretary))).resolves.toBeTruthy();

      const listed = (await admin.listSchoolUsers(f.schoolId)).find((u) => u.email === email);
      expect(listed).toMatchObject({ first_name: 'Elena', phone: null, role_id: f.roles.Secretary, deleted_at: null });
      expect(listed?.role?.name).toBe('Secretary');

      const secretaryClient = f.be.client();
      const { error } = await secretaryClient.auth.signInWithPassword({ email, password: 'Parola-Initiala-9' });
      expect(error).toBeNull();
      const secretary = createUserService({ client: secretaryClient, resetRedirect: () => '' });
      await expect(secretary.createSchoolUser(request(`altul-${Date.now()}@scoala.ro`, f.roles.Secretary))).rejects.toThrow(
        'Doar administratorul școlii poate crea utilizatori pentru această școală.'
      );
    });

    it('a taken e-mail comes back with the function\'s own text', async () => {
      const admin = createUserService({ client: f.client, resetRedirect: () => '' });
      const email = `dublu-${Date.now()}@scoala.ro`;
      await admin.createSchoolUser(request(email, f.roles.Instructor));
      await expect(admin.createSchoolUser(request(email, f.roles.Instructor))).rejects.toThrow(
        'Există deja un cont cu această adresă de email.'
      );
    });

    it('deactivation keeps the account listed as deactivated, reactivation brings it back; edits store the phone as given', async () => {
      const admin = createUserService({ client: f.client, resetRedirect: () => '' });
      const email = `ciclu-${Date.now()}@scoala.ro`;
      await admin.createSchoolUser({ ...request(email, f.roles.Secretary), phone: '+40712345678' });
      const user = (await admin.listSchoolUsers(f.schoolId)).find((u) => u.email === email)!;
      expect(user.phone).toBe('+40712345678');

      await admin.deactivateSchoolUser(user.id);
      const off = (await admin.listSchoolUsers(f.schoolId)).find((u) => u.id === user.id);
      expect(off?.deleted_at).not.toBeNull();
      await admin.reactivateSchoolUser(user.id);
      const on = (await admin.listSchoolUsers(f.schoolId)).find((u) => u.id === user.id);
      expect(on?.deleted_at).toBeNull();

      const edited = await admin.updateSchoolUser(user.id, { first_name: 'Ioana', phone: null, role_id: f.roles.Admin });
      expect(edited).toMatchObject({ first_name: 'Ioana', phone: null, role_id: f.roles.Admin });
    });

    it('lists the newest account first and the school\'s roles by name', async () => {
      const admin = createUserService({ client: f.client, resetRedirect: () => '' });
      const users = await admin.listSchoolUsers(f.schoolId);
      const stamps = users.map((u) => u.created_at);
      expect([...stamps].sort().reverse()).toEqual(stamps);
      expect((await admin.listRoles(f.schoolId)).map((r) => r.name)).toEqual(['Admin', 'Instructor', 'Secretary']);
    });
  });
});
