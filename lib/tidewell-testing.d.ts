import type { MemoryPressure } from './tidewell.js';

/**
 * Makes `getMemoryPressure()` answer `level` in every thread of the process, and calls the
 * listener as a real change would (on its own thread, with `{ current, previous }`) when the level
 * it answered changes. While a level is simulated, the machine's changes do not reach the
 * listener. `null` returns to the machine's level, read afresh, with a listener call if it
 * differs.
 * @throws TypeError when `level` is neither a string nor `null`.
 * @throws RangeError when `level` is a string other than "normal", "moderate" or "critical".
 */
export function simulateMemoryPressure(level: MemoryPressure | null): void;

/** The cgroup the monitor measures available memory against. */
export interface MemoryPressureCgroup {
  /** The cgroup hierarchy's version. */
  version: 1 | 2;
  /** The cgroup's directory: the one whose limit is the tightest, or the process's own. */
  path: string;
  /** That limit in bytes (memory.max or memory.high, or memory.limit_in_bytes); null for none. */
  limit: number | null;
  /**
   * What of the cgroup's own notifications wakes the monitor: "memory.events" (v2), "usage and
   * oom" or "oom" (v1 registrations); null for none, or while the monitor is not running.
   */
  events: string | null;
}

/** What the monitor reads and how. */
export interface MemoryPressureSource {
  /** The PSI file the level reads stalls from; null where the kernel has none. */
  pressureFile: string | null;
  /** Whether that file is the cgroup's own or the whole system's. */
  pressureScope: 'cgroup' | 'system' | null;
  /** Whether the kernel notifies stalls in that file; false while the monitor is not running. */
  triggersArmed: boolean;
  /** The memory cgroup, or null when the process is in none. */
  cgroup: MemoryPressureCgroup | null;
  /** The wait before the monitor's next sample; null until `setListener` starts the monitor. */
  samplingIntervalMs: number | null;
  /** The level `simulateMemoryPressure` set, or null. */
  simulated: MemoryPressure | null;
}

/** What the monitor reads and how, now. */
export function memoryPressureSource(): MemoryPressureSource;
