// The wake-up of the event loop's wait (WakeEventLoop in toolkit.h): a pipe whose read
// end every backend watches while it waits. Writing a byte to a pipe is safe from any
// thread and from a signal handler, where no toolkit call is.
#pragma once

// Makes the pipe; called once by each backend's PrepareToolkit. When no pipe can be made,
// wake-ups are lost and every wait still ends at its deadline.
void PrepareWakeUp();

// The pipe's read end, readable while a wake-up is pending; -1 before PrepareWakeUp.
int WakeUpDescriptor();

// Takes every pending wake-up; whether there was one. Never waits.
bool TakeWakeUps();
