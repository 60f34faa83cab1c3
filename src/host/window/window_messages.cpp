/*
 * Hands a printf-style call's arguments as one va_list to the log's plain module.
 */
#include "host/window/window_messages.h"

#include <cstdarg>

#include "platform/log/messages.h"

namespace corvantel {

void window_say(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    quenlo::log::vmessage(quenlo::log::Module::plain, format, args);
    va_end(args);
}

}  // namespace corvantel
