// ESM entry of the plain copies: the CommonJS entry's names, and the module as its default.
import plain from './plain.js';

export const { toPlain } = plain;
export default plain;
