// Takes the screenshots of docs/ from today's console: the real program against the fake central
// library, driven in Debian's chromium by playwright-core, as the page tests do. Not a test (its
// name does not end in .test.mjs); run it after building when the page changes:
//
//   NORVU_BIN=$PWD/build/asan/norvu-collector NORVU_TOOLS_DIR=$PWD/build/asan \
//     node web/tests/docs-screenshots.mjs
//
// It writes docs/console.png (a job ended, desktop width), docs/console-1366x768.png (a laptop
// screen while a job runs, the counters held at the foot), docs/console-interrupted.png (a job cut
// short, with 继续上次任务) and docs/list-check.png (a pasted list checked before the start).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startProgram, startFakeCentral, launchBrowser, openConsole, until, ean13,
} from './harness.mjs';

const DOCS = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..', 'docs');
const CUT_SHORT = JSON.stringify({
  ended: false, started_at: '2026-12-17T09:30:00+08:00', total: 1000, done: 412, hits: 250, miss: 150,
  invalid: 12, errors: 0, skipped: 0,
  plan: {
    mode: 'range', start_body: '690100000000', end_body: '690100000999', list_size: 1000,
    concurrency: 3, delay_ms: 300, log_miss: false, out_file: 'products.jsonl', recheck_misses: false,
    auto_throttle: true,
  },
}) + '\n';

const script = {};
for (let i = 0; i < 40; i += 3) {
  script[ean13(String(690100000000 + i))] =
    `json:{"retcode":"1","retmsg":"ok","item_name":"示例商品 ${i}","item_size":"500ml","unit_no":"瓶","item_area":"北京","inprice":"2.00","sellprice":"3.50"}`;
}
const [central, browser] = await Promise.all([startFakeCentral({ latencyMs: 120, script }), launchBrowser()]);
const program = await startProgram({ central, files: { 'norvu-job.json': CUT_SHORT } });
try {
  let con = await openConsole(browser, program.url, { width: 1280, height: 900 });
  await until(() => con.page.isVisible('#interrupted'), 'the notice');
  await con.page.locator('section.card', { hasText: '③ 运行' }).screenshot({ path: path.join(DOCS, 'console-interrupted.png') });

  await con.page.click('#tab-list');
  await con.page.fill('#list', 'SKU-2024-001\n6.90000000076E+12\n６９０１０２８９４１０６８\n6901028941068\n6920202888883');
  await con.page.locator('#pane-list').screenshot({ path: path.join(DOCS, 'list-check.png') });
  await con.page.fill('#list', '');

  await con.page.click('#tab-range');
  await con.page.fill('#start', '690100000000');
  await con.page.fill('#end', '690100000039');
  await con.page.fill('#delay', '100');
  await con.page.click('#btnStart');
  await until(async () => (await con.page.locator('#msg').textContent()) === '采集完成', 'the job to end', 60000);
  await con.page.screenshot({ path: path.join(DOCS, 'console.png'), fullPage: true });
  await con.page.fill('#end', '690100000999');
  await con.page.click('#btnStart');
  await con.context.close();

  con = await openConsole(browser, program.url, { width: 1366, height: 768 });
  await until(() => con.page.evaluate(() => document.body.classList.contains('running')), 'the running view');
  await con.page.evaluate(() => window.scrollTo(0, 420));
  await new Promise((r) => setTimeout(r, 1500));
  await con.page.screenshot({ path: path.join(DOCS, 'console-1366x768.png') });
  await program.api('/api/stop', { method: 'POST' });
  await con.context.close();
} finally {
  await browser.close();
  await Promise.all([program.stop(), central.stop()]);
}
