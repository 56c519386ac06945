// ESM entry of the testing addon.
import testing from './testing.js';

export const { TestSession } = testing;
export default testing;
