// The console's products-file picker, the Excel export, the page when the program is gone and the
// plan of a job that was already running when the page loaded. The program starts in a folder that
// holds the files of an earlier run, as after a restart.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, startFakeCentral, startFakeGoods, launchBrowser, openConsole, until, ean13, outDir,
} from './harness.mjs';

const OLD_NAME = '商品 一月.jsonl';
const OLD = '{"barcode":"0012345678905","name":"=1+1","in_price":"34.60","status":"hit"}\n'
  + '{"barcode":"6901028941068","name":"可乐","status":"hit"}\n';
// Its second line was cut short: every reader skips it, and the page says so.
const NEWER = '{"barcode":"6920202888883","status":"hit"}\n{"barcode":"69202","na\n';

describe('console page: files, Excel, a lost program, a running job\'s plan', () => {
  let central, goods, program, browser, con, page;
  before(async () => {
    [central, goods, browser] = await Promise.all([
      startFakeCentral({ latencyMs: 250 }), startFakeGoods(), launchBrowser(),
    ]);
    program = await startProgram({ central, files: { [OLD_NAME]: OLD, 'products.jsonl': NEWER } });
    // The earlier run's products.jsonl is the newest file of the folder.
    fs.utimesSync(path.join(program.dir, OLD_NAME), new Date(2025, 0, 5), new Date(2025, 0, 5));
    con = await openConsole(browser, program.url);
    page = con.page;
  });
  after(async () => {
    assert.deepEqual(con?.errors ?? [], [], 'script errors on the page');
    await browser?.close();
    await Promise.all([program?.stop(), central?.stop(), goods?.stop()]);
  });

  const text = (sel) => page.locator(sel).textContent();
  const options = () => page.locator('#file-pick option').allTextContents();

  async function saveFrom(button) {
    const [, dl] = await Promise.all([
      page.waitForEvent('popup', { timeout: 10000 }),
      page.waitForEvent('download', { timeout: 30000 }),
      page.click(`#${button}`),
    ]);
    return { name: dl.suggestedFilename(), body: fs.readFileSync(await dl.path()) };
  }

  test('after a restart the folder\'s files are offered, the newest chosen, the folder shown', async () => {
    await until(async () => (await options()).length === 2, 'the file list');
    const [first, second] = await options();
    assert.match(first, new RegExp(`^products\\.jsonl · 2 条 · ${NEWER.length} 字节 · \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d$`));
    assert.match(second, /^商品 一月\.jsonl · 2 条 · /);
    assert.equal(await page.inputValue('#file-pick'), 'products.jsonl');
    assert.equal(await text('#files-dir'), '输出目录: ' + fs.realpathSync(program.dir));
    assert.equal(await text('#files-damaged'), '文件中有 1 行损坏,已跳过');

    await page.selectOption('#file-pick', OLD_NAME);
    assert.equal(await text('#files-damaged'), '', 'the other file is whole');
    const jsonl = await saveFrom('btnDownload');
    assert.equal(jsonl.name, OLD_NAME);
    assert.equal(jsonl.body.toString('utf8'), OLD);
    const csv = await saveFrom('btnCsv');
    assert.equal(csv.name, '商品 一月.csv');
    assert.ok(csv.body.toString('utf8').includes('0012345678905,=1+1,'));
    const xlsx = await saveFrom('btnXlsx');
    assert.equal(xlsx.name, '商品 一月.xlsx');
    assert.equal(xlsx.body.subarray(0, 2).toString('latin1'), 'PK', 'a zip container');

    await page.fill('#import-url', goods.url);
    await page.fill('#import-user', 'admin');
    await page.fill('#import-pass', 'admin123');
    await page.click('#btnImport');
    await until(async () => (await text('#import-result')).startsWith('导入'), 'the import');
    assert.equal(await text('#import-result'), '导入完成: 成功 2 条, 跳过 0 条, 失败 0 条');

    await page.locator('section.card', { hasText: '③ 运行' }).screenshot({ path: path.join(outDir(), 'console-files.png') });
  });

  test('a job\'s plan fills the fields of a page loaded while it runs, and its file is offered', async () => {
    const list = Array.from({ length: 30 }, (_, i) => ean13(String(690300000000 + i)));
    const cases = [
      {
        req: { mode: 'list', list: list.join('\n'), concurrency: 2, delay_ms: 150, log_miss: true, out_file: '清单.jsonl' },
        mode: 'list', note: '正在运行的任务: 清单共 30 个条码',
      },
      {
        req: { mode: 'range', start_body: '690400000000', end_body: '690400000039', concurrency: 1, delay_ms: 0, out_file: 'range.jsonl' },
        mode: 'range', start: '690400000000', end: '690400000039', est: '本次将查询约 40 个条码',
      },
    ];
    for (const c of cases) {
      const started = await program.api('/api/start', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(c.req),
      });
      assert.equal(started.ok, 'started', JSON.stringify(started));
      const fresh = await openConsole(browser, program.url);
      const p = fresh.page;
      await until(async () => (await p.inputValue('#outfile')) === c.req.out_file, 'the plan in the fields');
      assert.equal(await p.inputValue('#concurrency'), String(c.req.concurrency));
      assert.equal(await p.inputValue('#delay'), String(c.req.delay_ms));
      assert.equal(await p.isChecked('#logmiss'), !!c.req.log_miss);
      assert.ok(await p.isVisible(`#pane-${c.mode}`), c.mode);
      if (c.mode === 'list') {
        assert.equal(await p.locator('#plan-note').textContent(), c.note);
      } else {
        assert.equal(await p.inputValue('#start'), c.start);
        assert.equal(await p.inputValue('#end'), c.end);
        assert.equal(await p.locator('#est').textContent(), c.est);
      }
      await until(async () => (await p.inputValue('#file-pick')) === c.req.out_file, 'the job\'s file chosen');
      assert.deepEqual(fresh.errors, []);
      await fresh.context.close();
      await program.api('/api/stop', { method: 'POST' });
      await until(async () => !(await program.api('/api/stats')).stats.running, 'the job to stop', 30000);
    }
    // A page loaded while nothing runs shows the last job's values, not the defaults.
    const idle = await openConsole(browser, program.url);
    await until(async () => (await idle.page.locator('#history-badge').textContent()) !== '历史已采集: 0 个条码', 'a poll');
    await until(async () => (await idle.page.inputValue('#outfile')) === 'range.jsonl', 'the last plan');
    assert.equal(await idle.page.inputValue('#concurrency'), '1');
    assert.equal(await idle.page.inputValue('#start'), '690400000000');
    await idle.context.close();
  });

  test('polls that fail say the program is gone and hold every button until it answers again', async () => {
    const buttons = ['#btnStart', '#btnStop', '#btnDownload', '#btnCsv', '#btnXlsx', '#btnImport', '#file-pick'];
    await until(async () => (await text('#msg')) !== '', 'a poll');
    await page.route('**/api/stats', (route) => route.abort('connectionrefused'));
    await until(async () => (await text('#msg')) === '与采集器的连接已断开', 'the lost message');
    for (const b of buttons) assert.ok(await page.isDisabled(b), b);
    await page.unroute('**/api/stats');
    await until(async () => (await text('#msg')) !== '与采集器的连接已断开', 'the program again');
    for (const b of buttons.filter((b) => b !== '#btnStop')) assert.ok(await page.isEnabled(b), b);
    assert.ok(await page.isDisabled('#btnStop'), 'nothing runs');

    // The program really gone: the same, and it stays so.
    await program.stop();
    program = null;
    await until(async () => (await text('#msg')) === '与采集器的连接已断开', 'the lost message', 15000);
    for (const b of buttons) assert.ok(await page.isDisabled(b), b);
    await page.locator('section.card', { hasText: '③ 运行' }).screenshot({ path: path.join(outDir(), 'console-lost.png') });
  });
});
