// Tovrek in a browser: the demo's site Files behind its login, the menu and welcome pages
// shown together, a shared folder opened from its link and a file read from it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import puppeteer from 'puppeteer-core';
import { startDemo, browserOptions, screenshotPath, sourceDir } from './demo_server.mjs';

let demo;
let browser;

before(async () => {
    demo = await startDemo();
    browser = await puppeteer.launch(browserOptions());
});

after(async () => {
    await browser?.close();
    await demo?.stop();
});

test('logged in, the root shows the computer and the shared folder, which opens', async () => {
    const page = await browser.newPage();
    await page.authenticate({ username: 'demo', password: 'demo-files' });
    const response = await page.goto(demo.sites.Files, { waitUntil: 'load', timeout: 15000 });
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'Tovrek');

    const top = page.frames().find((f) => f.url().endsWith('/Top.htm'));
    const welcome = page.frames().find((f) => f.url().endsWith('/Welcome.htm'));
    assert.ok(top && welcome, `frames: ${page.frames().map((f) => f.url())}`);
    assert.equal(await top.$eval('h1', (h) => h.textContent), 'Demo Computer');
    assert.ok(await welcome.$eval('img', (img) => img.complete && img.naturalWidth === 16),
        'the folder icon loaded');
    await page.screenshot({ path: screenshotPath('tovrek-welcome'), fullPage: true });

    // The folder's link opens its listing in the whole window.
    const link = await welcome.$('a');
    assert.equal(await link.evaluate((a) => a.textContent), 'Demo Files');
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 15000 }), link.click()]);
    assert.match(page.url(), /\/Demo%20Files\/$/);
    const names = await page.$$eval('a', (anchors) => anchors.map((a) => a.textContent));
    assert.ok(names.includes('welcome.txt'), `listing links: ${names}`);
    await page.screenshot({ path: screenshotPath('tovrek-folder'), fullPage: true });

    const text = await page.evaluate(async () => (await fetch('welcome.txt')).text());
    assert.equal(text, fs.readFileSync(path.join(sourceDir, 'demo/shared/welcome.txt'), 'utf8'));
    const events = fs.readFileSync(path.join(demo.home, 'logs/Event.log'), 'utf8');
    assert.match(events, /accessed Tovrek for Files/);
    await page.close();
});
