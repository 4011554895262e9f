// Every signal held off for the few calls that must not be cut in two (a file
// made and recorded as the run's own, a temporary renamed into place), so that
// a handler that cleans up finds the records and the disk in agreement. The
// signals that came meanwhile are delivered when the holder goes.
#ifndef PARVILUNE_HOST_SIGNALS_HELD_H
#define PARVILUNE_HOST_SIGNALS_HELD_H

#ifndef _WIN32
#include <csignal>
#include <pthread.h>

namespace sim {

class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &saved_);
    }
    ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

} // namespace sim

#endif
#endif
