'use strict';
// The addon's two functions, defined as the addon defines them (read-only, not enumerable). Its
// testing entry stays behind: tidewell/testing hands it on.
const addon = require('./load-addon.js').loadAddon('tidewell');

module.exports = Object.defineProperties(
  {},
  {
    getMemoryPressure: Object.getOwnPropertyDescriptor(addon, 'getMemoryPressure'),
    setListener: Object.getOwnPropertyDescriptor(addon, 'setListener'),
  },
);
