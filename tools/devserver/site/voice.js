// The demo page's dictation section: downloads the chosen speech model,
// starts and stops a session, and shows its level, partial and final texts.
(function () {
  'use strict';
  const bridge = window.demoBridge;
  const $ = (id) => document.getElementById(id);
  if (!bridge.inApp) return;

  let session = null;  // the number of this page's running session
  const reply = (name) => (value) => { $('voice-reply').textContent = name + ': ' + JSON.stringify(value, null, 2); };
  const failed = (name) => (error) => {
    $('voice-reply').textContent = name + ' failed: ' + (error && error.message ? error.message : String(error));
  };

  $('voice-download').addEventListener('click', () => {
    bridge.invoke('voice_status')
      .then((status) => bridge.invoke('voice_download', { model: status.settings.model }).then(() => status))
      .then((status) => {
        $('voice-progress').textContent = 'Downloaded ' + status.settings.model;
        return bridge.invoke('voice_status').then(reply('voice_status'));
      }, failed('voice_download'));
  });
  $('voice-download-cancel').addEventListener('click', () => {
    bridge.invoke('voice_download_cancel').then(reply('voice_download_cancel'), failed('voice_download_cancel'));
  });

  $('voice-start').addEventListener('click', () => {
    $('voice-partial').textContent = '';
    bridge.invoke('voice_start').then((n) => {
      session = n;
      $('voice-session').textContent = 'Session ' + n + ' listening';
    }, failed('voice_start'));
  });
  for (const [id, command] of [['voice-stop', 'voice_stop'], ['voice-cancel', 'voice_cancel']]) {
    $(id).addEventListener('click', () => {
      if (session === null) return;
      bridge.invoke(command, { session }).then(reply(command), failed(command));
    });
  }

  $('voice-mics').addEventListener('click', () => {
    bridge.invoke('voice_microphones').then((names) => {
      const select = $('voice-mic');
      while (select.options.length > 1) select.remove(1);
      for (const name of names) select.add(new Option(name, name));
      reply('voice_microphones')(names);
    }, failed('voice_microphones'));
  });
  $('voice-mic').addEventListener('change', (e) => {
    bridge.invoke('voice_set', { mic: e.target.value }).then(reply('voice_set'), failed('voice_set'));
  });
  $('voice-sound-settings').addEventListener('click', () => {
    bridge.invoke('voice_open_settings', { code: 'mic-denied' }).then(reply('voice_open_settings'),
                                                                       failed('voice_open_settings'));
  });

  bridge.listen('tolvey:voice', (e) => {
    const v = e.payload;
    if (v.session !== session) return;
    if (v.kind === 'level') $('voice-level').value = v.level || 0;
    if (v.kind === 'partial') $('voice-partial').textContent = v.text;
    if (v.kind === 'final') {
      $('voice-partial').textContent = '';
      if (v.text) $('voice-said').textContent += v.text + '\n';
    }
    if (v.kind === 'error') $('voice-reply').textContent = 'Dictation error (' + v.code + '): ' + v.text;
    if (v.kind === 'ended') {
      $('voice-level').value = 0;
      $('voice-session').textContent = 'Session ' + v.session + ' ended';
      session = null;
    }
  }).catch(() => {});
  bridge.listen('tolvey:voice-download', (e) => {
    const d = e.payload;
    $('voice-progress').textContent = d.model + ': ' + d.done + ' of ' + d.total + ' bytes';
  }).catch(() => {});
  $('dictation').dataset.ready = 'yes';  // the buttons work from here on
})();
