// ESM entry of the tidewell addon.
import tidewell from './tidewell.js';

export const { getMemoryPressure, setListener } = tidewell;
export default tidewell;
