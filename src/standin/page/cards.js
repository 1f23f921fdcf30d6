// Draws every client's profile card as Discord draws it, from the cards
// script that the stand-in keeps beside this page (this page's name with
// ".js" after it). Beside it the stand-in keeps a heartbeat (".beat.js"),
// which changes every beat while it runs and names the version of the cards
// on disk: the page loads it again about every half second, never at a
// fixed period, so that the loads cannot keep step with the stand-in's
// writes, and loads the cards only when the heartbeat names a version it
// has not drawn. A card is drawn again only when it changed, so the page
// keeps its place. The stand-in runs while its heartbeat changes: one that
// says it stopped, or that stood still for four beats of this browser's
// own time (and several loads), means that it is not running, and the page
// says so, greys its cards and stops their clocks. The stand-in's clock is
// never compared with this one, which may be set otherwise. Everything a
// client sent goes onto the page as text, never as markup: elements are
// made here, and a client's texts only ever become their text content, a
// title, or an address that has been checked.
(function () {
  'use strict';

  const LOAD_EVERY_MS = 500;
  const LOAD_JITTER_MS = 200;
  const STALE_AFTER_BEATS = 4;
  // A heartbeat that stood still is believed only once this many loads saw
  // it so: after a pause of the browser's own (a machine asleep, a tab in
  // the background), the first load tells.
  const STALE_AFTER_LOADS = 3;
  const NOT_RUNNING = 'The stand-in is not running';
  const KINDS = { 0: 'Playing', 2: 'Listening to', 3: 'Watching', 5: 'Competing in' };
  const SVG = 'http://www.w3.org/2000/svg';
  const PAD_PATH = 'M7 6h10a5 5 0 0 1 4.9 6l-1.1 5.2a2.3 2.3 0 0 1-3.9 1.1L14.6 16H9.4l-2.3 2.3' +
                   'a2.3 2.3 0 0 1-3.9-1.1L2.1 12A5 5 0 0 1 7 6zm1 3v1.5H6.5v1.5H8v1.5h1.5V12H11' +
                   'v-1.5H9.5V9zm7.5 1a1 1 0 1 0 0 2 1 1 0 0 0 0-2zm2 2.2a1 1 0 1 0 0 2 1 1 0 0 0 0-2z';

  const here = location.pathname.split('/').pop() || 'index.html';
  const cardsScript = here + '.js';
  const beatScript = here + '.beat.js';
  const list = document.getElementById('cards');
  const status = document.getElementById('status');
  const drawn = new Map(); // connection -> { key, element }
  const opened = performance.now();
  let version = ''; // run:version of the cards drawn
  let clients = 0;
  // The last heartbeat: { key, beatMs, stopped, version }, when this page
  // saw it change (its own clock, and the wall clock for what it shows),
  // and how many loads have seen it since.
  let beat = null;
  let beatChangedAt = 0;
  let beatChangedWall = 0;
  let loadsSinceChange = 0;
  let frozenAt = null; // while the stand-in is not running: the time its clocks stopped at

  function make(tag, className, text) {
    const element = document.createElement(tag);
    if (className) element.className = className;
    if (text !== undefined) element.textContent = text;
    return element;
  }

  function isText(value) { return typeof value === 'string'; }

  // Only web addresses become links: nothing a client sends can run.
  function webAddress(value) {
    return isText(value) && /^https?:\/\/[^\s]+$/i.test(value) ? value : null;
  }

  function link(child, address) {
    const url = webAddress(address);
    if (!url) return child;
    const a = make('a');
    a.href = url;
    a.target = '_blank';
    a.rel = 'noopener noreferrer';
    a.appendChild(child);
    return a;
  }

  function clock(ms) {
    const seconds = Math.max(0, Math.floor(ms / 1000));
    const h = Math.floor(seconds / 3600);
    const m = Math.floor((seconds % 3600) / 60);
    const s = String(seconds % 60).padStart(2, '0');
    return h > 0 ? h + ':' + String(m).padStart(2, '0') + ':' + s : m + ':' + s;
  }

  // Games send seconds; Discord's gateway takes milliseconds. A number that
  // is no time in seconds before the year 5000 is taken as milliseconds.
  function asMs(value) {
    if (typeof value !== 'number' || !isFinite(value)) return null;
    return value < 1e11 ? value * 1000 : value;
  }

  // The time as the card shows it now; a card whose activity is gone keeps
  // the time it showed then.
  function timeText(element) {
    const now = element.dataset.stopped ? Number(element.dataset.stopped) : frozenAt !== null ? frozenAt : Date.now();
    if (element.dataset.end) return clock(Number(element.dataset.end) - now) + ' left';
    return clock(now - Number(element.dataset.start));
  }

  function tick() {
    for (const element of document.querySelectorAll('.clock')) element.textContent = timeText(element);
  }

  function at(ms) { return new Date(ms).toLocaleTimeString(); }

  function pad() {
    const svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('class', 'pad');
    svg.setAttribute('viewBox', '0 0 24 24');
    const path = document.createElementNS(SVG, 'path');
    path.setAttribute('d', PAD_PATH);
    svg.appendChild(path);
    return svg;
  }

  function image(which, key, hover, address, images, notes, assets) {
    const source = images[key];
    let element;
    if (isText(source)) {
      element = make('img', which);
      element.alt = isText(hover) ? hover : key;
      element.src = source;
    } else {
      element = make('div', which + ' placeholder', key);
      element.title = 'Discord shows no image for "' + key + '" until an art asset of that name is uploaded';
      const where = assets
        ? ' To see it here, put ' + key + '.png (or .jpg, .gif, .webp) into ' + assets + '.'
        : ' To see it here, start the stand-in with --assets and a folder holding ' + key + '.png.';
      notes.push(['warning', 'No image for ' + which + '_image "' + key + '": Discord shows none until ' +
        'an art asset of that name is uploaded to the application (or the key is an https:// address).' + where]);
    }
    if (isText(hover) && isText(source)) element.title = hover;
    return link(element, address);
  }

  function textLine(className, text, address, cutNames, label) {
    const line = make('div', 'line ' + className);
    line.appendChild(link(document.createTextNode(text), address));
    line.title = text;
    line.dataset.label = label;
    cutNames.push(line);
    return line;
  }

  function profile(card, images, notes, assets, lines) {
    const activity = card.activity;
    const box = make('div', 'profile');
    if (!activity) {
      const head = make('div', 'head');
      head.appendChild(make('span', 'kind', 'No activity'));
      box.appendChild(head);
      box.appendChild(make('div', 'empty', 'Discord shows nothing for this client yet.'));
      return box;
    }
    const kind = KINDS[activity.type !== undefined ? activity.type : 0] || 'Playing';
    const head = make('div', 'head');
    head.appendChild(make('span', 'kind', activity.type ? kind + ' ' + card.name : kind));
    head.appendChild(make('span', 'dots', '···'));
    box.appendChild(head);

    const body = make('div', 'body');
    const assetsOf = activity.assets || {};
    if (isText(assetsOf.large_image) || isText(assetsOf.small_image)) {
      const art = make('div', 'art');
      if (isText(assetsOf.large_image)) {
        art.appendChild(image('large', assetsOf.large_image, assetsOf.large_text, assetsOf.large_url,
          images, notes, assets));
      }
      if (isText(assetsOf.small_image)) {
        art.appendChild(image('small', assetsOf.small_image, assetsOf.small_text, assetsOf.small_url,
          images, notes, assets));
      }
      body.appendChild(art);
    }
    const texts = make('div', 'texts');
    texts.appendChild(textLine('name', card.name, null, lines, 'The name'));
    if (isText(activity.details)) {
      texts.appendChild(textLine('details', activity.details, activity.details_url, lines, 'details'));
    }
    const party = activity.party && Array.isArray(activity.party.size) && activity.party.size.length === 2
      ? ' (' + activity.party.size[0] + ' of ' + activity.party.size[1] + ')' : '';
    if (isText(activity.state) || party) {
      texts.appendChild(textLine('state', (isText(activity.state) ? activity.state : '') + party,
        activity.state_url, lines, 'state'));
    }
    const times = activity.timestamps || {};
    const start = asMs(times.start);
    const end = asMs(times.end);
    if (start !== null || end !== null) {
      const line = make('div', 'line time');
      line.appendChild(pad());
      const shown = make('span', 'clock');
      if (end !== null) shown.dataset.end = String(end); else shown.dataset.start = String(start);
      if (card.state === 'cleared' || card.state === 'ended') shown.dataset.stopped = String(card.changed_at);
      shown.textContent = timeText(shown);
      line.appendChild(shown);
      texts.appendChild(line);
    }
    body.appendChild(texts);
    box.appendChild(body);

    if (Array.isArray(activity.buttons) && activity.buttons.length > 0) {
      const buttons = make('div', 'buttons');
      for (const button of activity.buttons.slice(0, 2)) {
        const label = button && isText(button.label) ? button.label : '';
        const url = button ? webAddress(button.url) : null;
        const element = make(url ? 'a' : 'div', 'button', label);
        if (url) {
          element.href = url;
          element.target = '_blank';
          element.rel = 'noopener noreferrer';
          element.title = url;
        }
        buttons.appendChild(element);
      }
      box.appendChild(buttons);
      notes.push(['', 'Discord shows these buttons to others only, never on the player\'s own profile.']);
    }
    return box;
  }

  function drawCard(card, images, assets) {
    const element = make('article', 'client');
    element.dataset.connection = String(card.connection);
    element.dataset.state = card.state;
    const updates = card.updates === 1 ? '1 update' : card.updates + ' updates';
    element.appendChild(make('p', 'who', 'Connection ' + card.connection + ' · application ' + card.client_id +
      ' · ' + updates));
    const notes = [];
    const lines = [];
    element.appendChild(profile(card, images, notes, assets, lines));
    if (card.state === 'cleared') {
      element.classList.add('faded');
      notes.unshift(['gone', 'Cleared at ' + at(card.changed_at) + ': Discord shows no activity for this client now.']);
    } else if (card.state === 'ended') {
      element.classList.add('faded');
      notes.unshift(['gone', 'Connection ended at ' + at(card.changed_at) +
        ': Discord takes its activity off the profile. This card goes in a few minutes.']);
    } else if (card.state === 'shook-hands') {
      notes.unshift(['', 'Connected and shook hands; no activity set yet.']);
    }
    if (card.beyond_rate > 0) {
      notes.push(['warning', card.beyond_rate + (card.beyond_rate === 1 ? ' update' : ' updates') +
        ' beyond Discord\'s documented rate of 5 in 20 seconds (the last at ' + at(card.beyond_rate_at) +
        '). Discord may drop them, or leave the profile empty for a while: change the status less often.']);
    }
    const noteList = make('ul', 'notes');
    for (const [kind, text] of notes) noteList.appendChild(make('li', kind, text));
    if (card.refused) {
      const item = make('li', 'refused');
      item.appendChild(document.createTextNode('Discord refused an update at ' + at(card.refused.at) + ': ' +
        card.refused.message + (card.activity ? ' The card shows the last one it took.' : '')));
      const sent = make('details');
      sent.appendChild(make('summary', '', 'What was sent'));
      sent.appendChild(make('pre', '', card.refused.sent));
      item.appendChild(sent);
      noteList.appendChild(item);
    }
    element.appendChild(noteList);
    return { element, lines, notes: noteList };
  }

  // A text that does not fit its line is cut as Discord cuts it; say so.
  function markCut(lines, notes) {
    for (const line of lines) {
      if (line.scrollWidth <= line.clientWidth) continue;
      line.classList.add('cut');
      notes.appendChild(make('li', 'warning cut-note', line.dataset.label + ' is cut at the card\'s width: "' +
        line.title + '". Discord cuts it there too.'));
    }
  }

  // Whether the stand-in runs, as its heartbeat says: the page shows it.
  function showRunning() {
    const stood = beat !== null && performance.now() - beatChangedAt > STALE_AFTER_BEATS * beat.beatMs &&
      loadsSinceChange >= STALE_AFTER_LOADS;
    const running = beat !== null && !beat.stopped && !stood;
    const waiting = beat === null && performance.now() - opened <= STALE_AFTER_BEATS * LOAD_EVERY_MS * 3;
    document.body.classList.toggle('stopped', !running && !waiting);
    if (running) {
      frozenAt = null;
      status.classList.remove('stale');
      status.textContent = (clients === 1 ? '1 client' : clients + ' clients') + ' · live';
    } else if (!waiting) {
      if (frozenAt === null) {
        frozenAt = beat !== null ? beatChangedWall : Date.now();
        tick();
      }
      status.classList.add('stale');
      status.textContent = NOT_RUNNING + (beat !== null && !beat.stopped ? ' (nothing from it since ' +
        at(beatChangedWall) + ')' : '') + ': start it again, and this page goes on by itself.';
    }
  }

  window.brellvikBeat = function (data) {
    const key = data.run + ':' + data.beat;
    if (beat === null || beat.key !== key) {
      beatChangedAt = performance.now();
      beatChangedWall = Date.now();
      loadsSinceChange = 0;
    }
    beat = { key, beatMs: Number(data.beat_ms) || 1500, stopped: data.stopped === true,
      version: data.run + ':' + data.version };
  };

  window.brellvikStandIn = function (data) {
    clients = data.cards.length;
    showRunning();
    // A stand-in started again counts its versions and revisions anew.
    const written = data.run + ':' + data.version;
    if (written === version) return;
    version = written;
    const images = data.images || {};
    const seen = new Set();
    let previous = null;
    for (const card of data.cards) {
      seen.add(card.connection);
      const key = data.run + '|' + card.revision + '|' + JSON.stringify(images) + '|' + data.assets;
      let entry = drawn.get(card.connection);
      if (!entry || entry.key !== key) {
        const made = drawCard(card, images, data.assets);
        if (entry) entry.element.replaceWith(made.element); else list.appendChild(made.element);
        markCut(made.lines, made.notes);
        entry = { key, element: made.element };
        drawn.set(card.connection, entry);
      }
      // Cards stay in the order of their connections.
      const want = previous ? previous.nextSibling : list.firstChild;
      if (want !== entry.element) list.insertBefore(entry.element, want);
      previous = entry.element;
    }
    for (const [connection, entry] of drawn) {
      if (seen.has(connection)) continue;
      entry.element.remove();
      drawn.delete(connection);
    }
  };

  // A script loaded by a script element, the only way a page opened from a
  // file reads a file beside it. Calls done once it ran, or failed.
  function loadScript(name, done) {
    const script = document.createElement('script');
    script.src = name + '?' + Date.now();
    script.onload = script.onerror = function () {
      script.remove();
      done();
    };
    document.head.appendChild(script);
  }

  // The heartbeat, then the cards when it names others than those drawn.
  // The next load waits for this one to end: the stand-in replaces its
  // files whole, which Windows refuses while a reader holds one open, so
  // the reads leave it room, however slow each one is.
  function load() {
    loadScript(beatScript, function () {
      loadsSinceChange++;
      const next = function () {
        showRunning();
        setTimeout(load, LOAD_EVERY_MS - LOAD_JITTER_MS / 2 + Math.random() * LOAD_JITTER_MS);
      };
      if (beat !== null && beat.version !== version) loadScript(cardsScript, next); else next();
    });
  }

  load();
  setInterval(function () {
    tick();
    showRunning();
  }, 1000);
})();
