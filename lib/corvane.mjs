// ESM entry: the CommonJS addon's one export, by name.
import corvane from './corvane.js';

export const { createServiceServer } = corvane;
export default corvane;
