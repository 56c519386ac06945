// Types of corvane/plain: plain copies of answers, for structured clone and JSON.

/** The plain copy of an answer type: the same fields, writable. */
export type Plain<T> = T extends readonly (infer Element)[]
  ? Plain<Element>[]
  : T extends object
    ? { -readonly [Key in keyof T]: Plain<T[Key]> }
    : T;

/**
 * A plain, enumerable, structured-clone-safe and JSON-safe copy of an answer (or of anything in
 * it), with the same property names and values; fields that are undefined stay present.
 */
export function toPlain<T>(value: T): Plain<T>;
