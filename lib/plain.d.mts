// Types of the ESM entry: the same names as the CommonJS entry, and the module as its default.
import plain from './plain.js';

export * from './plain.js';
export default plain;
