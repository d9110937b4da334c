// The signals that end a run (an interrupt, a termination request, a
// hang-up ...), for kep and for kep-pdf: each program cleans up in its own
// handler, then ends as the signal would have ended it.
#pragma once

#include <csignal>
#include <cstddef>

#include <unistd.h>

// Gives each of the signals the handler, which runs with all of them
// blocked; a signal that was ignored when the program began stays ignored
// (nohup, a background job).
template <size_t N>
void catch_ending_signals(const int (&signals)[N], void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    for (int sig : signals) sigaddset(&action.sa_mask, sig);
    for (int sig : signals) {
        struct sigaction before;
        if (::sigaction(sig, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) ::sigaction(sig, &action, nullptr);
    }
}

// From a handler: ends the process by the signal's own default action.
[[noreturn]] inline void end_as_signal_would(int sig) {
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(sig, &default_action, nullptr);
    sigset_t unblocked;
    sigemptyset(&unblocked);
    sigaddset(&unblocked, sig);
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::raise(sig);
    _exit(128 + sig);  // not reached: the default action ends the process
}
