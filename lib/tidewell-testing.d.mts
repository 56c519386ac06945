// Types of the ESM entry: the same names as the CommonJS entry, and the module as its default.
import testing from './tidewell-testing.js';

export * from './tidewell-testing.js';
export default testing;
