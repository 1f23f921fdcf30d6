// The stand-in's page of profile cards in a real browser (Chromium, driven
// by puppeteer-core): a client's activity drawn as Discord draws it, its
// texts never taken as markup, both images drawn from the assets folder,
// the time ticking, every change followed by the open page without a
// reload, and a stand-in that stops or is killed shown as not running,
// until it runs again. On Linux, the page where the stand-in puts it by
// default: the desktop's download folder, or a private folder in a shared
// temporary one. On Windows the Windows stand-in and client run under Wine,
// and the same page is read from outside it.
//
//   node profile_cards_test.js --stand-in PATH --client PATH --npm FOLDER --out FOLDER [--wine WINE_RUN]
//
// Screenshots are left in the --out folder.
'use strict';
const assert = require('assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawn } = require('child_process');
const { solidPng, readPng } = require('./png');

const options = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) options[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const puppeteer = require(path.resolve(options.npm, 'node_modules', 'puppeteer-core'));
const wine = options.wine;

const LARGE_RGB = [30, 200, 60];
const SMALL_RGB = [220, 40, 40];
// The page loads the cards about every half second, the stand-in retries a
// write that a reader held within a third of a second, and a Wine process
// takes a few seconds to start: every wait below is for an event, and
// these are only how long it may take at the most. A wait's condition holds
// up in every state the page passes through on the way (?. where an
// element may not be there yet): one that threw would end the polling, and
// the wait would run out though the page got there.
const WAIT_MS = 8000;
// A stand-in asked to stop says so at once; a killed one is found out by
// a heartbeat that stood still for four beats of 1.5 s.
const STOPPED_WAIT_MS = 5000;
const KILLED_WAIT_MS = 12000;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'brellvik-cards-'));
const children = [];

// A path as the program under test takes it: under Wine, Wine's Z: drive.
function programPath(p) { return wine ? 'Z:' + p.replace(/\//g, '\\') : p; }

function start(program, args, env) {
  const spawnOptions = env ? { env: { ...process.env, ...env } } : {};
  const child = wine ? spawn(wine, [program, ...args], spawnOptions) : spawn(program, args, spawnOptions);
  child.stderr.on('data', (d) => process.stderr.write(d));
  children.push(child);
  let buffered = '';
  const lines = [];
  const waiting = [];
  child.stdout.on('data', (d) => {
    buffered += d.toString();
    let at;
    while ((at = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, at).replace(/\r$/, '');
      buffered = buffered.slice(at + 1);
      if (waiting.length > 0) waiting.shift()(line); else lines.push(line);
    }
  });
  child.nextLine = () => new Promise((resolve, reject) => {
    if (lines.length > 0) return resolve(lines.shift());
    const timer = setTimeout(() => reject(new Error(path.basename(program) + ' said nothing')), 30000);
    waiting.push((line) => { clearTimeout(timer); resolve(line); });
  });
  return child;
}

async function client(endpoint, clientId) {
  const c = start(options.client, [endpoint]);
  assert.strictEqual(await c.nextLine(), 'connected');
  c.ask = async (opcode, message) => {
    c.stdin.write('frame ' + opcode + ' ' + JSON.stringify(message) + '\n');
    return c.nextLine();
  };
  assert.match(await c.ask(0, { v: 1, client_id: clientId }), /"evt":"READY"/);
  return c;
}

function setActivity(activity, nonce) {
  return { cmd: 'SET_ACTIVITY', nonce: String(nonce), args: { pid: 4242, activity } };
}

function near(actual, expected, what) {
  const off = Math.max(...actual.map((v, i) => Math.abs(v - expected[i])));
  assert.ok(off <= 12, what + ' is drawn as ' + actual + ', not ' + expected);
}

// What the open page shows, noted at each change, to tell what took long
// when a wait runs out.
const timeline = {
  lines: [],
  start(page) {
    const started = Date.now();
    let last = '';
    const note = async () => {
      const shown = await page.evaluate(() => document.getElementById('status').textContent + ' | ' +
        [...document.querySelectorAll('.client .line.details')].map((e) => e.textContent).join(', ') +
        (document.body.classList.contains('stopped') ? ' | stopped' : '')).catch(() => null);
      if (shown === null) return;
      if (shown !== last) this.lines.push('  +' + (Date.now() - started) + ' ms: ' + shown);
      last = shown;
      setTimeout(note, 100);
    };
    note();
  },
};

async function main() {
  fs.mkdirSync(options.out, { recursive: true });
  fs.mkdirSync(path.join(work, 'assets'));
  fs.mkdirSync(path.join(work, 'run'));
  fs.writeFileSync(path.join(work, 'assets', 'forest_map.png'), solidPng(64, LARGE_RGB));
  fs.writeFileSync(path.join(work, 'assets', 'red_team.png'), solidPng(64, SMALL_RGB));
  const pageFile = path.join(work, 'cards.html');

  const args = ['--quiet', '--page', programPath(pageFile), '--assets', programPath(path.join(work, 'assets'))];
  const endpoint = wine ? '\\\\.\\pipe\\discord-ipc-9' : path.join(work, 'run', 'discord-ipc-0');
  args.push(...(wine ? ['--index', '9'] : ['--folder', path.join(work, 'run')]));
  let standIn = start(options['stand-in'], args);
  const said = await standIn.nextLine();
  const address = said.replace(/^Profile cards, live in your browser: /, '');
  assert.notStrictEqual(address, said, 'the stand-in did not say where its page is: ' + said);
  if (wine) {
    assert.match(address, /^file:\/\/\/Z:\/.*\/cards\.html$/);
  } else {
    assert.strictEqual(address, 'file://' + fs.realpathSync(pageFile));
  }

  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  let page = null;
  try {
    page = await browser.newPage();
    await page.setViewport({ width: 900, height: 420 });
    await page.goto('file://' + pageFile);
    await page.evaluate(() => { window.sameDocument = true; });

    const game = await client(endpoint, '1234567890');
    const markup = '<img src=x onerror="window.injected=1">';
    const activity = {
      details: markup + ' Capture',
      state: '<b>In a Group</b>',
      party: { id: 'party-1', size: [2, 4] },
      timestamps: { start: Math.floor(Date.now() / 1000) - 65 },
      assets: { large_image: 'forest_map', large_text: '<i>Forest</i>', small_image: 'red_team',
        small_text: 'Red team' },
      buttons: [{ label: '<u>Join</u>', url: 'https://example.com/join' },
        { label: 'Watch', url: 'javascript:window.injected=2' }],
    };
    assert.match(await game.ask(1, setActivity(activity, 1)), /"evt":null/);

    // The card, drawn from what was sent, as text.
    await page.waitForFunction(() => document.querySelector('.client .line.details') !== null,
      { timeout: WAIT_MS });
    const card = await page.evaluate(() => {
      const c = document.querySelector('.client');
      const text = (selector) => [...c.querySelectorAll(selector)].map((e) => e.textContent);
      return {
        kind: text('.kind')[0],
        name: text('.line.name')[0],
        details: text('.line.details')[0],
        state: text('.line.state')[0],
        clock: text('.clock')[0],
        buttons: text('.button'),
        links: [...c.querySelectorAll('.button')].map((b) => b.getAttribute('href')),
        hover: c.querySelector('img.large').title,
        markupElements: c.querySelectorAll('.texts b, .texts img, .buttons u, .art i').length,
        notes: text('.notes li').join('\n'),
        large: c.querySelector('img.large').getBoundingClientRect().toJSON(),
        small: c.querySelector('img.small').getBoundingClientRect().toJSON(),
        injected: window.injected,
      };
    });
    assert.strictEqual(card.kind, 'Playing');
    assert.strictEqual(card.name, 'Stand-in application');
    assert.strictEqual(card.details, activity.details);
    assert.strictEqual(card.state, '<b>In a Group</b> (2 of 4)');
    assert.deepStrictEqual(card.buttons, ['<u>Join</u>', 'Watch']);
    assert.deepStrictEqual(card.links, ['https://example.com/join', null]);
    assert.strictEqual(card.hover, '<i>Forest</i>');
    assert.strictEqual(card.markupElements, 0);
    assert.strictEqual(card.injected, undefined);
    assert.match(card.notes, /buttons to others only/);
    assert.match(card.clock, /^1:(0[4-9]|1[0-5])$/, 'the time since the start is ' + card.clock);

    // Both images, drawn from the assets folder: their colours on screen.
    await page.waitForFunction(() => [...document.querySelectorAll('.client img')].every((i) => i.complete &&
      i.naturalWidth > 0), { timeout: WAIT_MS });
    const shot = readPng(await page.screenshot({ path: path.join(options.out, 'card.png') }));
    near(shot.pixel(card.large.x + card.large.width / 3, card.large.y + card.large.height / 3), LARGE_RGB,
      'the large image');
    near(shot.pixel(card.small.x + card.small.width / 2, card.small.y + card.small.height / 2), SMALL_RGB,
      'the small image');

    // The time ticks.
    await page.waitForFunction((before) => document.querySelector('.clock')?.textContent !== before,
      { timeout: 3000 }, card.clock);

    // What else a developer must see, on a second client's card: only a
    // handshake, a refusal in Discord's words, an image that was never
    // uploaded, and updates beyond Discord's rate.
    const other = await client(endpoint, '555');
    await page.waitForFunction(() => document.querySelectorAll('.client').length === 2, { timeout: WAIT_MS });
    const second = () => page.evaluate(() => document.querySelectorAll('.client')[1].textContent);
    assert.match(await second(), /shook hands; no activity set yet/);
    assert.match(await other.ask(1, setActivity({ details: 'x' }, 1)), /"evt":"ERROR"/);
    await page.waitForFunction(() => /at least 2 characters long/.test(
      document.querySelectorAll('.client')[1]?.textContent), { timeout: WAIT_MS });
    for (let n = 1; n <= 6; n++) {
      await other.ask(1, setActivity({ details: 'Lobby ' + n, assets: { large_image: 'never_uploaded' } }, n + 1));
    }
    await page.waitForFunction(() => /beyond Discord's documented rate/.test(
      document.querySelectorAll('.client')[1]?.textContent), { timeout: WAIT_MS });
    const notes = await second();
    assert.match(notes, /No image for large_image "never_uploaded": Discord shows none until an art asset/);
    assert.match(notes, /Discord refused an update at .*"details" length must be at least 2 characters long/);

    // A change, then the client's end: the open page follows, in place.
    await page.evaluate(() => window.scrollTo(0, 150));
    const scrolled = await page.evaluate(() => window.scrollY);
    assert.ok(scrolled > 0, 'the page is too short to scroll');
    await game.ask(1, setActivity({ ...activity, details: 'Round 2' }, 2));
    await page.waitForFunction(() => document.querySelector('.client .line.details')?.textContent === 'Round 2',
      { timeout: WAIT_MS });
    game.stdin.write('close\n');
    await page.waitForFunction(() => document.querySelector('.client')?.dataset.state === 'ended',
      { timeout: WAIT_MS });
    const after = await page.evaluate(() => ({
      same: window.sameDocument,
      scrollY: window.scrollY,
      faded: document.querySelector('.client').classList.contains('faded'),
      text: document.querySelector('.client').textContent,
    }));
    assert.strictEqual(after.same, true, 'the page was loaded again');
    assert.strictEqual(after.scrollY, scrolled, 'the page lost its place');
    assert.ok(after.faded);
    assert.match(after.text, /Connection ended at/);
    await page.screenshot({ path: path.join(options.out, 'cards-ended.png'), fullPage: true });

    // Stopped with Ctrl-C, the stand-in says so on the page, which greys
    // its cards and stops their clocks; started again, the page is live
    // again, and a killed stand-in is found out too.
    assert.match(await other.ask(1, setActivity({ details: 'Lobby 7',
      timestamps: { start: Math.floor(Date.now() / 1000) - 30 } }, 8)), /"evt":null/);
    await page.waitForFunction(() => document.querySelectorAll('.client')[1]?.querySelector('.clock') != null,
      { timeout: WAIT_MS });
    const running = () => page.evaluate(() => ({
      status: document.getElementById('status').textContent,
      stopped: document.body.classList.contains('stopped'),
      clock: document.querySelectorAll('.client')[1].querySelector('.clock').textContent,
    }));
    assert.match((await running()).status, /· live$/);
    const stop = async (signal, timeout) => {
      const ended = new Promise((resolve) => standIn.on('exit', (code, by) => resolve({ code, by })));
      standIn.kill(signal);
      const how = await ended;
      await page.waitForFunction(() => document.body.classList.contains('stopped') &&
        document.getElementById('status').textContent.startsWith('The stand-in is not running'), { timeout });
      return how;
    };
    const stopped = await stop('SIGINT', STOPPED_WAIT_MS);
    assert.strictEqual(stopped.code, 0, 'Ctrl-C did not end the stand-in as asked: ' + JSON.stringify(stopped));
    const frozen = (await running()).clock;
    await page.screenshot({ path: path.join(options.out, 'cards-stopped.png'), fullPage: true });
    // A clock that still ran would show another second by now.
    await new Promise((resolve) => setTimeout(resolve, 1500));
    assert.strictEqual((await running()).clock, frozen, 'the clock went on without the stand-in');

    standIn = start(options['stand-in'], args);
    await standIn.nextLine();
    const live = () => !document.body.classList.contains('stopped') &&
      / · live$/.test(document.getElementById('status').textContent);
    await page.waitForFunction(live, { timeout: WAIT_MS });
    // Browsers on another clock than the stand-in's, ten seconds ahead and
    // behind (a stand-in in WSL read from Windows' browser, a clock that
    // stepped): each tells a running stand-in, and a killed one, all the same.
    const skewed = [];
    for (const offsetMs of [10000, -10000]) {
      const other = await browser.newPage();
      await other.evaluateOnNewDocument((shift) => {
        const RealDate = Date;
        class ShiftedDate extends RealDate {
          constructor(...given) {
            if (given.length === 0) super(RealDate.now() + shift); else super(...given);
          }
          static now() { return RealDate.now() + shift; }
        }
        window.Date = ShiftedDate;
      }, offsetMs);
      await other.goto('file://' + pageFile);
      assert.ok(Math.abs(await other.evaluate(() => Date.now()) - Date.now() - offsetMs) < 1000);
      skewed.push(other);
    }
    // Pages in the background draw no frames: their waits poll instead.
    for (const other of skewed) await other.waitForFunction(live, { timeout: WAIT_MS, polling: 100 });
    // Longer than the page takes to call a heartbeat that stood still dead.
    await new Promise((resolve) => setTimeout(resolve, 7000));
    for (const other of skewed) assert.ok(await other.evaluate(live), 'a live stand-in is shown as not running');
    await page.bringToFront();
    await stop('SIGKILL', KILLED_WAIT_MS);
    for (const other of skewed) {
      await other.waitForFunction(() => document.body.classList.contains('stopped') &&
        document.getElementById('status').textContent.startsWith('The stand-in is not running'),
      { timeout: KILLED_WAIT_MS, polling: 100 });
      await other.close();
    }

    // Started again over the open page: it counts its connections and
    // versions anew, and the page draws what it says now.
    standIn = start(options['stand-in'], args);
    await standIn.nextLine();
    timeline.start(page);
    const again = await client(endpoint, '1234567890');
    await again.ask(1, setActivity({ details: 'After the restart' }, 1));
    await page.waitForFunction(() => document.querySelectorAll('.client').length === 1 &&
      document.querySelector('.client .line.details')?.textContent === 'After the restart' &&
      !document.body.classList.contains('stopped'), { timeout: WAIT_MS });
    assert.strictEqual(await page.evaluate(() => window.sameDocument), true, 'the page was loaded again');
    again.stdin.end();

    if (!wine) await defaultPlaces(browser);
  } catch (error) {
    // What the page showed, and what the stand-in last wrote, to tell why.
    if (page) {
      const shown = await page.evaluate(() => ({
        status: document.getElementById('status').textContent,
        stopped: document.body.classList.contains('stopped'),
        cards: [...document.querySelectorAll('.client')].map((c) => c.textContent.slice(0, 160)),
      })).catch((e) => String(e));
      console.error('The page showed: ' + JSON.stringify(shown));
      await page.screenshot({ path: path.join(options.out, 'failed.png'), fullPage: true }).catch(() => {});
    }
    console.error('Beside the page: ' + fs.readdirSync(work).join(', '));
    console.error('What the page showed since the last restart:\n' + timeline.lines.join('\n'));
    for (const name of ['cards.html.beat.js', 'cards.html.js']) {
      const script = path.join(work, name);
      if (fs.existsSync(script)) console.error(name + ': ' + fs.readFileSync(script, 'utf8').slice(0, 400));
    }
    throw error;
  } finally {
    await browser.close();
  }
}

// Where the Linux stand-in puts its page unless told: the download folder
// that the desktop's user-dirs.dirs names (a Snap's or a Flatpak's browser
// opens files there, but has a /tmp of its own), and, where there is none,
// a private folder in the temporary folder, even when someone else's files
// already have the page's names there.
async function defaultPlaces(browser) {
  const home = path.join(work, 'home');
  fs.mkdirSync(path.join(home, '.config'), { recursive: true });
  fs.mkdirSync(path.join(home, 'Pobrane'));
  fs.writeFileSync(path.join(home, '.config', 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Pobrane"\n');
  const shared = path.join(work, 'shared');
  fs.mkdirSync(shared);
  fs.chmodSync(shared, 0o1777);
  const run = path.join(work, 'run-default');
  fs.mkdirSync(run);
  const places = [
    { name: 'the download folder', env: { HOME: home, XDG_CONFIG_HOME: '', TMPDIR: shared },
      folder: path.join(home, 'Pobrane') },
    { name: 'a private folder', env: { HOME: path.join(work, 'no-home'), XDG_CONFIG_HOME: '', TMPDIR: shared },
      folder: path.join(shared, 'brellvik-discord-stand-in-' + process.getuid()) },
  ];
  for (const place of places) {
    // Someone else's page and cards, under the names the stand-in would take.
    for (const name of ['brellvik-discord-stand-in-0.html', 'brellvik-discord-stand-in-0.html.js',
      'brellvik-discord-stand-in-0.html.beat.js']) {
      fs.writeFileSync(path.join(shared, name), 'window.injected = 3;\n');
    }
    const standIn = start(options['stand-in'], ['--quiet', '--folder', run], place.env);
    const said = await standIn.nextLine();
    const address = said.replace(/^Profile cards, live in your browser: /, '');
    assert.strictEqual(address, 'file://' + path.join(fs.realpathSync(place.folder), 'brellvik-discord-stand-in-0.html'),
      place.name + ': ' + said);
    if (place.folder.startsWith(shared)) assert.strictEqual(fs.statSync(place.folder).mode & 0o777, 0o700);
    const page = await browser.newPage();
    await page.goto(address);
    const c = await client(path.join(run, 'discord-ipc-0'), '77');
    await c.ask(1, setActivity({ details: 'Found at ' + place.name }, 1));
    await page.waitForFunction((text) => document.querySelector('.client .line.details')?.textContent === text &&
      / · live$/.test(document.getElementById('status').textContent), { timeout: WAIT_MS }, 'Found at ' + place.name);
    assert.strictEqual(await page.evaluate(() => window.injected), undefined, place.name + ': a stranger\'s script ran');
    await page.close();
    c.stdin.end();
    const ended = new Promise((resolve) => standIn.on('exit', resolve));
    standIn.kill('SIGTERM');
    await ended;
  }
}

main().then(
  () => { console.log('profile cards: all checks passed'); },
  (error) => { console.error(error); process.exitCode = 1; },
).finally(() => {
  for (const child of children) child.kill('SIGKILL');
  fs.rmSync(work, { recursive: true, force: true });
});
