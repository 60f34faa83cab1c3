#pragma once
// The line a session leaves on standard error when the program itself
// faults (a host stack overflow among them): the signal and where the
// guest was, so that a crash is never silent.

namespace corvantel {

// Installed for the whole session, from before its first line to the end
// of its shutdown; the scope puts the earlier handlers back.
struct CrashLineScope {
    CrashLineScope();
    ~CrashLineScope();
    CrashLineScope(const CrashLineScope&) = delete;
    CrashLineScope& operator=(const CrashLineScope&) = delete;
};

// The line for `signal` as the handler writes it, into out (at least 160
// bytes); its length.
unsigned format_crash_line(char* out, int signal, const char* name);

}  // namespace corvantel
