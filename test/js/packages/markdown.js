'use strict';
const fs = require('node:fs');
const path = require('node:path');
// What the package tests read of Markdown: fenced code blocks, links, and the anchors that
// headings make (as GitHub and npm make them).

// Each fenced block: its info string's words and its text.
function fencedBlocks(markdown) {
  const blocks = [];
  const fence = /^(`{3,})([^\n`]*)\n([\s\S]*?)^\1[ \t]*$/gm;
  for (const [, , info, text] of markdown.matchAll(fence))
    blocks.push({ info: info.trim().split(/\s+/).filter(Boolean), text });
  return blocks;
}

const withoutBlocks = (markdown) => markdown.replace(/^(`{3,})[^\n]*\n[\s\S]*?^\1[ \t]*$/gm, '');

// Every link target outside code (blocks and spans hold no links).
function links(markdown) {
  const text = withoutBlocks(markdown).replace(/`[^`\n]*`/g, '');
  const inline = [...text.matchAll(/\]\(\s*<?([^)\s>]+)>?(?:\s+"[^"]*")?\s*\)/g)].map((m) => m[1]);
  const referenced = [...text.matchAll(/^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s|$)/gm)].map(
    (m) => m[1],
  );
  return [...inline, ...referenced];
}

function anchors(markdown) {
  const seen = new Map();
  const found = new Set();
  for (const [, heading] of withoutBlocks(markdown).matchAll(/^#{1,6}[ \t]+(.+?)[ \t#]*$/gm)) {
    const slug = heading
      .replace(/\[([^\]]*)\]\([^)]*\)/g, '$1')
      .toLowerCase()
      .replace(/[^\p{L}\p{N}\s_-]/gu, '')
      .replace(/\s/g, '-');
    const count = seen.get(slug) ?? 0;
    seen.set(slug, count + 1);
    found.add(count === 0 ? slug : `${slug}-${count}`);
  }
  return found;
}

// The links of `files` (relative to `dir`) that name no file under `dir`, or no heading of the
// file they name, as "file: target". Links to other sites are not followed.
function brokenLinks(dir, files) {
  const broken = [];
  const anchorsOf = new Map();
  const headings = (file) => {
    if (!anchorsOf.has(file)) anchorsOf.set(file, anchors(fs.readFileSync(file, 'utf8')));
    return anchorsOf.get(file);
  };
  for (const file of files) {
    const from = path.join(dir, file);
    for (const target of links(fs.readFileSync(from, 'utf8'))) {
      if (/^[a-z][a-z0-9+.-]*:/i.test(target)) continue;
      const [where, anchor] = target.split('#');
      const to = where === '' ? from : path.resolve(path.dirname(from), decodeURI(where));
      const inside = !path.relative(dir, to).startsWith('..');
      const exists = inside && fs.existsSync(to);
      const anchored =
        anchor === undefined || (exists && to.endsWith('.md') && headings(to).has(anchor));
      if (!exists || !anchored) broken.push(`${file}: ${target}`);
    }
  }
  return broken;
}

module.exports = { fencedBlocks, links, anchors, brokenLinks };
