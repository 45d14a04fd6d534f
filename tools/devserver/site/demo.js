// The demo server page: shows what the app tells it, calls a few commands
// and lists the events the app sends.
(function () {
  'use strict';
  const bridge = window.demoBridge;
  const $ = (id) => document.getElementById(id);
  const show = (id, value) => { $(id).textContent = JSON.stringify(value, null, 2); };
  const failed = (id) => (error) => { $(id).textContent = 'Error: ' + (error && error.message ? error.message : String(error)); };

  const commands = {
    set_count: () => ({ count: Math.max(0, Number($('count').value) || 0) }),
    open_meters_window: () => ({}),
    open_in_main: () => ({ path: '/?from=demo' }),
    update_state: () => ({}),
    take_problems: () => ({}),
    voice_status: () => ({}),
    log_page_error: () => ({ text: 'A test error from the demo page at ' + new Date().toISOString() }),
  };

  function addEvent(name, payload) {
    const item = document.createElement('li');
    item.textContent = new Date().toLocaleTimeString() + '  ' + name + '  ' + JSON.stringify(payload);
    $('events').prepend(item);
  }

  if (!bridge.inApp) {
    $('where').textContent = 'Open this page in the Tolvey desktop app to use the page API.';
    for (const b of document.querySelectorAll('button')) b.disabled = true;
    return;
  }
  $('where').textContent = 'Inside the desktop app on ' + bridge.init.system + '.';

  bridge.invoke('app_info').then((info) => show('app-info', info), failed('app-info'));
  bridge.invoke('which_computer').then((c) => show('computer', c), failed('computer'));
  // A server page reports its build about once a minute; the app's page
  // watch counts a page that stops as one that stopped answering.
  const reportBuild = () => bridge.invoke('report_build', { build: 'devserver demo 1' }).catch(() => {});
  reportBuild();
  setInterval(reportBuild, 60000);

  for (const button of document.querySelectorAll('button[data-run]')) {
    const name = button.dataset.run;
    button.addEventListener('click', () => {
      bridge.invoke(name, commands[name]()).then((reply) => show('reply', { [name]: reply }), failed('reply'));
    });
  }

  // Dictation's events show in its own section (voice.js).
  for (const topic of ['helper', 'follow', 'update', 'open', 'problems', 'focus']) {
    const event = 'tolvey:' + topic;
    bridge.listen(event, (e) => addEvent(event, e && 'payload' in e ? e.payload : e)).catch(() => {});
  }

  window.addEventListener('error', (e) => {
    bridge.invoke('log_page_error', { text: String(e.message) }).catch(() => {});
  });
})();
