// The stand-in Discord against a real Discord client library, discord-rpc
// version 4 from npm: if that client can log in, set an activity and clear
// it, and sees Discord's refusals as Discord words them, the stand-in can be
// trusted to answer as Discord does.
//   node discord_rpc_test.js <path of brellvik-discord-stand-in> <folder with node_modules>
'use strict';
const assert = require('assert');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [peerArgument, modules] = process.argv.slice(2);
const peerPath = path.resolve(peerArgument);
const RPC = require(path.resolve(modules, 'node_modules', 'discord-rpc'));

const REFUSED_ID = '13';
const CLIENT_ID = '1234567890123456789';

// Every promise of the client must settle: one that does not fails the test.
function settles(promise, what) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} never settled`)), 5000);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

async function startPeer(folder) {
  const peer = spawn(peerPath, ['--quiet', '--refuse-client', REFUSED_ID, '--page', path.join(folder, 'cards.html')], {
    env: { ...process.env, XDG_RUNTIME_DIR: folder },
    stdio: 'ignore',
  });
  const socket = path.join(folder, 'discord-ipc-0');
  for (let i = 0; i < 100 && !fs.existsSync(socket); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fs.existsSync(socket), 'the stand-in did not start');
  return peer;
}

async function newClient(clientId) {
  const client = new RPC.Client({ transport: 'ipc' });
  await settles(client.login({ clientId }), 'login');
  return client;
}

const cases = {
  async 'logs in, sets an activity and clears it'() {
    const client = await newClient(CLIENT_ID);
    const shown = await settles(
      client.setActivity({
        details: 'Exploring the Old Mines',
        state: 'Level 12 Warrior',
        startTimestamp: 1765580000,
        endTimestamp: 1765590000,
        largeImageKey: 'logo',
        largeImageText: 'Brellvik',
        smallImageKey: 'sword',
        smallImageText: 'Warrior',
        partyId: 'party-1',
        partySize: 1,
        partyMax: 3,
        instance: false,
        buttons: [{ label: 'Zarejestruj się', url: 'https://brellvik.example/account/create' }],
      }),
      'setActivity',
    );
    assert.strictEqual(shown.details, 'Exploring the Old Mines');
    assert.deepStrictEqual(shown.buttons, ['Zarejestruj się']);
    await settles(client.clearActivity(), 'clearActivity');
    await settles(client.destroy(), 'destroy');
  },

  async 'two clients at once, each with its own activity'() {
    const [first, second] = await Promise.all([newClient(CLIENT_ID), newClient('2345678901234567890')]);
    const [one, two] = await Promise.all([
      settles(first.setActivity({ details: 'First game', state: 'Level 1', instance: false }), 'setActivity'),
      settles(second.setActivity({ details: 'Second game', state: 'Level 2', partyId: 'p', partySize: 2, partyMax: 4 }), 'setActivity'),
    ]);
    assert.strictEqual(one.details, 'First game');
    assert.strictEqual(one.application_id, CLIENT_ID);
    assert.strictEqual(two.details, 'Second game');
    assert.strictEqual(two.application_id, '2345678901234567890');
    assert.deepStrictEqual(two.party, { id: 'p', size: [2, 4] });
    await Promise.all([settles(first.clearActivity(), 'clearActivity'), settles(second.clearActivity(), 'clearActivity')]);
    await Promise.all([settles(first.destroy(), 'destroy'), settles(second.destroy(), 'destroy')]);
  },

  async 'a client subscribes to the activity events'() {
    const client = await newClient(CLIENT_ID);
    for (const event of ['ACTIVITY_JOIN', 'ACTIVITY_SPECTATE', 'ACTIVITY_JOIN_REQUEST']) {
      const subscription = await settles(client.subscribe(event), `subscribe ${event}`);
      await settles(subscription.unsubscribe(), `unsubscribe ${event}`);
    }
    await settles(client.destroy(), 'destroy');
  },

  async 'a client id Discord does not know is refused in its words'() {
    // The library rejects its login in words of its own; Discord's CLOSE
    // reaches it as the transport's close event.
    const client = new RPC.Client({ transport: 'ipc' });
    const closed = new Promise((resolve) => client.transport.once('close', resolve));
    await assert.rejects(settles(client.login({ clientId: REFUSED_ID }), 'login'));
    assert.deepStrictEqual(await settles(closed, 'the close event'), { code: 4000, message: 'Invalid Client ID' });
  },

  async 'a text out of Discord\'s limits is refused in its words'() {
    const client = await newClient(CLIENT_ID);
    await assert.rejects(settles(client.setActivity({ details: 'A', state: 'Level 12' }), 'setActivity'), (error) => {
      assert.match(error.message, /child "activity" fails because \[child "details" fails because \["details" length must be at least 2 characters long\]\]/);
      return true;
    });
    await settles(client.destroy(), 'destroy');
  },
};

(async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), `brellvik-interop-${process.pid}-`));
  process.env.XDG_RUNTIME_DIR = folder;
  const peer = await startPeer(folder);
  let passed = 0;
  let failed = 0;
  for (const [name, run] of Object.entries(cases)) {
    try {
      await run();
      passed++;
      console.log(`ok: ${name}`);
    } catch (error) {
      failed++;
      console.log(`FAILED: ${name}: ${error && error.stack ? error.stack : error}`);
    }
  }
  peer.kill();
  fs.rmSync(folder, { recursive: true, force: true });
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
})();
