// The document as shipped: head, element tree, texts, styles and layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { MEDIA_NODE, ROOM_ORIGIN, openPage, useBrowser } from './harness.mjs';

useBrowser();

test('head: title, language, character set, viewport, no external resources', async () => {
  const h = await openPage();
  const head = await h.page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    charset: document.characterSet,
    doctype: document.doctype?.name,
    viewport: document.querySelector('meta[name="viewport"]')?.content,
    external: [...document.querySelectorAll('[src], link[href]:not([rel="icon"][href^="data:"]), style[src]')].map((e) => e.outerHTML),
    scripts: document.scripts.length,
    styles: document.querySelectorAll('style').length,
    forms: document.forms.length,
  }));
  assert.deepEqual(head, {
    title: 'Murkhalls — Encrypted Multi-Cam Client',
    lang: 'en',
    charset: 'UTF-8',
    doctype: 'html',
    viewport: 'width=device-width, initial-scale=1.0',
    external: [],
    scripts: 1,
    styles: 1,
    forms: 0,
  });
  await h.done();
});

test('element tree: structure, ids, classes and static texts', async () => {
  const h = await openPage();
  const tree = await h.page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const text = (e) => e?.textContent.replace(/\s+/g, ' ').trim();
    const shell = q('body > main.shell');
    const [top, grid, bar] = shell.children;
    const [brandBlock, pill] = top.children;
    const [create, join] = grid.children;
    return {
      shellChildren: [...shell.children].map((e) => e.className),
      topChildren: top.children.length,
      brand: text(brandBlock.querySelector('.brand')),
      brandSpan: text(brandBlock.querySelector('.brand > span')),
      subtitle: text(brandBlock.querySelector('p.subtitle')),
      subtitleAfterBrand: brandBlock.querySelector('.brand').nextElementSibling === brandBlock.querySelector('p.subtitle'),
      pill: pill.className + ': ' + text(pill),
      sections: [create.tagName, create.className, join.tagName, join.className],
      createHeading: create.querySelector('h2') === create.firstElementChild && text(create.querySelector('h2')),
      joinHeading: join.querySelector('h2') === join.firstElementChild && text(join.querySelector('h2')),
      createControls: [...create.querySelectorAll('input, select, button')].map((e) => e.id),
      joinControls: [...join.querySelectorAll('input, select, button')].map((e) => e.id),
      note: join.lastElementChild.innerText.split('\n').map((l) => l.trim()).filter(Boolean),
      noteBold: text(join.lastElementChild.querySelector('strong, b')),
      bar: [bar.id, bar.className, bar.children.length, bar.children[0].tagName, bar.children[1].tagName, bar.children[1].id],
      initialStatus: text(bar.firstElementChild),
      mono: text(bar.querySelector('span > span.mono')),
      fp: q('#fpBox').textContent,
    };
  });
  assert.deepEqual(tree, {
    shellChildren: ['top', 'grid', 'status'],
    topChildren: 2,
    brand: 'Quorvane — Murkhalls',
    brandSpan: 'Quorvane',
    subtitle: 'Standalone zero-history encrypted desktop client. Every room opens in an incognito WebView2 window with client-side AES-256-GCM media & ephemeral chat encryption.',
    subtitleAfterBrand: true,
    pill: 'pill: Incognito Mode Active • Zero Disk Logs',
    sections: ['SECTION', 'card accent', 'SECTION', 'card'],
    createHeading: 'Launch New Encrypted Murkhall',
    joinHeading: 'Join Existing Invite Link',
    createControls: ['slug', 'tier', 'serverUrl', 'createBtn'],
    joinControls: ['inviteUrl', 'joinBtn'],
    note: [
      'Privacy Guarantee:',
      '• Encryption keys stay in the #key= hash and never reach the server.',
      '• Ephemeral chat stays in RAM only and wipes immediately when closed.',
      '• Supports 18+ age-verified multi-cam streaming over LiveKit WebRTC.',
    ],
    noteBold: 'Privacy Guarantee:',
    bar: ['statusBar', 'status', 2, 'SPAN', 'SPAN', 'fpBox'],
    initialStatus: `Ready — Official Miami Node: ${MEDIA_NODE}`,
    mono: MEDIA_NODE,
    fp: '',
  });
  await h.done();
});

test('controls: kinds, values at load, placeholders, button texts', async () => {
  const h = await openPage();
  const controls = await h.page.evaluate(() => Object.fromEntries(
    ['slug', 'tier', 'serverUrl', 'inviteUrl', 'createBtn', 'joinBtn'].map((id) => {
      const e = document.getElementById(id);
      return [id, {
        tag: e.tagName,
        type: e.type,
        className: e.className,
        value: e.tagName === 'BUTTON' ? e.textContent.trim() : e.value,
        placeholder: e.placeholder ?? null,
        disabled: e.disabled,
        inForm: e.form !== null,
      }];
    })));
  const field = (tag, type, value, placeholder = '') => ({ tag, type, className: '', value, placeholder, disabled: false, inForm: false });
  const button = (className, value) => ({ tag: 'BUTTON', type: 'button', className, value, placeholder: null, disabled: false, inForm: false });
  assert.deepEqual(controls, {
    slug: field('INPUT', 'text', '', 'Leave blank for anonymous random slug'),
    tier: { ...field('SELECT', 'select-one', 'basic'), placeholder: null },
    serverUrl: field('INPUT', 'url', ROOM_ORIGIN),
    inviteUrl: field('INPUT', 'url', '', `${ROOM_ORIGIN}/murkhalls/...#key=...`),
    createBtn: button('btn', 'Generate Key & Open Encrypted Room'),
    joinBtn: button('btn secondary', 'Open Incognito Room Window'),
  });
  await h.done();
});

test('tier options: values, visible texts, first selected', async () => {
  const h = await openPage();
  const options = await h.page.$$eval('#tier option', (os) => os.map((o) => [o.value, o.textContent, o.selected]));
  assert.deepEqual(options, [
    ['basic', 'Basic Murkhall — Up to 4 Cams / 8 Viewers ($0/mo)', true],
    ['extra', 'Quorvane Extra — Up to 16 Cams / 35 Viewers ($9/mo)', false],
    ['circle', 'Circle Tier — Up to 32 Cams / 150 Viewers ($24/mo)', false],
    ['reserved', 'Reserved Murkhall Node — Up to 50+ Cams / 500 Viewers ($59/mo)', false],
  ]);
  await h.done();
});

const LABELS = [
  ['slug', 'Room Name (optional)'],
  ['tier', 'Room Capacity Tier'],
  ['serverUrl', 'Murkhall Server (Default: Official Miami 10 Gbps SFU)'],
  ['inviteUrl', 'Paste Encrypted Invite URL (#key=...)'],
];

test('labels: texts, tied to their controls, a click focuses the control', async () => {
  const h = await openPage();
  for (const [id, text] of LABELS) {
    const label = h.page.locator(`label[for="${id}"]`);
    assert.equal(await label.count(), 1, id);
    assert.equal((await label.textContent()).trim(), text, id);
    await label.click();
    assert.equal(await h.page.evaluate(() => document.activeElement?.id), id, `label click focuses ${id}`);
  }
  await h.page.keyboard.press('Escape'); // a focused drop-down may have opened
  await h.done();
});

test('colour custom properties on the document root', async () => {
  const h = await openPage();
  const props = await h.page.evaluate(() => {
    const s = getComputedStyle(document.documentElement);
    return Object.fromEntries(['--bg', '--surface-2', '--border', '--crimson', '--crimson-bright', '--text', '--muted', '--ok']
      .map((p) => [p, s.getPropertyValue(p).trim().replace(/\s+/g, ' ')]));
  });
  assert.deepEqual(props, {
    '--bg': '#050507',
    '--surface-2': '#12141e',
    '--border': 'rgba(255, 255, 255, 0.12)',
    '--crimson': '#c8102e',
    '--crimson-bright': '#eb2142',
    '--text': '#f2efe9',
    '--muted': '#9e9a92',
    '--ok': '#34d399',
  });
  await h.done();
});

// [selector, property, expected computed value]
const STYLES = [
  ['body', 'background-color', 'rgb(5, 5, 7)'],
  ['body', 'background-image', 'radial-gradient(65% 50% at 85% 15%, rgba(200, 16, 46, 0.24), rgba(0, 0, 0, 0) 70%), radial-gradient(55% 45% at 12% 85%, rgba(120, 130, 160, 0.14), rgba(0, 0, 0, 0) 70%), none'],
  ['body', 'margin-top', '0px'],
  ['body', 'padding-left', '28px'],
  ['body', 'color', 'rgb(242, 239, 233)'],
  ['body', 'font-family', '"Segoe UI", system-ui, -apple-system, sans-serif'],
  ['body', 'display', 'flex'],
  ['body', 'justify-content', 'center'],
  ['body', 'align-items', 'center'],
  ['.shell', 'box-sizing', 'border-box'],
  ['.shell', 'max-width', '960px'],
  ['.shell', 'border-top', '1px solid rgba(200, 16, 46, 0.45)'],
  ['.shell', 'border-top-left-radius', '22px'],
  ['.shell', 'background-color', 'rgba(11, 12, 18, 0.94)'],
  ['.shell', 'box-shadow', 'rgba(0, 0, 0, 0.78) 0px 28px 90px 0px'],
  ['.top', 'justify-content', 'space-between'],
  ['.top', 'flex-wrap', 'wrap'],
  ['.top', 'border-bottom', '1px solid rgba(255, 255, 255, 0.12)'],
  ['.brand', 'font-family', 'Georgia, serif'],
  ['.brand', 'font-size', '30px'],
  ['.brand > span', 'color', 'rgb(235, 33, 66)'],
  ['.brand > span', 'font-style', 'italic'],
  ['.pill', 'row-gap', '6px'],
  ['.pill', 'letter-spacing', '0.88px'],
  ['.pill', 'text-transform', 'uppercase'],
  ['.pill', 'color', 'rgb(52, 211, 153)'],
  ['.pill', 'border-top-left-radius', '999px'],
  ['.subtitle', 'margin', '14px 0px 0px'],
  ['.subtitle', 'color', 'rgb(158, 154, 146)'],
  ['.grid', 'display', 'grid'],
  ['.grid', 'margin-top', '24px'],
  ['.grid', 'column-gap', '20px'],
  ['.card', 'background-color', 'rgb(18, 20, 30)'],
  ['.card', 'padding-top', '20px'],
  ['.card.accent', 'border-top-color', 'rgba(200, 16, 46, 0.55)'],
  ['.card:not(.accent)', 'border-top-color', 'rgba(255, 255, 255, 0.12)'],
  ['.card h2', 'margin', '0px 0px 12px'],
  ['.card h2', 'font-size', '14px'],
  ['.card h2', 'text-transform', 'uppercase'],
  ['.card h2', 'color', 'rgb(255, 108, 133)'],
  ['label', 'display', 'block'],
  ['label', 'text-transform', 'uppercase'],
  ['label', 'color', 'rgb(158, 154, 146)'],
  ['#tier', 'background-color', 'rgb(6, 6, 9)'],
  ['#serverUrl', 'outline-style', 'none'],
  ['#inviteUrl', 'border-top', '1px solid rgba(255, 255, 255, 0.12)'],
  ['.btn', 'background-color', 'rgb(200, 16, 46)'],
  ['.btn', 'border-top-style', 'none'],
  ['.btn', 'cursor', 'pointer'],
  ['.btn', 'text-transform', 'uppercase'],
  ['.btn', 'font-weight', '800'],
  ['.btn', 'transition', 'background 0.15s'],
  ['.btn.secondary', 'background-color', 'rgb(23, 8, 13)'],
  ['.btn.secondary', 'border-top', '1px solid rgba(200, 16, 46, 0.7)'],
  ['.status', 'display', 'flex'],
  ['.status', 'justify-content', 'space-between'],
  ['.status', 'background-color', 'rgb(7, 8, 12)'],
  ['.status', 'color', 'rgb(158, 154, 146)'],
  ['.mono', 'font-family', 'Consolas, monospace'],
  ['.mono', 'color', 'rgb(255, 138, 160)'],
];

test('computed styles of key rows', async () => {
  const h = await openPage();
  const actual = await h.page.evaluate((rows) => rows.map(([sel, prop]) =>
    [sel, prop, getComputedStyle(document.querySelector(sel)).getPropertyValue(prop)]), STYLES);
  // Only the differing rows, for a readable failure.
  assert.deepEqual(actual.filter((row, i) => row[2] !== STYLES[i][2]), []);
  await h.done();
});

// [control, state, property, expected]
const STATES = [
  ['#slug', 'focus', 'border-top-color', 'rgb(235, 33, 66)'],
  ['#tier', 'focus', 'border-top-color', 'rgb(235, 33, 66)'],
  ['#inviteUrl', 'focus', 'border-top-color', 'rgb(235, 33, 66)'],
  ['#createBtn', 'hover', 'background-color', 'rgb(235, 33, 66)'],
  ['#joinBtn', 'hover', 'background-color', 'rgb(200, 16, 46)'],
];

test('focus and hover states', async (t) => {
  for (const [sel, state, prop, expected] of STATES) {
    await t.test(`${sel} ${state}`, async () => {
      const h = await openPage();
      if (state === 'focus') await h.page.focus(sel); else await h.page.hover(sel);
      // The button colour eases in, so wait for the end value.
      await h.page.waitForFunction(([s, p, v]) => getComputedStyle(document.querySelector(s)).getPropertyValue(p) === v,
        [sel, prop, expected], { timeout: 3000 }).catch(() => {});
      assert.equal(await h.page.$eval(sel, (e, p) => getComputedStyle(e).getPropertyValue(p), prop), expected);
      await h.done();
    });
  }
});

async function cardBoxes(width, height) {
  const h = await openPage({ viewport: { width, height } });
  const boxes = await h.page.evaluate(() => ({
    cards: [...document.querySelectorAll('.grid > .card')].map((c) => c.getBoundingClientRect().toJSON()),
    overflow: document.documentElement.scrollWidth > document.documentElement.clientWidth,
    // Fields and buttons span their card's content box.
    narrowControls: [...document.querySelectorAll('.card input, .card select, .card button')]
      .filter((e) => Math.abs(e.getBoundingClientRect().width - (e.closest('.card').clientWidth - 40)) > 0.5).map((e) => e.id),
  }));
  await h.done();
  return boxes;
}

const LAYOUTS = [
  [780, 900, 'one column'],
  [640, 900, 'one column'],
  [781, 900, 'two columns'],
  [960, 640, 'two columns'],
  [1280, 840, 'two columns'],
];

test('card layout by viewport size', async (t) => {
  for (const [width, height, expected] of LAYOUTS) {
    await t.test(`${width} × ${height}: ${expected}`, async () => {
      const { cards: [a, b], overflow, narrowControls } = await cardBoxes(width, height);
      assert.equal(overflow, false, 'no horizontal overflow');
      assert.deepEqual(narrowControls, []);
      assert.ok(Math.abs(a.width - b.width) < 0.5, `equal widths ${a.width} ${b.width}`);
      if (expected === 'one column') {
        assert.equal(b.left, a.left);
        assert.ok(b.top >= a.bottom + 19.5, `join card below creation card: ${a.bottom} ${b.top}`);
      } else {
        assert.equal(b.top, a.top);
        assert.ok(b.left >= a.right + 19.5, `join card right of creation card: ${a.right} ${b.left}`);
      }
    });
  }
});

test('header: brand block at the left edge, badge at the right edge on the same row', async (t) => {
  for (const [width, height] of [[1280, 840], [960, 640]]) {
    await t.test(`${width} × ${height}`, async () => {
      const h = await openPage({ viewport: { width, height } });
      const { top, brand, pill } = await h.page.evaluate(() => {
        const box = (e) => e.getBoundingClientRect().toJSON();
        const header = document.querySelector('.top');
        return { top: box(header), brand: box(header.firstElementChild), pill: box(document.querySelector('.pill')) };
      });
      await h.done();
      assert.ok(Math.abs(brand.left - top.left) < 0.5, `brand at the left: ${brand.left} ${top.left}`);
      assert.ok(Math.abs(pill.right - top.right) < 0.5, `badge at the right: ${pill.right} ${top.right}`);
      assert.ok(pill.top < brand.bottom, `badge beside the brand block: ${pill.top} ${brand.bottom}`);
    });
  }
});
