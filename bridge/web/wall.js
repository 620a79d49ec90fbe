// The camera wall of kv2bridge. Everything it shows comes from the bridge it was loaded
// from: /cameras for the list, states and picture ages, the cameras' pictures, and their
// commands. It never stops trying: when the bridge goes away it keeps the last pictures,
// says how old they are, and picks everything up again once the bridge answers.
'use strict';

const TOKEN_KEY = 'kv2bridge-token';
const STALE_MS = 2000;        // a picture older than this is not passed off as live
const LIST_EVERY_MS = 1000;   // how often /cameras is read
const RETRY_MS = 1000;        // a lost picture or list is asked for again after this
const STREAMED_WALL_MAX = 3;  // more cameras than this on the wall: pictures are fetched one by one
const WALL_FRAME_MS = 100;    // fetched pictures: at most ten a second per camera

const $ = (selector, root = document) => root.querySelector(selector);

let token = sessionStorage.getItem(TOKEN_KEY) || '';
let askingToken = false;
let bridgeUp = null;            // null before the first answer
const cameras = new Map();      // name -> Camera, in the bridge's order
let chosen = null;              // the camera of the single view, or null on the wall
let listTimer = 0;
let picturesStopped = false;    // by a request for the token: started again once it is given

// ---- Requests -------------------------------------------------------------------------

// An address of the bridge with the token in its query, for what the browser loads by itself
// (pictures and sound), where no header can be added.
function withToken(path) {
  if (!token) return path;
  return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(token);
}

function camPath(name, rest) {
  return '/cam/' + encodeURIComponent(name) + '/' + rest;
}

class NeedToken extends Error {}

// A request of the page's own: the token goes in the Authorization header. A 401 asks the
// person for the token (once; a wrong one is forgotten and asked for again).
async function api(path, options = {}) {
  const headers = new Headers(options.headers || {});
  if (token) headers.set('Authorization', 'Bearer ' + token);
  const reply = await fetch(path, { ...options, headers, cache: 'no-store', credentials: 'omit' });
  if (reply.status === 401) {
    askForToken(token !== '');
    throw new NeedToken('a token is needed');
  }
  return reply;
}

async function apiJson(path, options) {
  const reply = await api(path, options);
  let body = null;
  try {
    body = await reply.json();
  } catch (e) {
    body = null;
  }
  return { ok: reply.ok, status: reply.status, body };
}

// ---- Token ------------------------------------------------------------------------------

function askForToken(wrong) {
  if (wrong) {
    token = '';
    sessionStorage.removeItem(TOKEN_KEY);
  }
  if (askingToken) return;
  askingToken = true;
  picturesStopped = true;
  stopEverything();
  const form = $('[data-token-form]');
  const hint = $('[data-token-hint]');
  hint.textContent = wrong ? 'That token was not accepted. Try again.' : 'It is kept for this tab only.';
  hint.classList.toggle('wrong', wrong);
  form.hidden = false;
  setBridge('token', 'a token is needed');
  $('[data-token-input]').focus();
}

function tokenEntered(event) {
  event.preventDefault();
  const value = $('[data-token-input]').value.trim();
  if (!value) return;
  token = value;
  sessionStorage.setItem(TOKEN_KEY, token);
  $('[data-token-input]').value = '';
  $('[data-token-form]').hidden = true;
  askingToken = false;
  readList();
}

// ---- Pictures ----------------------------------------------------------------------------

// One camera's picture in its tile: either the MJPEG stream in the img (the browser keeps it
// running), or frames fetched one after another (many cameras share the browser's few
// connections to one server that way, where streams would take them all).
class Picture {
  constructor(camera) {
    this.camera = camera;
    this.img = $('img', camera.tile);
    this.mode = null;
    this.adjust = false;
    this.run = 0;     // the current start; callbacks of an older one do nothing
    this.timer = 0;
    this.objectUrl = '';
  }

  start(mode, adjust) {
    if (this.mode === mode && this.adjust === adjust) return;
    this.stop();
    this.mode = mode;
    this.adjust = adjust;
    const run = ++this.run;
    if (mode === 'stream') this.stream(run);
    else this.fetchNext(run);
  }

  stop() {
    ++this.run;
    clearTimeout(this.timer);
    this.mode = null;
    // Without a new address the img would keep its stream's connection open.
    if (this.img.src && this.img.src.startsWith(location.origin)) this.img.removeAttribute('src');
    this.img.onload = this.img.onerror = null;
  }

  restart() {
    const { mode, adjust } = this;
    if (!mode) return;
    this.stop();
    this.start(mode, adjust);
  }

  stream(run) {
    const path = camPath(this.camera.name, 'stream.mjpg') + (this.adjust ? '?adjust=1' : '');
    this.img.onerror = () => {
      if (run !== this.run) return;
      this.timer = setTimeout(() => run === this.run && this.stream(run), RETRY_MS);
    };
    this.img.onload = null;
    this.img.src = withToken(path + (path.includes('?') ? '&' : '?') + 'run=' + run + '-' + Date.now());
  }

  async fetchNext(run) {
    const began = performance.now();
    let wait = WALL_FRAME_MS;
    if (this.camera.ageMs < 0) {
      // No picture yet: ask again once the list says there is one.
      this.timer = setTimeout(() => this.fetchNext(run), RETRY_MS);
      return;
    }
    try {
      const path = camPath(this.camera.name, 'frame.jpg') + '?stale=1' + (this.adjust ? '&adjust=1' : '');
      const reply = await api(path);
      if (run !== this.run) return;
      if (reply.ok) {
        const age = Number(reply.headers.get('X-Frame-Age-Ms'));
        const blob = await reply.blob();
        if (run !== this.run) return;
        if (Number.isFinite(age)) this.camera.pictureAge(age);
        await this.show(blob, run);
      } else {
        wait = RETRY_MS;
      }
    } catch (e) {
      if (e instanceof NeedToken) return;
      wait = RETRY_MS;
    }
    if (run !== this.run) return;
    this.timer = setTimeout(() => this.fetchNext(run), Math.max(0, wait - (performance.now() - began)));
  }

  // Shows a fetched picture once it is decoded, so the tile never blinks.
  show(blob, run) {
    return new Promise((resolve) => {
      const url = URL.createObjectURL(blob);
      const done = () => {
        this.img.onload = this.img.onerror = null;
        resolve();
      };
      this.img.onload = () => {
        if (this.objectUrl) URL.revokeObjectURL(this.objectUrl);
        this.objectUrl = url;
        done();
      };
      this.img.onerror = () => {
        URL.revokeObjectURL(url);
        done();
      };
      if (run !== this.run) {
        URL.revokeObjectURL(url);
        resolve();
        return;
      }
      this.img.src = url;
    });
  }
}

// ---- Cameras -------------------------------------------------------------------------------

class Camera {
  constructor(name) {
    this.name = name;
    this.state = 'starting';
    this.reason = '';
    this.audio = false;
    this.ageMs = -1;       // the newest picture's age when last heard of, -1: none yet
    this.ageAt = 0;        // performance.now() of that
    this.alarmTimer = 0;
    const tile = $('[data-tile-template]').content.firstElementChild.cloneNode(true);
    tile.dataset.camera = name;
    tile.dataset.state = 'starting';
    $('.name', tile).textContent = name;
    $('img', tile).alt = 'camera ' + name;
    tile.setAttribute('aria-label', 'camera ' + name + ': open');
    tile.addEventListener('click', () => choose(name));
    tile.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        choose(name);
      }
    });
    this.tile = tile;
    this.picture = new Picture(this);
  }

  // What /cameras says of it.
  update(report, at) {
    this.state = String(report.state || 'starting');
    this.reason = String(report.reason || '');
    this.audio = report.audio === true;
    const age = Number(report.last_frame_age_ms);
    this.ageMs = Number.isFinite(age) ? age : -1;
    this.ageAt = at;
    this.show();
  }

  pictureAge(ageMs) {
    this.ageMs = ageMs;
    this.ageAt = performance.now();
  }

  setState(state, reason) {
    this.state = state;
    this.reason = reason;
    this.show();
  }

  alarm(time) {
    this.tile.dataset.alarm = time;
    this.tile.classList.add('alarm');
    clearTimeout(this.alarmTimer);
    this.alarmTimer = setTimeout(() => this.tile.classList.remove('alarm'), 3000);
  }

  // The picture's age now: what was heard, plus the time since (the bridge may be gone).
  age(now) {
    return this.ageMs < 0 ? -1 : this.ageMs + (now - this.ageAt);
  }

  show(now = performance.now()) {
    const age = this.age(now);
    const stale = age > STALE_MS;
    const state = stale ? 'stale' : this.state;
    if (this.tile.dataset.state !== state) this.tile.dataset.state = state;
    const ageLabel = $('.age', this.tile);
    const never = age < 0 && this.state !== 'live';
    ageLabel.hidden = !stale && !never;
    if (stale || never) {
      const text = never ? 'no picture yet' : 'no picture for ' + Math.floor(age / 1000) + ' s';
      if (ageLabel.textContent !== text) ageLabel.textContent = text;
    }
    const stateText = $('.state', this.tile);
    if (stateText.textContent !== this.state) stateText.textContent = this.state;
    const reason = $('.reason', this.tile);
    if (reason.textContent !== this.reason) reason.textContent = this.reason;
  }
}

function setBridge(state, text) {
  const el = $('[data-bridge]');
  el.dataset.bridge = state;
  el.textContent = text;
}

// Reads /cameras: adds the cameras not yet shown, updates every state and age. Runs every
// second whatever happens; a failure marks the bridge as gone until it answers again.
let listing = false;

async function readList() {
  if (listing) return;  // one reading at a time, so there is only ever one timer
  clearTimeout(listTimer);
  if (askingToken) return;
  listing = true;
  try {
    const reply = await apiJson('/cameras');
    if (!reply.ok || !reply.body || !Array.isArray(reply.body.cameras)) throw new Error('status ' + reply.status);
    const at = performance.now();
    const wall = $('[data-wall]');
    let added = false;
    for (const report of reply.body.cameras) {
      const name = String(report.name);
      let camera = cameras.get(name);
      if (!camera) {
        camera = new Camera(name);
        cameras.set(name, camera);
        wall.append(camera.tile);
        added = true;
      }
      camera.update(report, at);
    }
    $('[data-empty]').hidden = cameras.size > 0;
    const wasUp = bridgeUp;
    bridgeUp = true;
    setBridge('up', cameras.size + (cameras.size === 1 ? ' camera' : ' cameras'));
    if (added || wasUp !== true || picturesStopped) {
      startPictures(wasUp === false);
      picturesStopped = false;
    }
    if (chosen && !cameras.has(chosen)) chooseFromAddress();
  } catch (e) {
    if (e instanceof NeedToken) return;  // asked again once the token is given
    if (bridgeUp !== false) setBridge('down', 'the bridge does not answer; trying again…');
    bridgeUp = false;
  } finally {
    listing = false;
  }
  listTimer = setTimeout(readList, LIST_EVERY_MS);
}

// Starts (or, after the bridge came back, restarts) the pictures that are to be seen.
function startPictures(restart) {
  if (askingToken || document.hidden) return;
  const streamed = cameras.size <= STREAMED_WALL_MAX;
  for (const camera of cameras.values()) {
    if (chosen && camera.name !== chosen) {
      camera.picture.stop();
      continue;
    }
    const single = chosen === camera.name;
    if (restart) camera.picture.stop();
    camera.picture.start(single || streamed ? 'stream' : 'fetch', single && $('[data-adjusted]').checked);
  }
}

function stopEverything() {
  for (const camera of cameras.values()) camera.picture.stop();
  stopSound();
}

// ---- Single view -------------------------------------------------------------------------

function choose(name) {
  if (chosen === name) return;
  location.hash = 'cam=' + encodeURIComponent(name);
}

function chooseFromAddress() {
  const match = /^#cam=(.+)$/.exec(location.hash);
  let name = null;
  if (match) {
    try {
      name = decodeURIComponent(match[1]);
    } catch (e) {
      name = null;
    }
  }
  if (name !== null && !cameras.has(name)) name = cameras.size ? null : name;  // the list may not be read yet
  if (name === chosen) return;
  const previous = chosen;
  chosen = name;
  stopSound();
  document.body.classList.toggle('single', chosen !== null);
  for (const camera of cameras.values()) camera.tile.classList.toggle('chosen', camera.name === chosen);
  $('[data-controls]').hidden = chosen === null;
  $('[data-adjusted]').checked = false;
  message('');
  if (previous && cameras.has(previous)) cameras.get(previous).picture.stop();
  if (chosen && cameras.has(chosen)) {
    const camera = cameras.get(chosen);
    camera.picture.stop();
    $('[data-sound]').hidden = !camera.audio;
    readEv();
    camera.tile.focus({ preventScroll: true });
  }
  startPictures(false);
}

function message(text, failed = false) {
  const el = $('[data-message]');
  el.textContent = text;
  el.classList.toggle('failed', failed);
}

// Runs a camera command and says how it went.
async function command(what, path) {
  const name = chosen;
  if (!name) return null;
  message(what + '…');
  try {
    const reply = await apiJson(camPath(name, path), { method: 'POST' });
    if (name !== chosen) return null;
    if (reply.ok) message(what + ': sent');
    else message(what + ': ' + describeFailure(reply), true);
    return reply;
  } catch (e) {
    if (!(e instanceof NeedToken)) message(what + ': the bridge does not answer', true);
    return null;
  }
}

function describeFailure(reply) {
  const body = reply.body || {};
  if (body.reason) return 'failed (' + body.reason + ')';
  if (body.error) return body.error;
  return 'failed (' + reply.status + ')';
}

async function readEv() {
  const name = chosen;
  const slider = $('[data-ev]');
  const reset = $('[data-ev-reset]');
  slider.disabled = reset.disabled = true;
  $('[data-ev-value]').textContent = '…';
  try {
    const reply = await apiJson(camPath(name, 'ev'));
    if (name !== chosen) return;
    if (reply.ok && reply.body && Number.isInteger(reply.body.current)) {
      slider.value = String(reply.body.current);
      $('[data-ev-value]').textContent = reply.body.current + ' (default ' + reply.body.default + ')';
      slider.dataset.default = String(reply.body.default);
      slider.disabled = reset.disabled = false;
    } else {
      $('[data-ev-value]').textContent = 'not available';
    }
  } catch (e) {
    if (name === chosen) $('[data-ev-value]').textContent = 'not available';
  }
}

async function setEv() {
  const level = $('[data-ev]').value;
  $('[data-ev-value]').textContent = level + (chosen ? ' (default ' + ($('[data-ev]').dataset.default || '?') + ')' : '');
  await command('EV ' + level, 'ev?level=' + encodeURIComponent(level));
}

async function resetEv() {
  const reply = await command('EV reset', 'ev?reset=1');
  if (reply && reply.ok) readEv();
}

// The picture as it is now, saved under the camera's name and the time.
async function snapshot(event) {
  event.preventDefault();
  const name = chosen;
  if (!name) return;
  try {
    const adjusted = $('[data-adjusted]').checked;
    const reply = await api(camPath(name, 'frame.jpg') + (adjusted ? '?adjust=1' : ''));
    if (!reply.ok) {
      let text = 'no picture to save';
      try {
        const body = await reply.json();
        if (body.last_frame_age_ms >= 0) text = 'no picture for ' + Math.floor(body.last_frame_age_ms / 1000) + ' s; nothing saved';
      } catch (e) { /* the status says enough */ }
      message('Snapshot: ' + text, true);
      return;
    }
    const blob = await reply.blob();
    const url = URL.createObjectURL(blob);
    const link = document.createElement('a');
    link.href = url;
    link.download = fileName(name, new Date());
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    message('Snapshot saved as ' + link.download);
  } catch (e) {
    if (!(e instanceof NeedToken)) message('Snapshot: the bridge does not answer', true);
  }
}

function fileName(name, when) {
  const two = (n) => String(n).padStart(2, '0');
  const stamp = when.getFullYear() + two(when.getMonth() + 1) + two(when.getDate()) + '-' +
    two(when.getHours()) + two(when.getMinutes()) + two(when.getSeconds());
  return name.replace(/[^A-Za-z0-9._-]+/g, '_') + '-' + stamp + '.jpg';
}

// ---- Sound -----------------------------------------------------------------------------

let sound = null;

function toggleSound() {
  if (sound) {
    stopSound();
    return;
  }
  if (!chosen) return;
  sound = new Audio(withToken(camPath(chosen, 'audio.wav')));
  sound.addEventListener('error', () => {
    if (sound) message('Sound: the camera\'s sound could not be played', true);
    stopSound();
  });
  sound.play().catch(() => {});
  const button = $('[data-sound]');
  button.setAttribute('aria-pressed', 'true');
  button.textContent = 'Sound: stop';
}

function stopSound() {
  if (sound) {
    const playing = sound;
    sound = null;
    playing.pause();
    playing.removeAttribute('src');  // closes the stream
    playing.load();
  }
  const button = $('[data-sound]');
  button.setAttribute('aria-pressed', 'false');
  button.textContent = 'Sound: play';
}

// ---- Events ------------------------------------------------------------------------------

const EVENTS_SILENCE_MS = 12000;  // the bridge says something every 5 s; this long quiet: gone

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Follows /events for as long as the page is open: states change at once, alarms flash the
// tile. Read with fetch, so the token goes in the header as on every other request.
async function followEvents() {
  for (;;) {
    if (askingToken || bridgeUp !== true) {
      await sleep(RETRY_MS);
      continue;
    }
    const abort = new AbortController();
    let heard = performance.now();
    const watchdog = setInterval(() => {
      if (performance.now() - heard > EVENTS_SILENCE_MS || askingToken) abort.abort();
    }, 1000);
    try {
      const reply = await api('/events', { signal: abort.signal });
      if (!reply.ok || !reply.body) throw new Error('status ' + reply.status);
      const reader = reply.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        heard = performance.now();
        buffer += decoder.decode(value, { stream: true }).replace(/\r\n?/g, '\n');
        for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
          eventArrived(buffer.slice(0, end));
          buffer = buffer.slice(end + 2);
        }
        if (buffer.length > 1 << 20) break;  // not the bridge's events
      }
    } catch (e) {
      /* reconnects below */
    }
    clearInterval(watchdog);
    abort.abort();
    await sleep(RETRY_MS);
  }
}

function eventArrived(block) {
  let type = 'message';
  let data = '';
  for (const line of block.split('\n')) {
    if (line.startsWith('event:')) type = line.slice(6).trim();
    else if (line.startsWith('data:')) data += line.slice(5).trim();
  }
  if (type !== 'state' && type !== 'alarm') return;
  let body;
  try {
    body = JSON.parse(data);
  } catch (e) {
    return;
  }
  const camera = cameras.get(String(body.camera));
  if (!camera) {
    readList();  // a camera the page does not know yet
    return;
  }
  if (type === 'state') camera.setState(String(body.state), String(body.reason || ''));
  else camera.alarm(String(body.time || ''));
}

// ---- Start ---------------------------------------------------------------------------------

function tick() {
  const now = performance.now();
  for (const camera of cameras.values()) camera.show(now);
}

function init() {
  $('[data-token-form]').addEventListener('submit', tokenEntered);
  $('[data-back]').addEventListener('click', () => { location.hash = ''; });
  $('[data-home]').addEventListener('click', (event) => {
    event.preventDefault();
    location.hash = '';
  });
  for (const button of document.querySelectorAll('[data-ptz]')) {
    const direction = button.dataset.ptz;
    button.addEventListener('click', () => command(button.textContent, 'ptz/' + direction));
  }
  $('[data-ev]').addEventListener('change', setEv);
  $('[data-ev]').addEventListener('input', () => { $('[data-ev-value]').textContent = $('[data-ev]').value; });
  $('[data-ev-reset]').addEventListener('click', resetEv);
  $('[data-snapshot]').addEventListener('click', snapshot);
  $('[data-sound]').addEventListener('click', toggleSound);
  $('[data-adjusted]').addEventListener('change', () => {
    startPictures(false);
  });
  window.addEventListener('hashchange', chooseFromAddress);
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && chosen) location.hash = '';
  });
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) stopEverything();
    else startPictures(true);
  });
  setInterval(tick, 250);
  readList().then(chooseFromAddress);
  followEvents();
}

init();
