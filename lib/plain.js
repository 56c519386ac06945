'use strict';
// Answers are read-only objects whose properties are not enumerable, so structured clone
// (Electron's IPC, postMessage, v8.serialize) and JSON see `{}`. A plain copy reads every own
// property by name instead.

/**
 * A plain copy of `value`: objects (nested ones included) become ordinary objects with the same
 * property names and values, enumerable and writable; arrays stay arrays. Properties whose value
 * is undefined stay present, as in the answer; JSON leaves them out as it always does.
 */
function toPlain(value) {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) return value.map(toPlain);
  const copy = {};
  for (const name of Object.getOwnPropertyNames(value)) copy[name] = toPlain(value[name]);
  return copy;
}

module.exports = { toPlain };
