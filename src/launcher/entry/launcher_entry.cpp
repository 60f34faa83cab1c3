#include "launcher/entry/launcher_entry.h"
#include "platform/env/env_switch.h"
#include "platform/log/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

using quenlo::log::Module;

namespace corvantel {
namespace {

constexpr std::string_view kAutomationArguments[] = {
    "--tcp", "--steps", "--frames", "--dump-bmp", "--no-window", "--dump-png", "--load-state", "--replay-diagnostic",
    "--rom", "--help",  "-h",
};

bool has(const std::vector<std::string>& arguments, std::string_view name) {
    return std::any_of(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end(),
                       [&](const std::string& a) { return a == name; });
}

}  // namespace

bool launcher_wanted(const std::vector<std::string>& arguments, const char* no_launcher_env) {
    if (has(arguments, "--launcher")) return true;
    if (has(arguments, "--no-launcher")) return false;
    if (no_launcher_env && *no_launcher_env && *no_launcher_env != '0') return false;
    for (std::string_view a : kAutomationArguments)
        if (has(arguments, a)) return false;
    return true;
}

int launcher_entry(std::vector<std::string>& arguments, const GameIdentity&, const LauncherOffers&) {
    // Decided before any session (and its options) exists: read here, once.
    const bool wanted = launcher_wanted(arguments, runtime_env::text("CORVANTEL_NO_LAUNCHER"));
    // The program path stays; only the launcher switches leave the list.
    if (!arguments.empty())
        arguments.erase(std::remove_if(arguments.begin() + 1, arguments.end(),
                                       [](const std::string& a) { return a == "--launcher" || a == "--no-launcher"; }),
                        arguments.end());
    if (wanted)
        quenlo::log::message(Module::corvantel_runtime,
                             "launcher is not offered in this build; starting the session directly\n");
    return 0;
}

}  // namespace corvantel
