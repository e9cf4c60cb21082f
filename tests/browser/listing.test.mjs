// The server's own folder listing in a browser: at desktop and phone width and in the dark
// scheme (screenshots for the README), sorting by its links, the filter box, a folder
// downloaded as one zip and unpacked, and uploads into Tovrek's shared folder behind its login.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { useDemo, screenshotPath, sourceDir, waitForLog } from './demo_server.mjs';

const session = useDemo();
const login = { username: 'demo', password: 'demo-files' };
const basic = `Basic ${Buffer.from('demo:demo-files').toString('base64')}`;

async function openListing(url, { width = 1280, height = 900, dark = false, credentials } = {}) {
    const page = await session.browser.newPage();
    const violations = [];
    page.on('console', (message) => {
        if (/Content Security Policy/i.test(message.text())) violations.push(message.text());
    });
    await page.setViewport({ width, height });
    if (dark) await page.emulateMediaFeatures([{ name: 'prefers-color-scheme', value: 'dark' }]);
    if (credentials) await page.authenticate(credentials);
    const response = await page.goto(url, { waitUntil: 'load', timeout: 15000 });
    return { page, response, violations };
}

const rowNames = (page) => page.$$eval('tbody tr[data-name]:not([hidden])', (rows) => rows.map((r) => r.dataset.name));

// Tovrek's shared folder, as its owner sees it after the login: with the upload form.
const sharedUrl = () => new URL(`${encodeURIComponent('Demo Files')}/`, session.demo.sites.Files).href;

test('the listing at desktop and phone width and in the dark scheme', async () => {
    const url = sharedUrl();
    const desktop = await openListing(url, { credentials: login });
    assert.equal(desktop.response.status(), 200);
    assert.equal(await desktop.page.title(), 'Index of /Demo Files/');
    assert.match(desktop.response.headers()['content-security-policy'], /default-src 'none'/);
    assert.deepEqual(await rowNames(desktop.page), ['notes', 'welcome.txt']);
    assert.ok(await desktop.page.$('#upload'), 'the upload form is offered');
    // Human sizes with the exact bytes in a tooltip, dates with their zone.
    const size = await desktop.page.$eval('tbody tr[data-name="welcome.txt"] td.size', (td) => ({ text: td.textContent, title: td.title }));
    const bytes = fs.statSync(path.join(sourceDir, 'demo/shared/welcome.txt')).size;
    assert.equal(size.title, `${bytes} bytes`);
    assert.match(size.text, /^\d+(\.\d)? (B|KiB)$/);
    assert.match(await desktop.page.$eval('tbody td.date time', (t) => t.textContent), /^\d{4}-\d\d-\d\d \d\d:\d\d \S+$/);
    await desktop.page.screenshot({ path: screenshotPath('listing-desktop') });
    assert.deepEqual(desktop.violations, [], 'the page needs nothing its policy refuses');
    await desktop.page.close();

    const phone = await openListing(url, { width: 390, height: 844, credentials: login });
    // Laid out for the phone's width: nothing wider than the screen.
    assert.ok(await phone.page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth));
    assert.ok(await phone.page.$eval('td.name a', (a) => a.getBoundingClientRect().height >= 24), 'rows are tall enough to tap');
    await phone.page.screenshot({ path: screenshotPath('listing-phone') });
    await phone.page.close();

    const dark = await openListing(url, { dark: true, credentials: login });
    const background = await dark.page.$eval('body', (b) => getComputedStyle(b).backgroundColor);
    assert.equal(background, 'rgb(21, 25, 29)');
    await dark.page.screenshot({ path: screenshotPath('listing-dark') });
    await dark.page.close();
});

test('sorting by the column links and the filter, with and without the script', async () => {
    const { page } = await openListing(sharedUrl(), { credentials: login });
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('th.name a')]);
    assert.match(page.url(), /\?sort=name&order=desc$/);
    assert.deepEqual(await rowNames(page), ['notes', 'welcome.txt'], 'folders stay first');
    await page.goto(new URL('docs/?sort=name&order=desc', session.demo.sites.Main).href);
    assert.deepEqual(await rowNames(page), ['readme.txt', 'changes.txt']);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('th.name a')]);
    assert.deepEqual(await rowNames(page), ['changes.txt', 'readme.txt']);

    // The script filters while typing.
    await page.type('#filter', 'READ');
    assert.deepEqual(await rowNames(page), ['readme.txt']);
    assert.equal(await page.$eval('#count', (p) => p.textContent), '1 of 2 shown');
    // Without it the form asks the server, which filters the same way.
    await page.setJavaScriptEnabled(false);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('form[role=search] button')]);
    assert.match(page.url(), /filter=READ/);
    assert.deepEqual(await rowNames(page), ['readme.txt']);
    await page.close();
});

test('a folder downloads as one zip that unpacks to the same bytes', async () => {
    const { page } = await openListing(new URL('docs/', session.demo.sites.Main).href);
    const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'zalvo-download-'));
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads, eventsEnabled: true });
    const done = new Promise((resolve, reject) => {
        cdp.on('Browser.downloadProgress', (e) => {
            if (e.state === 'completed') resolve();
            if (e.state === 'canceled') reject(new Error('the download was cancelled'));
        });
    });
    await page.click('#zip');
    await done;
    const archive = path.join(downloads, 'docs.zip');
    assert.ok(fs.existsSync(archive), `downloaded: ${fs.readdirSync(downloads)}`);
    const unpacked = path.join(downloads, 'unpacked');
    execFileSync('unzip', ['-q', archive, '-d', unpacked]);
    const source = path.join(session.demo.home, 'sites/main/docs');
    assert.deepEqual(fs.readdirSync(unpacked).sort(), fs.readdirSync(source).sort());
    for (const name of fs.readdirSync(source)) {
        assert.ok(fs.readFileSync(path.join(unpacked, name)).equals(fs.readFileSync(path.join(source, name))), name);
    }
    fs.rmSync(downloads, { recursive: true, force: true });
    await page.close();
});

test('an upload behind the login arrives whole; without it, where off, or with a hostile name it is refused', async () => {
    const folderUrl = sharedUrl();
    const shared = path.join(session.demo.home, 'shared');
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'zalvo-upload-'));
    const bytes = crypto.randomBytes(3 * 1024 * 1024 + 17);
    const file = path.join(scratch, 'photo.bin');
    fs.writeFileSync(file, bytes);

    const { page } = await openListing(folderUrl, { credentials: login });
    const input = await page.$('#upload input[type=file]');
    await input.uploadFile(file);
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 15000 }), page.click('#upload button')]);
    assert.ok((await rowNames(page)).includes('photo.bin'));
    assert.ok(fs.readFileSync(path.join(shared, 'photo.bin')).equals(bytes), 'the file arrived whole');
    await waitForLog(session.demo.home, 'Event.log', /Upload to site "Files" \\Demo Files\\ from 127\.0\.0\.1 as user "demo": \\Demo Files\\photo\.bin \(3145745 bytes\)/);

    // The form works without the script too, and says what it saved.
    await page.setJavaScriptEnabled(false);
    await page.goto(folderUrl, { waitUntil: 'load' });
    fs.writeFileSync(path.join(scratch, 'plain.txt'), 'sent by the form alone\n');
    await (await page.$('#upload input[type=file]')).uploadFile(path.join(scratch, 'plain.txt'));
    await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click('#upload button')]);
    assert.equal(await page.$eval('h1', (h) => h.textContent), 'Uploaded to /Demo Files/');
    assert.equal(fs.readFileSync(path.join(shared, 'plain.txt'), 'utf8'), 'sent by the form alone\n');
    await page.close();

    const send = async (url, name, headers = { Authorization: basic }) => {
        const form = new FormData();
        form.append('file', new Blob(['hostile']), name);
        const answer = await fetch(url, { method: 'POST', body: form, headers: { Accept: 'application/json', ...headers } });
        return { status: answer.status, body: await answer.text() };
    };
    assert.equal((await send(folderUrl, 'nologin.txt', {})).status, 401);
    assert.equal((await send(session.demo.sites.Files, 'root.txt')).status, 403, 'the site root takes no uploads');
    assert.equal((await send(new URL('docs/', session.demo.sites.Main).href, 'open.txt', {})).status, 403, 'uploads are off on Main');
    const hostile = await send(folderUrl, '../escaped.txt');
    assert.equal(hostile.status, 400, hostile.body);
    assert.match(JSON.parse(hostile.body).error, /refused/);
    assert.ok(!fs.existsSync(path.join(session.demo.home, 'escaped.txt')));
    for (const name of ['nologin.txt', 'root.txt', 'open.txt', 'escaped.txt']) {
        assert.ok(!fs.existsSync(path.join(shared, name)), name);
    }
    assert.deepEqual(fs.readdirSync(shared).filter((n) => n.startsWith('.zalvo-upload-')), [], 'no temporary file is left');
    fs.rmSync(scratch, { recursive: true, force: true });
});
