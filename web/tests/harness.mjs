// What every console page test stands on: the real program started in a fresh temp directory, the
// fake central library and the fake goods archive as its peers, and a headless Debian chromium
// driven by playwright-core. Paths come from the environment that ctest sets:
// NORVU_BIN (the program), NORVU_TOOLS_DIR (fake-central, fake-goods), NORVU_OUT_DIR (screenshots).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const CHROMIUM = '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync',
];

function need(name) {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set (ctest sets it; see CMakeLists.txt)`);
  return v;
}

export const outDir = () => {
  const d = process.env.NORVU_OUT_DIR || path.join(os.tmpdir(), 'norvu-page-out');
  fs.mkdirSync(d, { recursive: true });
  return d;
};

const children = new Set();
process.on('exit', () => { for (const c of children) c.kill('SIGKILL'); });
for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => process.exit(128 + (sig === 'SIGINT' ? 2 : 15)));

// Starts `file` and resolves once a line of its standard output matches `re`, with the match.
// Standard error is kept so that a failed start says why.
function spawnUntil(file, args, opts, re, timeoutMs = 15000) {
  const child = spawn(file, args, { ...opts, stdio: ['ignore', 'pipe', 'pipe'] });
  children.add(child);
  let out = '', err = '';
  const stop = () => new Promise((resolve) => {
    if (child.exitCode !== null || child.signalCode !== null) { children.delete(child); resolve(); return; }
    child.once('exit', () => { children.delete(child); resolve(); });
    child.kill('SIGTERM');
  });
  return new Promise((resolve, reject) => {
    const fail = (why) => { clearTimeout(timer); stop(); reject(new Error(`${path.basename(file)}: ${why}\nstdout: ${out}\nstderr: ${err}`)); };
    const timer = setTimeout(() => fail('no start line in time'), timeoutMs);
    child.stderr.on('data', (d) => { err += d; });
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(re);
      if (m) { clearTimeout(timer); child.stdout.removeAllListeners('data'); child.stdout.resume(); resolve({ child, match: m, stop, stderr: () => err }); }
    });
    child.on('error', (e) => fail(e.message));
    child.on('exit', (code) => fail(`exited with ${code} before its start line`));
  });
}

// The fake central library. `script` maps barcodes to answer kinds (hit, miss, invalid, error500,
// json:<raw json>); it is written to a file and passed with -script.
export async function startFakeCentral({ latencyMs = 0, script = {}, args = [] } = {}) {
  const bin = path.join(need('NORVU_TOOLS_DIR'), 'fake-central');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvu-central-'));
  const a = ['-addr', '127.0.0.1:0', '-latency-ms', String(latencyMs), ...args];
  const lines = Object.entries(script).map(([code, kind]) => `${code}\t${kind}\n`).join('');
  if (lines) {
    fs.writeFileSync(path.join(dir, 'script.tsv'), lines);
    a.push('-script', path.join(dir, 'script.tsv'));
  }
  const p = await spawnUntil(bin, a, { cwd: dir }, /fake-central listening on http:\/\/(\S+)/);
  return { addr: p.match[1], stop: async () => { await p.stop(); fs.rmSync(dir, { recursive: true, force: true }); } };
}

// The fake goods archive system (users admin:admin123 unless told otherwise).
export async function startFakeGoods(args = []) {
  const bin = path.join(need('NORVU_TOOLS_DIR'), 'fake-goods');
  const p = await spawnUntil(bin, ['-addr', '127.0.0.1:0', ...args], {}, /fake-goods listening on (http:\/\/\S+)/);
  return { url: p.match[1], stop: p.stop };
}

// The program in a temp directory holding `files` (name -> content), reaching the central library
// through `central` as its proxy. Resolves with the console URL read from the banner.
export async function startProgram({ central, files = {}, env = {} } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norvu-page-'));
  for (const [name, content] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), content);
  const e = { ...process.env, NO_PROXY: '', no_proxy: '', NORVU_SDOGID: 'demo', ...env };
  if (central) { e.HTTP_PROXY = `http://${central.addr}`; e.http_proxy = e.HTTP_PROXY; }
  const p = await spawnUntil(need('NORVU_BIN'), ['-no-open', '-addr', '127.0.0.1:0'], { cwd: dir, env: e },
    / 控制台: (http:\/\/\S+\/)/);
  const url = p.match[1];
  return {
    url, dir,
    api: async (p2, init) => (await fetch(new URL(p2, url), init)).json(),
    stop: async () => { await p.stop(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

export function launchBrowser() {
  // playwright gives every launch a fresh temporary profile (user-data dir) of its own.
  // The browser names downloads through the locale: without one (a bare system, `env -i`) it gets
  // the UTF-8 locale every system has rather than mangling a Chinese file name.
  const env = { ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8' };
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS, env });
}

// Polls `fn` until it returns a truthy value; a test that waits on the program uses this rather
// than fixed sleeps, so it is as fast as the program allows.
export async function until(fn, what, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Collects the browser dialogs (alerts) of a page and accepts them.
export function recordDialogs(page) {
  const seen = [];
  page.on('dialog', (d) => { seen.push(d.message()); d.accept(); });
  return seen;
}

// Opens the console at `url` in a fresh browser context. `dialogs` collects alert texts (accepted),
// `errors` the script errors of the page, which every test expects to stay empty.
export async function openConsole(browser, url, { width = 1280, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  const dialogs = recordDialogs(page);
  await page.goto(url);
  return { context, page, dialogs, errors };
}

// EAN-13 check digit of a 12-digit body, for building fake-central scripts in tests.
export function ean13(body) {
  let sum = 0;
  for (let i = 0; i < 12; i++) sum += Number(body[i]) * (i % 2 ? 3 : 1);
  return body + String((10 - (sum % 10)) % 10);
}
