// The console page with no job run: what it shows at load, the range planning helpers, the request
// that 开始采集 sends, and the import form. The program runs for real (its history loaded from a
// collected.txt fixture); where a test needs a reply the program cannot be made to give, the page's
// own request is answered through page.route.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, launchBrowser, openConsole, until } from './harness.mjs';

const HISTORY = '6901028941068\n6920202888883\n6901234567892\n';

describe('console page, idle program', () => {
  let program, browser, con, page;
  before(async () => {
    [program, browser] = await Promise.all([startProgram({ files: { 'collected.txt': HISTORY } }), launchBrowser()]);
    con = await openConsole(browser, program.url);
    page = con.page;
  });
  after(async () => {
    assert.deepEqual(con?.errors ?? [], [], 'script errors on the page');
    await browser?.close();
    await program?.stop();
  });

  const text = (sel) => page.locator(sel).textContent();

  test('loads with its defaults, 空闲 and the history count', async () => {
    assert.equal(await page.title(), '中心库商品采集器');
    const values = {
      '#prefix': '', '#start': '690100000000', '#end': '690100000999', '#list': '', '#sdogid': '',
      '#concurrency': '3', '#delay': '300', '#outfile': 'products.jsonl',
      '#import-url': '', '#import-user': '', '#import-pass': '',
    };
    for (const [sel, v] of Object.entries(values)) assert.equal(await page.inputValue(sel), v, sel);
    assert.equal(await page.isChecked('#logmiss'), false);
    assert.equal(await page.isChecked('#throttle'), true, '遇到限流自动降速 is on unless turned off');
    assert.ok(await page.isHidden('#throttled'));
    assert.equal(await text('#est'), '本次将查询约 1000 个条码');
    assert.ok(await page.isVisible('#pane-range'));
    assert.ok(await page.isHidden('#pane-list'));

    // The first poll brings the size of the history loaded at start.
    await until(async () => (await text('#history-badge')) === '历史已采集: 3 个条码', 'history badge');
    assert.equal(await text('#msg'), '空闲');
    assert.ok(await page.isEnabled('#btnStart'));
    assert.ok(await page.isDisabled('#btnStop'));
    for (const id of ['done', 'total', 'hits', 'miss', 'invalid', 'errors', 'skipped']) {
      assert.equal(await text(`#s-${id}`), '0', id);
    }
    assert.equal(await page.locator('#prog').evaluate((e) => e.style.width), '0%');
    assert.equal(await page.locator('#rows tr').count(), 0);
  });

  test('tabs swap the panes and keep what the hidden pane holds', async () => {
    await page.click('text=按条码清单');
    assert.ok(await page.isVisible('#pane-list'));
    assert.ok(await page.isHidden('#pane-range'));
    await page.fill('#list', '6901028941068, 6920202888883');
    await page.click('text=按条码范围');
    assert.ok(await page.isHidden('#pane-list'));
    assert.equal(await page.inputValue('#start'), '690100000000');
    await page.click('text=按条码清单');
    assert.equal(await page.inputValue('#list'), '6901028941068, 6920202888883');
    await page.click('text=按条码范围');
  });

  test('prefix fills the range from its digits only, or alerts and leaves the range alone', async () => {
    const cases = [
      { prefix: '690-100', start: '690100000000', end: '690100999999', est: '本次将查询约 1000000 个条码' },
      { prefix: ' 69 01 ', start: '690100000000', end: '690199999999', est: '本次将查询约 100000000 个条码,超过单次上限 5000000,请缩小区间分批采集' },
      { prefix: '6901000000-1', start: '690100000010', end: '690100000019', est: '本次将查询约 10 个条码' },
      { prefix: '690100000000', alert: '前缀太长,应少于 12 位' },
      { prefix: '6901-0000-0000-5', alert: '前缀太长,应少于 12 位' },
      { prefix: 'abc-', alert: '请先填前缀' },
      { prefix: '', alert: '请先填前缀' },
    ];
    for (const c of cases) {
      await page.fill('#start', '690100000100');
      await page.fill('#end', '690100000199');
      await page.fill('#prefix', c.prefix);
      con.dialogs.length = 0;
      await page.click('text=用前缀填充区间');
      const what = `prefix ${JSON.stringify(c.prefix)}`;
      if (c.alert) {
        assert.deepEqual(con.dialogs, [c.alert], what);
        assert.equal(await page.inputValue('#start'), '690100000100', what);
        assert.equal(await page.inputValue('#end'), '690100000199', what);
        assert.equal(await text('#est'), '本次将查询约 100 个条码', what);
      } else {
        assert.deepEqual(con.dialogs, [], what);
        assert.equal(await page.inputValue('#start'), c.start, what);
        assert.equal(await page.inputValue('#end'), c.end, what);
        assert.equal(await text('#est'), c.est, what);
        assert.equal(await page.inputValue('#prefix'), c.prefix, `${what}: the field stays as typed`);
      }
    }
  });

  test('estimate follows every edit, exact; a reversed range and one past the limit are said', async () => {
    const over = ',超过单次上限 5000000,请缩小区间分批采集';
    const reversed = '结束本体小于起始本体,请检查区间';
    const cases = [
      ['690100000005', '690100000005', '本次将查询约 1 个条码'],
      ['690100000005', '690100000004', reversed],
      ['690100000009', '690100000000', reversed],
      ['000000000000', '999999999999', '本次将查询约 1000000000000 个条码' + over],
      ['999999999999', '000000000000', reversed],
      ['6901 0000000', '690100000000', ''],
      ['69010000000', '690100000000', ''],
      ['690100000000', '', ''],
    ];
    for (const [start, end, est] of cases) {
      await page.fill('#start', start);
      await page.fill('#end', end);
      assert.equal(await text('#est'), est, `${start}..${end}`);
    }
  });

  test('开始采集 sends every field, numbers read like parseInt', async () => {
    const sent = [];
    con.dialogs.length = 0;
    await page.route('**/api/start', (route) => {
      const r = route.request();
      sent.push({ type: r.headers()['content-type'], body: r.postData() });
      route.fulfill({ status: 200, contentType: 'application/json', body: '{"ok":"started"}' });
    });
    try {
      // Every member, whatever the mode: the texts trimmed but the list, exactly as typed.
      await page.fill('#start', ' 6901 ');
      await page.fill('#end', '690100000999');
      await page.click('text=按条码清单');
      await page.fill('#list', ' 6901028941068,\n6920202888883 ');
      await page.fill('#sdogid', '  demo id ');
      await page.fill('#outfile', ' out/p.jsonl ');
      await page.check('#logmiss');
      await page.click('#btnStart');
      await until(() => sent.length === 1, 'the start request');
      assert.equal(sent[0].type, 'application/json');
      assert.equal(sent[0].body, JSON.stringify({
        mode: 'list', start_body: '6901', end_body: '690100000999', list: ' 6901028941068,\n6920202888883 ',
        sdog_id: 'demo id', concurrency: 3, delay_ms: 300, log_miss: true, out_file: 'out/p.jsonl',
        recheck_misses: false, auto_throttle: true, skip_empty_after: 0, block_size: 1000,
      }));
      sent.length = 0;
      await page.uncheck('#throttle');
      await page.click('#btnStart');
      await until(() => sent.length === 1, 'the start request without auto_throttle');
      assert.equal(JSON.parse(sent[0].body).auto_throttle, false);
      await page.check('#throttle');

      const numbers = [
        // concurrency, delay as typed -> as sent
        ['', '', 3, 0],
        ['0', '0', 3, 0],
        ['2.9', '1.5', 2, 1],
        ['-5', '-100', -5, -100],
        ['50', '99999', 50, 99999],
      ];
      for (const [conc, delay, wantConc, wantDelay] of numbers) {
        sent.length = 0;
        await page.fill('#concurrency', conc);
        await page.fill('#delay', delay);
        await page.click('#btnStart');
        await until(() => sent.length === 1, 'the start request');
        const body = JSON.parse(sent[0].body);
        assert.deepEqual([body.concurrency, body.delay_ms], [wantConc, wantDelay], `typed ${conc}/${delay}`);
      }
      assert.deepEqual(con.dialogs, []);
    } finally {
      await page.unroute('**/api/start');
      await page.click('text=按条码范围');
    }
  });

  test('a start the program refuses shows its message in an alert', async () => {
    await page.fill('#start', '690100000999');
    await page.fill('#end', '690100000000');
    con.dialogs.length = 0;
    await page.click('#btnStart');
    await until(() => con.dialogs.length === 1, 'the alert');
    assert.deepEqual(con.dialogs, ['启动失败: 结束码不能小于起始码']);
    await page.fill('#start', '690100000000');
    await page.fill('#end', '690100000999');
  });

  test('import: an incomplete form alerts and sends nothing', async () => {
    const requests = [];
    const onRequest = (r) => { if (r.url().includes('/api/import')) requests.push(r.url()); };
    page.on('request', onRequest);
    const cases = [
      ['', 'admin', 'admin123'],
      ['   ', 'admin', 'admin123'],
      ['http://127.0.0.1:9/', '  ', 'admin123'],
      ['http://127.0.0.1:9/', 'admin', ''],
    ];
    for (const [url, user, pass] of cases) {
      con.dialogs.length = 0;
      await page.fill('#import-url', url);
      await page.fill('#import-user', user);
      await page.fill('#import-pass', pass);
      await page.click('#btnImport');
      assert.deepEqual(con.dialogs, ['请填写完整的 Goods 系统地址、用户名和密码'], JSON.stringify([url, user, pass]));
    }
    await page.waitForTimeout(200);
    page.off('request', onRequest);
    assert.deepEqual(requests, []);
  });

  const importResult = async () => ({
    cls: await page.locator('#import-result').getAttribute('class'),
    text: await text('#import-result'),
  });

  async function importOnce() {
    await page.fill('#import-url', 'http://127.0.0.1:9/');
    await page.fill('#import-user', 'admin');
    await page.fill('#import-pass', ' secret ');
    await page.click('#btnImport');
    await until(async () => (await text('#btnImport')) === '导入到 Goods' && (await text('#import-result')) !== '', 'import end');
    assert.ok(await page.isEnabled('#btnImport'), 'import button released');
    return importResult();
  }

  test('import: the program\'s own error text lands in the failure box', async () => {
    // No job has run in this process, so there is nothing to import.
    assert.deepEqual(await importOnce(), { cls: 'result fail', text: '导入失败: 没有采集数据可导入' });
  });

  test('import: every reply shape ends in a box, and the button is held only while it waits', async () => {
    const cases = [
      { status: 200, body: '{"loaded":5,"skipped":1,"errored":0}', cls: 'ok', text: '导入完成: 成功 5 条, 跳过 1 条, 失败 0 条' },
      { status: 422, body: '{"error":{"message":"第 3 行 <b>格式</b> & 错误"}}', cls: 'fail', text: '导入失败: 第 3 行 <b>格式</b> & 错误' },
      { status: 400, body: '{"error":"<i>坏</i>"}', cls: 'fail', text: '导入失败: <i>坏</i>' },
      // A refused login may carry an empty error text: still a failure, with the status.
      { status: 401, body: '{"error":""}', cls: 'fail', text: '导入失败: HTTP 401' },
      // Without an error, the archive system's counts are shown whatever the status.
      { status: 500, body: '{"loaded":0,"skipped":0,"errored":3}', cls: 'ok', text: '导入完成: 成功 0 条, 跳过 0 条, 失败 3 条' },
      { status: 422, body: '{"error":null,"loaded":1,"skipped":0,"errored":2}', cls: 'ok', text: '导入完成: 成功 1 条, 跳过 0 条, 失败 2 条' },
      { status: 502, body: '<html>bad gateway</html>', cls: 'fail', textStarts: '导入失败: ' },
      { abort: true, cls: 'fail', text: '导入失败: Failed to fetch' },
    ];
    let release;
    const bodies = [];
    await page.route('**/api/import', async (route) => {
      bodies.push(route.request().postData());
      const c = await new Promise((r) => { release = r; });
      if (c.abort) await route.abort('connectionrefused');
      else await route.fulfill({ status: c.status, contentType: 'application/json; charset=utf-8', body: c.body });
    });
    try {
      for (const c of cases) {
        release = null;
        await page.fill('#import-url', ' http://127.0.0.1:9/ ');
        await page.fill('#import-user', ' admin ');
        await page.fill('#import-pass', ' secret ');
        await page.click('#btnImport');
        await until(() => release, 'the import request');
        assert.equal(await text('#btnImport'), '导入中...');
        assert.ok(await page.isDisabled('#btnImport'));
        assert.equal(await text('#import-result'), '', 'result emptied while waiting');
        release(c);
        await until(async () => (await text('#btnImport')) === '导入到 Goods', 'button text restored');
        assert.ok(await page.isEnabled('#btnImport'));
        const got = await importResult();
        assert.equal(got.cls, `result ${c.cls}`, c.body);
        if (c.textStarts) assert.ok(got.text.startsWith(c.textStarts) && got.text.length > c.textStarts.length, got.text);
        else assert.equal(got.text, c.text);
        assert.equal(await page.locator('#import-result *').count(), 0, 'reply text is shown as text');
      }
      // The url and user name go trimmed, the password exactly as typed, in this order; hits only
      // unless the box is cleared.
      const want = JSON.stringify({ api_url: 'http://127.0.0.1:9/', username: 'admin', password: ' secret ', hits_only: true });
      assert.deepEqual(new Set(bodies), new Set([want]));
    } finally {
      await page.unroute('**/api/import');
    }
  });

  test('已自动降速 shows while a running job is slower than its delay', async () => {
    const cases = [
      // running, delay_ms, interval_ms -> shown
      [true, 300, 800, '已自动降速: 间隔 800 毫秒'],
      [true, 0, 100, '已自动降速: 间隔 100 毫秒'],
      [true, 300, 300, null],
      [true, 0, 0, null],
      [false, 0, 800, null],  // the job ended: its last interval is no news
    ];
    for (const [i, [running, delay, interval, shown]] of cases.entries()) {
      // A count of its own tells when the page has shown this reply.
      const stats = { running, total: 10, done: 100 + i, hits: 1, miss: 0, invalid: 0, errors: 0, skipped: 0,
        current: '', message: '', history_count: 3, interval_ms: interval,
        plan: { mode: 'range', start_body: '690100000000', end_body: '690100000009', list_size: 10,
          concurrency: 3, delay_ms: delay, log_miss: false, out_file: 'products.jsonl',
          recheck_misses: false, auto_throttle: true } };
      await page.route('**/api/stats', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ stats, recent: [] }) }));
      try {
        const what = `running ${running}, delay ${delay}, interval ${interval}`;
        await until(async () => (await text('#s-done')) === String(100 + i), what);
        assert.equal(await page.isVisible('#throttled'), !!shown, what);
        if (shown) assert.equal(await text('#throttled'), shown, what);
      } finally {
        await page.unroute('**/api/stats');
      }
    }
  });

  test('the failure line shows while a job runs, led by the wait for a library that stopped answering', async () => {
    const summary = (n) => n + ' 个条码查询失败,最常见原因:无法连接中心库。检查网络后重新运行同一范围,失败的条码会重新查询。';
    const cases = [
      // running, errors, outage_s -> the line (null: hidden)
      [true, 0, null, null],
      [true, 2, null, summary(2)],
      [true, 0, 0, '中心库连接中断,等待恢复…(已等待 0 分钟)'],
      [true, 3, 125, '中心库连接中断,等待恢复…(已等待 2 分钟) ' + summary(3)],
      [false, 3, 125, summary(3)],  // the job ended: no longer waiting
    ];
    for (const [i, [running, errors, outage, shown]] of cases.entries()) {
      const stats = { running, total: 10, done: 200 + i, hits: 0, miss: 0, invalid: 0, errors, skipped: 0,
        current: '', message: '', history_count: 3, interval_ms: 0, outage_s: outage, plan: null };
      const body = JSON.stringify({ stats, recent: [], failures: { no_connection: errors } });
      await page.route('**/api/stats', (route) => route.fulfill({ contentType: 'application/json', body }));
      try {
        const what = `running ${running}, errors ${errors}, outage_s ${outage}`;
        await until(async () => (await text('#s-done')) === String(200 + i), what);
        assert.equal(await page.isVisible('#failure-line'), !!shown, what);
        if (shown) assert.equal(await text('#failure-line'), shown, what);
      } finally {
        await page.unroute('**/api/stats');
      }
    }
  });

  test('a long value is cut at 180 px with an ellipsis, not wrapped or widened', async () => {
    const long = '超长商品名称'.repeat(30);
    const stats = { running: false, total: 1, done: 1, hits: 1, miss: 0, invalid: 0, errors: 0, skipped: 0,
      current: '', message: '', history_count: 3 };
    const recent = [{ barcode: '6901028941068', name: long, spec: long, unit: '瓶', area: '', in_price: '', sell_price: '', status: 'hit' }];
    await page.route('**/api/stats', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ stats, recent }) }));
    try {
      const cells = page.locator('#rows tr td');
      await until(async () => (await cells.count()) === 9, 'the stubbed row');
      for (const i of [1, 2]) {
        const box = await cells.nth(i).evaluate((e) => {
          const cs = getComputedStyle(e);
          const padding = parseFloat(cs.paddingLeft) + parseFloat(cs.paddingRight);
          return { content: e.getBoundingClientRect().width - padding, cut: e.scrollWidth > e.clientWidth,
            height: e.getBoundingClientRect().height, overflow: cs.textOverflow };
        });
        assert.ok(box.content <= 181, `cell ${i} is ${box.content} px wide`);
        assert.ok(box.cut && box.overflow === 'ellipsis' && box.height < 40, JSON.stringify(box));
      }
    } finally {
      await page.unroute('**/api/stats');
    }
  });
});
