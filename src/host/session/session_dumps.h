#pragma once
// Reports a session leaves on disk at its end: the session diagnostics file
// (only for games with a touch or diagnostics hook, behind
// CORVANTEL_SESSION_DIAGNOSTICS) and the debug dumps that environment
// variables ask for.
#include <cstdint>
#include <string>

namespace gba {
class GbaBus;
}

namespace corvantel {

struct HostOptions;
struct RunOptions;

void write_session_diagnostics(const RunOptions& options, const char* reason, std::uint64_t frame);

void write_debug_dumps(const std::string& miss_proposal_path, const std::string& coverage_path, const HostOptions& host,
                       const gba::GbaBus& bus);

}  // namespace corvantel
