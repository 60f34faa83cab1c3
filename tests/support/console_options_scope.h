#pragma once
// Puts console options in force for one test (the defaults to begin with)
// and the earlier ones back afterwards.
#include "gba/options/console_options.h"

class ConsoleOptionsScope {
public:
    ConsoleOptionsScope() : saved_(gba::console_options()) { gba::set_console_options({}); }
    ConsoleOptionsScope(const ConsoleOptionsScope&) = delete;
    ConsoleOptionsScope& operator=(const ConsoleOptionsScope&) = delete;
    ~ConsoleOptionsScope() { gba::set_console_options(saved_); }

    void set(const gba::ConsoleOptions& options) { gba::set_console_options(options); }

private:
    gba::ConsoleOptions saved_;
};
