import { getMemoryPressure, setListener } from 'tidewell';

console.log('memory pressure:', getMemoryPressure()); // "normal", "moderate" or "critical"

// Once per process; the listener runs on this thread, and keeps the process alive from now on.
setListener(({ current, previous }) => {
  console.log(`memory pressure: ${previous} → ${current}`); // shed caches while not "normal"
});
