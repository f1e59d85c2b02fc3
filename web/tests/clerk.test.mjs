// What a store clerk meets in the first week, in the browser: a job cut short by a crash named with
// a button that starts it again, the form keeping the last job's values over a reload, a computer
// clock that is off (the page's Date moved an hour), a job whose first answers are all refused,
// pasted text checked before the start, the Excel export first, and a 1366×768 laptop screen that
// keeps the counters in view while a job runs.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startProgram, startFakeCentral, launchBrowser, openConsole, until, ean13, outDir,
} from './harness.mjs';

// The state a program killed in the middle of a job leaves behind.
const CUT_SHORT = JSON.stringify({
  ended: false, started_at: '2026-12-01T10:00:00+08:00', total: 10, done: 3, hits: 3, miss: 0,
  invalid: 0, errors: 0, skipped: 0,
  plan: {
    mode: 'range', start_body: '690300000000', end_body: '690300000009', list_size: 10,
    concurrency: 2, delay_ms: 0, log_miss: false, out_file: 'cut.jsonl', recheck_misses: false,
    auto_throttle: false,
  },
}) + '\n';

describe('console page: a clerk\'s first week', () => {
  let central, program, browser, con, page;
  before(async () => {
    [central, browser] = await Promise.all([startFakeCentral({ latencyMs: 150 }), launchBrowser()]);
    program = await startProgram({ central, files: { 'norvu-job.json': CUT_SHORT } });
    con = await openConsole(browser, program.url, { width: 1366, height: 768 });
    page = con.page;
  });
  after(async () => {
    assert.deepEqual(con?.errors ?? [], [], 'script errors on the page');
    await browser?.close();
    await Promise.all([program?.stop(), central?.stop()]);
  });

  const text = (sel) => page.locator(sel).textContent();
  const idle = () => until(async () => !(await program.api('/api/stats')).stats.running, 'the job to end', 30000);
  // Clicks a button that starts a job, and waits for that job (not the one before) to end.
  async function runJob(button) {
    const before = (await program.api('/api/stats')).stats.started_at;
    await page.click(button);
    await until(async () => {
      const st = (await program.api('/api/stats')).stats;
      return st.running || st.started_at !== before;
    }, 'the job to start');
    await idle();
  }

  test('a job cut short is named, its plan fills the form, and 继续上次任务 runs it', async () => {
    await until(async () => await page.isVisible('#interrupted'), 'the notice');
    assert.equal(await text('#interrupted-text'),
      '上次任务未正常结束: 范围 690300000000-690300000009,输出 cut.jsonl(已处理 3 / 10)');
    assert.equal(await page.inputValue('#start'), '690300000000');
    assert.equal(await page.inputValue('#end'), '690300000009');
    assert.equal(await page.inputValue('#outfile'), 'cut.jsonl');
    assert.equal(await page.inputValue('#concurrency'), '2');
    await runJob('#btnResume');
    const st = await program.api('/api/stats');
    assert.equal(st.interrupted, null);
    assert.equal(st.stats.total, 10);
    assert.equal(st.stats.plan.out_file, 'cut.jsonl');
    await until(async () => await page.isHidden('#interrupted'), 'the notice to go');
  });

  test('after a reload the form shows the last job\'s values, not the defaults', async () => {
    await page.click('#tab-list');
    await page.fill('#list', ean13('690400000000') + '\n' + ean13('690400000001'));
    await page.fill('#delay', '40');
    await page.fill('#outfile', 'list.jsonl');
    await page.check('#logmiss');
    await runJob('#btnStart');
    await page.reload();
    await until(async () => await page.isVisible('#pane-list'), 'the list pane');
    assert.equal(await page.inputValue('#list'), ean13('690400000000') + '\n' + ean13('690400000001'));
    assert.equal(await page.inputValue('#delay'), '40');
    assert.equal(await page.inputValue('#outfile'), 'list.jsonl');
    assert.equal(await page.isChecked('#logmiss'), true);
    assert.equal(await text('#plan-note'), '上次任务: 清单共 2 个条码');
  });

  test('pasted junk is counted and named before the start, by the program\'s own rule', async () => {
    const cases = [
      {
        list: 'SKU-2024-001\n6.90000000076E+12\n６９０１０２８９４１０６８\n6901028941068',
        lines: ['将查询 6 个条码', '这些不像条码: 2024, 001, 6, 90000000076, 12',
          '1 行含全角数字,全角数字请改为半角(全角数字不会被查询)'],
        sci: '6.90000000076E+12',
      },
      { list: '1 2 3 4 5 6 7 8 9 10 11 12', lines: ['将查询 12 个条码', '这些不像条码: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 …'] },
      { list: '69010289 690102894106 6901028941068 16901028941065 6901028941068', lines: ['将查询 5 个条码(其中 1 个重复,只查一次)'] },
      { list: ' , ; ', lines: ['将查询 0 个条码'] },
    ];
    await page.click('#tab-list');
    for (const c of cases) {
      await page.fill('#list', c.list);
      const shown = await page.locator('#list-check div').allTextContents();
      const sci = shown.find((l) => l.includes('科学计数法'));
      assert.deepEqual(shown.filter((l) => l !== sci), c.lines, c.list);
      assert.equal(!!sci, !!c.sci, c.list);
      if (c.sci) assert.ok(sci.startsWith('“' + c.sci + '”是 Excel 用科学计数法显示的长条码'), sci);
    }
    // The count is the one the program takes: the first case started for real.
    await page.fill('#list', cases[0].list);
    await page.fill('#outfile', 'junk.jsonl');
    await runJob('#btnStart');
    assert.equal((await program.api('/api/stats')).stats.total, 6);
  });

  test('a clock an hour off is said at once, from the library\'s Date', async () => {
    // The page's own clock moved an hour ahead; the library's (through the program) stays right.
    const context = await browser.newContext({ viewport: { width: 1366, height: 768 } });
    await context.addInitScript(() => {
      const RealDate = Date, shift = 3600 * 1000;
      globalThis.Date = class extends RealDate {
        constructor(...a) { super(...(a.length ? a : [RealDate.now() + shift])); }
        static now() { return RealDate.now() + shift; }
      };
    });
    const skewed = await context.newPage();
    await skewed.goto(program.url);
    await until(async () => await skewed.isVisible('#clock-note'), 'the clock notice');
    assert.equal(await skewed.locator('#clock-note').textContent(), '电脑时间与中心库相差 60 分钟,请校准时间');
    assert.ok(await page.isHidden('#clock-note'), 'a right clock is not told off');
    await context.close();
  });

  test('first answers all invalid alike: said while the job runs, with causes and the way back', async () => {
    const bad = Array.from({ length: 30 }, (_, i) => String(100000000100 + i)).join('\n');
    await page.click('#tab-list');
    await page.fill('#list', bad);
    await page.fill('#delay', '0');
    await page.click('#btnStart');
    await until(async () => await page.isVisible('#streak-note'), 'the notice', 20000);
    const note = await text('#streak-note');
    assert.ok(note.startsWith('本次任务前 20 个应答都是“无效”(该条码为非国标条码)'), note);
    for (const part of ['账号 sdogid', '电脑时间', '重新查询以前未命中/无效的条码']) assert.ok(note.includes(part), part);
    await idle();
  });

  test('at 1366×768 the counters, bar and message stay in view while a job runs', async () => {
    await page.click('#tab-range');
    await page.fill('#start', '690500000000');
    await page.fill('#end', '690500000199');
    await page.fill('#concurrency', '1');
    await page.fill('#delay', '100');
    await page.click('#btnStart');
    await until(async () => (await text('#msg')).startsWith('采集中'), 'the job to run');
    const inView = async (sel) => {
      const b = await page.locator(sel).boundingBox();
      return b && b.y >= 0 && b.y + b.height <= 768;
    };
    for (const y of [0, 100000]) {
      await page.evaluate((to) => window.scrollTo(0, to), y);
      for (const sel of ['#s-done', '#s-hits', '.progress', '#msg']) assert.ok(await inView(sel), `${sel} at scroll ${y}`);
    }
    await page.screenshot({ path: `${outDir()}/clerk-1366x768-running.png` });
    await page.click('#btnStop');
    await idle();
    await until(async () => !(await page.evaluate(() => document.body.classList.contains('running'))), 'the bar to go');
  });

  test('the picker lists the job\'s file whatever its ending, its count growing while the job runs', async () => {
    await page.click('#tab-range');
    await page.fill('#start', '690600000000');
    await page.fill('#end', '690600000079');
    await page.fill('#concurrency', '1');
    await page.fill('#delay', '100');
    await page.fill('#outfile', '货品.txt');
    await page.click('#btnStart');
    const count = async () => {
      const t = await page.locator('#file-pick option:checked').textContent();
      const m = t.match(/^货品\.txt · (\d+) 条/);
      return m ? Number(m[1]) : -1;
    };
    const first = await until(async () => { const n = await count(); return n > 0 ? n : 0; }, 'the job\'s file in the picker', 15000);
    await until(async () => (await count()) > first, 'a newer count while the job runs', 15000);
    assert.ok((await program.api('/api/stats')).stats.running, 'the count grew while the job ran');
    await page.click('#btnStop');
    await idle();
    const r = await fetch(new URL('/api/download?file=' + encodeURIComponent('货品.txt'), program.url));
    assert.equal(r.status, 200);
    assert.ok((await r.text()).includes('"status":"hit"'));
    await page.fill('#outfile', 'products.jsonl');
  });

  test('small things: Chinese status, the estimate, the pace hint, Excel first, the picker', async () => {
    // Status words of the table, as the last jobs left them.
    const statuses = await page.locator('#rows tr td:nth-child(8)').allTextContents();
    assert.ok(statuses.length > 0);
    for (const s of statuses) assert.ok(['命中', '未命中', '无效', '失败'].includes(s), s);
    const cases = [
      ['690100000009', '690100000000', '结束本体小于起始本体,请检查区间'],
      ['690100000005', '690100000004', '结束本体小于起始本体,请检查区间'],
      ['690100000000', '690105000000', '本次将查询约 5000001 个条码,超过单次上限 5000000,请缩小区间分批采集'],
    ];
    await page.click('#tab-range');
    for (const [start, end, est] of cases) {
      await page.fill('#start', start);
      await page.fill('#end', end);
      assert.equal(await text('#est'), est);
    }
    await page.fill('#prefix', '6901');
    await page.click('text=用前缀填充区间');
    assert.equal(await text('#est'), '本次将查询约 100000000 个条码,超过单次上限 5000000,请缩小区间分批采集');
    assert.ok((await text('#pace-hint')).includes('间隔大于 0 时,速度只由间隔决定'));
    // 导出 Excel leads; the CSV keeps its label and says what a spreadsheet does to it.
    const buttons = await page.locator('.buttons button').allTextContents();
    assert.ok(buttons.indexOf('导出 Excel') < buttons.indexOf('导出 CSV(Excel)'), buttons.join());
    assert.ok(await page.locator('#btnXlsx').evaluate((b) => b.classList.contains('primary')));
    assert.ok((await text('#csv-hint')).includes('0000000000017 变成 17'));
    assert.equal(await page.isChecked('#hits-only'), true, 'the page imports hits only unless told');
    assert.ok((await page.getAttribute('#import-url', 'placeholder')).startsWith('以 http:// 开头'));
  });
});
