#pragma once
// The window's own lines on standard error, printed as given (each text
// carries its "host_window: " or other tag itself).

namespace corvantel {

void window_say(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace corvantel
