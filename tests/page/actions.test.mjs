// The create and join actions against a scripted bridge: calls sent, status
// texts shown, failures, overlapping actions, keyboard and markup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MEDIA_NODE, ROOM_ORIGIN, createdStatus, openCall, openPage, room, useBrowser } from './harness.mjs';

useBrowser();

const CREATE = 'create_encrypted_room';
const OPEN = 'open_room_window';
const INITIAL = { text: `Ready — Official Miami Node: ${MEDIA_NODE}`, fp: '' };
const JOIN_TITLE = 'Murkhall — Encrypted Session';
const INVITE = `${ROOM_ORIGIN}/murkhalls/quiet-fox-1203?tier=extra#key=Zq8vN2kLpR4tW7yB1cD5fG9h`;
const PASTE_FIRST = { text: 'Paste an encrypted invite URL first.', fp: '' };
const JOINED = { text: 'Opened encrypted incognito session.', fp: '' };
const error = (reason) => ({ text: 'Error: ' + reason, fp: '' });
const createArgs = (customSlug, tier, baseUrl) => ({ cmd: CREATE, args: { customSlug, tier, baseUrl } });
const joinCall = (url) => ({ cmd: OPEN, args: { url, title: JOIN_TITLE } });

async function newCalls(h, before) {
  return (await h.calls()).slice(before);
}

// A full successful creation; leaves the fingerprint shown.
async function createOk(h, r) {
  const before = (await h.calls()).length;
  await h.script(CREATE, { resolve: r });
  await h.script(OPEN, { resolve: null });
  await h.page.click('#createBtn');
  await h.settle(before + 2);
  assert.deepEqual(await h.status(), createdStatus(r));
}

test('create: arguments are the fields as they stand', async (t) => {
  // [case, field set-up, expected create_encrypted_room arguments]
  const rows = [
    ['fields untouched', async () => {}, createArgs('', 'basic', ROOM_ORIGIN)],
    ['room name with spaces kept', (p) => p.fill('#slug', '  Night  Owls \t'), createArgs('  Night  Owls \t', 'basic', ROOM_ORIGIN)],
    ['tier extra', (p) => p.selectOption('#tier', 'extra'), createArgs('', 'extra', ROOM_ORIGIN)],
    ['tier circle', (p) => p.selectOption('#tier', 'circle'), createArgs('', 'circle', ROOM_ORIGIN)],
    ['tier reserved', (p) => p.selectOption('#tier', 'reserved'), createArgs('', 'reserved', ROOM_ORIGIN)],
    ['server with spaces kept', (p) => p.fill('#serverUrl', '  https://eu.rooms.example:8443/base/  '), createArgs('', 'basic', '  https://eu.rooms.example:8443/base/  ')],
    ['server cleared sends ""', (p) => p.fill('#serverUrl', ''), createArgs('', 'basic', '')],
    ['server not an address', (p) => p.fill('#serverUrl', 'not a server'), createArgs('', 'basic', 'not a server')],
    ['all three typed', async (p) => {
      await p.fill('#slug', 'Tëam Ω');
      await p.selectOption('#tier', 'circle');
      await p.fill('#serverUrl', 'http://127.0.0.1:9000');
    }, createArgs('Tëam Ω', 'circle', 'http://127.0.0.1:9000')],
  ];
  for (const [name, setUp, expected] of rows) {
    await t.test(name, async () => {
      const h = await openPage();
      await setUp(h.page);
      const r = room(1);
      await createOk(h, r);
      assert.deepEqual(await h.calls(), [expected, openCall(r)]);
      await h.done();
    });
  }
});

test('create: each step in order, waiting for each answer', async () => {
  const h = await openPage();
  const r = room(2, 'velvet-moth-7731');
  await h.script(CREATE, { hold: true });
  await h.script(OPEN, { hold: true });
  await h.page.click('#createBtn');
  await h.waitCalls(1);
  await h.flush();
  assert.deepEqual(await h.calls(), [createArgs('', 'basic', ROOM_ORIGIN)], 'only the creation is called first');
  assert.deepEqual(await h.status(), INITIAL, 'nothing shown before the room arrives');

  await h.release(0, { resolve: r });
  await h.waitCalls(2);
  assert.deepEqual(await h.status(), createdStatus(r), 'room shown once created');
  assert.deepEqual((await h.calls())[1], openCall(r), 'window opened on the room address');

  await h.release(1, { resolve: null });
  await h.settle(2);
  assert.deepEqual(await h.status(), createdStatus(r), 'window success changes nothing');
  assert.equal((await h.calls()).length, 2);
  await h.done();
});

test('join: waits for the answer, then reports success and clears the fingerprint', async () => {
  const h = await openPage();
  await createOk(h, room(3));
  await h.page.fill('#inviteUrl', INVITE);
  await h.script(OPEN, { hold: true });
  await h.page.click('#joinBtn');
  await h.waitCalls(3);
  await h.flush();
  assert.deepEqual((await h.calls())[2], joinCall(INVITE));
  assert.deepEqual(await h.status(), createdStatus(room(3)), 'nothing changes while the window call waits');
  await h.release(2, { resolve: null });
  await h.settle(3);
  assert.deepEqual(await h.status(), JOINED);
  assert.equal(await h.page.inputValue('#inviteUrl'), INVITE, 'field keeps what was pasted');
  await h.done();
});

test('join: a pasted address is trimmed at both ends only', async (t) => {
  // [case, clipboard text, url expected in the call (null: no call)]
  const rows = [
    ['spaces and a line break around', `  ${INVITE}  \n`, INVITE],
    ['CR LF and tabs around', `\r\n\t${INVITE}\t\r\n`, INVITE],
    ['no-break space and line separator around', `\u00a0${INVITE}\u2028`, INVITE],
    ['ideographic space and BOM around', `\ufeff${INVITE}\u3000`, INVITE],
    ['inner spaces kept', ` https://rooms.example/murkhalls/a b?tier=basic#key=K `, 'https://rooms.example/murkhalls/a b?tier=basic#key=K'],
    ['only white space and line breaks', ' \t\r\n\u00a0\u2029 ', null],
  ];
  for (const [name, clip, expected] of rows) {
    await t.test(name, async () => {
      const h = await openPage({ permissions: ['clipboard-read', 'clipboard-write'] });
      await createOk(h, room(4));
      await h.page.evaluate((text) => navigator.clipboard.writeText(text), clip);
      await h.page.focus('#inviteUrl');
      await h.page.keyboard.press('Control+V');
      assert.notEqual(await h.page.inputValue('#inviteUrl'), '', 'something was pasted');
      if (expected !== null) await h.script(OPEN, { resolve: null });
      await h.page.click('#joinBtn');
      await h.settle(expected === null ? 2 : 3);
      assert.deepEqual(await newCalls(h, 2), expected === null ? [] : [joinCall(expected)]);
      assert.deepEqual(await h.status(), expected === null ? PASTE_FIRST : JOINED);
      await h.done();
    });
  }
});

test('failures: what the status bar shows', async (t) => {
  const ACL = 'Command create_encrypted_room not allowed by ACL';
  const BAD_ARGS = 'invalid args `customSlug` for command `create_encrypted_room`: invalid type: null, expected a string';
  const HTTPS_ONLY = 'Only HTTPS Murkhall servers are permitted.';
  const BAD_URL = 'Invalid room URL: relative URL without a base';
  const created = room(6, 'plain-http-room');
  // [case, action, answers per command, calls expected, status expected]
  const rows = [
    ['join with an empty field', { invite: '' }, {}, [], PASTE_FIRST],
    ['join with spaces only', { invite: '     ' }, {}, [], PASTE_FIRST],
    ['creation refused by the shell', { create: true }, { [CREATE]: [{ reject: ACL }] }, [createArgs('', 'basic', ROOM_ORIGIN)], error(ACL)],
    ['creation refused for its arguments', { create: true }, { [CREATE]: [{ reject: BAD_ARGS }] }, [createArgs('', 'basic', ROOM_ORIGIN)], error(BAD_ARGS)],
    ['window refused after a creation', { create: true }, { [CREATE]: [{ resolve: created }], [OPEN]: [{ reject: HTTPS_ONLY }] },
      [createArgs('', 'basic', ROOM_ORIGIN), openCall(created)], error(HTTPS_ONLY)],
    ['window refused when joining: not an address', { invite: 'murkhalls/abc#key=1' }, { [OPEN]: [{ reject: BAD_URL }] }, [joinCall('murkhalls/abc#key=1')], error(BAD_URL)],
    ['window refused when joining: plain HTTP', { invite: 'http://rooms.example/murkhalls/a#key=b' }, { [OPEN]: [{ reject: HTTPS_ONLY }] },
      [joinCall('http://rooms.example/murkhalls/a#key=b')], error(HTTPS_ONLY)],
  ];
  for (const [name, action, answers, calls, status] of rows) {
    await t.test(name, async () => {
      const h = await openPage();
      await createOk(h, room(5)); // so that clearing the fingerprint shows
      for (const [cmd, list] of Object.entries(answers)) await h.script(cmd, ...list);
      if (action.create) {
        await h.page.click('#createBtn');
      } else {
        await h.page.fill('#inviteUrl', action.invite);
        await h.page.click('#joinBtn');
      }
      await h.settle(2 + calls.length);
      assert.deepEqual(await newCalls(h, 2), calls);
      assert.deepEqual(await h.status(), status);
      await h.done();
    });
  }
});

test('failures: a refused window replaces the room status shown a moment before', async () => {
  const h = await openPage();
  const r = room(7);
  await h.script(CREATE, { resolve: r });
  await h.script(OPEN, { hold: true });
  await h.page.click('#createBtn');
  await h.waitCalls(2);
  assert.deepEqual(await h.status(), createdStatus(r));
  await h.release(1, { reject: 'Only HTTPS Murkhall servers are permitted.' });
  await h.settle(2);
  assert.deepEqual(await h.status(), error('Only HTTPS Murkhall servers are permitted.'));
  await h.done();
});

test('markup in answers is shown literally', async (t) => {
  const MARKUP = '<img src="x" onerror="window.__ran=1"><b>bold</b> &amp; <script>window.__ran=2</script>';
  // [case, answers per command, action, calls made, status expected]
  const rows = [
    ['creation refused', { [CREATE]: [{ reject: MARKUP }] }, 'create', 1, error(MARKUP)],
    ['join refused', { [OPEN]: [{ reject: MARKUP }] }, 'join', 1, error(MARKUP)],
    ['room slug and fingerprint', { [CREATE]: [{ resolve: { ...room(8), slug: MARKUP, fingerprint: '<i>AA</i>' } }], [OPEN]: [{ resolve: null }] },
      'create', 2, createdStatus({ slug: MARKUP, fingerprint: '<i>AA</i>' })],
  ];
  for (const [name, answers, action, calls, status] of rows) {
    await t.test(name, async () => {
      const h = await openPage();
      for (const [cmd, list] of Object.entries(answers)) await h.script(cmd, ...list);
      await h.page.fill('#inviteUrl', INVITE);
      await h.page.click(action === 'create' ? '#createBtn' : '#joinBtn');
      await h.settle(calls);
      assert.deepEqual(await h.status(), status);
      const dom = await h.page.evaluate(() => ({
        elementsInBar: document.querySelectorAll('#statusBar *').length,
        ran: window.__ran ?? null,
      }));
      assert.deepEqual(dom, { elementsInBar: 2, ran: null }, 'only the two spans, no markup run');
      await h.done();
    });
  }
});

test('overlapping actions: the status shows the action that finished last', async (t) => {
  const [r1, r2] = [room(11, 'first-room'), room(12, 'second-room')];
  const HOLD = { hold: true };
  const OK = { resolve: null };
  // [case, answers in call order, steps, window addresses expected]
  // A step clicks a button or releases a held call, then expects a call count and a status.
  const rows = [
    ['two quick creates answered in order', { [CREATE]: [HOLD, HOLD], [OPEN]: [OK, OK] }, [
      { click: 'create', calls: 1, status: INITIAL },
      { click: 'create', calls: 2, status: INITIAL },
      { release: 0, answer: { resolve: r1 }, calls: 3, status: createdStatus(r1) },
      { release: 1, answer: { resolve: r2 }, calls: 4, status: createdStatus(r2) },
    ], [r1.url, r2.url]],
    ['two quick creates answered in reverse', { [CREATE]: [HOLD, HOLD], [OPEN]: [OK, OK] }, [
      { click: 'create', calls: 1, status: INITIAL },
      { click: 'create', calls: 2, status: INITIAL },
      { release: 1, answer: { resolve: r2 }, calls: 3, status: createdStatus(r2) },
      { release: 0, answer: { resolve: r1 }, calls: 4, status: createdStatus(r1) },
    ], [r2.url, r1.url]],
    ['a join finishing while a create waits', { [CREATE]: [HOLD], [OPEN]: [OK, OK] }, [
      { click: 'create', calls: 1, status: INITIAL },
      { click: 'join', calls: 2, status: JOINED },
      { release: 0, answer: { resolve: r1 }, calls: 3, status: createdStatus(r1) },
    ], [INVITE, r1.url]],
    ['a create finishing while a join waits', { [CREATE]: [{ resolve: r1 }], [OPEN]: [HOLD, OK] }, [
      { click: 'join', calls: 1, status: INITIAL },
      { click: 'create', calls: 3, status: createdStatus(r1) },
      { release: 0, answer: OK, calls: 3, status: JOINED },
    ], [INVITE, r1.url]],
  ];
  for (const [name, answers, steps, windows] of rows) {
    await t.test(name, async () => {
      const h = await openPage();
      await h.page.fill('#inviteUrl', INVITE);
      for (const [cmd, list] of Object.entries(answers)) await h.script(cmd, ...list);
      for (const [i, step] of steps.entries()) {
        if (step.click) await h.page.click(step.click === 'create' ? '#createBtn' : '#joinBtn');
        else await h.release(step.release, step.answer);
        await h.waitCalls(step.calls);
        await h.flush();
        assert.equal((await h.calls()).length, step.calls, `step ${i}: calls`);
        assert.deepEqual(await h.status(), step.status, `step ${i}: status`);
        assert.deepEqual(await h.page.$$eval('button', (bs) => bs.map((b) => b.disabled)), [false, false], 'buttons stay enabled');
      }
      await h.settle(steps.at(-1).calls);
      const opened = (await h.calls()).filter((c) => c.cmd === OPEN);
      assert.deepEqual(opened.map((c) => c.args.url), windows, 'one window call per action');
      await h.done();
    });
  }
});

test('a window refused late still overwrites a newer room', async () => {
  const h = await openPage();
  const [r1, r2] = [room(13), room(14)];
  await h.script(CREATE, { resolve: r1 }, { resolve: r2 });
  await h.script(OPEN, { hold: true }, { resolve: null });
  await h.page.click('#createBtn');
  await h.waitCalls(2);
  await h.page.click('#createBtn');
  await h.waitCalls(4);
  await h.flush();
  assert.deepEqual(await h.status(), createdStatus(r2));
  await h.release(1, { reject: 'Only HTTPS Murkhall servers are permitted.' });
  await h.settle(4);
  assert.deepEqual(await h.status(), error('Only HTTPS Murkhall servers are permitted.'));
  await h.done();
});

test('Enter in a field starts nothing', async (t) => {
  for (const id of ['slug', 'tier', 'serverUrl', 'inviteUrl']) {
    await t.test(id, async () => {
      const h = await openPage();
      await h.page.fill('#slug', 'enter-test');
      await h.page.fill('#inviteUrl', INVITE);
      await h.page.focus(`#${id}`);
      await h.page.keyboard.press('Enter');
      await h.flush();
      assert.deepEqual(await h.calls(), []);
      assert.deepEqual(await h.status(), INITIAL);
      await h.page.keyboard.press('Escape'); // a drop-down opened by Enter
      await h.done();
    });
  }
});

test('the media node address goes with the first status update and stays gone', async (t) => {
  // Each action also sets up its own answers.
  const actions = {
    'join empty': async (h) => { await h.page.fill('#inviteUrl', ''); await h.page.click('#joinBtn'); return 0; },
    'join ok': async (h) => { await h.page.fill('#inviteUrl', INVITE); await h.script(OPEN, { resolve: null }); await h.page.click('#joinBtn'); return 1; },
    'join refused': async (h) => { await h.page.fill('#inviteUrl', 'x'); await h.script(OPEN, { reject: 'Invalid room URL: relative URL without a base' }); await h.page.click('#joinBtn'); return 1; },
    'create ok': async (h) => { await h.script(CREATE, { resolve: room(15) }); await h.script(OPEN, { resolve: null }); await h.page.click('#createBtn'); return 2; },
    'create refused': async (h) => { await h.script(CREATE, { reject: 'Command create_encrypted_room not allowed by ACL' }); await h.page.click('#createBtn'); return 1; },
  };
  const names = Object.keys(actions);
  for (let i = 0; i < names.length; i += 1) {
    const order = [...names.slice(i), ...names.slice(0, i)];
    await t.test(`first: ${order[0]}`, async () => {
      const h = await openPage();
      let n = 0;
      for (const name of order) {
        n += await actions[name](h);
        await h.settle(n);
        const bar = await h.page.evaluate(() => {
          const b = document.getElementById('statusBar');
          return { text: b.textContent, mono: b.querySelectorAll('.mono').length, children: [...b.children].map((c) => c.id), inner: b.firstElementChild.children.length };
        });
        assert.equal(bar.text.includes(MEDIA_NODE), false, `after ${name}`);
        assert.deepEqual({ mono: bar.mono, children: bar.children, inner: bar.inner }, { mono: 0, children: ['', 'fpBox'], inner: 0 }, `after ${name}`);
      }
      await h.done();
    });
  }
});
