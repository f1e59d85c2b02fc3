// The console page's 跳过空号段 option: what 开始采集 sends with it, the 跳过空段 counter and the end
// line of a real job that left empty blocks, and the option restored from a running job's plan.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, startFakeCentral, launchBrowser, openConsole, until } from './harness.mjs';

describe('console page, 跳过空号段', () => {
  let central, program, browser, con, page;
  before(async () => {
    // Every code a miss: each block is left after its first N answers.
    [central, browser] = await Promise.all([startFakeCentral({ args: ['-hit-rate', '0'] }), launchBrowser()]);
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

  test('off by default, then sent with the count and block size chosen', async () => {
    assert.equal(await page.isChecked('#skipempty'), false);
    assert.equal(await page.inputValue('#skipafter'), '50');
    assert.equal(await page.inputValue('#blocksize'), '1000');
    assert.ok(await page.isHidden('#tile-passed'), 'no 跳过空段 tile while nothing was passed');
    const sent = [];
    await page.route('**/api/start', (route) => {
      sent.push(JSON.parse(route.request().postData()));
      route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":"started"}' });
    });
    try {
      const cases = [
        // ticked, count typed, block size -> skip_empty_after, block_size sent
        [false, '20', '10000', 0, 10000],
        [true, '20', '10000', 20, 10000],
        [true, '', '100', 50, 100],
      ];
      for (const [ticked, count, size, wantAfter, wantSize] of cases) {
        sent.length = 0;
        await page.setChecked('#skipempty', ticked);
        await page.fill('#skipafter', count);
        await page.selectOption('#blocksize', size);
        await page.click('#btnStart');
        await until(() => sent.length === 1, 'the start request');
        assert.deepEqual([sent[0].skip_empty_after, sent[0].block_size], [wantAfter, wantSize],
          `ticked ${ticked}, ${count}, ${size}`);
      }
      assert.equal(await text('label[for=skipafter]'), '连续 50 个未命中后跳过本段剩余号码',
        'the sentence names the count that is sent');
      await page.fill('#skipafter', '120');
      assert.equal(await text('label[for=skipafter]'), '连续 120 个未命中后跳过本段剩余号码');
    } finally {
      await page.unroute('**/api/start');
    }
  });

  test('a job that left empty blocks shows 跳过空段 and how to ask the rest', async () => {
    await page.fill('#start', '690300000000');
    await page.fill('#end', '690300000299');
    await page.fill('#concurrency', '3');
    await page.fill('#delay', '0');
    await page.check('#skipempty');
    await page.fill('#skipafter', '10');
    await page.selectOption('#blocksize', '100');
    await page.click('#btnStart');
    await until(async () => !(await program.api('/api/stats')).stats.running && (await text('#msg')) === '采集完成',
      'the job to end', 30000);
    const st = (await program.api('/api/stats')).stats;
    // Each of the three blocks is left after its first ten misses, unless a loaded machine let the
    // slots in flight run on to a block's end first (the rule itself is checked exactly elsewhere).
    assert.ok(st.blocks_left >= 1 && st.blocks_left <= 3, `blocks_left ${st.blocks_left}`);
    assert.ok(st.passed > 0, `passed ${st.passed}`);
    await until(async () => (await text('#s-passed')) === String(st.passed), 'the 跳过空段 tile');
    assert.ok(await page.isVisible('#tile-passed'));
    assert.equal(await text('#blocks-line'), '有 ' + st.blocks_left + ' 个号段连续未命中,提前结束,共 ' + st.passed +
      ' 个号码未查询;要查询它们,取消“跳过空号段”后重新运行同一范围(已查询的号码会自动跳过)。');
  });

  test('a page opened while such a job runs shows its option', async () => {
    const stats = { running: true, total: 10, done: 1, hits: 0, miss: 1, invalid: 0, errors: 0, skipped: 0,
      current: '', message: '', history_count: 0, interval_ms: 0, passed: 0, blocks_left: 0,
      plan: { mode: 'range', start_body: '690100000000', end_body: '690100000009', list_size: 10,
        concurrency: 3, delay_ms: 0, log_miss: false, out_file: 'products.jsonl', recheck_misses: false,
        auto_throttle: false, skip_empty_after: 30, block_size: 10000 } };
    const fresh = await openConsole(browser, 'about:blank');
    await fresh.page.route('**/api/stats', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ stats, recent: [] }) }));
    try {
      await fresh.page.goto(program.url);
      await until(async () => await fresh.page.isChecked('#skipempty'), 'the plan shown');
      assert.equal(await fresh.page.inputValue('#skipafter'), '30');
      assert.equal(await fresh.page.inputValue('#blocksize'), '10000');
      assert.equal(await fresh.page.locator('#skipafter-n').textContent(), '30');
    } finally {
      await fresh.context.close();
    }
    assert.deepEqual(fresh.errors, []);
  });
});
