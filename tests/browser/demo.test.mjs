// The demo as a user sees it in a browser: each page rendered by headless Chromium from
// the real server, with a screenshot of each into the build's screenshots folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { useDemo, screenshotPath, sourceDir, waitForLog } from './demo_server.mjs';

const session = useDemo();

async function open(url, name) {
    const page = await session.browser.newPage();
    const response = await page.goto(url, { waitUntil: 'load', timeout: 15000 });
    await page.screenshot({ path: screenshotPath(name), fullPage: true });
    return { page, response };
}

test('the home page renders with its heading and logo', async () => {
    const { page, response } = await open(session.demo.sites.Main, 'home');
    assert.equal(response.status(), 200);
    assert.equal(await page.title(), 'Zalvo demo');
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'The Zalvo demo site');
    // The logo is an image that loaded, not a broken one.
    assert.ok(await page.$eval('img', (img) => img.complete && img.naturalWidth > 0));
    await page.close();
});

test('old.htm shows the page Morvit rewrites it to, under the old address', async () => {
    const { page, response } = await open(new URL('old.htm', session.demo.sites.Main).href, 'rewritten');
    assert.equal(response.status(), 200);
    assert.match(page.url(), /\/old\.htm$/);
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'new.htm');
    await waitForLog(session.demo.home, 'Event.log', /Modified URL/);
    await page.close();
});

test('a folder without a default document is listed and its files open', async () => {
    const { page, response } = await open(new URL('docs/', session.demo.sites.Main).href, 'listing');
    assert.equal(response.status(), 200);
    const links = await page.$$eval('a', (anchors) => anchors.map((a) => a.textContent));
    assert.ok(links.includes('readme.txt'), `listing links: ${links}`);
    const text = await page.evaluate(async () => (await fetch('readme.txt')).text());
    assert.equal(text, fs.readFileSync(path.join(sourceDir, 'demo/sites/main/docs/readme.txt'), 'utf8'));
    await page.close();
});

test('a package is listed by PLIX and its files open from inside it', async () => {
    const { page, response } = await open(new URL('sample.plix/', session.demo.sites.Main).href, 'package');
    assert.equal(response.status(), 200);
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'Contents of /sample.plix');
    const links = await page.$$eval('a', (anchors) => anchors.map((a) => a.textContent));
    assert.deepEqual(links, ['welcome.htm', 'notes.txt', 'picture.svg']);
    // The listing wears the page designer's styles: its background is PageStyles.xml's.
    const styles = fs.readFileSync(path.join(session.demo.home, 'designer/PageStyles.xml'), 'utf8');
    const colour = Number(/<backcolour>(\d+)<\/backcolour>/.exec(styles)[1]);
    const expected = `rgb(${colour & 255}, ${(colour >> 8) & 255}, ${(colour >> 16) & 255})`;
    assert.equal(await page.$eval('body', (body) => getComputedStyle(body).backgroundColor), expected);
    // Every link downloads its file byte for byte.
    for (const name of links) {
        const bytes = await page.evaluate(async (href) => Array.from(new Uint8Array(await (await fetch(href)).arrayBuffer())), name);
        assert.deepEqual(Buffer.from(bytes), fs.readFileSync(path.join(sourceDir, 'plugins/package/demo/sample', name)), name);
    }
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('a[href="welcome.htm"]')]);
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'Inside a package');
    // The picture is another entry of the same package.
    assert.ok(await page.$eval('img', (img) => img.complete && img.naturalWidth > 0));
    await page.screenshot({ path: screenshotPath('package-page'), fullPage: true });
    const text = await page.evaluate(async () => (await fetch('notes.txt')).text());
    assert.equal(text, fs.readFileSync(path.join(sourceDir, 'plugins/package/demo/sample/notes.txt'), 'utf8'));
    await page.close();
});
