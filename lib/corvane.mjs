// ESM entry: the CommonJS entry's one export by name, and the module as its default.
import corvane from './corvane.js';

export const { createServiceServer } = corvane;
export default corvane;
