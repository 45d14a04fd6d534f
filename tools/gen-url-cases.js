#!/usr/bin/env node
// Writes common/testdata/url_cases.json: how a WHATWG URL implementation
// (Node's URL) parses each input below, for the table test of common/url.
// Run once after changing the list: node tools/gen-url-cases.js
'use strict';
const fs = require('fs');
const path = require('path');

const RFC_BASE = 'http://a/b/c/d;p?q';
const cases = [
  // Addresses as people type them (after "http://" was put in front).
  ['http://example.com'], ['http://Example.COM'], ['HTTPS://Example.COM:443/some/page?x=1#top'],
  ['http://example.com:8080/'], ['http://example.com:80'], ['https://example.com:80'],
  ['http://localhost:3000'], ['http://[::1]:3000'], ['ftp://example.com'], ['ftp://example.com:21/x'],
  ['http://my server'], ['http://example.com/go?to=http://other'], ['example.com/go?to=http://other'],
  ['http://user@example.com'], ['http://user:pw@example.com'], ['http://:pw@example.com'],
  ['http://@example.com'], ['http://:@example.com'], ['http://a@b@example.com/'],
  ['http://us er:p@ss:w@example.com/'], ['http://%61@example.com'], ['http://user@/x'], ['http://@/x'],
  ['http://example.com:'], ['http://example.com:/x'], ['http://example.com:65535'], ['http://example.com:65536'],
  ['http://example.com:0'], ['http://example.com:00080'], ['http://example.com:8a'], ['http://example.com:-1'],
  ['http://example.com.'], ['http://example.com..'], ['http://.example.com'], ['http://ex_ample.com'],
  ['http://ex%41mple.com'], ['http://ex%2fmple.com'], ['http://ex%zzmple.com'], ['http://exa mple.com'],
  ['http://exa<mple.com'], ['http://exa^mple.com'], ['http://exa|mple.com'], ['http://exa%00mple.com'],
  ['http:example.com'], ['http:/example.com'], ['http:\\\\example.com\\a\\b'], ['http:///example.com'],
  ['https:////example.com//x'], ['http://'], ['http:'], ['http://?x'], ['http://#x'], ['http://a:b@'],
  ['  http://example.com/  '], ['\thttp://exa\nmple.com/\r'], ['\u0000http://example.com\u001f'],
  ['http://example.com/\u00a0'], ['http://example.com/a b'], ['\u00a0http://example.com'],
  // IPv4 forms.
  ['http://127.0.0.1'], ['http://127.1'], ['http://2130706433'], ['http://0x7f.0.0.1'], ['http://0177.0.0.1'],
  ['http://0x7f000001'], ['http://1.2.3.4.'], ['http://1.2.3.4..'], ['http://1.2.3.4.5'], ['http://256.0.0.1'],
  ['http://1.2.3.256'], ['http://1.2.65536'], ['http://4294967295'], ['http://4294967296'], ['http://0x'],
  ['http://0x100000000'], ['http://08.1.1.1'], ['http://09'], ['http://1.2.3.09'], ['http://foo.1'],
  ['http://foo.0x1'], ['http://1.foo'], ['http://0x.0x.0'], ['http://999999999999999999999999'],
  ['http://%31%32%37.0.0.1'], ['http://１２７.0.0.1'], ['http://1.2.3.4:8080/x'],
  // IPv6 forms.
  ['http://[::]'], ['http://[0:0:0:0:0:0:0:1]'], ['http://[1:0:0:2::3:0]'], ['http://[1:0::0:0:2]'],
  ['http://[2001:DB8::1]:443'], ['http://[::ffff:192.168.0.1]'], ['http://[::127.0.0.1]'],
  ['http://[1:2:3:4:5:6:7:8]'], ['http://[1:2:3:4:5:6:7:8:9]'], ['http://[1:2:3:4:5:6:7]'], ['http://[::1::]'],
  ['http://[:1]'], ['http://[1:]'], ['http://[::1.2.3]'], ['http://[::1.2.3.4.5]'], ['http://[::01.2.3.4]'],
  ['http://[::256.0.0.1]'], ['http://[::1'], ['http://::1]'], ['http://[::1]x'], ['http://[12345::]'],
  ['http://[0:0:1:0:0:0:0:0]'], ['http://[1:0:0:0:1:0:0:0]'], ['http://[0:1:0:1:0:1:0:1]'],
  ['http://[::1%25eth0]'], ['http://[1:2:3:4:5:6:1.2.3.4]'], ['http://[1:2:3:4:5:6:7:1.2.3.4]'],
  // International and encoded names.
  ['http://bücher.example/'], ['http://BÜCHER.example/'], ['https://xn--bcher-kva.example/'],
  ['http://例え.テスト/'], ['http://faß.de/'], ['http://ＥＸＡＭＰＬＥ.com/'], ['http://ex%C3%A4mple.com/'],
  ['http://xn--/'], ['http://xn--a/'], ['http://a.xn--ls8h/'], ['http://%C2%AD/'], ['http://ex\u00admple.com/'],
  ['http://ex%ffmple.com/'], ['http://münchen.de:8080/straße?ä=ö#ü'], ['http://Ⅻ.example/'],
  ['http://☕.example/'], ['http://xn--53h.example/'], ['http://a\u200db.example/'], ['http://-x-.example/'],
  ['http://ab--c.example/'], ['http://éxample.-x/'], ['http://ü-.example/'], ['http://ﬁ.example/'], ['http://Ω.example/'],
  ['http://a.b.c.d.e.f.g.h.i.j.k.l.m.n.o.p.q.r.s.t.u.v.w.x.y.z.ä/'], ['http://xn--ls8h.a/'], ['https://äb\u0000c/'],
  // Paths, queries and fragments.
  ['http://example.com/a/./b/../c'], ['http://example.com/a/%2e/b/%2E%2e/c'], ['http://example.com/..'],
  ['http://example.com/a/..'], ['http://example.com/a/.'], ['http://example.com/a/b/..?q'],
  ['http://example.com/a\\b\\..\\c'], ['http://example.com/%zz%41'], ['http://example.com/"<>`{}^|'],
  ['http://example.com/?"<>`{}^|\'#"<>`{}^|\''], ['foo://example.com/?\'#x'], ['http://example.com/#a#b'],
  ['http://example.com/?a?b'], ['http://example.com?'], ['http://example.com#'], ['http://example.com/ä?ä#ä'],
  ['http://example.com/\u0001\u007f'], ['http://example.com/?\u0001\u007f#\u0001\u007f'],
  ['http://example.com/\ud83d\ude00'], ['http://example.com/%'], ['http://example.com////x'],
  // Other schemes: the app's own screens, about, data, blob, ws, file.
  ['tolvey://localhost/index.html'], ['tolvey://localhost'], ['tolvey:index.html'], ['TOLVEY://LocalHost/A/../B'],
  ['about:blank'], ['about:blank#x'], ['data:text/html,<b>hi</b>'], ['data:,a b'], ['javascript:alert(1)'],
  ['blob:https://example.com/uuid'], ['blob:http://example.com:8080/uuid'], ['blob:ftp://example.com/x'],
  ['blob:about:blank'], ['blob:tolvey://localhost/x'], ['ws://example.com:80/'], ['wss://example.com/s'],
  ['foo://'], ['foo:///x'], ['foo://h:1/x/../y'], ['foo://a b/'], ['foo://%41/'], ['foo://[::1]/'],
  ['foo://ä/'], ['foo:/a/../b'], ['foo:/.//p'], ['foo:a b ?x'], ['sc:'], ['a+b.c-d:x'], ['1a:x'], ['-a:x'],
  ['file:///home/me/a.txt'], ['file://localhost/etc/x'], ['file://host/share/x'], ['file:/c:/x/../..'],
  ['file:c|/x'], ['file:///C|/a/../..'], ['file://c:/x'], ['file:..'], ['file:?q'], ['file://[::1]/x'],
  // References against bases.
  ['g:h', RFC_BASE], ['g', RFC_BASE], ['./g', RFC_BASE], ['g/', RFC_BASE], ['/g', RFC_BASE], ['//g', RFC_BASE],
  ['?y', RFC_BASE], ['g?y', RFC_BASE], ['#s', RFC_BASE], ['g#s', RFC_BASE], ['g?y#s', RFC_BASE], [';x', RFC_BASE],
  ['g;x', RFC_BASE], ['', RFC_BASE], ['.', RFC_BASE], ['./', RFC_BASE], ['..', RFC_BASE], ['../', RFC_BASE],
  ['../g', RFC_BASE], ['../..', RFC_BASE], ['../../', RFC_BASE], ['../../g', RFC_BASE], ['../../../g', RFC_BASE],
  ['/./g', RFC_BASE], ['/../g', RFC_BASE], ['g.', RFC_BASE], ['.g', RFC_BASE], ['g..', RFC_BASE], ['..g', RFC_BASE],
  ['./../g', RFC_BASE], ['./g/.', RFC_BASE], ['g/./h', RFC_BASE], ['g/../h', RFC_BASE], ['http:g', RFC_BASE],
  ['https:g', RFC_BASE], ['\\\\other\\x', RFC_BASE], ['/\\other', RFC_BASE], ['  /x  ', RFC_BASE],
  ['/tolvey-app.json', 'http://127.0.0.1:8787'], ['app/helper.tar.gz', 'http://example.com:8080/'],
  ['/app/{system}/update.json', 'https://example.com'], ['https://cdn.example/u.json', 'http://example.com'],
  ['x', 'about:blank'], ['#x', 'about:blank'], ['#x', 'data:,a'], ['x', 'tolvey://localhost/a/b'],
  ['../x', 'tolvey://localhost/a/b'], ['//h/x', 'tolvey://localhost/a'], ['?q', 'foo:/a/b'],
  ['x', 'file:///home/me/a.txt'], ['/x', 'file://host/a'], ['//h2/x', 'file://host/a'], ['C|/x', 'file:///D:/y'],
  ['/x', 'file:///D:/y/z'], ['..', 'file:///C:/'], ['?q', 'file:///a/b'], ['', 'file:///a/b?q#f'],
];

const fields = ['href', 'origin', 'protocol', 'username', 'password', 'hostname', 'port', 'pathname', 'search', 'hash'];
const out = cases.map(([input, base]) => {
  const row = { input };
  if (base !== undefined) row.base = base;
  try {
    const url = base === undefined ? new URL(input) : new URL(input, base);
    for (const f of fields) row[f] = url[f];
  } catch {
    row.failure = true;
  }
  return row;
});
const file = path.join(__dirname, '..', 'common', 'testdata', 'url_cases.json');
fs.writeFileSync(file, JSON.stringify(out, null, 1) + '\n');
console.log(`${out.length} cases written to ${path.relative(process.cwd(), file)}`);
