'use strict';
// tidewell/testing: a level set from an app's tests, and where the level comes from. Both act on
// the one monitor of the process, which lives in tidewell.node beside the functions of `tidewell`.
const { testing } = require('./load-addon.js').loadAddon('tidewell');

module.exports = {
  simulateMemoryPressure: testing.simulateMemoryPressure,
  memoryPressureSource: testing.memoryPressureSource,
};
