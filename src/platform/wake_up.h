// The wake-up of the event loop's wait (WakeEventLoop in toolkit.h): a pipe whose read
// end every backend watches while it waits. Writing a byte to a pipe is safe from any
// thread and from a signal handler, where no toolkit call is.
#pragma once

// The pipe's read end, readable while a wake-up is pending. The pipe is made when the
// program starts; -1 when none could be made: wake-ups are lost then, and every wait
// still ends at its deadline.
int WakeUpDescriptor();

// Takes every pending wake-up; whether there was one. Never waits.
bool TakeWakeUps();
