// Reads a JUnit document with the npm package junit2json and prints what it found, in the
// shape blackbox/consumers_test.cpp checks (see there).
//   node junit2json_read.mjs NODE_MODULES_DIR DOCUMENT
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import path from 'node:path';

const [modules, document] = process.argv.slice(2);
const entry = createRequire(path.join(path.resolve(modules), 'noop.js')).resolve('junit2json');
const { parse } = await import(pathToFileURL(entry).href);

const text = readFileSync(document, 'utf8');
const root = await parse(text);
const absent = (value) => (value === undefined ? null : value);
const suites = (root.testsuite ?? []).map((suite) => ({
  name: absent(suite.name),
  tests: absent(suite.tests),
  failures: absent(suite.failures),
  errors: absent(suite.errors),
  skipped: absent(suite.skipped),
  cases: (suite.testcase ?? []).map((c) => ({
    classname: absent(c.classname),
    name: absent(c.name),
    results: [
      ...(c.failure ?? []).map((r) => ({ kind: 'failure', type: absent(r.type), message: absent(r.message) })),
      ...(c.error ?? []).map((r) => ({ kind: 'error', type: absent(r.type), message: absent(r.message) })),
      ...(c.skipped ?? []).map((r) => ({ kind: 'skipped', type: null, message: absent(r.message) })),
    ],
    system_out: c['system-out'] === undefined ? null : c['system-out'].join(''),
  })),
}));
process.stdout.write(JSON.stringify({ suites }));
