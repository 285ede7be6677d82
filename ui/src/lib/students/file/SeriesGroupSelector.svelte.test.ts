// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { settle, type FakeQuery } from './fakeBackend';

const h = vi.hoisted(() => ({
  codes: { 'cat-b': 'B', 'cat-c': 'C' } as Record<string, string>,
  answer: null as null | ((q: FakeQuery) => Promise<{ data: unknown; error: unknown }>)
}));

vi.mock('$lib/accounts', async () => {
  const { writable } = await import('svelte/store');
  const { fakeClient } = await import('./fakeBackend');
  return {
    supabase: fakeClient(async (q) => {
      if (h.answer) return h.answer(q);
      const id = q.filters.find((f) => f[1] === 'id')?.[2] as string;
      return { data: h.codes[id] ? { code: h.codes[id] } : null, error: null };
    }).client,
    effectiveSchoolId: writable('school-1'),
    authStore: writable({ loading: false, schoolId: 'school-1' })
  };
});

vi.mock('$lib/students/series', () => ({
  seriesService: {
    fetchActiveSeries: vi.fn(),
    fetchGroups: vi.fn(),
    checkGroupCapacity: vi.fn(),
    fetchSchoolGroupSettings: vi.fn()
  }
}));

import SeriesGroupSelector from './SeriesGroupSelector.svelte';
import { seriesService } from '$lib/students/series';

const { fetchActiveSeries, fetchGroups, checkGroupCapacity, fetchSchoolGroupSettings } = seriesService;

const group = (id: string, max: number | null, count: number, status = 'active') => ({
  id,
  name: `Grupa ${id.slice(-1)}`,
  group_number: Number(id.slice(-1)),
  max_capacity: max,
  student_count: count,
  status
});
const series = (id: string, category: string, groups: Array<{ id: string }>) => ({ id, name: `Seria ${id}`, category, groups });

let app: ReturnType<typeof mount> | null = null;
let state: { groupValue: string; categoryId: string; currentGroupId: string };

function render(initial: Partial<typeof state>) {
  const fresh = $state({ groupValue: '', categoryId: '', currentGroupId: '', ...initial });
  state = fresh;
  app = mount(SeriesGroupSelector, {
    target: document.body,
    props: {
      get groupValue() {
        return state.groupValue;
      },
      set groupValue(v: string) {
        state.groupValue = v;
      },
      get categoryId() {
        return state.categoryId;
      },
      get currentGroupId() {
        return state.currentGroupId;
      },
      required: false
    }
  });
  flushSync();
}

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';
const groupSelect = () => document.querySelector('#enrollment-group') as HTMLSelectElement | null;

function chooseGroup(value: string) {
  const s = groupSelect()!;
  s.value = value;
  s.dispatchEvent(new Event('change', { bubbles: true }));
  flushSync();
}

beforeEach(() => {
  vi.clearAllMocks();
  h.answer = null;
  vi.mocked(checkGroupCapacity).mockResolvedValue({
    data: { currentCount: 1, maxCapacity: 30, isAtCapacity: false, seriesId: 's1' },
    error: null
  });
  vi.mocked(fetchSchoolGroupSettings).mockResolvedValue({
    data: { max_students_per_group: 30, auto_create_groups: true },
    error: null
  });
});

afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('SeriesGroupSelector', () => {
  it('chooses a lone series and its lone open group by itself', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: [series('s1', 'B', [{ id: 'g1' }])], error: null } as never);
    vi.mocked(fetchGroups).mockResolvedValue({ data: [group('g1', null, 12), group('g2', 10, 0, 'completed')], error: null } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(fetchActiveSeries).toHaveBeenCalledWith('school-1', 'B');
    expect(state.groupValue).toBe('g1');
    expect(Array.from(groupSelect()!.options).map((o) => o.textContent)).toEqual(['Selectează grupa', 'Grupa 1 (12 cursanți)']);
    expect(text()).toContain('1 serie activă pentru categoria selectată');
    expect(checkGroupCapacity).toHaveBeenCalledWith('g1');
  });

  it('leaves a lone full group unchosen and out of reach', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: [series('s1', 'B', [{ id: 'g1' }])], error: null } as never);
    vi.mocked(fetchGroups).mockResolvedValue({ data: [group('g1', 30, 30)], error: null } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(state.groupValue).toBe('');
    const option = groupSelect()!.options[1];
    expect(option.textContent).toBe('Grupa 1 (30/30) (plin)');
    expect(option.disabled).toBe(true);
  });

  it('keeps the edited enrolment\'s full group selectable and warns about it', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({
      data: [series('s0', 'B', []), series('s1', 'B', [{ id: 'g1' }, { id: 'g2' }])],
      error: null
    } as never);
    vi.mocked(fetchGroups).mockResolvedValue({ data: [group('g1', 2, 2), group('g2', 2, 2)], error: null } as never);
    vi.mocked(checkGroupCapacity).mockResolvedValue({
      data: { currentCount: 2, maxCapacity: 2, isAtCapacity: true, seriesId: 's1' },
      error: null
    });
    vi.mocked(fetchSchoolGroupSettings).mockResolvedValue({
      data: { max_students_per_group: 30, auto_create_groups: false },
      error: null
    });
    render({ categoryId: 'cat-b', groupValue: 'g1', currentGroupId: 'g1' });
    await settle();
    expect(fetchGroups).toHaveBeenCalledWith('s1');
    const [, own, other] = Array.from(groupSelect()!.options);
    expect([own.disabled, other.disabled]).toEqual([false, true]);
    chooseGroup('g1');
    await settle();
    expect(text()).toContain('Această grupă a atins capacitatea maximă (2/2 cursanți).');
    const link = document.querySelector('a[href="/dashboard/series/s1/groups/new"]');
    expect(link?.textContent).toBe('creează o grupă nouă');
  });

  it('says a new group will be made when automatic groups are on', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: [series('s1', 'B', [{ id: 'g1' }])], error: null } as never);
    vi.mocked(fetchGroups).mockResolvedValue({ data: [group('g1', 2, 2), group('g2', 5, 1)], error: null } as never);
    vi.mocked(checkGroupCapacity).mockResolvedValue({
      data: { currentCount: 2, maxCapacity: 2, isAtCapacity: true, seriesId: 's1' },
      error: null
    });
    render({ categoryId: 'cat-b', currentGroupId: 'g1' });
    await settle();
    chooseGroup('g1');
    await settle();
    expect(text()).toContain('O grupă nouă va fi creată automat la înscrierea următorului cursant.');
  });

  it('without a category asks for one and clears a chosen group', async () => {
    render({ categoryId: '', groupValue: 'g9' });
    await settle();
    expect(text()).toContain('Selectează mai întâi categoria');
    expect(state.groupValue).toBe('');
    expect(fetchActiveSeries).not.toHaveBeenCalled();
  });

  it('a series read that answers after the category changed is dropped', async () => {
    const pending: Record<string, (v: unknown) => void> = {};
    vi.mocked(fetchActiveSeries).mockImplementation(
      (_school, code) => new Promise((resolve) => (pending[code as string] = resolve as (v: unknown) => void)) as never
    );
    vi.mocked(fetchGroups).mockResolvedValue({ data: [], error: null } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    state.categoryId = 'cat-c';
    await settle();
    pending.C({ data: [series('sc', 'C', []), series('sc2', 'C', [])], error: null });
    await settle();
    pending.B({ data: [series('sb', 'B', [])], error: null });
    await settle();
    const names = Array.from((document.querySelector('#enrollment-series') as HTMLSelectElement).options).map((o) => o.textContent);
    expect(names).toEqual(['Selectează seria', 'Seria sc (C)', 'Seria sc2 (C)']);
  });

  it.each([
    ['several series', [series('sc', 'C', []), series('sc2', 'C', [])], 'Selectează mai întâi o serie'],
    ['no series', [], 'Nu există serii active pentru categoria C']
  ])('a category changed before the lone series\' groups arrive leaves no group field loading (%s)', async (_case, ofC, shown) => {
    vi.mocked(fetchActiveSeries).mockImplementation(
      async (_school, code) => ({ data: code === 'B' ? [series('sb', 'B', [{ id: 'g1' }])] : ofC, error: null }) as never
    );
    let answerGroups: (v: unknown) => void = () => {};
    vi.mocked(fetchGroups).mockImplementation(() => new Promise((resolve) => (answerGroups = resolve as (v: unknown) => void)) as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(text()).toContain('Se încarcă grupele...');
    state.categoryId = 'cat-c';
    await settle();
    expect(text()).not.toContain('Se încarcă grupele...');
    expect(text()).toContain(shown);
    // the late answer for the old series changes nothing
    answerGroups({ data: [group('g1', null, 3)], error: null });
    await settle();
    expect(text()).not.toContain('Se încarcă grupele...');
    expect(groupSelect()).toBeNull();
    expect(state.groupValue).toBe('');
  });

  it('a failed groups read says so instead of offering no groups', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: [series('s1', 'B', [{ id: 'g1' }])], error: null } as never);
    vi.mocked(fetchGroups).mockResolvedValue({ data: null, error: { code: '57014', message: 'canceling statement due to statement timeout' } } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(text()).toContain('Nu s-au putut încărca grupele');
    expect(text()).not.toContain('Nu există grupe active');
    expect(groupSelect()).toBeNull();
  });

  it('a series whose groups are all completed or archived offers none and links to a new group', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: [series('s1', 'B', [])], error: null } as never);
    vi.mocked(fetchGroups).mockResolvedValue({
      data: [group('g1', null, 3, 'completed'), group('g2', null, 0, 'archived')],
      error: null
    } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(text()).toContain('Nu există grupe active în această serie.');
    expect(document.querySelector('a[href="/dashboard/series/s1/groups/new"]')?.textContent).toBe('Adaugă o grupă');
    expect(state.groupValue).toBe('');
  });

  it('clearing the series before its groups arrive stops waiting for them', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({
      data: [series('s1', 'B', [{ id: 'g1' }]), series('s2', 'B', [])],
      error: null
    } as never);
    let answer: (v: unknown) => void = () => {};
    vi.mocked(fetchGroups).mockImplementation(() => new Promise((resolve) => (answer = resolve as never)) as never);
    render({ categoryId: 'cat-b' });
    await settle();
    const seriesSelect = document.querySelector('#enrollment-series') as HTMLSelectElement;
    for (const value of ['s1', '']) {
      seriesSelect.value = value;
      seriesSelect.dispatchEvent(new Event('change', { bubbles: true }));
      flushSync();
    }
    expect(text()).not.toContain('Se încarcă grupele...');
    expect(text()).toContain('Selectează mai întâi o serie');
    answer({ data: [group('g1', null, 1)], error: null });
    await settle();
    expect(text()).toContain('Selectează mai întâi o serie');
    expect(state.groupValue).toBe('');
  });

  it('a failed series read shows its message', async () => {
    vi.mocked(fetchActiveSeries).mockResolvedValue({ data: null, error: { message: 'x' } } as never);
    render({ categoryId: 'cat-b' });
    await settle();
    expect(text()).toContain('Nu s-au putut încărca seriile');
  });
});
