// ESM entry of the plain copies.
import plain from './plain.js';

export const { toPlain } = plain;
