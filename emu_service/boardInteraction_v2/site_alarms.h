// The RET alarm poller: when the tick marks an alarm poll due and alarm polling is on, asks
// RET 1 to NRET for an alarm check, reports each active alarm, then checks the
// RET-not-responding flag.
#pragma once

namespace emu {

// One alarm poll. A RET whose command or alarm reads fail is skipped; the poll goes on.
void alarm_poll();

// The alarm poller thread.
void *threadAlarmret(void *);

}  // namespace emu
