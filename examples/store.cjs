// The app's one service object. A development build names a StoreKit configuration file, as an
// Xcode scheme does, and the local store starts from it; a release names none and never loads
// corvane/testing, so its packager can leave that entry out.
const { createServiceServer } = require('corvane');

const configuration = process.env.APP_STOREKIT_CONFIGURATION;
/** The development build's hold on the store (for a debug menu), or undefined in a release. */
const session = configuration
  ? new (require('corvane/testing').TestSession)(configuration)
  : undefined;
// Made after the configuration is loaded: a service starts from the store as it is then.
const service = createServiceServer();

module.exports = { service, session };
