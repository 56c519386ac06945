// ESM entry of the testing addon: its names, and the module as its default.
import testing from './testing.js';

export const { TestSession } = testing;
export default testing;
