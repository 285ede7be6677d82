// The e-mails as the mail server gets them: a password-reset message read back (its Subject,
// Message-ID and body decoded), and a server that offers no STARTTLS never asked to log in while
// a password is set: the send fails with a clear log line and the password is never sent.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { startBackend, skipWithoutPg } from '../lib/backend.mjs';
import { readMail } from '../lib/mail.mjs';
import { startSmtp } from '../lib/smtp.mjs';

const PASSWORD = 'parola-smtp-secreta-7';

async function recover(be, address) {
  const client = be.client();
  const { error } = await client.auth.signUp({ email: address, password: 'parola-sigura-1' });
  assert.equal(error, null);
  return be.client().auth.resetPasswordForEmail(address, { redirectTo: 'tarvelin://reset-password' });
}

describe('the mail server', { skip: skipWithoutPg }, () => {
  test('gets a password-reset message whose header and body read back as written', async () => {
    const smtp = await startSmtp();
    const be = await startBackend({ env: { TARVELIN_SMTP_URL: smtp.url, TARVELIN_SMTP_FROM: 'scoala@tarvelin.test' } });
    try {
      const address = `ana-${process.pid}@scoala.ro`;
      assert.equal((await recover(be, address)).error, null);
      assert.equal(smtp.messages.length, 1);
      const sent = smtp.messages[0];
      assert.deepEqual([sent.from, sent.to], ['scoala@tarvelin.test', [address]]);
      assert.doesNotMatch(sent.data, /[^\x00-\x7f]/, 'an 8-bit octet reached the server');
      const mail = readMail(sent.data);
      assert.equal(mail.header('subject'), 'Resetare parolă Tarvelin');
      assert.match(mail.header('message-id'), /^<[^<>@\s]+@tarvelin\.test>$/);
      const link = mail.header('x-tarvelin-link');
      assert.ok(link.startsWith(`${be.url}/auth/v1/verify?token=`), link);
      assert.match(mail.parts['text/plain'], /^Bună ziua,\r\n/);
      assert.ok(mail.parts['text/plain'].includes(`\r\n${link}\r\n`));
      // The outbox keeps the same message.
      assert.equal((await be.outbox()).at(-1).text.replace(/\r\n$/, ''), sent.data.replace(/\r\n$/, ''));
    } finally {
      await be.stop();
      await smtp.close();
    }
  });

  test('that offers no STARTTLS is never asked to log in: the send fails, the log says why, the password stays', async () => {
    const smtp = await startSmtp({ offer: ['AUTH PLAIN LOGIN', '8BITMIME'] });
    const be = await startBackend({
      env: {
        TARVELIN_SMTP_URL: smtp.url,
        TARVELIN_SMTP_FROM: 'scoala@tarvelin.test',
        TARVELIN_SMTP_USER: 'scoala@tarvelin.test',
        TARVELIN_SMTP_PASSWORD: PASSWORD,
      },
    });
    try {
      const { error } = await recover(be, `ion-${process.pid}@scoala.ro`);
      assert.notEqual(error, null, 'a send without TLS was reported as done');
      assert.ok(smtp.lines.length > 0, 'the server was never reached');
      assert.deepEqual(smtp.lines.filter((l) => !/^EHLO /i.test(l) && !/^QUIT$/i.test(l)), []);
      assert.equal(smtp.messages.length, 0);
      const said = smtp.lines.join('\n');
      for (const secret of [PASSWORD, Buffer.from(`\0scoala@tarvelin.test\0${PASSWORD}`).toString('base64'),
        Buffer.from(PASSWORD).toString('base64')]) assert.ok(!said.includes(secret), 'the password reached the server');
      const log = be.output.join('');
      assert.match(log, /offers no STARTTLS/);
      assert.ok(!log.includes(PASSWORD), 'the password is in the log');
    } finally {
      await be.stop();
      await smtp.close();
    }
  });
});
