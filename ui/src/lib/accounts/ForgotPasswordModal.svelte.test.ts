// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ForgotPasswordModal from './ForgotPasswordModal.svelte';

let app: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

const text = () => document.body.textContent?.replace(/\s+/g, ' ') ?? '';

function sendTo(address: string) {
  const input = document.querySelector('#reset-email') as HTMLInputElement;
  input.value = address;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  (document.querySelector('form') as HTMLFormElement).requestSubmit();
  flushSync();
}

describe('ForgotPasswordModal', () => {
  it('closed while sending, it opens again on its form: the late answer of the earlier sending is ignored', () => {
    const props = $state({ show: true, onresetPassword: vi.fn() });
    app = mount(ForgotPasswordModal, { target: document.body, props });
    const modal = app as unknown as { setSuccess(): void; setError(m: string): void };
    sendTo('secretara@scoala.ro');
    expect(props.onresetPassword).toHaveBeenCalledWith({ email: 'secretara@scoala.ro' });
    expect(text()).toContain('Se trimite...');

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(document.querySelector('[role="dialog"]')).toBeNull();
    modal.setSuccess();
    props.show = true;
    flushSync();
    expect(text()).not.toContain('Email trimis cu succes');
    expect(text()).toContain('Trimite link de resetare');
    expect((document.querySelector('#reset-email') as HTMLInputElement).value).toBe('');

    // A sending still waited for does reach the "sent" view.
    sendTo('secretara@scoala.ro');
    modal.setSuccess();
    flushSync();
    expect(text()).toContain('Email trimis cu succes');
  });

  it("sends an existing account's address as stored, invisible character and all, without the blanks around it", () => {
    const props = $state({ show: true, onresetPassword: vi.fn() });
    app = mount(ForgotPasswordModal, { target: document.body, props });
    sendTo(' ana\u200b@scoala.ro ');
    expect(props.onresetPassword).toHaveBeenCalledWith({ email: 'ana\u200b@scoala.ro' });
  });

  it('refuses what has no address shape before sending', () => {
    const props = $state({ show: true, onresetPassword: vi.fn() });
    app = mount(ForgotPasswordModal, { target: document.body, props });
    sendTo('ana\u200b@scoala');
    expect(props.onresetPassword).not.toHaveBeenCalled();
    expect(text()).toContain('Vă rugăm să introduceți o adresă de email validă');
  });
});
