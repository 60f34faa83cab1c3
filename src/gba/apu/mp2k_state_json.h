#pragma once
// JSON view of the MP2K driver's SoundInfo and channel records, for the hang
// dump and the debug server.
#include <cstdint>
#include <string>

namespace gba {

class GbaBus;

// Appends one JSON object to `out`. Guest memory is read only through the
// bus's side-effect-free peeks, so a save chip, the write observer and the
// unmapped-access count never see these reads.
void mp2k_state_json(const GbaBus& bus, std::string& out);

}  // namespace gba
