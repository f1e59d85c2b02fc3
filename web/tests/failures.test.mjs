// Failures on the console page: the reason column names why each non-hit came to nothing (the
// full message on hover, without the signed query string), and a job that ends with failures
// leaves one line under the counters with how many failed, the most common kind and what to do.
// Also saves the screenshots of both for the docs.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startProgram, startFakeCentral, launchBrowser, openConsole, until, outDir } from './harness.mjs';

const HIT = '6901028941068', MISS = '6920202888883', INVALID = '6901234567892';
const ERR500 = ['6901000000004', '6901000000011'], GARBAGE = '6901000000028', DROP = '6901000000035';

describe('console page showing failures', () => {
  let central, program, browser, con, page;
  before(async () => {
    [central, browser] = await Promise.all([
      startFakeCentral({
        script: {
          [HIT]: 'hit', [MISS]: 'miss', [INVALID]: 'invalid', [ERR500[0]]: 'error500',
          [ERR500[1]]: 'error500', [GARBAGE]: 'garbage\tnot a record', [DROP]: 'drop',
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

  async function runList(codes) {
    await page.click('#tab-list');
    await page.fill('#list', codes.join('\n'));
    await page.fill('#concurrency', '10');
    await page.fill('#delay', '0');
    const before = (await program.api('/api/stats')).stats.started_at;
    await page.click('#btnStart');
    await until(async () => {
      const st = (await program.api('/api/stats')).stats;
      return st.started_at !== before && !st.running;
    }, 'the job to end', 30000);
    await until(async () => (await text('#msg')) === '采集完成', '采集完成');
  }

  // Barcode -> [label, hover text] of the reason column.
  const reasons = () => page.locator('#rows tr').evaluateAll((rows) => Object.fromEntries(rows.map((r) => {
    const cells = r.querySelectorAll('td');
    const reason = cells[cells.length - 1];
    return [cells[0].textContent, [reason.textContent, reason.getAttribute('title')]];
  })));

  test('each non-hit shows its reason, the whole message on hover without the query string', async () => {
    assert.ok(await page.isHidden('#failure-line'), 'no line before any failure');
    await runList([HIT, MISS, INVALID, ...ERR500, GARBAGE, DROP]);
    const reply = await program.api('/api/stats');
    // As an attribute the message reads with its line breaks normalised, as HTML has them.
    const retmsg = Object.fromEntries(reply.recent.map((p) => [p.barcode, p.retmsg.replace(/\r\n?/g, '\n')]));
    await until(async () => (await page.locator('#rows tr').count()) === 7, 'seven rows');
    const shown = await reasons();

    assert.deepEqual(shown[HIT], ['', null]);
    assert.deepEqual(shown[MISS], ['中心库未收录', retmsg[MISS]]);
    assert.deepEqual(shown[INVALID], ['条码无效', retmsg[INVALID]]);
    for (const code of ERR500) assert.deepEqual(shown[code], ['服务器错误(HTTP 5xx)', retmsg[code]]);
    assert.deepEqual(shown[GARBAGE], ['应答无法解析', retmsg[GARBAGE]]);

    // The client's own error names the signed URL; the page shows it without its query.
    assert.ok(retmsg[DROP].includes('sdogid='), retmsg[DROP]);
    assert.equal(shown[DROP][0], '代理错误');
    assert.equal(shown[DROP][1], retmsg[DROP].replace(/\?[^"]*/, ''));
    const table = await page.locator('#rows').innerHTML();
    for (const secret of ['sdogid', 'sparm']) assert.ok(!table.includes(secret), secret);
  });

  test('a job that ends with failures says how many, the most common kind and what to do', async () => {
    await until(async () => !(await page.isHidden('#failure-line')), 'the failure line');
    assert.equal(await text('#failure-line'),
      '4 个条码查询失败,最常见原因:服务器错误(HTTP 5xx)。稍后重新运行同一清单,失败的条码会重新查询。');
    const dir = outDir();
    await page.locator('#msg').locator('xpath=..').screenshot({ path: path.join(dir, 'failure-line.png') });
    await page.locator('#rows').locator('xpath=ancestor::section').screenshot({ path: path.join(dir, 'reason-column.png') });

    // A later job without failures takes the line away.
    await runList([HIT, '6901000000042']);
    await until(async () => page.isHidden('#failure-line'), 'the line to go');
  });
});
