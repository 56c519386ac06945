// Types of the ESM entry: the same names as the CommonJS entry, and the module as its default.
import events from './events.js';

export * from './events.js';
export default events;
