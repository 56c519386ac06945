// Types of the ESM entry: the same names as the CommonJS entry, and the module as its default.
import corvane from './corvane.js';

export * from './corvane.js';
export default corvane;
