// The program serves only its own console: a page from another local origin, open in the same
// browser, must not start or stop jobs. Such a page can still send "simple" requests that need no
// permission (a no-cors text/plain POST, an image load); the program refuses them by their Origin /
// Sec-Fetch-Site headers, while the console page itself goes on working.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startProgram, startFakeCentral, launchBrowser, openConsole, until } from './harness.mjs';

// A page that, once loaded, posts a job to the program and loads its stop endpoint as an image,
// then sets its title to "done".
const HOSTILE_PAGE = `<!DOCTYPE html><meta charset="utf-8"><title>x</title><script>
const target = new URLSearchParams(location.search).get('target');
const job = { mode: 'range', start_body: '690500000000', end_body: '690500000099', list: '', sdog_id: '',
  concurrency: 1, delay_ms: 0, log_miss: true, out_file: 'stolen.jsonl' };
const posted = fetch(target + 'api/start', { method: 'POST', mode: 'no-cors',
  headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(job) }).catch(() => {});
const stopped = new Promise((done) => { const img = new Image(); img.onload = img.onerror = done;
  img.src = target + 'api/stop'; });
Promise.all([posted, stopped]).then(() => { document.title = 'done'; });
</script>`;

function serveHostilePage() {
  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html; charset=utf-8');
    res.end(HOSTILE_PAGE);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('cross-origin guard in a real browser', () => {
  let central, program, hostile, browser, con;
  before(async () => {
    [central, hostile, browser] = await Promise.all([startFakeCentral({ latencyMs: 300 }), serveHostilePage(), launchBrowser()]);
    program = await startProgram({ central });
    con = await openConsole(browser, program.url);
  });
  after(async () => {
    assert.deepEqual(con?.errors ?? [], [], 'script errors on the console page');
    await browser?.close();
    hostile?.close();
    await Promise.all([program?.stop(), central?.stop()]);
  });

  // Loads the hostile page from `host`. Returns the paths it asked the program for, with the status
  // of each answer the page was allowed to see (an image's refused answer is blocked unread: null).
  async function visitHostile(host) {
    const page = await con.context.newPage();
    const asked = {};
    const programOrigin = new URL(program.url).origin;
    page.on('request', (r) => {
      const u = new URL(r.url());
      if (u.origin === programOrigin) asked[u.pathname] = null;
    });
    page.on('response', (r) => {
      const u = new URL(r.url());
      if (u.origin === programOrigin) asked[u.pathname] = r.status();
    });
    const target = encodeURIComponent(program.url);
    await page.goto(`http://${host}:${hostile.address().port}/?target=${target}`);
    await until(async () => (await page.title()) === 'done', 'the hostile page to finish');
    await page.close();
    return asked;
  }

  const hosts = ['127.0.0.1', 'localhost'];

  test('a page from another origin starts nothing', async () => {
    for (const host of hosts) {
      assert.deepEqual(await visitHostile(host), { '/api/start': 403, '/api/stop': null }, host);
      const { stats } = await program.api('/api/stats');
      assert.deepEqual([stats.running, stats.total, stats.started_at, stats.out_file], [false, 0, '', ''], host);
    }
  });

  test('a page from another origin stops nothing, the console does', async () => {
    const page = con.page;
    await page.fill('#start', '690600000000');
    await page.fill('#end', '690600000099');
    await page.fill('#concurrency', '1');
    await page.fill('#delay', '0');
    await page.click('#btnStart');
    await until(async () => (await page.textContent('#msg')).startsWith('采集中…'), 'the job to run');
    const before = (await program.api('/api/stats')).stats;

    for (const host of hosts) {
      assert.deepEqual(await visitHostile(host), { '/api/start': 403, '/api/stop': null }, host);
    }
    // A stop that got through would end the job within one lookup; give it well over that.
    await new Promise((r) => setTimeout(r, 1000));
    const during = (await program.api('/api/stats')).stats;
    assert.equal(during.running, true);
    assert.equal(during.started_at, before.started_at);
    assert.equal(during.message, '');

    await page.click('#btnStop');
    await until(async () => (await page.textContent('#msg')) === '已停止', '已停止', 10000);
  });
});
