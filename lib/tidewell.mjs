// ESM entry of the tidewell addon: its names, and the module as its default.
import tidewell from './tidewell.js';

export const { getMemoryPressure, setListener } = tidewell;
export default tidewell;
