import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { createAdminStore, effectiveSchoolOf } from './adminStore';

function memory(initial: Record<string, string> = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem: (k: string) => map.get(k) ?? null,
    setItem: (k: string, v: string) => void map.set(k, v),
    removeItem: (k: string) => void map.delete(k)
  };
}

describe('effective school', () => {
  it('is empty until initialised, then the own school', () => {
    const store = createAdminStore(memory());
    const effective = effectiveSchoolOf(store);
    expect(get(effective)).toBe('');
    store.initialize(false, 'own');
    expect(get(effective)).toBe('own');
  });

  it("drops a stored pick for an ordinary user and removes the key", () => {
    const storage = memory({ admin_selected_school: 'other' });
    const store = createAdminStore(storage);
    store.initialize(false, 'own');
    expect(get(store).selectedSchoolId).toBeNull();
    expect(get(effectiveSchoolOf(store))).toBe('own');
    expect(storage.map.has('admin_selected_school')).toBe(false);
  });

  it('restores a super administrator pick, which wins over the own school', () => {
    const storage = memory({ admin_selected_school: 'picked' });
    const store = createAdminStore(storage);
    store.initialize(true, 'own');
    expect(get(effectiveSchoolOf(store))).toBe('picked');
  });

  it('picking writes the key; "my school", clear and reset remove it', () => {
    const storage = memory();
    const store = createAdminStore(storage);
    const effective = effectiveSchoolOf(store);
    store.initialize(true, 'own');
    store.setSchool('s2');
    expect(storage.map.get('admin_selected_school')).toBe('s2');
    expect(get(effective)).toBe('s2');
    store.setSchool(null);
    expect(storage.map.has('admin_selected_school')).toBe(false);
    expect(get(effective)).toBe('own');
    store.setSchool('s3');
    store.clear();
    expect(get(effective)).toBe('own');
    expect(storage.map.has('admin_selected_school')).toBe(false);
    store.setSchool('s4');
    store.reset();
    expect(get(store)).toEqual({ isSuperAdmin: false, selectedSchoolId: null, originalSchoolId: null });
    expect(storage.map.has('admin_selected_school')).toBe(false);
  });
});
