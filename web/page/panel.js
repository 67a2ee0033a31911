// The panel shows what the server sends and sends what was clicked; it
// keeps no rules of its own. One live connection a page: while it is down,
// nothing is shown as known.
'use strict';

(function () {
  const body = document.body;
  const maySwitch = body.dataset.role === 'operator';
  const base = location.pathname.replace(/[^/]*$/, '');
  const statusLine = document.getElementById('status');
  const offline = document.getElementById('offline');
  const refresh = document.getElementById('refresh');
  const lamps = [];
  const relays = [];
  let live = null;
  let up = false;
  let retryMs = 250;
  let notice = '';

  function element(tag, className) {
    const made = document.createElement(tag);
    if (className) made.className = className;
    return made;
  }

  // The eight channels, made once and then only changed.
  for (let number = 1; number <= 4; number++) {
    const item = element('li', 'lamp');
    item.setAttribute('role', 'img');
    const dot = element('span', 'dot');
    const label = element('span', 'label');
    item.append(dot, label);
    document.getElementById('lamps').append(item);
    lamps.push({ item: item, label: label });

    const row = element('li', 'relay');
    const button = element('button', 'switch');
    button.type = 'button';
    button.setAttribute('role', 'switch');
    button.setAttribute('aria-checked', 'false');
    button.disabled = true;
    button.dataset.number = String(number);
    const knob = element('span', 'knob');
    const caption = element('span', 'label');
    button.append(knob, caption);
    const fault = element('span', 'fault');
    fault.hidden = true;
    const info = element('span', 'info');
    row.append(button, fault, info);
    document.getElementById('relays').append(row);
    relays.push({ button: button, caption: caption, fault: fault, info: info, state: 'unknown' });
    button.addEventListener('click', function () { switchRelay(number - 1); });
  }

  function showChannel(view, channel) {
    const state = up ? channel.state : 'unknown';
    const text = up ? channel.state_text : channel.unknown_text;
    if (view.button) {
      view.state = state;
      view.caption.textContent = channel.label;
      view.button.setAttribute('aria-label', channel.label);
      view.button.setAttribute('aria-checked', state === 'on' ? 'true' : 'false');
      view.button.dataset.state = state;
      view.button.disabled = !maySwitch || state === 'unknown';
      view.button.title = text;
      const info = [channel.time_left_text, channel.next_text].filter(Boolean).join(' · ');
      view.info.textContent = up ? info : '';
      // Said beside the switch: a relay that does not do as it is told.
      view.fault.textContent = up && channel.fault_text ? channel.fault_text : '';
      view.fault.hidden = !view.fault.textContent;
      view.button.dataset.fault = up && channel.fault ? channel.fault : '';
    } else {
      view.label.textContent = channel.label;
      view.item.dataset.state = state;
      view.item.setAttribute('aria-label', channel.label + ': ' + text);
    }
  }

  let last = null;

  function show(state) {
    last = state;
    up = live !== null && live.readyState === WebSocket.OPEN && state.link.up;
    document.getElementById('title').textContent = state.title;
    document.title = state.title;
    let words = state.link.status;
    if (notice) words += ' – ' + notice;
    statusLine.textContent = words;
    statusLine.dataset.link = state.link.state;
    state.channels.forEach(function (channel) {
      channel.unknown_text = state.unknown_text;
      const view = channel.kind === 'input' ? lamps[channel.number - 1] : relays[channel.number - 1];
      showChannel(view, channel);
    });
    refresh.disabled = live === null || live.readyState !== WebSocket.OPEN;
    const list = document.getElementById('events');
    const items = state.events.map(function (event) {
      const item = element('li');
      const time = element('time');
      time.dateTime = event.time;
      time.textContent = event.time.substring(11, 19);
      item.append(time, ' ', event.text);
      return item;
    });
    list.replaceChildren.apply(list, items);
  }

  // The connection is gone: nothing is known until it is back.
  function greyAll() {
    offline.hidden = false;
    refresh.disabled = true;
    if (last) show(last);
    // What the status line says is no longer known either.
    statusLine.classList.add('stale');
    lamps.forEach(function (view) {
      view.item.dataset.state = 'unknown';
    });
    relays.forEach(function (view) {
      view.button.dataset.state = 'unknown';
      view.button.setAttribute('aria-checked', 'false');
      view.button.disabled = true;
      view.info.textContent = '';
      view.fault.textContent = '';
      view.fault.hidden = true;
    });
  }

  function connect() {
    const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
    const socket = new WebSocket(scheme + '//' + location.host + base + 'live');
    live = socket;
    socket.onopen = function () {
      retryMs = 250;
      offline.hidden = true;
    };
    socket.onmessage = function (message) {
      statusLine.classList.remove('stale');
      show(JSON.parse(message.data));
    };
    socket.onclose = function (closed) {
      if (live !== socket) return;
      live = null;
      up = false;
      greyAll();
      // The session ended: the login page is what the server gives now.
      if (closed.code === 4401) {
        location.reload();
        return;
      }
      const delay = retryMs;
      retryMs = Math.min(retryMs * 2, 5000);
      setTimeout(function () {
        // A refused handshake says nothing to a page: the interface says
        // whether the session is still there.
        fetch(base + 'api/module', { credentials: 'same-origin' }).then(function (answer) {
          if (answer.status === 401) location.reload();
          else connect();
        }, connect);
      }, delay);
    };
  }

  async function post(path, payload) {
    const answer = await fetch(base + path, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(payload || {}),
      credentials: 'same-origin',
    });
    if (answer.status === 401) {
      location.reload();
      return null;
    }
    const text = await answer.text();
    let reply = {};
    try { reply = JSON.parse(text); } catch (e) { reply = { error: text }; }
    // What became of a switch, in the window's words when the server gives them.
    if (reply.text) {
      notice = reply.text;
    } else if (reply.confirmed === false) {
      notice = body.dataset.unconfirmed;
    } else if (!answer.ok) {
      notice = body.dataset.refused + ': ' + (reply.error || answer.status);
    } else {
      notice = '';
    }
    if (last) show(last);
    return reply;
  }

  function switchRelay(index) {
    const view = relays[index];
    if (view.state === 'unknown') return;
    post('api/relay/' + (index + 1), { state: view.state === 'on' ? 'OFF' : 'ON' });
  }

  refresh.addEventListener('click', function () { post('api/refresh'); });
  connect();
})();
