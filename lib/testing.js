'use strict';
// Loads the compiled testing addon unchanged: TestSession drives the process-wide local store.
module.exports = require('./load-addon.js').loadAddon('testing');
