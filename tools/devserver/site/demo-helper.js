// The demo page's commands that the app's helper answers: a terminal in a
// repository's folder, and adding this computer (start, then wait for the
// person to confirm the code on the server).
(function () {
  'use strict';
  const bridge = window.demoBridge;
  const $ = (id) => document.getElementById(id);
  const say = (text) => { $('helper-reply').textContent = text; };
  const why = (error) => (error && error.message ? error.message : String(error));
  if (!bridge.inApp) return;  // demo.js has turned the buttons off

  $('open-terminal').addEventListener('click', () => {
    const key = $('repo-key').value;
    say('Asking the helper for the folder of ' + key + '…');
    bridge.invoke('trust_folder', { key }).then(
      () => say('Opened a terminal in the folder of ' + key + '.'),
      (e) => say('Error: ' + why(e)));
  });

  $('add-computer').addEventListener('click', async () => {
    const name = $('computer-name').value;
    try {
      say('Starting…');
      const start = await bridge.invoke('add_computer_start', { name: name === '' ? null : name });
      say('Confirm the code ' + start.code + ' for "' + start.name + '" (' + start.system + ') on your Tolvey. Waiting…');
      const computer = await bridge.invoke('add_computer_wait');
      say('Added: ' + JSON.stringify(computer));
      $('computer').textContent = JSON.stringify(computer, null, 2);
    } catch (e) {
      say('Error: ' + why(e));
    }
  });
})();
