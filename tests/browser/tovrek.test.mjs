// Tovrek in a browser: the demo's site Files behind its login, the menu and welcome pages
// shown together, a shared folder opened from its link and a file read from it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useDemo, screenshotPath, sourceDir, waitForLog } from './demo_server.mjs';

const session = useDemo();

test('the Files site asks for a login and refuses a wrong one', async () => {
    const page = await session.browser.newPage();
    const answers = [];
    page.on('response', (response) => {
        if (response.url() === session.demo.sites.Files) {
            answers.push({
                status: response.status(),
                challenge: response.headers()['www-authenticate'] ?? '',
            });
        }
    });
    await page.authenticate({ username: 'demo', password: 'not-the-password' });
    // The browser shows the refusal or gives up on the login; either way it is refused.
    await page.goto(session.demo.sites.Files, { waitUntil: 'load', timeout: 15000 }).catch((error) => {
        if (!/ERR_INVALID_AUTH_CREDENTIALS/.test(error.message)) throw error;
    });
    // The site asks for a login (realm Files) and, as its log says, refused the one given.
    assert.ok(answers.length >= 1, JSON.stringify(answers));
    assert.ok(answers.every((a) => a.status === 401), JSON.stringify(answers));
    assert.match(answers[0].challenge, /^Basic realm="Files"/);
    await waitForLog(session.demo.home, 'Event.log', /Failed login to site "Files" from 127\.0\.0\.1 as user "demo"/);
    await page.close();
});

test('logged in, the root shows the computer and the shared folder, which opens', async () => {
    const page = await session.browser.newPage();
    await page.authenticate({ username: 'demo', password: 'demo-files' });
    const response = await page.goto(session.demo.sites.Files, { waitUntil: 'load', timeout: 15000 });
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
    await waitForLog(session.demo.home, 'Event.log', /accessed Tovrek for Files/);
    await page.close();
});
