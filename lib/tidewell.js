'use strict';
// Loads the compiled addon unchanged.
module.exports = require('./load-addon.js').loadAddon('tidewell');
