// What the console keeps for the clerk: the account id typed once is there again after the page is
// reopened (the browser keeps it), and is what the next job sends; a browser that never had it shows
// an empty field. The footer names the program's version.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startProgram, launchBrowser, openConsole, until } from './harness.mjs';

describe('console page, remembered account id and version', () => {
  let program, browser;
  before(async () => {
    [program, browser] = await Promise.all([startProgram({ env: { NORVU_SDOGID: '' } }), launchBrowser()]);
  });
  after(async () => {
    await browser?.close();
    await program?.stop();
  });

  test('the account id survives a reload and goes with the next job', async () => {
    const con = await openConsole(browser, program.url);
    const { page } = con;
    assert.equal(await page.inputValue('#sdogid'), '');
    await page.fill('#sdogid', '  store-0571 ');
    await page.reload();
    assert.equal(await page.inputValue('#sdogid'), 'store-0571');

    let sent;
    await page.route('**/api/start', async (route) => {
      sent = JSON.parse(route.request().postData());
      await route.fulfill({ json: { ok: 'started' } });
    });
    await page.click('#btnStart');
    await until(() => sent, 'the start request');
    assert.equal(sent.sdog_id, 'store-0571');

    const fresh = await openConsole(browser, program.url);  // another browser profile
    assert.equal(await fresh.page.inputValue('#sdogid'), '');
    assert.deepEqual([...con.errors, ...fresh.errors], [], 'script errors on the page');
    await con.context.close();
    await fresh.context.close();
  });

  test('the footer shows the version the program reports', async () => {
    const { version } = await program.api('/api/version');
    assert.match(version, /^\S+$/);
    const con = await openConsole(browser, program.url);
    await until(async () => (await con.page.textContent('#version')) === `中心库商品采集器 版本 ${version}`,
      'the version in the footer');
    await con.context.close();
  });
});
