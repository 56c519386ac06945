// ESM entry of tidewell/testing: its names, and the module as its default.
import testing from './tidewell-testing.js';

export const { simulateMemoryPressure, memoryPressureSource } = testing;
export default testing;
