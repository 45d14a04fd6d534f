// The app bar: a plain title bar (name, page title, drag region, minimise,
// maximise and close) for a page that does not draw its own. The windows
// have no system title bar, so without it such a page could not be moved or
// closed. A page that draws its own bar sets data-app-bar="ready" on its
// root element, and this one goes (or never comes).
//
// It runs in the top frame of every page, right after the line that defines
// window.__TOLVEY_APP__, before the page's own scripts.
(function () {
  'use strict';
  var init = window.__TOLVEY_APP__;
  if (!init) return;
  var bridge = window.__TOLVEY_BRIDGE__;
  var inApp = !!bridge && typeof bridge.invoke === 'function';

  var BAR_ID = 'tolvey-app-bar';
  var MARK = 'data-app-bar';
  var READY = 'ready';
  var HEIGHT = 36;
  var GRACE_MS = 250;
  var DRAG = 'data-tolvey-drag-region';
  var SVG = 'http://www.w3.org/2000/svg';
  var appName = String(init.app || 'Tolvey');
  var bar = init.bar || {};
  var waitMs = typeof init.waitMs === 'number' ? init.waitMs : 2000;
  // Taken now, before the page's scripts run.
  var later = setTimeout;
  var Observer = window.MutationObserver;

  // Drawn as lines, so they show on any desktop (the icon fonts of other
  // systems are not here).
  var BUTTONS = [
    { label: 'Minimize', command: 'plugin:window|minimize', paths: ['M0 5.5H10'] },
    { label: 'Maximize', command: 'plugin:window|toggle_maximize', paths: ['M0.5 0.5H9.5V9.5H0.5Z'] },
    { label: 'Close', command: 'plugin:window|close', paths: ['M0 0L10 10', 'M10 0L0 10'], close: true },
  ];

  // A command of the program through the page bridge. Outside the program
  // (no bridge) nothing is sent: the call is refused.
  function invoke(command, args) {
    if (!inApp) return Promise.reject(new Error('not in the app'));
    try {
      return Promise.resolve(bridge.invoke(command, args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  function pageSaysReady() {
    var root = document.documentElement;
    return !!root && root.getAttribute(MARK) === READY;
  }

  function windowLabel() {
    var meta = bridge.metadata;
    var label = meta && meta.currentWindow && meta.currentWindow.label;
    return typeof label === 'string' && label ? label : 'main';
  }

  function glyph(paths) {
    var svg = document.createElementNS(SVG, 'svg');
    svg.setAttribute('width', '10');
    svg.setAttribute('height', '10');
    svg.setAttribute('viewBox', '0 0 10 10');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    svg.style.display = 'block';
    svg.style.margin = 'auto';
    svg.style.pointerEvents = 'none';
    paths.forEach(function (d) {
      var p = document.createElementNS(SVG, 'path');
      p.setAttribute('d', d);
      p.setAttribute('fill', 'none');
      p.setAttribute('stroke', 'currentColor');
      p.setAttribute('stroke-width', '1');
      svg.appendChild(p);
    });
    return svg;
  }

  function button(spec, label) {
    var b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('aria-label', spec.label);
    b.title = spec.label;
    b.appendChild(glyph(spec.paths));
    var s = b.style;
    s.width = '46px';
    s.height = '100%';
    s.flex = '0 0 auto';
    s.border = '0';
    s.margin = '0';
    s.padding = '0';
    s.background = 'transparent';
    s.color = 'inherit';
    s.font = "10px 'Segoe Fluent Icons', 'Segoe MDL2 Assets', sans-serif";
    s.cursor = 'default';
    b.addEventListener('mouseenter', function () {
      s.background = spec.close ? '#c42b1c' : 'rgba(128,128,128,0.18)';
      if (spec.close) s.color = '#fff';
    });
    b.addEventListener('mouseleave', function () {
      s.background = 'transparent';
      s.color = 'inherit';
    });
    b.addEventListener('click', function () {
      invoke(spec.command, { label: label }).catch(function () {});
    });
    return b;
  }

  var savedPadding = null;  // the body's own inline padding-top while the bar shows

  function draw() {
    if (document.getElementById(BAR_ID) || !document.body) return;
    var title = String(document.title || '').trim();
    var name = title && title !== appName ? appName + ': ' + title : appName;

    var el = document.createElement('div');
    el.id = BAR_ID;
    el.setAttribute('role', 'banner');
    el.setAttribute(DRAG, '');
    var s = el.style;
    s.position = 'fixed';
    s.top = '0';
    s.left = '0';
    s.right = '0';
    s.height = HEIGHT + 'px';
    s.zIndex = '2147483647';
    s.display = 'flex';
    s.alignItems = 'center';
    s.boxSizing = 'border-box';
    s.paddingLeft = ((Number(bar.inset) || 0) + 12) + 'px';
    s.background = 'Canvas';
    s.color = 'CanvasText';
    s.borderBottom = '1px solid rgba(128,128,128,0.3)';
    s.font = "13px system-ui, -apple-system, 'Segoe UI', sans-serif";
    s.userSelect = 'none';

    var text = document.createElement('span');
    text.textContent = name;
    text.setAttribute(DRAG, '');
    text.style.fontWeight = '600';
    text.style.whiteSpace = 'nowrap';
    text.style.overflow = 'hidden';
    text.style.textOverflow = 'ellipsis';
    text.style.minWidth = '0';
    text.style.flex = '0 1 auto';
    el.appendChild(text);

    var spacer = document.createElement('span');
    spacer.setAttribute(DRAG, '');
    spacer.style.flex = '1 0 auto';
    spacer.style.minWidth = '48px';
    spacer.style.height = '100%';
    el.appendChild(spacer);

    if (bar.buttons === 'ours-right') {
      var label = windowLabel();
      BUTTONS.forEach(function (spec) { el.appendChild(button(spec, label)); });
    }

    document.body.appendChild(el);
    savedPadding = document.body.style.paddingTop;
    document.body.style.paddingTop = HEIGHT + 'px';
  }

  function remove() {
    var el = document.getElementById(BAR_ID);
    if (el) el.remove();
    if (savedPadding !== null && document.body) document.body.style.paddingTop = savedPadding;
    savedPadding = null;
  }

  function check() {
    if (!pageSaysReady()) draw();
  }

  function controller() {
    var root = document.documentElement;
    if (root && Observer) {
      new Observer(function () {
        if (pageSaysReady()) remove();
        else later(check, GRACE_MS);
      }).observe(root, { attributes: true, attributeFilter: [MARK] });
    }
    return { start: function () { later(check, waitMs); } };
  }

  // A page that may not ask (or a page outside the program) gets no bar.
  invoke('app_info').then(function () {
    var c = controller();
    if (document.readyState === 'complete') c.start();
    else window.addEventListener('load', function () { c.start(); }, { once: true });
  }, function () {});
})();
