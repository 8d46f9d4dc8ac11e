// The document as a user meets it: head, element tree, texts, then what is
// shown at each supported window size, how readable it is, and how the controls
// answer focus and the pointer.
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

// Installs page-side probes: the readable texts, screenshot decoding and
// WCAG contrast. Screenshots are decoded in the page, which needs no request.
function installProbes() {
  const channel = (c) => ((c /= 255) <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  const luminance = ([r, g, b]) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const decode = async (png) => {
    const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const g = new OffscreenCanvas(bitmap.width, bitmap.height).getContext('2d');
    g.drawImage(bitmap, 0, 0);
    const { data, width, height } = g.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width, height, at: (x, y) => [...data.subarray((y * width + x) * 4, (y * width + x) * 4 + 3)] };
  };
  // Pixels whose colour changed between two same-sized shots by at least `min`:1.
  const changed = async (a, b, min) => {
    const [p, q] = await Promise.all([decode(a), decode(b)]);
    let n = 0;
    for (let y = 0; y < p.height; y++) for (let x = 0; x < p.width; x++) if (ratio(p.at(x, y), q.at(x, y)) >= min) n++;
    return n;
  };
  const opacity = (e) => (e ? Number(getComputedStyle(e).opacity) * opacity(e.parentElement) : 1);
  const item = (name, el, rects, colour) => {
    const s = getComputedStyle(el);
    const [size, weight] = [parseFloat(s.fontSize), Number(s.fontWeight)];
    const [r, g, b, a = 1] = colour.match(/[\d.]+/g).map(Number);
    // WCAG's large text: 18pt, or 14pt bold.
    return { name, el, rects, colour: [r, g, b, a * opacity(el)], need: size >= 24 || (size >= 18.66 && weight >= 700) ? 3 : 4.5 };
  };
  // Every text a user reads: text nodes, and what each field shows.
  const texts = () => {
    const found = [];
    const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n; (n = walk.nextNode());) {
      if (!n.data.trim() || n.parentElement.closest('script, option')) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      found.push(item(n.data.trim(), n.parentElement, () => [...range.getClientRects()], getComputedStyle(n.parentElement).color));
    }
    for (const el of document.querySelectorAll('input, select')) {
      const s = getComputedStyle(el);
      const inset = (side) => parseFloat(s[`border-${side}-width`]) + parseFloat(s[`padding-${side}`]);
      const content = () => {
        const b = el.getBoundingClientRect();
        return [new DOMRect(b.x + inset('left'), b.y + inset('top'),
          b.width - inset('left') - inset('right'), b.height - inset('top') - inset('bottom'))];
      };
      const shows = el.value ? 'value' : 'placeholder';
      found.push(item(`#${el.id} ${shows}`, el, content, shows === 'value' ? s.color : getComputedStyle(el, '::placeholder').color));
    }
    return found;
  };
  window.__probe = { ratio, decode, changed, texts };
}

const HIDE_TEXT = '*, *::placeholder { color: transparent !important; -webkit-text-fill-color: transparent !important; text-shadow: none !important; }';

// Each text's lowest contrast against the pixels drawn behind it, measured
// on a screenshot taken with all text made transparent.
async function textContrasts(page) {
  const hide = await page.addStyleTag({ content: HIDE_TEXT });
  const png = (await page.screenshot()).toString('base64');
  await hide.evaluate((e) => e.remove());
  return page.evaluate(async (shot) => {
    const { ratio, decode, texts } = window.__probe;
    const img = await decode(shot);
    return texts().map(({ name, rects, colour: [r, g, b, a], need }) => {
      let lowest = 0;
      for (const q of rects()) {
        for (let y = Math.max(0, Math.ceil(q.top)); y < Math.min(img.height, Math.floor(q.bottom)); y++) {
          for (let x = Math.max(0, Math.ceil(q.left)); x < Math.min(img.width, Math.floor(q.right)); x++) {
            const back = img.at(x, y);
            const ink = [r, g, b].map((c, i) => c * a + back[i] * (1 - a));
            const k = ratio(ink, back);
            lowest = lowest ? Math.min(lowest, k) : k;
          }
        }
      }
      return { name, ratio: Math.floor(lowest * 100) / 100, need };
    });
  }, png);
}

// Where the design's colours give less than WCAG's ratio, hold them at what
// they give so they cannot get worse. Keyed by state and text.
const HELD = {
  // The engine's default placeholder grey (the design sets none) on #060609.
  'rest #slug placeholder': 4.39,
  'rest #inviteUrl placeholder': 4.39,
  // White on --crimson-bright, the hovered creation button.
  'hover Generate Key & Open Encrypted Room': 4.34,
};

function assertReadable(rows, state) {
  const low = rows.filter((t) => t.ratio < Math.min(t.need, HELD[`${state} ${t.name}`] ?? Infinity));
  assert.deepEqual(low, [], `${state}: text below its contrast ratio`);
}

// What a user would miss: an element or text hidden, empty, outside the
// viewport, reaching past the content box of the frame it sits in, or covered
// by another element at its centre or its quarter points.
function layoutFaults() {
  const FRAMES = '.shell, .card, .status';
  const content = (e) => {
    const s = getComputedStyle(e);
    const b = e.getBoundingClientRect();
    const px = (p) => parseFloat(s[p]);
    return {
      left: b.left + px('borderLeftWidth') + px('paddingLeft'), right: b.right - px('borderRightWidth') - px('paddingRight'),
      top: b.top + px('borderTopWidth') + px('paddingTop'), bottom: b.bottom - px('borderBottomWidth') - px('paddingBottom'),
    };
  };
  const within = (r, f) => r.left >= f.left - 0.5 && r.right <= f.right + 0.5 && r.top >= f.top - 0.5 && r.bottom <= f.bottom + 0.5;
  const view = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  const targets = [
    ...[...document.querySelectorAll('.top, .card, .status')].map((el) => ({ name: el.className, el, rects: () => [el.getBoundingClientRect()] })),
    ...window.__probe.texts(),
  ];
  const faults = [];
  for (const { name, el, rects } of targets) {
    el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
    const frame = el.parentElement.closest(FRAMES);
    const fault = (what) => faults.push(`${name}: ${what}`);
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) fault('hidden');
    for (const r of rects()) {
      if (r.width < 1 || r.height < 1) fault('empty');
      if (!within(r, view)) fault('outside the viewport');
      if (frame && !within(r, content(frame))) fault(`past the content box of ${frame.className}`);
      for (const [fx, fy] of [[0.5, 0.5], [0.25, 0.25], [0.75, 0.25], [0.25, 0.75], [0.75, 0.75]]) {
        const hit = document.elementFromPoint(r.left + fx * r.width, r.top + fy * r.height);
        if (!el.contains(hit)) fault(`covered by ${hit?.tagName} ${hit?.className}`);
      }
    }
  }
  const box = (s) => document.querySelector(s).getBoundingClientRect();
  const [a, b] = [...document.querySelectorAll('.grid > .card')].map((c) => c.getBoundingClientRect());
  const columns = b.top >= a.bottom && b.left === a.left ? 1 : b.top === a.top && b.left >= a.right ? 2 : 'overlapping';
  return {
    faults: [...new Set(faults)],
    columns,
    equalCards: Math.abs(a.width - b.width) < 0.5,
    badgeBesideBrand: box('.pill').top < box('.top > :first-child').bottom && box('.pill').left > box('.top > :first-child').right,
    scrolled: [scrollX, scrollY],
    sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
  };
}

// [width, height, card columns, whole launcher on the first screen, badge
// beside the brand block]. 960 × 640 is the launcher window's smallest size;
// 780/781 sit either side of the break to one column.
const LAYOUTS = [
  [780, 900, 1, false, false],
  [781, 900, 2, true, false],
  [960, 640, 2, true, true],
  [1280, 840, 2, true, true],
];

test('shown at each window size: every element and text visible, uncovered, readable', async (t) => {
  for (const [width, height, columns, onFirstScreen, badgeBeside] of LAYOUTS) {
    await t.test(`${width} × ${height}`, async () => {
      const h = await openPage({ viewport: { width, height } });
      await h.page.evaluate(installProbes);
      if (onFirstScreen) assertReadable(await textContrasts(h.page), 'rest');
      const seen = await h.page.evaluate(layoutFaults);
      assert.deepEqual(seen.faults, []);
      // Narrow windows may scroll down and wrap the badge; nothing scrolls sideways.
      assert.deepEqual(seen, { faults: [], columns, equalCards: true, badgeBesideBrand: badgeBeside || seen.badgeBesideBrand,
        scrolled: onFirstScreen ? [0, 0] : seen.scrolled, sideways: false });
      await h.done();
    });
  }
});

const CONTROLS = ['slug', 'tier', 'serverUrl', 'createBtn', 'inviteUrl', 'joinBtn'];

// Screenshot of a control with a margin for rings drawn outside it.
async function shotOf(page, id) {
  const r = await page.locator(`#${id}`).boundingBox();
  const clip = { x: r.x - 4, y: r.y - 4, width: r.width + 8, height: r.height + 8 };
  return { png: (await page.screenshot({ clip })).toString('base64'), perimeter: 2 * (r.width + r.height), area: r.width * r.height };
}

const changedPixels = (page, a, b, min) => page.evaluate(([x, y, m]) => window.__probe.changed(x, y, m), [a.png, b.png, min]);

// Waits until the transitions a state change started have run out.
const settled = (page, id) => page.evaluate(async (i) => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await Promise.all(document.getElementById(i).getAnimations().map((a) => a.finished));
}, id);

test('keyboard: Tab visits each control in order, each showing a focus ring of 3:1 change', async () => {
  const h = await openPage();
  await h.page.evaluate(installProbes);
  const rest = [];
  for (const id of CONTROLS) rest.push(await shotOf(h.page, id));
  const weak = [];
  for (const [i, id] of CONTROLS.entries()) {
    await h.page.keyboard.press('Tab');
    assert.equal(await h.page.evaluate(() => document.activeElement.id), id);
    await settled(h.page, id);
    // A ring at least half the control's outline long, changed by 3:1 or more.
    const ring = await changedPixels(h.page, rest[i], await shotOf(h.page, id), 3);
    if (ring < rest[i].perimeter / 2) weak.push(`${id}: ${ring} of ${Math.round(rest[i].perimeter)}`);
  }
  assert.deepEqual(weak, []);
  await h.done();
});

test('pointer: each button visibly changes under the pointer and its text stays readable', async (t) => {
  for (const id of ['createBtn', 'joinBtn']) {
    await t.test(id, async () => {
      const h = await openPage();
      await h.page.evaluate(installProbes);
      const before = await shotOf(h.page, id);
      await h.page.hover(`#${id}`);
      await settled(h.page, id);
      // Most of the button's face takes a new colour.
      const face = await changedPixels(h.page, before, await shotOf(h.page, id), 1.2);
      assert.ok(face >= before.area / 2, `${id}: ${face} of ${Math.round(before.area)} pixels changed`);
      const label = await h.page.$eval(`#${id}`, (e) => e.textContent.trim());
      assertReadable((await textContrasts(h.page)).filter((r) => r.name === label), 'hover');
      await h.done();
    });
  }
});
