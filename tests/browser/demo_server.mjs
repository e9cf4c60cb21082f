// Starts the real zalvo on a demo home laid out in a scratch folder, every site on a free
// port, and stops it again.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { before, after } from 'node:test';
import puppeteer from 'puppeteer-core';

export const sourceDir = path.resolve(fileURLToPath(new URL('.', import.meta.url)), '../..');
export const buildDir = path.resolve(process.env.ZALVO_BUILD_DIR ?? path.join(sourceDir, 'build/debug'));

export async function startDemo() {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'zalvo-browser-'));
    execFileSync('bash', [path.join(sourceDir, 'scripts/lay-home.sh'), buildDir, home, '0'], {
        stdio: ['ignore', 'inherit', 'inherit'],
    });
    const expected = (fs.readFileSync(path.join(home, 'Zalvo.xml'), 'utf8').match(/<Site>/g) ?? []).length;
    const server = spawn(path.join(buildDir, 'bin/zalvo'), ['--home', home], {
        stdio: ['ignore', 'pipe', 'inherit'],
        // Selvane's KVX node too listens on a free port, not the demo's 8080.
        env: { ...process.env, QT_QPA_PLATFORM: 'offscreen', KVX_PORT: '0' },
    });
    const sites = {};
    await new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error('zalvo did not print its sites within 20 s')), 20000);
        server.once('exit', (code) => reject(new Error(`zalvo exited with status ${code} before serving`)));
        readline.createInterface({ input: server.stdout }).on('line', (line) => {
            const site = /^(\S+): (https?:\/\/\S+\/)$/.exec(line);
            if (site) sites[site[1]] = site[2];
            if (Object.keys(sites).length === expected) {
                clearTimeout(timer);
                resolve();
            }
        });
    });
    return {
        home,
        sites,
        async stop() {
            if (server.exitCode === null) {
                const exited = new Promise((resolve) => server.once('exit', resolve));
                server.kill('SIGTERM');
                await exited;
            }
            fs.rmSync(home, { recursive: true, force: true });
        },
    };
}

// Headless Chromium from PATH (or $CHROMIUM), without the background traffic that a closed
// network refuses; the sandbox is off only where the browser refuses to start with it (root).
export function browserOptions() {
    const candidates = [process.env.CHROMIUM, 'chromium', 'chromium-browser', 'google-chrome'].filter(Boolean);
    let executablePath;
    for (const name of candidates) {
        try {
            executablePath = name.includes('/') ? name : execFileSync('which', [name], { encoding: 'utf8' }).trim();
            if (executablePath) break;
        } catch {
            // not on PATH; try the next name
        }
    }
    if (!executablePath) throw new Error('no chromium on PATH (install the chromium package or set CHROMIUM)');
    const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) args.push('--no-sandbox');
    return {
        executablePath,
        headless: true,
        args,
        userDataDir: fs.mkdtempSync(path.join(os.tmpdir(), 'zalvo-chromium-')),
    };
}

export function screenshotPath(name) {
    const folder = path.join(buildDir, 'screenshots');
    fs.mkdirSync(folder, { recursive: true });
    return path.join(folder, `browser-${name}.png`);
}

// Waits (up to 5 s) for a line matching `pattern` in one of the server's logs: the server
// writes its logs in blocks, a moment after the request.
export async function waitForLog(home, name, pattern) {
    const file = path.join(home, 'logs', name);
    for (let waited = 0; ; waited += 50) {
        const text = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
        if (pattern.test(text)) return text;
        if (waited >= 5000) throw new Error(`no line matching ${pattern} in ${name} within 5 s:\n${text.slice(-2000)}`);
        await new Promise((resolve) => setTimeout(resolve, 50));
    }
}

// The demo server and a headless browser for the tests of one file: started before them,
// stopped after them. `session.demo` and `session.browser` are set once they run.
export function useDemo() {
    const session = {};
    before(async () => {
        session.demo = await startDemo();
        session.browser = await puppeteer.launch(browserOptions());
    });
    after(async () => {
        await session.browser?.close();
        await session.demo?.stop();
    });
    return session;
}
