// A mail server stand-in on 127.0.0.1 for the tests: a few lines of SMTP, with what it was told
// kept for the test to read.
//   const smtp = await startSmtp();        smtp.url: "smtp://127.0.0.1:<port>"
//   smtp.messages                          [{ from, to: [...], data }] accepted so far
//   smtp.lines                             every line the client sent, in order
//   smtp.answerData = (message) => ...     what to answer a message's data: '250' (accept, the
//                                          default), '451' (try later) or 'hang' (no answer at all,
//                                          as a server that stalls); message: { from, to, data }
//   smtp.offer                             the EHLO's extensions, e.g. ['AUTH PLAIN LOGIN']
//   await smtp.close()
import { createServer } from 'node:net';

export async function startSmtp({ offer = [] } = {}) {
  const sockets = new Set();
  const smtp = {
    messages: [],
    lines: [],
    offer,
    answerData: () => '250',
    url: '',
    hung: 0,
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
  const server = createServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    let buffer = '';
    let inData = false;
    let message = { from: '', to: [], data: '' };
    const say = (text) => socket.write(`${text}\r\n`);
    say('220 127.0.0.1 stand-in ESMTP');
    socket.on('data', (chunk) => {
      buffer += chunk.toString('latin1');
      let eol;
      while ((eol = buffer.indexOf('\r\n')) >= 0) {
        const line = buffer.slice(0, eol);
        buffer = buffer.slice(eol + 2);
        if (inData) {
          if (line !== '.') {
            message.data += (line.startsWith('..') ? line.slice(1) : line) + '\r\n';
            continue;
          }
          inData = false;
          const answer = smtp.answerData(message);
          if (answer === 'hang') smtp.hung++;
          else if (answer === '451') say('451 4.3.0 try again later');
          else {
            smtp.messages.push(message);
            say('250 2.0.0 queued');
          }
          message = { from: '', to: [], data: '' };
          continue;
        }
        smtp.lines.push(line);
        const verb = line.slice(0, 4).toUpperCase();
        if (verb === 'EHLO') {
          const all = ['127.0.0.1', ...smtp.offer];
          all.forEach((l, i) => say(`250${i === all.length - 1 ? ' ' : '-'}${l}`));
        } else if (verb === 'HELO') say('250 127.0.0.1');
        else if (verb === 'MAIL') {
          message.from = line.slice(line.indexOf('<') + 1, line.indexOf('>'));
          say('250 2.1.0 ok');
        } else if (verb === 'RCPT') {
          message.to.push(line.slice(line.indexOf('<') + 1, line.indexOf('>')));
          say('250 2.1.5 ok');
        } else if (verb === 'DATA') {
          inData = true;
          say('354 go on');
        } else if (verb === 'RSET') {
          message = { from: '', to: [], data: '' };
          say('250 ok');
        } else if (verb === 'QUIT') {
          say('221 bye');
          socket.end();
        } else if (verb === 'NOOP') say('250 ok');
        else say('502 5.5.2 not here');
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  smtp.url = `smtp://127.0.0.1:${server.address().port}`;
  return smtp;
}
