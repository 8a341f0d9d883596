// The store preview's inspector, page half. It runs at the start of every
// document of the preview's top frame, in our isolated script world after the
// shell's bridge, so the store's own scripts neither see it nor reach what it
// calls. It only reads the page and draws its own overlay: outlines and name
// tags over the part under the pointer, and a click in pick mode (or with the
// Option key held) turned into the pick of a section or of an element in one.
(() => {
  'use strict';
  if (window.top !== window || window.__quillmark) return;

  // What people see as one piece of a page.
  const PIECE_TAGS = [
    'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'a', 'button', 'img', 'picture', 'video', 'svg', 'input', 'select',
    'textarea', 'label', 'li', 'blockquote', 'figure', 'summary', 'details',
  ];
  const PIECES = PIECE_TAGS.join(',');
  // Tags inside a piece: a pick climbs from them to the piece around them.
  const INLINE = new Set(['SPAN', 'STRONG', 'EM', 'B', 'I', 'SMALL', 'PATH', 'USE', 'G', 'BR', 'SUP', 'SUB', 'S', 'U']);
  const KINDS = {
    H1: 'Heading', H2: 'Heading', H3: 'Heading', H4: 'Heading', H5: 'Heading', H6: 'Heading',
    P: 'Text',
    A: 'Link',
    BUTTON: 'Button',
    IMG: 'Image', PICTURE: 'Image', FIGURE: 'Image',
    VIDEO: 'Video',
    SVG: 'Icon',
    INPUT: 'Form field', SELECT: 'Form field', TEXTAREA: 'Form field',
    LABEL: 'Label',
    LI: 'List item',
    BLOCKQUOTE: 'Quote',
    SUMMARY: 'Dropdown', DETAILS: 'Dropdown',
  };
  const SECTION = '.shopify-section, [id^="shopify-section-"]';
  const HINT = 'Click any part of your store to change it. Esc cancels.';
  const WARNING = '[quillmark inspector]';

  const ACCENT = '#E6C17A';
  const FONT = 'system-ui, -apple-system, "Segoe UI", Roboto, Ubuntu, Cantarell, "Helvetica Neue", Arial, sans-serif';
  const LAYER = {
    position: 'fixed', 'z-index': '2147483647', 'pointer-events': 'none', display: 'none', margin: '0',
    'box-sizing': 'border-box', top: '0', left: '0', width: 'auto', height: 'auto', transform: 'none',
    opacity: '1', background: 'none', border: '0', outline: '0', 'box-shadow': 'none', 'max-width': 'none',
  };
  const TAG = {
    color: '#0A0A0C', background: ACCENT, 'font-family': FONT, 'font-size': '12px', 'font-weight': '600',
    'font-style': 'normal', 'line-height': '18px', 'letter-spacing': 'normal', 'text-transform': 'none',
    padding: '3px 8px', 'border-radius': '6px', 'box-shadow': '0 2px 8px rgba(10, 10, 12, 0.28)',
    'white-space': 'nowrap',
  };
  const LOOKS = {
    hoverBox: {
      border: `2px solid ${ACCENT}`, background: 'rgba(230, 193, 122, 0.1)', 'border-radius': '6px',
      transition: 'top 80ms ease-out, left 80ms ease-out, width 80ms ease-out, height 80ms ease-out',
    },
    hoverTag: TAG,
    sectionBox: { border: '1px dashed rgba(230, 193, 122, 0.7)', 'border-radius': '6px' },
    pickedBox: {
      border: `2px solid ${ACCENT}`, 'border-radius': '6px', 'box-shadow': '0 0 0 4px rgba(230, 193, 122, 0.18)',
    },
    pickedTag: TAG,
    hint: {
      top: '12px', left: '50%', transform: 'translateX(-50%)', color: '#FFFFFF', background: '#0A0A0C',
      'font-family': FONT, 'font-size': '13px', 'font-weight': '500', 'font-style': 'normal', 'line-height': '18px',
      padding: '8px 14px', 'border-radius': '999px', 'box-shadow': '0 8px 28px rgba(10, 10, 12, 0.45)',
      'white-space': 'nowrap',
    },
  };

  // The state of this document.
  let picking = false;
  let hovered = null; // {section, element, option}
  let picked = null; // {section, element}
  let labels = Object.create(null);
  let overlay = null;
  let frameAsked = false;
  let cursor = null; // the root's own inline cursor while pick mode is on

  // --- reading the page -------------------------------------------------------

  const sectionOf = (node) => (node && node.nodeType === Node.ELEMENT_NODE ? node.closest(SECTION) : null);
  const sectionId = (section) => section.id.replace(/^shopify-section-/, '');
  const sectionKey = (id) => id.replace(/^(?:template|sections)--\d+__/, '');
  const area = (el) => {
    const r = el.getBoundingClientRect();
    return r.width * r.height;
  };

  // The element a pointer on `target` means inside `section`, or null for the
  // whole section.
  const elementUnder = (target, section) => {
    if (!target || target.nodeType !== Node.ELEMENT_NODE || !section || target === section) return null;
    let el = target;
    if (INLINE.has(target.tagName.toUpperCase())) {
      el = (target.parentElement && target.parentElement.closest(PIECES)) || target.parentElement || target;
    }
    if (el === section || !section.contains(el)) return null;
    // A wrapper or background of most of the section means the section.
    if (area(el) > 0.6 * area(section)) return null;
    return el;
  };

  const classText = (el) => (typeof el.className === 'string' ? el.className : '');
  const kindOf = (el) => {
    const tag = el.tagName.toUpperCase();
    const classes = classText(el).toLowerCase();
    if (tag === 'A' && (classes.includes('button') || classes.includes('btn'))) return 'Button';
    if (classes.includes('card')) return 'Card';
    return KINDS[tag] || 'Block';
  };
  const tagOf = (el) => el.tagName.toLowerCase().replace(/[^a-z0-9]/g, '') || 'div';
  const stepOf = (el) => {
    const names = Array.from(el.classList || []).filter((c) => /^[A-Za-z0-9_-]{1,40}$/.test(c)).slice(0, 2);
    return el.tagName.toLowerCase().replace(/[^a-z0-9-]/g, '') + names.map((c) => '.' + c).join('');
  };
  const selectorOf = (el, section) => {
    const steps = [];
    for (let n = el; n && n !== section && steps.length < 3; n = n.parentElement) steps.unshift(stepOf(n));
    return steps.join(' > ').slice(0, 300);
  };
  // Cut by characters, never inside one; lone surrogates would make the
  // message unreadable on the other side.
  const cut = (text, n) => {
    const whole = typeof text.toWellFormed === 'function' ? text.toWellFormed() : text;
    return Array.from(whole).slice(0, n).join('');
  };
  const textOf = (el) => {
    const raw = el.getAttribute('alt') || el.getAttribute('aria-label') || el.textContent || '';
    return cut(raw.replace(/\s+/g, ' ').trim(), 160);
  };
  const describe = (el, section) => ({
    kind: kindOf(el), tag: tagOf(el), selector: selectorOf(el, section), text: textOf(el),
  });

  const nameOf = (section) => {
    const key = sectionKey(sectionId(section));
    if (Object.prototype.hasOwnProperty.call(labels, key)) return labels[key];
    if (/^\d+$/.test(key) || /^[0-9a-f]{8}/.test(key)) return 'Section';
    const words = key.replace(/_[0-9a-fA-F]{4,}$/, '').replace(/[_-]+/g, ' ').trim();
    return words ? words[0].toUpperCase() + words.slice(1) : 'Section';
  };
  const labelOf = (place) => (place.element ? `${kindOf(place.element)} in ${nameOf(place.section)}` : nameOf(place.section));

  // --- drawing ----------------------------------------------------------------

  const style = (el, props) => {
    for (const [name, value] of Object.entries(props)) el.style.setProperty(name, value, 'important');
  };
  const show = (el, on) => style(el, { display: on ? 'block' : 'none' });

  const layers = () => {
    const root = document.documentElement;
    if (!root) return null;
    if (!overlay) {
      overlay = {};
      for (const [name, look] of Object.entries(LOOKS)) {
        const el = document.createElement('div');
        el.setAttribute('data-quillmark-inspector', '');
        el.setAttribute('aria-hidden', 'true');
        style(el, LAYER);
        style(el, look);
        overlay[name] = el;
      }
      overlay.hint.textContent = HINT;
    }
    // Appended again should the page have taken them out.
    for (const el of Object.values(overlay)) if (el.parentNode !== root) root.appendChild(el);
    return overlay;
  };

  const place = (box, tag, target, text) => {
    const r = target.getBoundingClientRect();
    style(box, { top: `${r.top}px`, left: `${r.left}px`, width: `${r.width}px`, height: `${r.height}px` });
    show(box, true);
    if (!tag) return;
    tag.textContent = text;
    const top = r.top - 28 >= 8 ? r.top - 28 : Math.max(8, r.top + 6);
    style(tag, { top: `${top}px`, left: `${Math.max(8, r.left)}px` });
    show(tag, true);
  };

  const draw = () => {
    if (!overlay && !hovered && !picked && !picking) return;
    const o = layers();
    if (!o) return;
    if (hovered && (picking || hovered.option)) {
      place(o.hoverBox, o.hoverTag, hovered.element || hovered.section, labelOf(hovered));
      if (hovered.element) place(o.sectionBox, null, hovered.section);
      else show(o.sectionBox, false);
    } else {
      for (const el of [o.hoverBox, o.hoverTag, o.sectionBox]) show(el, false);
    }
    const target = picked && (picked.element || picked.section);
    if (target && target.isConnected) {
      place(o.pickedBox, o.pickedTag, target, `Editing: ${labelOf(picked)}`);
    } else {
      show(o.pickedBox, false);
      show(o.pickedTag, false);
    }
    show(o.hint, picking);
  };

  // One draw per animation frame, however many scrolls and resizes arrive.
  const drawSoon = () => {
    if (frameAsked) return;
    frameAsked = true;
    window.requestAnimationFrame(() => {
      frameAsked = false;
      draw();
    });
  };

  const setPicking = (on) => {
    picking = !!on;
    const root = document.documentElement;
    if (root) {
      if (picking && cursor === null) {
        cursor = [root.style.getPropertyValue('cursor'), root.style.getPropertyPriority('cursor')];
        root.style.setProperty('cursor', 'pointer', 'important');
      } else if (!picking && cursor !== null) {
        if (cursor[0]) root.style.setProperty('cursor', cursor[0], cursor[1]);
        else root.style.removeProperty('cursor');
        cursor = null;
      }
    }
    if (!picking) hovered = null;
    draw();
  };

  // --- talking to the application ----------------------------------------------

  const invoke = (cmd, args) => {
    const bridge = window.__quillmarkInspector;
    if (!bridge || typeof bridge.invoke !== 'function') return Promise.resolve(null);
    try {
      return Promise.resolve(bridge.invoke(cmd, args));
    } catch (e) {
      return Promise.reject(e);
    }
  };

  Object.defineProperty(window, '__quillmark', {
    value: Object.freeze({
      inspect(on, names) {
        if (names !== null && typeof names === 'object') {
          const next = Object.create(null);
          for (const [key, value] of Object.entries(names)) if (typeof value === 'string') next[key] = value;
          labels = next;
        }
        setPicking(on);
      },
      mark(id) {
        if (id === null || id === undefined || id === '') {
          picked = null;
        } else {
          const section = document.getElementById(`shopify-section-${id}`);
          if (!picked || picked.section !== section) picked = section ? { section, element: null } : null;
        }
        draw();
      },
    }),
  });

  // --- listeners, in the capture phase: before the page's own -------------------

  document.addEventListener('pointerover', (e) => {
    if (picking || e.altKey) {
      const section = sectionOf(e.target);
      hovered = section ? { section, element: elementUnder(e.target, section), option: !picking } : null;
    } else {
      hovered = null;
    }
    if (hovered || overlay) draw();
  }, true);

  document.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !picking) return;
    setPicking(false);
    invoke('inspector_cancel').catch(() => {});
  }, true);

  document.addEventListener('click', (e) => {
    if (!picking && !e.altKey) return;
    const section = sectionOf(e.target);
    if (!section) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const element = elementUnder(e.target, section);
    picked = { section, element };
    setPicking(false);
    invoke('inspector_select', { sectionId: sectionId(section), element: element ? describe(element, section) : null })
      .catch((error) => console.warn(WARNING, error && error.message ? error.message : String(error)));
  }, true);

  document.addEventListener('scroll', drawSoon, { capture: true, passive: true });
  window.addEventListener('resize', drawSoon, { passive: true });
})();
