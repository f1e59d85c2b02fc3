// Takes the pictures of the store guide (docs/windows/使用说明.html) from the console as it is now,
// so the guide never shows an old console: the whole page after a short job, the account field,
// the delivery buttons and the import card. Run by scripts/guide-pictures, which builds the program
// and the fakes and sets NORVU_BIN and NORVU_TOOLS_DIR; the pictures go to NORVU_GUIDE_DIR.
import fs from 'node:fs';
import path from 'node:path';
import { startFakeCentral, startProgram, launchBrowser, openConsole, until, ean13 } from './harness.mjs';

const out = process.env.NORVU_GUIDE_DIR;
if (!out) throw new Error('NORVU_GUIDE_DIR is not set (scripts/guide-pictures sets it)');
fs.mkdirSync(out, { recursive: true });

// A job a clerk would recognise: mostly hits, a few misses and invalid codes.
const codes = [];
const script = {};
for (let i = 0; i < 24; i++) {
  const code = ean13(String(690100012300 + i));
  codes.push(code);
  script[code] = i % 7 === 3 ? 'miss' : i % 11 === 5 ? 'invalid' : 'hit';
}

const central = await startFakeCentral({ script, latencyMs: 20 });
const program = await startProgram({ central, env: { NORVU_SDOGID: '' } });
const browser = await launchBrowser();
try {
  const { page, errors, dialogs } = await openConsole(browser, program.url, { width: 1280, height: 900 });
  await page.fill('#sdogid', 'store-0571');
  await page.click('text=按条码清单');
  await page.fill('#list', codes.join('\n'));
  await page.fill('#delay', '0');
  await page.fill('#import-url', 'http://192.168.1.10:8080/ping');
  await page.fill('#import-user', 'admin');
  await page.click('#btnStart');
  await until(async () => (await page.textContent('#msg')) === '采集完成', '采集完成', 60000)
    .catch(async (e) => { throw new Error(e.message + ': ' + (await page.textContent('#msg')) + ' ' + dialogs.join('; ')); });
  await until(async () => (await page.textContent('#version')).includes('版本'), 'the version footer');

  const card = (title) => page.locator('section.card', { hasText: title });
  const shots = {
    'console.png': page,
    'account.png': card('② 采集参数'),
    'buttons.png': card('③ 运行'),
    'import.png': card('④ 导入到 Goods 系统'),
  };
  for (const [name, what] of Object.entries(shots)) {
    const opts = { path: path.join(out, name) };
    if (what === page) opts.fullPage = true;
    await what.screenshot(opts);
    console.log(path.join(out, name));
  }
  if (errors.length) throw new Error('script errors on the page: ' + errors.join('; '));
} finally {
  await browser.close();
  await program.stop();
  await central.stop();
}
