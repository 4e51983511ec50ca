// Every reading a port publishes, for readers that must not miss one or
// must not take an old one: a ring of the port's recent readings and a
// bounded wait for a reading newer than one already seen.
//
// The port's handler fills both as it publishes a reading (under the port's
// measurement lock, one copy into the ring); readers on other threads take
// copies under the ring's own lock and wait on its condition variable, so a
// waiting reader never holds a lock the handler needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How many readings a port keeps; a reader that comes back less often than
// this many sensor cycles loses the oldest ones and is told how many.
constexpr std::size_t kSensorReadingHistoryLength = 1024;

// One published reading as the ring keeps it.
struct SensorReadingEntry {
  std::uint64_t sequence = 0;  // SENSOR_MEASUREMENTS::readingSequence
  std::uint32_t time_ms = 0;   // SENSOR_MEASUREMENTS::readingTime_ms
  float fwdPwrVal = 0.0F;
  float rflPwrVal = 0.0F;
  // When the handler began the measurement cycle of this reading (its
  // start_time_ms: steady clock, ms); 0 when it did not say.
  double cycleStart_ms = 0.0;
};

// Where a port's readings stand: the attachment (counts the starts of new
// attachments and the resets of the port, so that a reading of the next
// sensor is never taken for a newer one of the previous) and the sequence
// of the newest reading of that attachment (0 when it has none yet).
struct SensorReadingMark {
  std::uint32_t attachment = 0;
  std::uint64_t sequence = 0;
};

SensorReadingMark sensorPortHandler_readingMark(int port);

enum SensorReadingWaitResult {
  sensorReadingArrived = 0,
  sensorReadingTimedOut = -1,
  sensorReadingGone = -2,     // the sensor was pulled, or a new attachment began
  sensorReadingStopped = -3,  // the waits were stopped (shutdown)
};

// Waits at most `limit_ms` for the port to publish a reading whose sequence
// is at least `mark.sequence + newerBy`, of the same attachment as `mark`.
// Woken by every published reading, by the port's reset or the clearing of
// its connection flag, and by sensorPortHandler_stopReadingWaits. Several
// threads may wait on one port at once. An invalid port is gone at once.
SensorReadingWaitResult sensorPortHandler_waitForReading(int port, const SensorReadingMark& mark, std::uint64_t newerBy,
                                                         std::uint32_t limit_ms);

// The steady clock in ms, as the handlers stamp the start of a cycle.
double sensorPortHandler_cycleClock_ms();

// Waits like sensorPortHandler_waitForReading for the first reading of the
// same attachment as `mark` that the sensor began to measure at or after
// `since_ms` (sensorPortHandler_cycleClock_ms, taken when the command came):
// the next reading after `mark` when its cycle began after `since_ms`, else
// the one after it, whose cycle began after the next reading was published.
SensorReadingWaitResult sensorPortHandler_waitForReadingBegunAfter(int port, const SensorReadingMark& mark,
                                                                   double since_ms, std::uint32_t limit_ms);

// While stopped, every wait (running or new) ends at once with
// sensorReadingStopped; the remote servers stop them before they shut down.
void sensorPortHandler_stopReadingWaits(bool stopped);

// The port's time between readings over its recent readings, in ms; 0 while
// it has fewer than two.
std::uint32_t sensorPortHandler_readingInterval_ms(int port);

// A reader's place in a port's readings.
struct SensorReadingCursor {
  int port = -1;
  std::uint32_t attachment = 0;
  std::uint64_t sequence = 0;  // the last reading handed out
};

// Copies the port's readings after `cursor` into `out`, oldest first, at
// most out.size() of them (the newest, when more are held), and moves the
// cursor past them. A cursor of another port or attachment starts at that
// attachment's first reading. `dropped` (may be null) receives how many
// readings after the cursor are lost: no longer in the ring, or beyond
// out.size(). Returns the number copied.
std::size_t sensorPortHandler_readingsSince(int port, SensorReadingCursor* cursor, std::span<SensorReadingEntry> out,
                                            std::uint64_t* dropped);

// How many readings of the current attachment the port's ring has
// overwritten (whether anybody had read them or not).
std::uint64_t sensorPortHandler_readingsOverwritten(int port);
