// The console page driving real jobs: the program collects from the fake central library (whose
// latency keeps a job running long enough to watch it), and delivers to the fake goods archive.
// Covers the live view while a job runs, stop, the end of a job, a refused second start, the
// download and export windows, a real import, and the screenshots at desktop and phone width.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  startProgram, startFakeCentral, startFakeGoods, launchBrowser, openConsole, until, ean13, outDir,
} from './harness.mjs';

const LATENCY_MS = 200;
// Bodies of the watched (and stopped) job, and of the job that runs to its end.
const WATCHED = ['690100000000', '690100000059'];
const FINISHED = ['690200000000', '690200000069'];
const BOLD = ean13('690100000000');
const MISS = ean13('690100000001');
const INVALID = ean13('690100000002');

describe('console page driving jobs', () => {
  let central, program, browser, con, page;
  before(async () => {
    [central, browser] = await Promise.all([
      startFakeCentral({
        latencyMs: LATENCY_MS,
        script: {
          [BOLD]: 'json:{"retcode":"1","retmsg":"ok","item_name":"<b>粗体</b>","item_size":"500ml","unit_no":"瓶","item_area":"北京","inprice":"2.00","sellprice":"3.50"}',
          [MISS]: 'miss',
          [INVALID]: 'invalid',
        },
      }),
      launchBrowser(),
    ]);
    program = await startProgram({ central });
    con = await openConsole(browser, program.url);
    page = con.page;
  });
  after(async () => {
    assert.deepEqual(con?.errors ?? [], [], 'script errors on the page');
    await browser?.close();
    await Promise.all([program?.stop(), central?.stop()]);
  });

  const text = (sel) => page.locator(sel).textContent();
  const rowBarcodes = () => page.locator('#rows tr td:first-child').allTextContents();
  const idle = () => until(async () => !(await program.api('/api/stats')).stats.running, 'the job to end', 30000);

  async function startRange([start, end], { concurrency, delay = '0' }) {
    await page.fill('#start', start);
    await page.fill('#end', end);
    await page.fill('#concurrency', concurrency);
    await page.fill('#delay', delay);
    await page.click('#btnStart');
  }

  // The page's tiles, bar and table against one /api/stats reply of a job that no longer moves.
  async function assertShows(reply) {
    const st = reply.stats;
    await until(async () => (await text('#s-done')) === String(st.done) && (await text('#msg')) === st.message,
      'the page to catch up');
    for (const [tile, key] of [['done', 'done'], ['total', 'total'], ['hits', 'hits'], ['miss', 'miss'],
      ['invalid', 'invalid'], ['errors', 'errors'], ['skipped', 'skipped']]) {
      assert.equal(await text(`#s-${tile}`), String(st[key]), tile);
    }
    const pct = st.total > 0 ? Math.floor(st.done * 100 / st.total) : 0;
    assert.equal(await page.locator('#prog').evaluate((e) => e.style.width), `${pct}%`);
    assert.deepEqual(await rowBarcodes(), reply.recent.map((p) => p.barcode).reverse(), 'newest first');
    assert.ok(await page.isEnabled('#btnStart'));
    assert.ok(await page.isDisabled('#btnStop'));
    assert.equal(await text('#pace'), '', 'no rate once the job has ended');
  }

  test('a running job: live counters, rate and time left, literal names, then 停止', async () => {
    await startRange(WATCHED, { concurrency: '2' });
    await until(async () => (await text('#msg')).startsWith('采集中… 当前 69010000'), 'the running message');
    assert.ok(await page.isDisabled('#btnStart'));
    assert.ok(await page.isEnabled('#btnStop'));
    assert.equal(await text('#s-total'), '60');

    // After a few polls the rate and the time left show beside the bar.
    const pace = await until(async () => {
      const t = await text('#pace');
      return /^速率 \d+(\.\d)? 条\/分钟 · 预计剩余 (\d+ 分 )?\d+ 秒$/.test(t) && t;
    }, 'rate and time left', 8000);
    const perMin = Number(pace.match(/速率 ([\d.]+)/)[1]);
    // Two workers at LATENCY_MS each: about 600 a minute; allow a wide margin for a busy machine.
    assert.ok(perMin > 100 && perMin < 1200, pace);
    assert.ok(Number((await page.locator('#prog').evaluate((e) => e.style.width)).replace('%', '')) > 0);

    // The scripted name reaches the table as text, not as markup; its status cell is coloured.
    const boldRow = page.locator('#rows tr', { hasText: BOLD });
    await until(() => boldRow.count(), 'the scripted hit in the table');
    assert.deepEqual(await boldRow.locator('td').allTextContents(),
      [BOLD, '<b>粗体</b>', '500ml', '瓶', '北京', '2.00', '3.50', '命中', '']);
    assert.equal(await page.locator('#rows b').count(), 0);
    assert.equal(await boldRow.locator('td').nth(7).getAttribute('class'), 'hit');
    for (const [code, status, shown] of [[MISS, 'miss', '未命中'], [INVALID, 'invalid', '无效']]) {
      const cell = page.locator('#rows tr', { hasText: code }).locator('td').nth(7);
      assert.equal(await cell.getAttribute('class'), status);
      assert.equal(await cell.textContent(), shown);
      assert.equal(await cell.evaluate((e) => getComputedStyle(e).color),
        { miss: 'rgb(153, 153, 153)', invalid: 'rgb(209, 36, 47)' }[status]);
    }

    await page.screenshot({ path: path.join(outDir(), 'console-running-1280.png'), fullPage: true });

    await page.click('#btnStop');
    await until(async () => (await text('#msg')) === '已停止', '已停止', 10000);
    const reply = await program.api('/api/stats');
    assert.equal(reply.stats.message, '已停止');
    assert.ok(reply.stats.done < 60, 'stopped before the end');
    await assertShows(reply);
  });

  test('a second quick click on 开始采集 is refused by the program', async () => {
    con.dialogs.length = 0;
    await page.fill('#start', '690300000000');
    await page.fill('#end', '690300000099');
    await page.fill('#concurrency', '1');
    // Both clicks land before the next poll can disable the button.
    await page.locator('#btnStart').dblclick();
    await until(() => con.dialogs.length >= 1, 'the alert');
    assert.deepEqual(con.dialogs, ['启动失败: 已有任务在运行']);
    await page.click('#btnStop');
    await idle();
  });

  test('a job that runs to its end: 采集完成, full bar, the 60 newest results first', async () => {
    await startRange(FINISHED, { concurrency: '20' });
    await until(async () => (await text('#msg')) === '采集完成', '采集完成', 20000);
    const reply = await program.api('/api/stats');
    assert.equal(reply.stats.done, 70);
    assert.equal(reply.recent.length, 60);
    await assertShows(reply);
    assert.equal(await page.locator('#prog').evaluate((e) => e.style.width), '100%');
    assert.equal((await rowBarcodes())[0], reply.recent[59].barcode);

    // Screenshots of the finished job, at desktop and phone width.
    for (const width of [1280, 390]) {
      await page.setViewportSize({ width, height: 900 });
      await page.evaluate(() => window.scrollTo(0, 0));
      await page.screenshot({ path: path.join(outDir(), `console-${width}.png`), fullPage: true });
    }
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  test('重新查询以前未命中/无效的条码: the hint says what skipped means, only hits are skipped', async () => {
    assert.ok(await page.locator('#recheck-hint').isHidden());
    await page.check('#recheck');
    assert.match(await text('#recheck-hint'), /只跳过输出文件里已有“命中”记录的条码/);
    // The finished range again: its hits are in products.jsonl, its misses and invalids are not
    // (log_miss is off), so exactly the hits are skipped and the rest is asked again.
    const lines = fs.readFileSync(path.join(program.dir, 'products.jsonl'), 'utf8').split('\n');
    const hits = lines.filter((l) => l.includes(`"barcode":"${FINISHED[0].slice(0, 4)}`) &&
      l.includes('"status":"hit"')).length;
    assert.ok(hits > 0 && hits < 70, `hits of the finished range: ${hits}`);
    const before = (await program.api('/api/stats')).stats.started_at;
    await startRange(FINISHED, { concurrency: '20' });
    let st;
    await until(async () => {
      st = (await program.api('/api/stats')).stats;
      // started_at has whole seconds; the earlier run of this range skipped nothing.
      return (st.started_at !== before || st.skipped > 0) && !st.running && st.done === 70;
    }, 'the re-check job to end', 20000);
    assert.equal(st.message, '采集完成');
    assert.equal(st.skipped, hits);
    assert.equal(st.hits + st.miss + st.invalid + st.errors, 70 - hits);
    await page.uncheck('#recheck');
    assert.ok(await page.locator('#recheck-hint').isHidden());
  });

  // The download and export buttons open a new window; its reply is saved as a file, which the
  // browser reports on the console page.
  async function saveFrom(button) {
    const [popup, dl] = await Promise.all([
      page.waitForEvent('popup', { timeout: 10000 }),
      page.waitForEvent('download', { timeout: 10000 }),
      page.click(`text=${button}`),
    ]);
    assert.ok(popup, 'a new window');
    return { name: dl.suggestedFilename(), body: fs.readFileSync(await dl.path()) };
  }

  test('下载 JSONL and 导出 CSV(Excel) save products.jsonl and products.csv', async () => {
    const jsonl = await saveFrom('下载 JSONL');
    assert.equal(jsonl.name, 'products.jsonl');
    const lines = jsonl.body.toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
    assert.ok(lines.some((p) => p.barcode === BOLD && p.name === '<b>粗体</b>'));

    const csv = await saveFrom('导出 CSV(Excel)');
    assert.equal(csv.name, 'products.csv');
    assert.deepEqual([...csv.body.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    assert.ok(csv.body.toString('utf8', 3).startsWith('barcode,name,spec,unit,area,manufacturer,license,in_price,'));
    assert.ok(csv.body.toString('utf8').includes(`${BOLD},<b>粗体</b>,500ml`));
  });

  test('导入到 Goods against the archive system: success and each way it refuses', async () => {
    const lines = fs.readFileSync(path.join(program.dir, 'products.jsonl'), 'utf8').split('\n').length - 1;
    const cases = [
      { args: [], pass: 'admin123', cls: 'ok', text: `导入完成: 成功 ${lines} 条, 跳过 0 条, 失败 0 条` },
      { args: [], pass: 'wrong', cls: 'fail', text: '导入失败: 用户名或密码错误' },
      { args: ['-login', 'error-message'], pass: 'admin123', cls: 'fail', text: '导入失败: 账号已停用' },
      // The refused login's error object has no message: the program passes on an empty text.
      { args: ['-login', 'error-no-message'], pass: 'admin123', cls: 'fail', text: '导入失败: HTTP 401' },
      { args: ['-upload', '422'], pass: 'admin123', cls: 'fail', text: '导入失败: 数据校验失败' },
      { args: ['-upload', 'html'], pass: 'admin123', cls: 'fail', re: /^导入失败: \S/ },
    ];
    for (const c of cases) {
      const goods = await startFakeGoods(c.args);
      const what = `${c.args.join(' ')} ${c.pass}`;
      try {
        await page.fill('#import-url', goods.url);
        await page.fill('#import-user', 'admin');
        await page.fill('#import-pass', c.pass);
        await page.click('#btnImport');
        await until(async () => (await text('#btnImport')) === '导入到 Goods' && (await text('#import-result')) !== '',
          'the import to end');
        assert.ok(await page.isEnabled('#btnImport'), what);
        const got = await text('#import-result');
        assert.equal(await page.locator('#import-result').getAttribute('class'), `result ${c.cls}`, `${what}: ${got}`);
        if (c.re) assert.match(got, c.re, what);
        else assert.equal(got, c.text, what);
      } finally {
        await goods.stop();
      }
    }
  });
});
