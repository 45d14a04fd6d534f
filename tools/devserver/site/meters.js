// The meters page: the helper's state, kept fresh by its events, and the
// keep-on-top switch.
(function () {
  'use strict';
  const bridge = window.demoBridge;
  const helper = document.getElementById('helper');
  const pinned = document.getElementById('pinned');
  const show = (state) => { helper.textContent = JSON.stringify(state, null, 2); };

  if (!bridge.inApp) {
    document.getElementById('where').textContent = 'Open this page in the Tolvey desktop app.';
    pinned.disabled = true;
    return;
  }
  document.getElementById('where').textContent = 'The meters window of the desktop app.';
  bridge.invoke('app_info').then((info) => show(info.helper), () => {});
  bridge.listen('tolvey:helper', (e) => show(e && 'payload' in e ? e.payload : e)).catch(() => {});
  pinned.addEventListener('change', () => {
    bridge.invoke('meters_pin', { pinned: pinned.checked }).catch(() => { pinned.checked = !pinned.checked; });
  });
})();
