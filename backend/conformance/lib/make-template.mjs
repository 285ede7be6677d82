// Makes the run's migrated template database: node lib/make-template.mjs NAME
// Creates NAME on the server of TARVELIN_TEST_PG, lets the back end under test (TARVELIN_BUILD_DIR)
// migrate it the way it migrates any database it serves, and then closes it to connections, so
// that tests can start their databases as copies of it (CREATE DATABASE … TEMPLATE NAME).
import { createDatabaseSql, isPlainName, psql, startBackend, testServerConninfo } from './backend.mjs';

const name = process.argv[2];
if (!name || !isPlainName(name)) {
  console.error('usage: make-template.mjs NAME (a lower-case database name)');
  process.exit(2);
}
const server = testServerConninfo();
delete process.env.TARVELIN_TEST_PG_TEMPLATE;
await psql(server, `DROP DATABASE IF EXISTS ${name}`);
await psql(server, createDatabaseSql(name));
try {
  const be = await startBackend({ conninfo: `${server} dbname=${name}` });
  await be.stop();
  // Nobody may connect to it from here on: a copy cannot be made while a session is in it.
  await psql(server, `ALTER DATABASE ${name} WITH ALLOW_CONNECTIONS false`);
} catch (e) {
  await psql(server, `DROP DATABASE IF EXISTS ${name}`).catch(() => {});
  throw e;
}
