// Opened without a usable bridge (as a plain file in a browser): the page
// renders fully and both buttons do nothing, without errors.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MEDIA_NODE, ROOM_ORIGIN, openPage, useBrowser } from './harness.mjs';

useBrowser();

// [case, the global at load ('absent': not defined), a bridge installed only after load]
const ROWS = [
  ['no global object', 'absent', false],
  ['global null', 'null', false],
  ['empty global object', '{}', false],
  ['core without invoke', '{ core: {} }', false],
  ['core null', '{ core: null }', false],
  ['invoke not a function', '{ core: { invoke: "create_encrypted_room" } }', false],
  ['bridge installed after load', 'absent', true],
];

test('without a usable bridge the page renders and the buttons do nothing', async (t) => {
  for (const [name, bridge, late] of ROWS) {
    await t.test(name, async () => {
      const h = await openPage({ bridge });
      if (late) {
        await h.page.evaluate(() => {
          window.__lateCalls = [];
          window.__MURKHALLS__ = { core: { invoke: (cmd) => { window.__lateCalls.push(cmd); return Promise.resolve(null); } } };
        });
      }
      const rendered = await h.page.evaluate(() => ({
        cards: [...document.querySelectorAll('.card')].map((c) => c.getBoundingClientRect().height > 100),
        server: document.getElementById('serverUrl').value,
      }));
      assert.deepEqual(rendered, { cards: [true, true], server: ROOM_ORIGIN });
      await h.page.fill('#slug', 'offline');
      await h.page.fill('#inviteUrl', '');
      await h.page.click('#joinBtn');
      await h.page.fill('#inviteUrl', `${ROOM_ORIGIN}/murkhalls/a?tier=basic#key=b`);
      await h.page.click('#joinBtn');
      await h.page.click('#createBtn');
      await h.flush();
      const after = await h.page.evaluate(() => ({
        status: document.getElementById('statusBar').firstElementChild.textContent,
        mono: document.querySelector('#statusBar .mono')?.textContent,
        fp: document.getElementById('fpBox').textContent,
        late: window.__lateCalls ?? [],
      }));
      assert.deepEqual(after, { status: `Ready — Official Miami Node: ${MEDIA_NODE}`, mono: MEDIA_NODE, fp: '', late: [] });
      await h.done();
    });
  }
});
