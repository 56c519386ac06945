// Types of the ESM entry: the same names as the CommonJS entry, and the module as its default.
import tidewell from './tidewell.js';

export * from './tidewell.js';
export default tidewell;
