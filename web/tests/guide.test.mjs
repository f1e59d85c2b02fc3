// The store guide (docs/windows/使用说明.html) as a clerk's browser shows it: every picture loads
// (scripts/guide-pictures takes them from the current console), every link of the contents leads
// to a section, and the guide says where downloads go.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchBrowser } from './harness.mjs';

test('the guide renders with its pictures', async () => {
  const guide = path.resolve(import.meta.dirname, '../../docs/windows/使用说明.html');
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(guide).href);
    await page.waitForLoadState('load');
    const images = await page.$$eval('img', (imgs) =>
      imgs.map((i) => ({ src: i.getAttribute('src'), width: i.naturalWidth })));
    assert.ok(images.length >= 4, 'the guide shows the console');
    for (const i of images) assert.ok(i.width > 0, `picture ${i.src} does not load`);

    const broken = await page.$$eval('.toc a', (links) =>
      links.map((a) => a.getAttribute('href')).filter((h) => !document.querySelector(h)));
    assert.deepEqual(broken, [], 'contents links without a section');
    const text = await page.textContent('body');
    assert.match(text, /下载/);
    assert.doesNotMatch(text, /ABC123/, 'the guide still sends clerks to edit an account id into the script');
  } finally {
    await browser.close();
  }
});
